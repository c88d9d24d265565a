#include "gridfinddialog.h"

#include "database.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

GridFindDialog::GridFindDialog(Finder finder, Found found, QWidget *parent)
    : QDialog(parent), m_finder(std::move(finder)), m_found(std::move(found)), m_text(new QLineEdit(this)),
      m_wrap(new QCheckBox(QStringLiteral("到末尾后从开头继续查找"), this)), m_status(new QLabel(this))
{
    setObjectName(QStringLiteral("findDialog"));
    setWindowTitle(QStringLiteral("查找"));
    m_text->setObjectName(QStringLiteral("findText"));
    m_wrap->setObjectName(QStringLiteral("findWrap"));
    m_status->setObjectName(QStringLiteral("findStatus"));
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("查找内容："), m_text);

    auto *buttons = new QDialogButtonBox(this);
    m_next = buttons->addButton(QStringLiteral("查找下一个"), QDialogButtonBox::ActionRole);
    m_previous = buttons->addButton(QStringLiteral("查找上一个"), QDialogButtonBox::ActionRole);
    QPushButton *close = buttons->addButton(QStringLiteral("关闭"), QDialogButtonBox::RejectRole);
    m_next->setObjectName(QStringLiteral("findNext"));
    m_previous->setObjectName(QStringLiteral("findPrevious"));
    m_next->setDefault(true);
    connect(m_next, &QPushButton::clicked, this, &GridFindDialog::findNext);
    connect(m_previous, &QPushButton::clicked, this, &GridFindDialog::findPrevious);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_wrap);
    layout->addWidget(m_status);
    layout->addWidget(buttons);
}

QString GridFindDialog::text() const
{
    return m_text->text();
}

void GridFindDialog::setText(const QString &text)
{
    m_text->setText(text);
    m_text->selectAll();
}

void GridFindDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    m_text->setFocus(Qt::OtherFocusReason);
    m_text->selectAll();
}

QString GridFindDialog::status() const
{
    return m_status->text();
}

bool GridFindDialog::wraps() const
{
    return m_wrap->isChecked();
}

void GridFindDialog::setWraps(bool on)
{
    m_wrap->setChecked(on);
}

bool GridFindDialog::find(bool forward)
{
    const QString text = m_text->text();
    if (text.isEmpty()) {
        m_status->setText(QStringLiteral("请输入要查找的内容"));
        return false;
    }
    QModelIndex cell;
    bool wrapped = false;
    try {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        cell = m_finder(text, forward, false);
        if (!cell.isValid() && m_wrap->isChecked()) {
            cell = m_finder(text, forward, true);
            wrapped = true;
        }
        QApplication::restoreOverrideCursor();
    } catch (const DbError &e) {
        QApplication::restoreOverrideCursor();
        m_status->setText(e.text());
        return false;
    }
    if (!cell.isValid()) {
        if (wrapped)
            m_status->setText(QStringLiteral("找不到“%1”").arg(text));
        else
            m_status->setText(forward ? QStringLiteral("已到末尾，找不到“%1”").arg(text)
                                      : QStringLiteral("已到开头，找不到“%1”").arg(text));
        return false;
    }
    if (wrapped)
        m_status->setText(forward ? QStringLiteral("已到末尾，从开头继续查找")
                                  : QStringLiteral("已到开头，从末尾继续查找"));
    else
        m_status->clear();
    m_found(cell);
    return true;
}
