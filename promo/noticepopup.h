#pragma once

#include "popupform.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

class QScreen;

// Keeps the one notice popup: each showing refreshes the popup that is open,
// or creates a new one at the bottom-right corner of the primary screen when
// there is none (at first, or after the user closed it).
class NoticePopup : public QObject
{
    Q_OBJECT

public:
    // `linkTarget` is what a click on the notice opens, through `opener`.
    NoticePopup(TPopupForm::LinkOpener opener, QString linkTarget, QObject *parent = nullptr);
    // A popup still open goes with its keeper.
    ~NoticePopup() override;

    // Shows `text` (an empty text too) and activates the popup, where it is.
    void show(const QByteArray &text);

    // The popup now open; null while there is none.
    TPopupForm *PopupForm() const { return m_popup; }

private:
    TPopupForm::LinkOpener m_opener;
    QString m_linkTarget;
    QPointer<TPopupForm> m_popup;
};
