#pragma once

#include "noticeplacement.h"

#include <QByteArray>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;

// The notice popup: a small borderless window that stays above all others
// and belongs to no other window. Like the desktop's own notifications it
// never takes the keyboard: it comes up without being activated and is not
// given the focus when clicked, so the keys the user types go on to the
// window they were typed in. It shows the notice as plain text; a click
// on the text opens the link target and leaves the popup open, a click on
// the close picture closes and destroys it.
class TPopupForm : public QWidget
{
    Q_OBJECT

public:
    using LinkOpener = std::function<void(const QString &target)>;

    static constexpr int kWidth = 388;
    static constexpr int kHeight = 198;
    // Gap between the popup's and the screen's bottom-right corners.
    static constexpr int kCornerGap = NoticePlacement::kCornerGap;

    explicit TPopupForm(LinkOpener opener);
    ~TPopupForm() override;

    // Where a new popup of `size` goes on `screen` (the whole screen, not its
    // work area): its bottom-right corner 8 pixels inside the screen's.
    static QPoint cornerPosition(const QRect &screen, const QSize &size);
    // The 32 x 32 close picture.
    static QPixmap closePicture();

    // The notice's 8-bit text; the label shows it as plain text, never as
    // rich text or links, and only as much of a long notice as it can hold.
    void setMessage(const QByteArray &text);
    QByteArray message() const { return msgtext; }
    void setLinkTarget(const QString &target) { linktarget = target; }
    QString linkTarget() const { return linktarget; }

public slots:
    // A click on the text.
    void mmo1Click();
    // A click on the close picture.
    void Image1Click();

signals:
    // The popup was closed; it is destroyed right after.
    void closed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    LinkOpener m_opener;
    QString linktarget;
    QByteArray msgtext;
    QLabel *lbldesc = nullptr;
    QLabel *Image1 = nullptr;
};
