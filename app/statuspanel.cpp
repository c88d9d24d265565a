#include "statuspanel.h"

#include <QLayout>
#include <QPainter>
#include <QStyle>

namespace {

// A cut panel keeps a few characters' room, so that it still says something.
constexpr int kCutWidth = 60;

} // namespace

StatusPanel::StatusPanel(const QString &text, int leastWidth, int mostWidth, QWidget *parent)
    : QLabel(text, parent), m_least(leastWidth), m_most(qMax(leastWidth, mostWidth))
{
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    updateTip();
}

void StatusPanel::setNote(const QString &text, const QString &details)
{
    m_details = details;
    setText(text);
    updateGeometry();
    // Laid out at once, so that the text is cut (and its tool tip told) as
    // it is shown from now on, not after the next turn of the event loop.
    if (QWidget *bar = parentWidget(); bar && bar->layout())
        bar->layout()->activate();
    updateTip();
}

QString StatusPanel::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width() - 2 * margin());
}

QSize StatusPanel::sizeHint() const
{
    const int whole = fontMetrics().horizontalAdvance(text()) + 2 * margin() + 8;
    return QSize(qBound(m_least, whole, m_most), QLabel::sizeHint().height());
}

QSize StatusPanel::minimumSizeHint() const
{
    return QSize(qMin(m_least, kCutWidth), QLabel::minimumSizeHint().height());
}

void StatusPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    style()->drawItemText(&painter, room, int(alignment()), palette(), isEnabled(), shownText(), foregroundRole());
}

void StatusPanel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    updateTip();
}

void StatusPanel::updateTip()
{
    QString tip = m_details;
    if (isCut())
        tip = m_details.isEmpty() ? text() : text() + QLatin1Char('\n') + m_details;
    if (tip != toolTip())
        setToolTip(tip);
}
