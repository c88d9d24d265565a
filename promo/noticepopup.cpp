#include "noticepopup.h"

#include <QGuiApplication>
#include <QScreen>

NoticePopup::NoticePopup(TPopupForm::LinkOpener opener, QString linkTarget, QObject *parent)
    : QObject(parent), m_opener(std::move(opener)), m_linkTarget(std::move(linkTarget))
{
}

NoticePopup::~NoticePopup()
{
    delete m_popup;
}

void NoticePopup::show(const QByteArray &text)
{
    const bool fresh = !m_popup;
    if (fresh) {
        m_popup = new TPopupForm(m_opener);
        // The reference is let go at the close itself, so that a showing
        // that comes before the deferred destruction makes a new popup.
        connect(m_popup, &TPopupForm::closed, this, [this] { m_popup = nullptr; });
    }
    place(fresh);
    m_popup->setMessage(text);
    m_popup->setLinkTarget(m_linkTarget);
    m_popup->show();
    m_popup->raise();
}

void NoticePopup::keepControlsClear()
{
    if (m_popup)
        place(false);
}

void NoticePopup::place(bool fresh)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QList<QRect> controls = m_controlPlaces ? m_controlPlaces() : QList<QRect>();
    if (fresh || NoticePlacement::covers(m_popup->frameGeometry(), controls))
        m_popup->move(NoticePlacement::place(screen->geometry(), m_popup->frameGeometry().size(), controls));
}
