/*
 * Fills a throwaway database through a DbQuery and checks what StockPresence reports about it
 * through a second one. The empty table is asked first, then fourteen known lines, so each
 * expected count can be worked out by hand.
 */
#include "database.h"
#include "stockpresence.h"

#include <QTemporaryDir>
#include <QtTest>

// What the store tells the harvest of its stock lines: whether it holds a
// model's, and what its latest lines usually name.
class TestStockPresence : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    static void addLines(Database &db, const QList<std::tuple<QString, QString, int>> &lines)
    {
        DbQuery q(db);
        q.setStatement(QStringLiteral("insert into Hq_Product(Pmodel, Username, Pquantity) values(?, ?, ?)"));
        for (const auto &[model, user, quantity] : lines)
            q.execute({textValue(model), textValue(user), quantity});
    }

private slots:
    void holdsStockAndCountsFields()
    {
        Database db(QStringLiteral("presence"));
        db.create(m_dir.filePath(QStringLiteral("h.db3")));
        DbQuery scratch(db);
        StockPresence presence(scratch);
        QCOMPARE(presence.recentFieldCounts().lines, 0);
        QVERIFY(!presence.holdsStockOf("LM358"));

        // Old lines of a sound site, then the latest ones without suppliers.
        QList<std::tuple<QString, QString, int>> lines;
        for (int i = 0; i < 10; ++i)
            lines.append({QStringLiteral("LM358DR"), QStringLiteral("u%1").arg(i), 100 + i});
        // The four latest lines alternate: even ones have no model and quantity 5, odd ones NE555
        // and quantity 0. A quantity of 0 counts as not given, so all fourteen lines give 10 + 2
        // models and 10 + 2 quantities.
        for (int i = 0; i < 4; ++i)
            lines.append({i % 2 ? QStringLiteral("NE555") : QString(), QString(), i % 2 ? 0 : 5});
        addLines(db, lines);
        QVERIFY(presence.holdsStockOf("lm358"));
        QVERIFY(!presence.holdsStockOf("TL431"));
        // A percent sign in the model is plain text here; taken as an SQL wildcard it would match
        // LM358DR.
        QVERIFY(!presence.holdsStockOf("LM%"));

        const StockPresence::FieldCounts all = presence.recentFieldCounts();
        QCOMPARE(all.lines, 14);
        QCOMPARE(all.models, 12);
        QCOMPARE(all.suppliers, 10);
        QCOMPARE(all.quantities, 12);
        const StockPresence::FieldCounts latest = presence.recentFieldCounts(4);
        QCOMPARE(latest.lines, 4);
        QCOMPARE(latest.models, 2);
        QCOMPARE(latest.suppliers, 0);
        QCOMPARE(latest.quantities, 2);
    }
};

QTEST_GUILESS_MAIN(TestStockPresence)

#include "tst_stockpresence.moc"
