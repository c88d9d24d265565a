#include "harvestersdialog.h"

#include "database.h"
#include "harvesterlist.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

HarvestersDialog::HarvestersDialog(Database &db, QWidget *parent)
    : QDialog(parent), m_db(db)
{
    setObjectName(QStringLiteral("HarvestersDialog"));
    setWindowTitle(QStringLiteral("采集机"));
    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("summary"));
    m_summary->setWordWrap(true);
    m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_table = new QTableWidget(0, int(HarvesterList::columnTitles().size()), this);
    m_table->setObjectName(QStringLiteral("harvesters"));
    m_table->setHorizontalHeaderLabels(HarvesterList::columnTitles());
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("关闭"));
    QPushButton *again = buttons->addButton(QStringLiteral("刷新"), QDialogButtonBox::ActionRole);
    again->setObjectName(QStringLiteral("refresh"));
    connect(again, &QPushButton::clicked, this, &HarvestersDialog::refresh);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_summary);
    layout->addWidget(m_table, 1);
    layout->addWidget(buttons);
    m_timer = new QTimer(this);
    m_timer->setInterval(kRefreshMs);
    connect(m_timer, &QTimer::timeout, this, &HarvestersDialog::refresh);
    resize(900, 300);
    refresh();
}

QString HarvestersDialog::summary() const
{
    return m_summary->text();
}

void HarvestersDialog::refresh()
{
    if (!m_db.hasHarvestRecords()) {
        m_table->setRowCount(0);
        m_summary->setText(QStringLiteral("这个数据库不记录采集机：%1").arg(m_db.seenTimesAdvice()));
        return;
    }
    QList<HarvesterInfo> harvesters;
    try {
        harvesters = HarvesterList::read(m_db);
    } catch (const DbError &e) {
        // What was shown stays, under the reason it is not fresh.
        m_summary->setText(QStringLiteral("无法读取采集机：%1").arg(e.text()));
        return;
    }
    m_table->setRowCount(int(harvesters.size()));
    int silent = 0;
    for (int row = 0; row < harvesters.size(); ++row) {
        const HarvesterInfo &h = harvesters.at(row);
        const bool quiet = HarvesterList::isSilent(h);
        silent += quiet ? 1 : 0;
        const QStringList cells = HarvesterList::cells(h);
        for (int column = 0; column < cells.size(); ++column) {
            auto *item = new QTableWidgetItem(cells.at(column));
            if (quiet)
                item->setForeground(QColor(Qt::red));
            m_table->setItem(row, column, item);
        }
    }
    m_table->resizeColumnsToContents();
    m_summary->setText(HarvesterList::summaryLine(int(harvesters.size()), silent));
}

void HarvestersDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    refresh();
    m_timer->start();
}

void HarvestersDialog::hideEvent(QHideEvent *event)
{
    m_timer->stop();
    QDialog::hideEvent(event);
}
