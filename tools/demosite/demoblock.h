#pragma once

#include <QString>
#include <QStringList>

// One result block as the demo site serves it. Texts are as written into the
// page before HTML escaping; a browser's rendered text may still drop
// leading and trailing blanks (a quantity of " 300" renders as "300").
struct DemoBlock
{
    int number = 0;        // the shop link's id is "ic_n_<number>"
    QString username;      // lowercase ASCII letters and digits
    QString shopUrl;       // "http://<username>.hqew.localhost:PORT/"
    QString chatId;        // as written in the chat link
    QString company;       // detail span 1
    QString phone;         // detail span 2
    QString mobile;        // detail span 3
    QString address;       // detail span 4
    QStringList laterSpans; // inner HTML of detail spans 5 onwards, in order
    QString years;         // membership years as a page reader takes them from spans 5 to 8
    QString model;         // the model as offered (class r3)
    QString maker;         // r4
    QString date;          // r5
    QString quantity;      // r6, as written
    QString package;       // r7
    QString remark;        // r8
    QString chatLink;      // the href of the chat link in r10

    // A reader takes the chat id from a window of ten characters after
    // "javascript:HqmChat", which holds the closing quote and comma only
    // for ids of up to six characters; longer ids read as empty.
    QString chatIdAsRead() const { return chatId.size() <= 6 ? chatId : QString(); }

    bool operator==(const DemoBlock &o) const
    {
        return number == o.number && username == o.username && shopUrl == o.shopUrl && chatId == o.chatId
            && company == o.company && phone == o.phone && mobile == o.mobile && address == o.address
            && laterSpans == o.laterSpans && years == o.years && model == o.model && maker == o.maker
            && date == o.date && quantity == o.quantity && package == o.package && remark == o.remark
            && chatLink == o.chatLink;
    }
    bool operator!=(const DemoBlock &o) const { return !(*this == o); }
};
