/*
 * Fills a fresh fixture store with a few known rows, opens a list on a search condition and
 * compares what the list shows with the rows expected. Conditions come from ListStatements:
 * likeFilter for the boxes, byUser for an exact user name, firstRows for a row limit;
 * SeenTimes::seenWithin can narrow one of them by days before open() takes it. Results are mostly
 * read back through models(), whose comparison depends on order, so expected lists follow the
 * order in which the rows were added. Two tests open no list: one checks the day choices alone,
 * the other runs the condition's text on the server itself to look at its query plan.
 */
#include "listfixture.h"
#include "liststatements.h"
#include "pagedlistmodel.h"
#include "seentimes.h"

#include <QSqlQuery>

// The filter boxes: which rows each combination of box contents finds.
class TestListFilter : public QObject
{
    Q_OBJECT

private:
    // Reads the field by name through the list's own accessor, row by row from the top, so a wrong
    // order fails a comparison just as a missing row does.
    static QStringList models(const PagedListModel &list)
    {
        QStringList found;
        for (int row = 0; row < list.rowCount(); ++row)
            found << list.fieldText(row, QStringLiteral("Pmodel"));
        return found;
    }

private slots:
    void stockBoxes_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("maker");
        QTest::addColumn<QString>("batch");
        QTest::addColumn<QString>("package");
        QTest::addColumn<QStringList>("found");

        // Same order as the rows stockBoxes() adds; a row added there belongs here too, at the
        // same place.
        const QStringList all{"LM358", "LM358N", "LM324", "O'Brien", "NE555", "100%OK", "AB_C"};
        QTest::newRow("all empty") << "" << "" << "" << "" << all;
        // Tabs and line breaks count as blanks: a box holding nothing else sets no condition, just
        // like an empty one.
        QTest::newRow("blanks only") << "  " << "\t" << " \r\n" << "" << all;
        QTest::newRow("one box, substring") << "358" << "" << "" << "" << QStringList{"LM358", "LM358N"};
        // The boxes are joined by "and": LM358N fails on its maker ST, LM324 on its batch 2020,
        // and NE555 on its model although maker and batch fit.
        QTest::newRow("several boxes all match") << "LM" << "TI" << "22" << "" << QStringList{"LM358"};
        QTest::newRow("last box alone") << "" << "" << "" << "DIP" << QStringList{"LM358N", "O'Brien", "NE555"};
        QTest::newRow("letter case ignored") << "" << "ti" << "" << "" << QStringList{"LM358", "LM324", "NE555"};
        QTest::newRow("blanks around are trimmed") << "  LM324 " << "" << "" << "" << QStringList{"LM324"};
        // The pattern may match anywhere in the field, so LM358N is found although it goes on
        // after the 8; LM324 has no 8 to end the run.
        QTest::newRow("percent is any run") << "LM3%8" << "" << "" << "" << QStringList{"LM358", "LM358N"};
        QTest::newRow("underscore is any one") << "LM3_4" << "" << "" << "" << QStringList{"LM324"};
        QTest::newRow("underscore matches itself too") << "B_C" << "" << "" << "" << QStringList{"AB_C"};
        // The typed percent still works as a wildcard here; the run it stands for simply covers
        // the stored percent sign between 0 and O.
        QTest::newRow("percent typed matches 100%") << "0%O" << "" << "" << "" << QStringList{"100%OK"};
        QTest::newRow("apostrophe in model") << "O'B" << "" << "" << "" << QStringList{"O'Brien"};
        QTest::newRow("apostrophe in maker") << "" << "AD'I" << "" << "" << QStringList{"O'Brien"};
        QTest::newRow("no row") << "XYZ" << "" << "" << "" << QStringList{};
        QTest::newRow("Chinese text") << "" << "" << "" << "封装" << QStringList{"AB_C"};
    }

    void stockBoxes()
    {
        QFETCH(QString, model);
        QFETCH(QString, maker);
        QFETCH(QString, batch);
        QFETCH(QString, package);
        QFETCH(QStringList, found);

        ListFixture f;
        f.addStock({{"LM358", "TI", "22+", "SOP8", 10, "", "u1"},
                    {"LM358N", "ST", "21+", "DIP8", 20, "", "u2"},
                    {"LM324", "TI", "2020", "SOP14", 30, "", "u1"},
                    {"O'Brien", "AD'I", "08+", "DIP8", 40, "", "u3"},
                    {"NE555", "ti", "22+", "DIP8", 50, "", "u4"},
                    {"100%OK", "X", "", "QFN", 60, "", "u5"},
                    {"AB_C", "Y", "", "无封装", 70, "", "u6"}});
        PagedListModel list(f.db(), ListDefinition::stock());
        // All four boxes are passed, empty ones included, so leaving the empty ones out of the
        // condition is the job of likeFilter and is tested with it.
        list.open(list.statements().likeFilter({{"Pmodel", model},
                                                {"Pproductor", maker},
                                                {"ProductDate", batch},
                                                {"PPackage", package}}));
        QCOMPARE(models(list), found);
        // The count is asked for separately from the rows, so it is checked against the same
        // expectation.
        QCOMPARE(list.recordCount(), found.size());
    }

    // A backslash typed into a box matches itself on either store, while
    // "%" and "_" stay wildcards, with or without one before them.
    void backslashAndWildcards_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("found");
        // The C++ literals double each backslash: this box holds one, and the rows found hold one,
        // two and one of them.
        QTest::newRow("backslash alone") << "\\" << QStringList{"A\\B", "A\\\\B", "C\\"};
        // "A\\\\B" is left out because two backslashes stand between its letters, so the typed
        // three characters never occur in a row.
        QTest::newRow("backslash inside") << "A\\B" << QStringList{"A\\B"};
        QTest::newRow("two backslashes") << "\\\\" << QStringList{"A\\\\B"};
        QTest::newRow("backslash at the end") << "C\\" << QStringList{"C\\"};
        // If the backslash escaped the percent, this would look for a literal percent sign and
        // find "A%B" instead. As it is, a backslash followed by any run, even an empty one, is
        // wanted, so "C\\" matches too.
        QTest::newRow("backslash, then percent") << "\\%" << QStringList{"A\\B", "A\\\\B", "C\\"};
        // The underscore needs exactly one character after the backslash, which "C\\" lacks; in
        // "A\\\\B" the second backslash can be that character.
        QTest::newRow("backslash, then underscore") << "\\_" << QStringList{"A\\B", "A\\\\B"};
        QTest::newRow("backslash before a letter") << "\\B" << QStringList{"A\\B", "A\\\\B"};
        QTest::newRow("percent is any run") << "A%B" << QStringList{"A\\B", "A%B", "A_B", "AXB", "A\\\\B"};
        // Exactly one character may stand between the letters, which leaves out "A\\\\B" with its
        // two.
        QTest::newRow("underscore is any one") << "A_B" << QStringList{"A\\B", "A%B", "A_B", "AXB"};
        QTest::newRow("percent alone") << "%" << QStringList{"A\\B", "A%B", "A_B", "AXB", "A\\\\B", "C\\"};
    }

    void backslashAndWildcards()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, found);
        ListFixture f;
        QList<ListFixture::Stock> rows;
        // Only the model differs between the rows, in the order the expected lists use. Maker
        // starts empty, so the first search can match by model alone.
        for (const char *model : {"A\\B", "A%B", "A_B", "AXB", "A\\\\B", "C\\"})
            rows.append({model, "", "", "", 1, "", ""});
        f.addStock(rows);
        PagedListModel list(f.db(), ListDefinition::stock());
        list.open(list.statements().likeFilter({{"Pmodel", typed}, {"Pproductor", ""}}));
        QCOMPARE(models(list), found);
        // The maker box builds its condition the same way.
        f.exec("update Hq_Product set Pproductor = Pmodel");
        // The update made maker equal to model in every row, so the same expected list serves for
        // both boxes. The list is opened again on the new condition, replacing the rows of the
        // first search.
        list.open(list.statements().likeFilter({{"Pmodel", ""}, {"Pproductor", typed}}));
        QCOMPARE(models(list), found);
    }

    // The supplier boxes, with the example of two filled boxes.
    void supplierBoxes()
    {
        ListFixture f;
        f.addSuppliers({{"u1", "华强电子", "0755-1", "138", "深圳福田", "3"},
                        {"u2", "华强电子", "0755-2", "139", "广州", "2"},
                        {"u3", "深圳半导体", "021-3", "137", "深圳南山", "1"}});
        PagedListModel list(f.db(), ListDefinition::suppliers());
        // Each filled box alone would find two suppliers: the name fits u1 and u2, the address u1
        // and u3. Only u1 fits both, so a condition joined by "or" would fail here.
        list.open(list.statements().likeFilter(
            {{"CmpName", "电子"}, {"Phone", ""}, {"Mobile", ""}, {"Address", "深圳"}}));
        QCOMPARE(list.rowCount(), 1);
        QCOMPARE(list.fieldText(0, "Username"), QStringLiteral("u1"));

        // "13" occurs in all three mobile numbers, so the phone box decides: u1 and u2 hold 0755,
        // u3 does not.
        list.open(list.statements().likeFilter({{"CmpName", ""}, {"Phone", "0755"}, {"Mobile", "13"}, {"Address", ""}}));
        QCOMPARE(list.rowCount(), 2);
    }

    // The link between the lists: exact user name, letter case ignored, an
    // apostrophe or an empty name found as such.
    void byUser_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QStringList>("found");
        // B belongs to u10 and must stay out: a substring search, as the boxes use, would bring it
        // in.
        QTest::newRow("name") << "u1" << QStringList{"A", "C"};
        QTest::newRow("letter case") << "U1" << QStringList{"A", "C"};
        QTest::newRow("no substring") << "u" << QStringList{};
        QTest::newRow("apostrophe") << "o'neil" << QStringList{"D"};
        // Here an empty text is a value to look for, unlike an empty filter box, which sets no
        // condition; only E has no user name.
        QTest::newRow("empty name") << "" << QStringList{"E"};
    }

    void byUser()
    {
        QFETCH(QString, user);
        QFETCH(QStringList, found);
        ListFixture f;
        f.addStock({{"A", "", "", "", 1, "", "u1"},
                    {"B", "", "", "", 1, "", "u10"},
                    {"C", "", "", "", 1, "", "u1"},
                    {"D", "", "", "", 1, "", "o'neil"},
                    {"E", "", "", "", 1, "", ""}});
        PagedListModel list(f.db(), ListDefinition::stock());
        list.open(list.statements().byUser(user));
        QCOMPARE(models(list), found);
    }

    // "只显示 … 天内见到的": the rows a harvest last saw within so many days,
    // with the boxes or the link between the lists (both must hold); a row
    // never seen is not seen within any number of days. On a team store the
    // keys are copied in parts, each in the moment the list opened.
    void seenWithin_data()
    {
        QTest::addColumn<int>("days");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QStringList>("found");
        const QStringList all{"LM358-hour", "LM358-3d", "NE555-7d", "LM358-10d", "LM358-60d", "LM358-never"};
        // Zero days means no limit at all, so even the row without a time is listed.
        QTest::newRow("全部") << 0 << "" << "" << all;
        QTest::newRow("1 day") << 1 << "" << "" << QStringList{"LM358-hour"};
        // NE555-7d was seen exactly 7 * 86400 seconds before the fixed moment, so the limit must
        // compare with "not earlier than", not "later than".
        QTest::newRow("7 days, the seventh day's moment included")
            << 7 << "" << "" << QStringList{"LM358-hour", "LM358-3d", "NE555-7d"};
        QTest::newRow("30 days") << 30 << "" << "" << QStringList{"LM358-hour", "LM358-3d", "NE555-7d", "LM358-10d"};
        QTest::newRow("7 days and a box") << 7 << "LM358" << "" << QStringList{"LM358-hour", "LM358-3d"};
        QTest::newRow("全部 and a box") << 0 << "LM358" << ""
                                      << QStringList{"LM358-hour", "LM358-3d", "LM358-10d", "LM358-60d", "LM358-never"};
        QTest::newRow("30 days, a box, none") << 30 << "XYZ" << "" << QStringList{};
        // Users alternate by position in seenWithin(): u1 has the hour, 7d and 60d rows, u2 the
        // 3d, 10d and never rows. Within 7 days that leaves two for u1, and within 1 day none for
        // u2.
        QTest::newRow("7 days and a supplier") << 7 << "" << "u1" << QStringList{"LM358-hour", "NE555-7d"};
        QTest::newRow("1 day and a supplier, none") << 1 << "" << "u2" << QStringList{};
    }

    void seenWithin()
    {
        QFETCH(int, days);
        QFETCH(QString, model);
        QFETCH(QString, user);
        QFETCH(QStringList, found);
        ListFixture f;
        // A fixed moment, handed to seenWithin() as well, keeps the ages exact; with the clock's
        // time the seventh-day row could slip over its limit while the test runs.
        const QDateTime now = QDateTime::fromString(QStringLiteral("2026-12-15T12:00:00Z"), Qt::ISODate);
        // Ages in seconds before now; -1 marks a row never seen, which is given a null QDateTime
        // below. The position in this list also decides the row's user and quantity.
        const QList<QPair<QString, qint64>> seen{{"LM358-hour", 3600},          {"LM358-3d", 3 * 86400},
                                                 {"NE555-7d", 7 * 86400},        {"LM358-10d", 10 * 86400},
                                                 {"LM358-60d", 60 * 86400},      {"LM358-never", -1}};
        QList<ListFixture::Stock> rows;
        for (int i = 0; i < seen.size(); ++i)
            rows.append({seen.at(i).first, "TI", "", "", i, "", i % 2 ? "u2" : "u1"});
        f.addStock(rows);
        for (const auto &[name, ago] : seen)
            f.setLastSeen("Hq_Product", "Pmodel", name, ago < 0 ? QDateTime() : now.addSecs(-ago));
        PagedListModel list(f.db(), ListDefinition::stock());
        // Parts of one key make any result of two or more rows take several parts, so joining the
        // parts is tested even with six rows.
        list.setFillParts(1, 1);
        // A user name takes the place of the model box, so a data row that fills both would have
        // its model ignored.
        const ListCondition base = user.isEmpty() ? list.statements().likeFilter({{"Pmodel", model}})
                                                  : list.statements().byUser(user);
        list.open(SeenTimes::seenWithin(list.statements(), f.db(), base, days, now));
        QCOMPARE(list.recordCount(), found.size());
        QCOMPARE(models(list), found);
        // A start-up listing keeps its row limit within the choice.
        list.open(SeenTimes::seenWithin(list.statements(), f.db(), ListStatements::firstRows(2), days, now));
        // The base is now firstRows(2), so the data row's model and user no longer count. The
        // limit must apply to rows that pass the day choice: for 1 day only one row qualifies, for
        // 0, 7 and 30 the first two stored rows do.
        const QStringList firstTwo = days == 1 ? QStringList{"LM358-hour"} : QStringList{"LM358-hour", "LM358-3d"};
        QCOMPARE(models(list), firstTwo);
    }

    // Only the choices offered are kept: anything else in the settings is
    // "全部".
    void seenWithinDays_data()
    {
        QTest::addColumn<int>("kept");
        QTest::addColumn<int>("days");
        for (int offered : {0, 1, 7, 30})
            QTest::addRow("%d", offered) << offered << offered;
        QTest::newRow("not offered") << 5 << 0;
        // The sign is not dropped: -7 becomes 0, not the offered 7.
        QTest::newRow("negative") << -7 << 0;
    }

    void seenWithinDays()
    {
        QFETCH(int, kept);
        QFETCH(int, days);
        QCOMPARE(SeenTimes::checkedDays(kept), days);
        QCOMPARE(SeenTimes::dayChoices(), (QList<int>{0, 1, 7, 30}));
    }

    // On a team store whose user may not add the seen times the choice
    // narrows nothing: there is no time to narrow by.
    void seenWithinWithoutTimes()
    {
        // Has to come first, as the steps below use roles and grants that only a PostgreSQL server
        // has.
        if (TestStores::currentEngine() != TestStores::Engine::PostgreSQL)
            QSKIP("only a team store's user may lack the right to add the times");
        ListFixture f;
        f.addStock({{"A", "", "", "", 1, "", "u1"}, {"B", "", "", "", 2, "", "u2"}});
        f.dropSeenTimes();
        const StoreLocation owned = f.db().location();
        // Roles belong to the whole server, not to one database, so the database name is put into
        // the role's name to keep it apart from those made for other stores.
        const QString clerk = QStringLiteral("clerk_%1").arg(owned.database);
        QVERIFY(TestStores::server().admin(QStringLiteral("create role %1 login password '%2'")
                                               .arg(clerk, QString::fromLatin1(qgetenv("PGPASSWORD")))));
        // The clerk may read and write rows but does not own the tables, and PostgreSQL lets only
        // an owner alter a table. Opening the store as clerk therefore cannot bring back the
        // dropped times.
        f.exec(QStringLiteral("grant select, insert, update, delete on Hq_Company, Hq_Product, hqmodel to %1").arg(clerk));
        f.exec(QStringLiteral("grant usage on all sequences in schema public to %1").arg(clerk));
        StoreLocation asClerk = owned;
        asClerk.user = clerk;
        Database db(QStringLiteral("clerk"));
        db.open(asClerk);
        // Opening must still succeed without the times; the database only reports that they are
        // not there.
        QVERIFY(!db.hasSeenTimes());
        PagedListModel list(db, ListDefinition::stock());
        const ListCondition base = list.statements().likeFilter({{"Pmodel", "A"}});
        list.open(SeenTimes::seenWithin(list.statements(), db, base, 7, QDateTime::currentDateTimeUtc()));
        // The 7 days are dropped but the model box still holds: A is found and B is not.
        QCOMPARE(models(list), QStringList{"A"});
        QCOMPARE(list.data(list.index(0, 6)).toString(), QStringLiteral("未知"));
    }

    // On a team store the link between the lists stays an index look-up,
    // on a store made with the unique indexes on the columns themselves
    // as well as on one whose indexes hold the lower-case forms, and finds
    // the same rows on both.
    void byUserUsesAnIndex_data()
    {
        // A skip in the data function also keeps the test function itself from running, so no
        // check of the engine is needed there.
        if (TestStores::currentEngine() != TestStores::Engine::PostgreSQL)
            QSKIP("a file's look-up by user name has its own index test with the saver's");
        QTest::addColumn<bool>("stockList");
        QTest::addColumn<bool>("columnIndexes");
        QTest::newRow("stock lines") << true << false;
        QTest::newRow("stock lines, store with column indexes") << true << true;
        QTest::newRow("suppliers") << false << false;
        QTest::newRow("suppliers, store with column indexes") << false << true;
    }
    void byUserUsesAnIndex()
    {
        QFETCH(bool, stockList);
        QFETCH(bool, columnIndexes);
        ListFixture f;
        // The old indexes go first because the new ones take over their names. Username leads the
        // offer index, so a search by user name alone can still use it.
        if (columnIndexes) {
            f.exec(QStringLiteral("drop index Hq_Company_Username"));
            f.exec(QStringLiteral("drop index Hq_Product_Offer"));
            f.exec(QStringLiteral("create unique index Hq_Company_Username on Hq_Company(Username)"));
            f.exec(QStringLiteral("create unique index Hq_Product_Offer on Hq_Product(Username, Pmodel, Pproductor, "
                                  "ProductDate, PPackage, Pquantity)"));
        }
        // The first and third rows spell one user name in different letter case, with a Cyrillic
        // letter so that lower-casing beyond ASCII is covered; u10 is the row that must not be
        // found.
        f.addStock(
            {{"A", "", "", "", 1, "", "Жu1"}, {"B", "", "", "", 1, "", "u10"}, {"C", "", "", "", 2, "", "жU1"}});
        f.addSuppliers({{"Жu1", "", "", "", "", ""}, {"u10", "", "", "", "", ""}});
        const ListDefinition &definition = stockList ? ListDefinition::stock() : ListDefinition::suppliers();
        const ListCondition c = ListStatements(definition, Database::Engine::PostgreSQL).byUser(QStringLiteral("жu1"));

        // The condition may bind the name more than once, but every value must be the name as
        // given; the arguments built below rely on this by repeating one literal.
        QCOMPARE(c.values, QVariantList(c.values.size(), textValue(QStringLiteral("жu1"))));
        // The server explains no statement prepared by the driver: the test
        // prepares it by name, with $n for the driver's marks.
        QString text = QStringLiteral("select count(*) from %1 where %2").arg(definition.table, c.text);
        // Replaces the first mark left on each pass, so "a = ? or b = ?" becomes "a = $1 or b =
        // $2". The numbers follow the order of the bound values, and the loop ends because "$n"
        // holds no question mark.
        for (int n = 1; text.contains(u'?'); ++n)
            text.replace(text.indexOf(u'?'), 1, QStringLiteral("$%1").arg(n));
        const QString arguments = QStringList(c.values.size(), QStringLiteral("'жu1'")).join(u',');
        // A prepared statement and a "set" belong to one session, so prepare, execute and explain
        // must all go through this same connection.
        QSqlQuery q(f.db().connection());
        QVERIFY(q.exec(QStringLiteral("prepare by_user as ") + text));
        QVERIFY(q.exec(QStringLiteral("execute by_user(%1)").arg(arguments)) && q.next());
        // Rows A and C match whatever their letter case; among the suppliers only one does.
        QCOMPARE(q.value(0).toInt(), stockList ? 2 : 1);
        // On a table of so few rows the planner would choose to read it whole even with a fitting
        // index. With sequential scans discouraged, the plan shows whether an index can serve the
        // condition.
        QVERIFY(q.exec(QStringLiteral("set enable_seqscan = off")));
        QVERIFY(q.exec(QStringLiteral("explain execute by_user(%1)").arg(arguments)));
        QStringList plan;
        while (q.next())
            plan << q.value(0).toString();
        // An index searched by the user name, not one read whole.
        const QString shown = plan.join(u'\n');
        // PostgreSQL prints "Index Cond" only for what it searches the index by; a condition
        // merely checked on rows read appears as "Filter". The pattern leaves room for a function
        // around the column, so it fits both kinds of index.
        QVERIFY2(QRegularExpression(QStringLiteral("Index Cond: .*username"), QRegularExpression::CaseInsensitiveOption)
                     .match(shown)
                     .hasMatch(),
                 qPrintable(shown));
    }
};

ZORVEX_TEST_MAIN_EACH_STORE(TestListFilter)
#include "tst_listfilter.moc"
