#pragma once

#include "popupform.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QList>
#include <QRect>
#include <QString>

#include <functional>

class QScreen;

// Keeps the one notice popup: each showing refreshes the popup that is open,
// or creates a new one at the bottom-right corner of the primary screen when
// there is none (at first, or after the user closed it). The popup never
// covers a control of the program's window (NoticePlacement says where it
// goes instead); an open one stays where it is until it would.
class NoticePopup : public QObject
{
    Q_OBJECT

public:
    // Where the controls of the program's window are on the screen now.
    using ControlPlaces = std::function<QList<QRect>()>;

    // `linkTarget` is what a click on the notice opens, through `opener`.
    NoticePopup(TPopupForm::LinkOpener opener, QString linkTarget, QObject *parent = nullptr);
    // A popup still open goes with its keeper.
    ~NoticePopup() override;

    // The controls the popup must leave uncovered; none when not given.
    void setControlPlaces(ControlPlaces places) { m_controlPlaces = std::move(places); }

    // Shows `text` (an empty text too) and raises the popup, where it is,
    // leaving the keyboard with the window that has it.
    void show(const QByteArray &text);

    // Moves an open popup that a control has come under (the window was
    // moved or resized) to where it leaves them clear; one that covers
    // none stays.
    void keepControlsClear();

    // The popup now open; null while there is none.
    TPopupForm *PopupForm() const { return m_popup; }

private:
    void place(bool fresh);

    TPopupForm::LinkOpener m_opener;
    QString m_linkTarget;
    ControlPlaces m_controlPlaces;
    QPointer<TPopupForm> m_popup;
};
