#include "popupform.h"

#include "gbktext.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

const QColor kFrameColour(0, 128, 0);

// The label lays out at most this many characters of the notice: far more
// than its 372 x 152 pixels can show, and few enough to lay out at once. A
// longer notice is cut off at the label's lower edge either way.
constexpr qsizetype kShownCharacters = 4096;
const QColor kTextColour(0, 128, 255);

QFont pixelFont(const QString &family, int pixelSize)
{
    QFont font(family);
    font.setPixelSize(pixelSize);
    return font;
}

} // namespace

TPopupForm::TPopupForm(LinkOpener opener)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      m_opener(std::move(opener))
{
    setObjectName(QStringLiteral("PopupForm"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11NetWmWindowTypeNotification);
    setAttribute(Qt::WA_DeleteOnClose);
    // An open popup must not keep the program running once the main window
    // has closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    setFixedSize(kWidth, kHeight);
    setFont(pixelFont(QStringLiteral("新宋体"), 12));
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);

    lbldesc = new QLabel(this);
    lbldesc->setObjectName(QStringLiteral("lbldesc"));
    lbldesc->setGeometry(8, 38, 372, 152);
    lbldesc->setTextFormat(Qt::PlainText);
    lbldesc->setTextInteractionFlags(Qt::NoTextInteraction);
    lbldesc->setWordWrap(true);
    lbldesc->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lbldesc->setCursor(Qt::PointingHandCursor);
    lbldesc->setFont(pixelFont(QStringLiteral("新宋体"), 12));
    QPalette blue = lbldesc->palette();
    blue.setColor(QPalette::WindowText, kTextColour);
    lbldesc->setPalette(blue);
    lbldesc->installEventFilter(this);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    const QPixmap close = closePicture();
    Image1->setPixmap(close);
    Image1->setGeometry(QRect(QPoint(348, 4), close.size()));
    Image1->installEventFilter(this);
}

TPopupForm::~TPopupForm() = default;

QPoint TPopupForm::cornerPosition(const QRect &screen, const QSize &size)
{
    return NoticePlacement::corner(screen, size);
}

QPixmap TPopupForm::closePicture()
{
    // A green ring with a white cross, in the popup's frame colour.
    QPixmap picture(32, 32);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kFrameColour);
    p.drawEllipse(QRectF(3, 3, 26, 26));
    p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(11, 11), QPointF(21, 21));
    p.drawLine(QPointF(21, 11), QPointF(11, 21));
    return picture;
}

void TPopupForm::setMessage(const QByteArray &text)
{
    msgtext = text;
    QString shown = Gbk::toUnicode(text.left(2 * kShownCharacters));
    if (shown.size() > kShownCharacters)
        shown.truncate(shown.at(kShownCharacters - 1).isHighSurrogate() ? kShownCharacters - 1 : kShownCharacters);
    lbldesc->setText(shown);
}

void TPopupForm::mmo1Click()
{
    if (m_opener)
        m_opener(linktarget);
}

void TPopupForm::Image1Click()
{
    close();
}

void TPopupForm::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    // Shape1: a one-pixel frame round the whole window.
    QPainter p(this);
    p.setPen(kFrameColour);
    p.setBrush(Qt::NoBrush);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TPopupForm::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    if (event->isAccepted())
        emit closed();
}

bool TPopupForm::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        auto *label = qobject_cast<QLabel *>(watched);
        if (label && mouse->button() == Qt::LeftButton && label->rect().contains(mouse->position().toPoint())) {
            if (label == lbldesc)
                mmo1Click();
            else if (label == Image1)
                Image1Click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
