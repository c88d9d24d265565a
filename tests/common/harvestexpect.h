#pragma once

#include "database.h"
#include "demosite.h"
#include "gbktext.h"
#include "isinteger.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtTest>

// What a store must hold after a harvest of a model's first `pages` demo
// pages: suppliers with a chat id that reads as one, and every distinct
// offer with a user name and model. Both compared without letter case.
inline void expectStored(const DemoSite &site, const QString &model, int pages, QSet<QString> &users,
                         QSet<QString> &offers)
{
    for (int page = 1; page <= pages; ++page) {
        for (const DemoBlock &b : site.blocksFor(model, page)) {
            const QString chat = b.chatIdAsRead();
            if (!chat.isEmpty() && chat != QLatin1String("0"))
                users.insert(b.username.toLower());
            const QByteArray quantityText = Gbk::fromUnicode(b.quantity.trimmed());
            qint32 quantity = 0;
            if (IsInteger(quantityText))
                convertToInt32(quantityText, &quantity);
            if (!b.username.trimmed().isEmpty() && !b.model.trimmed().isEmpty())
                offers.insert(
                    QStringList{b.username, b.model, b.maker, b.date, b.package, QString::number(quantity)}
                        .join(QLatin1Char('|'))
                        .toLower());
        }
    }
}

// The offers stored, in the form expectStored() gives them.
inline const char *storedOffersSql()
{
    return "select Username||'|'||Pmodel||'|'||Pproductor||'|'||ProductDate||'|'||PPackage||'|'||Pquantity "
           "from Hq_Product";
}

// The values of a statement's first column, without letter case.
inline QSet<QString> storedValues(Database &db, const QString &sql)
{
    QSet<QString> values;
    DbQuery q(db);
    q.setStatement(sql);
    q.open();
    for (bool row = q.hasRow(); row; row = q.next())
        values.insert(q.fieldText(0).toLower());
    return values;
}

// The number a count statement gives.
inline int storedCount(Database &db, const QString &sql)
{
    DbQuery q(db);
    q.setStatement(sql);
    q.open();
    return q.value(0).toInt();
}

// Every row both tables hold, column by column, sorted: what a harvest
// stored, whatever order it stored it in.
inline QStringList storedRows(Database &db)
{
    QStringList rows;
    const QStringList sql{
        QStringLiteral("select 'C', Username, CmpName, Phone, Mobile, Fax, Address, PostCode, Years, QQ, MSN "
                       "from Hq_Company"),
        QStringLiteral("select 'P', Pmodel, Pproductor, ProductDate, PPackage, Pquantity, Remark, Username "
                       "from Hq_Product")};
    for (const QString &statement : sql) {
        DbQuery q(db);
        q.setStatement(statement);
        q.open();
        const int columns = statement.startsWith(QLatin1String("select 'C'")) ? 11 : 8;
        for (bool row = q.hasRow(); row; row = q.next()) {
            QStringList fields;
            for (int i = 0; i < columns; ++i)
                fields << q.fieldText(i);
            rows << fields.join(QLatin1Char('|'));
        }
    }
    rows.sort();
    return rows;
}

// How often the site served each page of the models of `queue` (and the page
// past each one's last), by model and page.
inline QHash<QString, int> pageHits(const DemoSite &site, const QStringList &queue)
{
    QHash<QString, int> hits;
    for (const QString &m : queue) {
        for (int page = 1; page <= site.pageCount(m) + 1; ++page)
            hits.insert(m + QLatin1Char('/') + QString::number(page), site.hits(m, page));
    }
    return hits;
}

// Whether every page of `queue` was served again since `since` was taken.
inline bool cycleServed(const DemoSite &site, const QStringList &queue, const QHash<QString, int> &since = {})
{
    for (const QString &m : queue) {
        for (int page = 1; page <= site.pageCount(m) + 1; ++page) {
            if (site.hits(m, page) <= since.value(m + QLatin1Char('/') + QString::number(page)))
                return false;
        }
    }
    return true;
}

// The store at `dbPath` holds what an undisturbed harvest of every page of
// the models of `queue` stores: each supplier and each offer once.
inline void expectUndisturbedStore(const DemoSite &site, const QString &dbPath, const QStringList &queue)
{
    QSet<QString> users, offers;
    for (const QString &m : queue)
        expectStored(site, m, site.pageCount(m), users, offers);
    Database db(QStringLiteral("undisturbed-store-check"));
    db.open(dbPath);
    QCOMPARE(storedValues(db, QStringLiteral("select Username from Hq_Company")), users);
    QCOMPARE(storedCount(db, QStringLiteral("select count(*) from Hq_Company")), int(users.size()));
    QCOMPARE(storedValues(db, QString::fromLatin1(storedOffersSql())), offers);
    QCOMPARE(storedCount(db, QStringLiteral("select count(*) from Hq_Product")), int(offers.size()));
}
