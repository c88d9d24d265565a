#include "seenwithinchoice.h"

#include "seentimes.h"

#include <QComboBox>
#include <QLabel>
#include <QSettings>

#include <algorithm>

namespace {

const QString kKey = QStringLiteral("lists/stockSeenWithinDays");
constexpr int kBoxWidth = 56;
constexpr int kBoxHeight = 20;
constexpr int kLabelSpacing = 3;
const QString kHint = QStringLiteral("只列出在所选天数内采集时见到过的库存；“全部”列出所有库存");

} // namespace

SeenWithinChoice::SeenWithinChoice(QWidget *panel, const QPoint &boxAt)
    : QObject(panel), m_before(new QLabel(QStringLiteral("只显示"), panel)), m_box(new QComboBox(panel)),
      m_after(new QLabel(QStringLiteral("天内见到的"), panel))
{
    m_before->setObjectName(QStringLiteral("lblseenwithin"));
    m_box->setObjectName(QStringLiteral("cbbseenwithin"));
    m_after->setObjectName(QStringLiteral("lblseenwithindays"));
    for (int days : SeenTimes::dayChoices())
        m_box->addItem(days == 0 ? QStringLiteral("全部") : QString::number(days), days);
    m_box->setGeometry(QRect(boxAt, QSize(kBoxWidth, kBoxHeight)));
    m_box->setToolTip(kHint);
    m_before->setBuddy(m_box);
    m_before->adjustSize();
    m_after->adjustSize();
    // Laid out as the filter boxes are: the label on the left, centred on
    // the box; the rest of the sentence on its right.
    m_before->move(boxAt.x() - kLabelSpacing - m_before->width(),
                   boxAt.y() + (kBoxHeight - m_before->height()) / 2);
    m_after->move(boxAt.x() + kBoxWidth + kLabelSpacing, boxAt.y() + (kBoxHeight - m_after->height()) / 2);
    connect(m_box, &QComboBox::activated, this, [this](int index) {
        const int days = m_box->itemData(index).toInt();
        if (days == m_days)
            return;
        m_days = days;
        emit chosen(days);
    });
}

void SeenWithinChoice::setKeptDays(int days)
{
    m_days = SeenTimes::checkedDays(days);
    show(this->days());
}

int SeenWithinChoice::days() const
{
    return m_available ? m_days : 0;
}

void SeenWithinChoice::setAvailable(bool available, const QString &why)
{
    m_available = available;
    m_box->setEnabled(available);
    m_before->setEnabled(available);
    m_after->setEnabled(available);
    m_box->setToolTip(available ? kHint : why);
    show(days());
}

void SeenWithinChoice::show(int days)
{
    m_box->setCurrentIndex(std::max(0, m_box->findData(days)));
}

int SeenWithinChoice::load(QSettings &store)
{
    bool number = false;
    const int days = store.value(kKey).toInt(&number);
    return number ? SeenTimes::checkedDays(days) : 0;
}

void SeenWithinChoice::save(QSettings &store, int days)
{
    store.setValue(kKey, SeenTimes::checkedDays(days));
}
