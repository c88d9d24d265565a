#pragma once

#include <QByteArray>
#include <QList>

// One harvested supplier. Every field is GBK text (see gbktext.h); a new
// record has every text empty.
struct THcompany
{
    QByteArray ChatId;   // gate: not stored when empty or "0"
    QByteArray Username; // key of the duplicate test
    QByteArray CmpName;
    QByteArray Phone;
    QByteArray Mobile;
    QByteArray Fax;      // not filled by the parser
    QByteArray Address;
    QByteArray PostCode; // not filled by the parser
    QByteArray Years;
    QByteArray QQ;       // not filled by the parser
    QByteArray MSN;      // not filled by the parser
    QByteArray Web;      // the shop link; not stored
};

// One harvested stock line. A new record has every text empty and a
// quantity of 0.
struct TStock
{
    QByteArray Pmodel;
    QByteArray Pproductor;
    QByteArray ProductDate;
    QByteArray PPackage;
    qint32 Pquantity = 0;
    QByteArray Remark;
    QByteArray Username; // the offering supplier's user name
};

// The batches the parser fills page by page and the saver empties. A batch
// owns its records.
using CompanyBatch = QList<THcompany>;
using StockBatch = QList<TStock>;
