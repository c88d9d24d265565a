/*
 * Checks a paged table model against a real database, both through the rows it shows and through
 * queries on the table itself. Each test fills a fixture of its own, builds a list on that
 * fixture's database, opens it with a condition, and then reads, sorts, edits, adds or deletes.
 * Functions ending in _data supply the rows of values their namesake test runs with. Some
 * expectations branch on the engine, because a PostgreSQL store copies its keys gradually and has
 * stricter unique rules. Failures arrive either as a thrown DbError or through the errorOccurred
 * signal, and the tests pin down which.
 */
#include "listexport.h"
#include "listfixture.h"
#include "pagedlistmodel.h"

#include <QRegularExpression>
#include <QSignalSpy>

// The list behind a grid: rows read in windows, a snapshot of rows until it
// opens again, sorting, deleting and editing through it, finding text.
class TestPagedListModel : public QObject
{
    Q_OBJECT

private:
    // Reads row by row through fieldText, so it takes the same route as a view and makes the list
    // fetch every row it counts. Comparing its result with that of walked checks two separate ways
    // of reading against each other.
    static QStringList models(const PagedListModel &list)
    {
        QStringList found;
        for (int row = 0; row < list.rowCount(); ++row)
            found << list.fieldText(row, QStringLiteral("Pmodel"));
        return found;
    }

    // One field of every row, as an export walks the list.
    static QStringList walked(const PagedListModel &list, const QString &field)
    {
        QStringList values;
        // Only one field is asked for, so it is value 0 of the query whatever its place in the
        // table. A null turns into an empty string here, so the two cannot be told apart in the
        // result.
        list.walk({field}, [&](const QSqlQuery &row) { values << row.value(0).toString(); });
        return values;
    }

    // Asks for the display role, so a test sees the text of the grid, such as a time in local
    // form, and not the stored value.
    static QString cell(const PagedListModel &list, int row, int column)
    {
        return list.data(list.index(row, column)).toString();
    }

    // The texts passed in end in Z, which ISO parsing takes as UTC. Without it they would be read
    // as local time, and the shifts of eight hours expected below would not appear.
    static QDateTime utc(const char *text) { return QDateTime::fromString(QLatin1String(text), Qt::ISODate); }

private slots:
    void initTestCase()
    {
        // Times are shown in local time: China's, without summer time.
        qputenv("TZ", "Asia/Shanghai");
        // Makes the C library read the changed variable again. This runs once before all the
        // tests, so that no time is formatted under the machine's own zone.
        tzset();
    }

    void readsRowsInWindows()
    {
        ListFixture f;
        // Numbered stock carries its number twice: row 700 has the model M0700 and the quantity
        // 700. Many tests rely on this to name a row by its model and to select it by its
        // quantity.
        f.addNumberedStock(0, 1000);
        PagedListModel list(f.db(), ListDefinition::stock());
        list.open(ListStatements::everyRow());
        QCOMPARE(list.rowCount(), 1000);
        QCOMPARE(list.recordCount(), 1000);
        QCOMPARE(list.columnCount(), 7);
        // Rows at the edges of windows and far apart, read in any order.
        for (int row : {999, 0, 255, 256, 511, 512, 700, 1}) {
            QCOMPARE(cell(list, row, 0), QStringLiteral("M%1").arg(row, 4, 10, QLatin1Char('0')));
            QCOMPARE(list.data(list.index(row, 4)).toInt(), row);
        }
        QCOMPARE(list.headerData(0, Qt::Horizontal).toString(), QStringLiteral("型号"));
        QCOMPARE(list.headerData(5, Qt::Horizontal).toString(), QStringLiteral("备注"));
        QCOMPARE(list.headerData(6, Qt::Horizontal).toString(), QStringLiteral("最后见到"));
        // Rows count from 0, so 1000 is one past the end. The index made for it is invalid and
        // gives no value rather than the last row's.
        QVERIFY(!list.data(list.index(1000, 0)).isValid());
    }

    void firstRowsInStoredOrder()
    {
        ListFixture f;
        f.addNumberedStock(0, 250);
        PagedListModel list(f.db(), ListDefinition::stock());
        // The limit is smaller than the 250 rows stored, so the test can tell a limited list from
        // a full one: the last row is M0199, not M0249.
        list.open(ListStatements::firstRows(200));
        QCOMPARE(list.rowCount(), 200);
        QCOMPARE(list.fieldText(0, "Pmodel"), QStringLiteral("M0000"));
        QCOMPARE(list.fieldText(199, "Pmodel"), QStringLiteral("M0199"));
    }

    // Rows stored while the list is open appear only when it opens again,
    // also after a sort; rows deleted through it go at once.
    void isASnapshot()
    {
        ListFixture f;
        f.addNumberedStock(0, 300);
        PagedListModel list(f.db(), ListDefinition::stock());
        list.open(ListStatements::everyRow());
        // These twenty rows have the quantities 300 to 319, which lets the delete statement
        // further down remove them without touching a row of the snapshot.
        f.addNumberedStock(300, 20);
        QCOMPARE(list.rowCount(), 300);
        QCOMPARE(list.fieldText(299, "Pmodel"), QStringLiteral("M0299"));
        list.sortBy("Pmodel", true);
        QCOMPARE(list.rowCount(), 300);
        QCOMPARE(list.fieldText(0, "Pmodel"), QStringLiteral("M0299"));

        // After the descending sort row 0 is M0299, the row with the highest key of the snapshot.
        // Deleting this one sets up the reused key below.
        list.deleteRow(0);
        QCOMPARE(list.rowCount(), 299);
        QCOMPARE(list.fieldText(0, "Pmodel"), QStringLiteral("M0298"));
        // The engine gives a new row the key after the largest one left; a
        // reused key must not bring a new row into the snapshot.
        f.exec("delete from Hq_Product where Pquantity >= 300");
        // Where keys are reused, the rows left have the keys 1 to 299, so M0500 gets 300, the key
        // M0299 had. A list that still remembered key 300 would now show M0500, which sorts last
        // and would give 300 rows.
        f.addNumberedStock(500, 1);
        list.sortBy("Pmodel", false);
        QCOMPARE(list.rowCount(), 299);
        QCOMPARE(list.fieldText(298, "Pmodel"), QStringLiteral("M0298"));

        list.open(ListStatements::everyRow());
        // The 299 rows that survived and M0500 make 300 again. The count alone would not show the
        // difference from the first opening, so the last model is checked too.
        QCOMPARE(list.rowCount(), 300);
        QCOMPARE(list.fieldText(299, "Pmodel"), QStringLiteral("M0500"));
    }

    // A team store copies a list's keys in parts, a few at a time here:
    // whatever comes first (a far row, an export, a sort, a search, an edit
    // or the program being idle), the list reads as if copied at once.
    void copiesKeysInParts_data()
    {
        QTest::addColumn<QString>("listed");
        QTest::addColumn<QString>("first");
        const QStringList lists{"every row", "filtered", "first 500"};
        const QStringList firsts{"far row", "walk", "sort", "find", "idle", "add at the end", "add far down",
                                 "delete"};
        for (const QString &listed : lists) {
            // Three lists times eight first actions give 24 runs, each with a fresh list, since
            // only the first action meets keys that are not all copied.
            for (const QString &first : firsts)
                QTest::addRow("%s, %s first", qPrintable(listed), qPrintable(first)) << listed << first;
        }
    }

    void copiesKeysInParts()
    {
        QFETCH(QString, listed);
        QFETCH(QString, first);
        ListFixture f;
        f.addNumberedStock(0, 1000);
        PagedListModel list(f.db(), ListDefinition::stock());
        // Must come before open, because opening starts the copying. With 1000 rows and such small
        // parts, much is left to copy when the first action begins.
        list.setFillParts(7, 50);
        ListCondition condition = ListStatements::everyRow();
        QStringList expected;
        for (int i = 0; i < 1000; ++i) {
            // The condition below asks for the user u3, which the fixture gives to every seventh
            // row from number 3 on. The expected list is therefore M0003, M0010, M0017 and so on
            // to M0997, 143 rows in all.
            if (listed == "filtered" && i % 7 != 3)
                continue;
            if (listed == "first 500" && i >= 500)
                break;
            expected << QStringLiteral("M%1").arg(i, 4, 10, QLatin1Char('0'));
        }
        if (listed == "filtered")
            condition = list.statements().likeFilter({{"Username", "u3"}});
        else if (listed == "first 500")
            condition = ListStatements::firstRows(500);
        list.open(condition);
        // The count must be the full one at once, even though the keys may be only partly copied
        // at this point.
        QCOMPARE(list.recordCount(), expected.size());
        // On PostgreSQL the list must still be incomplete here, or the first actions below would
        // test nothing special. On the other engine all keys are there as soon as open returns.
        QCOMPARE(list.isFilled(), !f.db().isPostgres());
        QSignalSpy errors(&list, &PagedListModel::errorOccurred);

        if (first == "far row") {
            // The last row but one, for example row 998 of 1000, lies far beyond the first parts.
            // The list has to reach it without the rows before it having been read.
            QCOMPARE(list.fieldText(expected.size() - 2, "Pmodel"), expected.at(expected.size() - 2));
        } else if (first == "walk") {
            QCOMPARE(walked(list, "Pmodel"), expected);
        } else if (first == "sort") {
            list.sortBy("Pmodel", true);
            // The models are all different and padded to four digits, so descending order is
            // exactly the stored order reversed.
            std::reverse(expected.begin(), expected.end());
        } else if (first == "find") {
            const QModelIndex found = list.findText("99", QModelIndex(), {0}, true);
            // Works out the answer from the expected models. For all rows it is M0099 at row 99;
            // in the filtered list M0099 is absent and the first match is M0199 at row 28, since
            // (199 - 3) / 7 is 28.
            const auto holding = std::find_if(expected.cbegin(), expected.cend(),
                                              [](const QString &m) { return m.contains("99"); });
            QCOMPARE(found.row(), int(holding - expected.cbegin()));
        } else if (first == "idle") {
            // Reads nothing from the list and only lets the event loop run, so the copying has to
            // finish by itself while the program is idle.
            QTRY_VERIFY(list.isFilled());
        } else if (first.startsWith("add")) {
            // The end is one past the last row. The other place is four fifths down: row 800 of
            // 1000, 114 of 143 or 400 of 500, which is past the first parts but has rows after it
            // that must move down.
            const int at = first == "add at the end" ? int(expected.size()) : int(expected.size()) * 4 / 5;
            QVERIFY(list.addNewRow(at));
            QVERIFY(list.setData(list.index(at, 0), "NEW"));
            QVERIFY(list.finishNewRow());
            expected.insert(at, "NEW");
        } else if (first == "delete") {
            list.deleteRow(2);
            expected.removeAt(2);
        }
        // Reads every row, so by the time it returns the list must know all its keys. That is why
        // isFilled is checked after it and not before.
        QCOMPARE(models(list), expected);
        QCOMPARE(list.recordCount(), expected.size());
        QVERIFY(list.isFilled());
        QCOMPARE(walked(list, "Pmodel"), expected);
        // The spy was set up after open, so this covers the first action and all the reading that
        // follows.
        QCOMPARE(errors.count(), 0);
    }

    // Rows stored by others after the list opened stay out of it also where
    // its keys are not copied yet; rows others removed leave empty rows.
    void snapshotWhileCopyingInParts()
    {
        ListFixture f;
        f.addNumberedStock(0, 1000);
        PagedListModel list(f.db(), ListDefinition::stock());
        list.setFillParts(7, 50);
        list.open(ListStatements::everyRow());
        f.addNumberedStock(1000, 30);
        // Both bounds are included, so ten rows go. They are removed behind the list's back, which
        // is why they keep their places in it, unlike rows removed with deleteRow.
        f.exec("delete from Hq_Product where Pquantity between 500 and 509");
        QStringList expected;
        for (int i = 0; i < 1000; ++i) {
            if (i < 500 || i > 509)
                expected << QStringLiteral("M%1").arg(i, 4, 10, QLatin1Char('0'));
        }
        // Still the number of rows at opening: neither the 30 rows stored since nor the ten
        // removed change it.
        QCOMPARE(list.rowCount(), 1000);
        QStringList shown = models(list);
        // An empty row reads as an empty string, and a null QString compares equal to that, so
        // this takes out just the ten gaps.
        shown.removeAll(QString());
        QCOMPARE(shown, expected);
        // Here nothing is removed first: walk passes over rows that are gone, so an export has no
        // blank lines where the grid shows empty rows.
        QCOMPARE(walked(list, "Pmodel"), expected);
    }

    // A row edited so that it no longer meets the list's filter stays in the
    // list, sorted and exported with the others, until it opens again.
    void editedRowsStayInTheList()
    {
        ListFixture f;
        f.addNumberedStock(0, 300);
        PagedListModel list(f.db(), ListDefinition::stock());
        list.setFillParts(7, 50);
        // M00 matches M0000 to M0099, a hundred rows. Row 5, M0005, is then renamed to X5, which
        // the filter would no longer accept.
        list.open(list.statements().likeFilter({{"Pmodel", "M00"}}));
        QCOMPARE(list.rowCount(), 100);
        QVERIFY(list.setData(list.index(5, 0), "X5"));
        // X sorts after M, so the renamed row comes first when descending and last when ascending.
        // A sort that applied the filter again would lose it and leave 99 rows.
        list.sortBy("Pmodel", true);
        QCOMPARE(list.rowCount(), 100);
        QCOMPARE(list.fieldText(0, "Pmodel"), QStringLiteral("X5"));
        QCOMPARE(list.fieldText(1, "Pmodel"), QStringLiteral("M0099"));
        list.sortBy("Pmodel", false);
        QCOMPARE(list.fieldText(99, "Pmodel"), QStringLiteral("X5"));
        const QStringList walkedValues = walked(list, "Pmodel");
        QCOMPARE(walkedValues.size(), 100);
        QCOMPARE(walkedValues.last(), QStringLiteral("X5"));
        // Only now is the filter applied to the changed table, so X5 drops out and 99 rows are
        // left.
        list.open(list.statements().likeFilter({{"Pmodel", "M00"}}));
        QCOMPARE(list.rowCount(), 99);
    }

    // Sorted again and again, then exported: the rows in the last order.
    void sortsAgainAndExportsInOrder()
    {
        ListFixture f;
        f.addNumberedStock(0, 600);
        PagedListModel list(f.db(), ListDefinition::stock());
        list.setFillParts(7, 50);
        list.open(ListStatements::everyRow());
        list.sortBy("Pquantity", true);
        // The second sort starts from a list that is already sorted, and must take effect on its
        // own order and not on keys still being copied from the first.
        list.sortBy("Pmodel", true);
        const QStringList walkedValues = walked(list, "Pquantity");
        QCOMPARE(walkedValues.size(), 600);
        QCOMPARE(walkedValues.first(), QStringLiteral("599"));
        QCOMPARE(walkedValues.last(), QStringLiteral("0"));
        QCOMPARE(models(list).first(), QStringLiteral("M0599"));
    }

    void sortsTheSameRows_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("descending");
        QTest::addColumn<QStringList>("order");
        // B and b count as equal because case is ignored. B was stored first and b last, and they
        // keep that order when descending as well: ties are not reversed with the rest.
        QTest::newRow("model descending") << "Pmodel" << true << QStringList{"c", "B", "b", "a"};
        QTest::newRow("model ascending, ties in stored order") << "Pmodel" << false << QStringList{"a", "B", "b", "c"};
        // The quantities are 100, 20, 9 and none. Compared as text, 9 would come before 20 and 100
        // when descending; compared as numbers, a with 100 leads and the row without a quantity
        // ends up last.
        QTest::newRow("quantity, a number") << "Pquantity" << true << QStringList{"a", "b", "c", "B"};
        QTest::newRow("quantity ascending, missing first") << "Pquantity" << false << QStringList{"B", "c", "b", "a"};
    }

    void sortsTheSameRows()
    {
        QFETCH(QString, field);
        QFETCH(bool, descending);
        QFETCH(QStringList, order);
        ListFixture f;
        f.addStock({{"B", "", "", "", {}, "", "x"},
                    {"a", "", "", "", 100, "", ""},
                    {"c", "", "", "", 9, "", ""},
                    {"b", "", "", "", 20, "", "y"}});
        PagedListModel list(f.db(), ListDefinition::stock());
        list.open(ListStatements::everyRow());
        // Stored after the list opened: not one of its rows.
        f.addStock({{"d", "", "", "", 1000, "", "z"}});
        // Set up after open, so that only the sort can be counted. A reset would also make every
        // persistent index invalid.
        QSignalSpy reset(&list, &QAbstractItemModel::modelReset);
        list.sortBy(field, descending);
        QCOMPARE(models(list), order);
        QCOMPARE(reset.count(), 0); // the view keeps its columns
    }

    // "最后见到": the harvest's last sight of a row in local time, "未知"
    // for none (a row stored before the store kept times, or typed in);
    // never edited; sorted like the other columns, rows without a time
    // first when ascending, equal times in stored order. On a team store the
    // first sort reads the table in the moment the list opened, the next
    // one the list's keys.
    void lastSeenColumn()
    {
        ListFixture f;
        f.addStock({{"A", "", "", "", 1, "", "u1"},
                    {"B", "", "", "", 2, "", "u2"},
                    {"C", "", "", "", 3, "", "u3"},
                    {"D", "", "", "", 4, "", "u4"},
                    {"E", "", "", "", 5, "", "u5"}});
        f.setLastSeen("Hq_Product", "Pmodel", "A", utc("2026-12-15T08:30:00Z"));
        f.setLastSeen("Hq_Product", "Pmodel", "C", utc("2026-12-31T20:05:59Z")); // the next day in China
        f.setLastSeen("Hq_Product", "Pmodel", "D", utc("2026-01-01T00:00:00Z"));
        f.setLastSeen("Hq_Product", "Pmodel", "E", utc("2026-12-15T08:30:00Z"));
        PagedListModel list(f.db(), ListDefinition::stock());
        // With the smallest parts, the first sort on a team store begins while keys are still
        // missing, and so takes the other of the two ways to sort.
        list.setFillParts(1, 1);
        list.open(ListStatements::everyRow());
        QCOMPARE(list.columnOfField("LastSeen"), 6);
        // Eight hours are added to the stored times: 08:30 becomes 16:30, and 20:05:59 on 31
        // December becomes 04:05 on 1 January. Seconds are cut off, not rounded, or that last one
        // would read 04:06.
        const QStringList shown{"2026-12-15 16:30", "未知", "2027-01-01 04:05", "2026-01-01 08:00", "2026-12-15 16:30"};
        for (int r = 0; r < shown.size(); ++r)
            QCOMPARE(cell(list, r, 6), shown.at(r));

        QSignalSpy errors(&list, &PagedListModel::errorOccurred);
        QVERIFY(!list.flags(list.index(0, 6)).testFlag(Qt::ItemIsEditable));
        QVERIFY(list.flags(list.index(0, 6)).testFlag(Qt::ItemIsSelectable));
        // The column is refused by setData itself and not just by its flags, so code that writes
        // without asking for the flags cannot change a time either. No error is reported for this,
        // as the count at the end shows.
        QVERIFY(!list.setData(list.index(1, 6), "2026-12-15 16:30"));
        QCOMPARE(cell(list, 1, 6), QStringLiteral("未知"));

        list.sortBy("LastSeen", true);
        // A and E have the same time and stay in stored order in both directions. B, which has
        // none, is last here and first in the ascending sort.
        QCOMPARE(models(list), (QStringList{"C", "A", "E", "D", "B"}));
        list.sortBy("LastSeen", false);
        QCOMPARE(models(list), (QStringList{"B", "D", "A", "E", "C"}));
        QCOMPARE(cell(list, 4, 6), QStringLiteral("2027-01-01 04:05"));

        // A row typed in was never seen by a harvest.
        QVERIFY(list.addNewRow(5));
        QCOMPARE(cell(list, 5, 6), QStringLiteral("未知"));
        QVERIFY(!list.setData(list.index(5, 6), "2026-12-15 16:30"));
        QVERIFY(list.setData(list.index(5, 0), "NEW"));
        QVERIFY(list.finishNewRow());
        QCOMPARE(cell(list, 5, 6), QStringLiteral("未知"));
        // The row must hold a real null, not an empty or current time: the column has to keep
        // saying that no harvest has seen it.
        QCOMPARE(f.column("select count(*) from Hq_Product where Pmodel = 'NEW' and LastSeen is null"),
                 QStringList{"1"});
        QCOMPARE(errors.count(), 0);

        // The supplier list shows its own after its hidden columns.
        f.addSuppliers({{"u1", "华强电子", "", "", "", ""}, {"u2", "深圳半导体", "", "", "", ""}});
        // 16:00 UTC on the last day of June is midnight in China, so the row must show the first
        // of July. It checks the change of day and month at the exact boundary.
        f.setLastSeen("Hq_Company", "Username", "u2", utc("2026-06-30T16:00:00Z"));
        PagedListModel suppliers(f.db(), ListDefinition::suppliers());
        suppliers.open(ListStatements::everyRow());
        QCOMPARE(suppliers.columnCount(), 8);
        QCOMPARE(suppliers.headerData(7, Qt::Horizontal).toString(), QStringLiteral("最后见到"));
        QCOMPARE(cell(suppliers, 0, 7), QStringLiteral("未知"));
        QCOMPARE(cell(suppliers, 1, 7), QStringLiteral("2026-07-01 00:00"));
        suppliers.sortBy("LastSeen", true);
        QCOMPARE(suppliers.fieldText(0, "Username"), QStringLiteral("u2"));
    }

    // A store made before the seen times, as a team store whose user may not
    // add them is used: the lists work as before, "最后见到" says "未知",
    // and sorting by it keeps the stored order.
    void storeWithoutSeenTimes()
    {
        ListFixture f;
        f.addStock({{"B", "TI", "", "DIP8", 2, "", "u1"}, {"A", "ST", "", "SOP8", 1, "", "u2"}});
        f.addSuppliers({{"u1", "华强电子", "", "", "", ""}});
        // Done after the rows are stored and before the list is built, so the list meets the older
        // table from the start.
        f.dropSeenTimes();
        PagedListModel list(f.db(), ListDefinition::stock());
        QSignalSpy reported(&list, &PagedListModel::errorOccurred);
        list.setFillParts(1, 1);
        // T occurs in both TI and ST, so the filter keeps both rows while still taking the path of
        // a filtered list.
        list.open(list.statements().likeFilter({{"Pproductor", "T"}}));
        QCOMPARE(list.rowCount(), 2);
        QCOMPARE(list.headerData(6, Qt::Horizontal).toString(), QStringLiteral("最后见到"));
        QCOMPARE(cell(list, 0, 6), QStringLiteral("未知"));
        for (bool descending : {true, false}) {
            list.sortBy("LastSeen", descending);
            QCOMPARE(models(list), (QStringList{"B", "A"}));
        }
        list.sortBy("Pmodel", false);
        QCOMPARE(models(list), (QStringList{"A", "B"}));
        // The list was sorted by model just before. Sorting by the absent field must bring back
        // the stored order B, A and not simply leave A, B in place.
        list.sortBy("LastSeen", true);
        QCOMPARE(models(list), (QStringList{"B", "A"}));
        QVERIFY(list.setData(list.index(0, 5), "现货"));
        QVERIFY(list.addNewRow(2));
        QVERIFY(list.setData(list.index(2, 0), "NEW"));
        QVERIFY(list.finishNewRow());
        // The search includes column 6, which has no field behind it in this table, and must not
        // fail because of that. It also finds NEW when asked for new, as case does not matter.
        QCOMPARE(list.findText("new", QModelIndex(), {0, 1, 2, 3, 4, 5, 6}, true), list.index(2, 0));
        const QString path = f.path("qzic.csv");
        QCOMPARE(ListExport::stock().write(list, path), ListExport::Result::Written);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Two stored rows and the one added make three; the file has one line more than that.
        QCOMPARE(file.readAll().count('\n'), 4);
        QCOMPARE(reported.count(), 0);

        PagedListModel suppliers(f.db(), ListDefinition::suppliers());
        suppliers.open(ListStatements::everyRow());
        QCOMPARE(cell(suppliers, 0, 7), QStringLiteral("未知"));
    }

    // A cell being edited, or the current one, stays with its row when the
    // rows are sorted, so an edit reaches the row it was begun on.
    void indexesFollowTheirRowsWhenSorted()
    {
        ListFixture f;
        f.addNumberedStock(0, 600);
        PagedListModel list(f.db(), ListDefinition::stock());
        list.open(ListStatements::everyRow());
        // Persistent indexes are updated by the model when rows move, where plain ones would keep
        // their old row number. Row 10 must move to 599 - 10 = 589, and row 599 to 0.
        QPersistentModelIndex editing(list.index(10, 5));
        QPersistentModelIndex current(list.index(599, 0));
        list.sortBy("Pquantity", true);
        QCOMPARE(editing.row(), 589);
        QCOMPARE(editing.column(), 5);
        QCOMPARE(current.row(), 0);
        QVERIFY(list.setData(editing, QStringLiteral("edited")));
        // Looks the row up by its model in the table. Had the index stayed at row 10, the edit
        // would have landed on M0589.
        QCOMPARE(f.column("select Remark from Hq_Product where Pmodel = 'M0010'"), QStringList{"edited"});
    }

    void deletesExactlyTheRow()
    {
        ListFixture f;
        // Three rows alike in every field (a team store keeps each offer
        // once, so there they differ in their quantities alone).
        const int two = f.db().isPostgres() ? 2 : 1;
        const int three = f.db().isPostgres() ? 3 : 1;
        f.addStock({{"A", "TI", "1", "P", 1, "", "u"},
                    {"X", "TI", "1", "P", 1, "", "u"},
                    {"X", "TI", "1", "P", two, "", "u"},
                    {"X", "TI", "1", "P", three, "", "u"},
                    {"Z", "TI", "1", "P", 1, "", "u"}});
        PagedListModel list(f.db(), ListDefinition::stock());
        list.open(ListStatements::everyRow());
        QSignalSpy removed(&list, &QAbstractItemModel::rowsRemoved);
        list.deleteRow(2);
        QCOMPARE(removed.count(), 1);
        // Argument 1 of rowsRemoved is the first row removed. The view relies on it to take out
        // the right line, which the alike rows could not reveal by their text.
        QCOMPARE(removed.first().at(1).toInt(), 2);
        QCOMPARE(models(list), (QStringList{"A", "X", "X", "Z"}));
        // The three rows named X look the same in the list, so only the keys tell which one went:
        // row 2 had key 3, and 3 must be the one missing.
        QCOMPARE(f.column("select " + f.db().rowKey() + " from Hq_Product order by " + f.db().rowKey()), (QStringList{"1", "2", "4", "5"}));
        // Rows after a deleted one move up, across windows as well.
        list.deleteRow(3);
        // The row numbers refer to the list as it then stands. Row 3 is Z, then row 0 is A, which
        // leaves the two rows with the keys 2 and 4.
        list.deleteRow(0);
        QCOMPARE(models(list), (QStringList{"X", "X"}));
        QCOMPARE(f.column("select " + f.db().rowKey() + " from Hq_Product order by " + f.db().rowKey()), (QStringList{"2", "4"}));
        QCOMPARE(list.recordCount(), 2);
    }

    void deletesAcrossWindows()
    {
        ListFixture f;
        f.addNumberedStock(0, 600);
        PagedListModel list(f.db(), ListDefinition::stock());
        list.open(ListStatements::everyRow());
        list.sortBy("Pquantity", true); // M0599 first
        // In descending order row r holds 599 - r at first. Deleting 0 removes M0599, then 255 is
        // M0343, then again 255 is M0342, the row that moved up. Three rows are gone by then, so
        // row 400 is M0196.
        for (int row : {0, 255, 255, 400})
            list.deleteRow(row);
        QCOMPARE(list.rowCount(), 596);
        QCOMPARE(list.fieldText(0, "Pmodel"), QStringLiteral("M0598"));
        // Rows 254 and 255 are on either side of the gap: M0344 is followed by M0341, since M0343
        // and M0342 were deleted between them.
        QCOMPARE(list.fieldText(254, "Pmodel"), QStringLiteral("M0344"));
        QCOMPARE(list.fieldText(255, "Pmodel"), QStringLiteral("M0341"));
        QCOMPARE(list.fieldText(595, "Pmodel"), QStringLiteral("M0000"));
        QCOMPARE(f.column("select count(*) from Hq_Product").first(), QStringLiteral("596"));
        QCOMPARE(f.column("select count(*) from Hq_Product where Pmodel in ('M0599','M0343','M0342','M0196')").first(),
                 QStringLiteral("0"));
    }

    // A table without one of the list's fields, or with another kind, is not
    // listed; the message names the fields.
    void fixedFieldSet_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("message");
        // A team store's tables carry their row key as well.
        const bool server = TestStores::currentEngine() == TestStores::Engine::PostgreSQL;
        const QString key = server ? QStringLiteral("Seq bigint generated always as identity, ") : QString();
        QTest::newRow("missing field") << key + "Pmodel text, Pproductor text, ProductDate text, PPackage text, "
                                                "Pquantity integer, Username text"
                                       << "缺少字段 Remark";
        QTest::newRow("two missing") << key + "Pmodel text, Pquantity integer, Remark text, Username text"
                                     << "缺少字段 Pproductor、ProductDate、PPackage";
        QTest::newRow("quantity as text") << key + "Pmodel text, Pproductor text, ProductDate text, PPackage text, "
                                                   "Pquantity text, Remark text, Username text"
                                          << "字段类型不符 Pquantity";
        QTest::newRow("last seen as bytes") << key + "Pmodel text, Pproductor text, ProductDate text, PPackage text, "
                                                     "Pquantity integer, Remark text, Username text, LastSeen "
                                                     + (server ? "bytea" : "blob")
                                              << "字段类型不符 LastSeen";
        QTest::newRow("no table") << "" << (server ? "does not exist" : "no such table");
        // The fields may stand in any order among other columns, and their names may differ in
        // case. The row has no LastSeen either, which alone does not keep a table from being
        // listed.
        QTest::newRow("further columns are fine") << "Extra text, " + key + "PMODEL text, Pproductor text, "
                                                     "ProductDate text, PPackage text, Pquantity integer, "
                                                     "Remark text, Username text, More integer"
                                                  << "";
        if (server) {
            QTest::newRow("no row key") << "Pmodel text, Pproductor text, ProductDate text, PPackage text, "
                                           "Pquantity integer, Remark text, Username text"
                                        << "缺少字段 Seq";
            QTest::newRow("row key as text") << "Seq text, Pmodel text, Pproductor text, ProductDate text, "
                                                "PPackage text, Pquantity integer, Remark text, Username text"
                                             << "字段类型不符 Seq";
        }
    }

    void fixedFieldSet()
    {
        QFETCH(QString, table);
        QFETCH(QString, message);
        ListFixture f;
        f.addNumberedStock(0, 3);
        PagedListModel list(f.db(), ListDefinition::stock());
        // The list is opened successfully first, so that the failing open below must also close a
        // list that was in use. Otherwise the final checks would pass on a list that had never
        // been active.
        list.open(ListStatements::everyRow());
        f.exec("drop table Hq_Product");
        if (!table.isEmpty())
            f.exec("create table Hq_Product(" + table + ")");
        if (message.isEmpty()) {
            list.open(ListStatements::everyRow());
            QVERIFY(list.isActive());
            return;
        }
        try {
            list.open(ListStatements::everyRow());
            QFAIL("the list opened");
        } catch (const DbError &e) {
            QVERIFY2(e.text().contains(message), qPrintable(e.text()));
            // With no table at all the engine's own message is expected, so the table's name is
            // asked for only where the list compares fields.
            if (!table.isEmpty())
                QVERIFY2(e.text().contains("Hq_Product"), qPrintable(e.text()));
        }
        QVERIFY(!list.isActive());
        QCOMPARE(list.rowCount(), 0);
    }

    // A closed list: no rows, and what needs rows says it is closed.
    void closedList()
    {
        ListFixture f;
        PagedListModel list(f.db(), ListDefinition::suppliers());
        QVERIFY(!list.isActive());
        QCOMPARE(list.rowCount(), 0);
        // Questions a view may ask at any time answer with nothing, while the calls below, which
        // cannot do their work without rows, throw.
        QCOMPARE(list.fieldText(0, "Username"), QString());
        QVERIFY_THROWS_EXCEPTION(DbError, list.recordCount());
        QVERIFY_THROWS_EXCEPTION(DbError, list.sortBy("CmpName", true));
        QVERIFY_THROWS_EXCEPTION(DbError, list.deleteRow(0));

        // This database is never opened. The list can still be built on it; the failure comes only
        // with open.
        Database unopened(QStringLiteral("unopened"));
        PagedListModel none(unopened, ListDefinition::stock());
        QVERIFY_THROWS_EXCEPTION(DbError, none.open(ListStatements::everyRow()));
        QVERIFY(!none.isActive());
    }

    // What the list reports is its own Chinese sentence, saying what to do;
    // the engine's text may follow it.
    void failureTexts_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("says");
        QTest::addColumn<QString>("engineSays"); // empty: nothing of the engine's

        const bool server = TestStores::currentEngine() == TestStores::Engine::PostgreSQL;
        QTest::newRow("opened without a database") << "no database" << "重新启动程序" << "";
        QTest::newRow("closed, without a database") << "no database, closed" << "重新启动程序" << "";
        QTest::newRow("closed") << "closed" << "请按“搜”重新列出" << "";
        QTest::newRow("table gone") << "table gone" << "请稍后再试"
                                    << (server ? "does not exist" : "no such table");
        // SQLite takes LIKE patterns of up to 50,000 bytes; a server has no
        // such limit.
        if (!server) {
            QTest::newRow("filter too long") << "long filter" << "请缩短文字" << "LIKE or GLOB pattern too complex";
            QTest::newRow("search text too long") << "long find" << "请缩短文字" << "LIKE or GLOB pattern too complex";
        }
    }

    void failureTexts()
    {
        QFETCH(QString, situation);
        QFETCH(QString, says);
        QFETCH(QString, engineSays);

        ListFixture f;
        f.addNumberedStock(0, 3);
        Database unopened(QStringLiteral("unopened"));
        // Two situations begin with these words. The second also ends in closed, so it reaches
        // recordCount below on a list without a database and must name the missing database, not
        // the closed list.
        const bool withDatabase = !situation.startsWith(QLatin1String("no database"));
        PagedListModel list(withDatabase ? f.db() : unopened, ListDefinition::stock());
        const QString tooLong(20000, QChar(0x4E2D)); // 60,000 bytes in UTF-8
        QString text;
        try {
            if (situation == QLatin1String("no database")) {
                list.open(ListStatements::everyRow());
            } else if (situation.endsWith(QLatin1String("closed"))) {
                list.recordCount();
            } else if (situation == QLatin1String("table gone")) {
                // Reading rows for the view reports through the signal.
                list.open(ListStatements::everyRow());
                f.exec("drop table Hq_Product");
                // Data has no way to throw through a view, so this failure comes by signal. Its
                // text is wrapped in a DbError below, so that all situations end in the same catch
                // and pass the same checks.
                QSignalSpy failed(&list, &PagedListModel::errorOccurred);
                list.data(list.index(0, 0));
                QCOMPARE(failed.size(), 1);
                throw DbError(failed.first().first().toString());
            } else if (situation == QLatin1String("long filter")) {
                list.open(list.statements().likeFilter({{"Pmodel", tooLong}}));
            } else {
                list.open(ListStatements::everyRow());
                // The table's short texts do not matter here: the engine refuses the pattern
                // itself for its length. The time column is left out of the search.
                list.findText(tooLong, QModelIndex(), {0, 1, 2, 3, 4, 5}, true);
            }
            QFAIL("no failure");
        } catch (const DbError &e) {
            text = e.text();
        }
        QVERIFY2(text.contains(says), qPrintable(text));
        // The common Chinese characters begin at this code, and Latin letters lie far below it, so
        // a message that opens with the engine's English text fails.
        QVERIFY2(text.at(0).unicode() >= 0x4E00, qPrintable(text)); // a Chinese sentence first
        // Four Latin letters in a row count as the engine's words; shorter runs are let through.
        // The last branch needs the engine's text to come later than the start of the sentence,
        // and a missing text gives -1, which fails too.
        if (engineSays.isEmpty())
            QVERIFY2(!text.contains(QRegularExpression(QStringLiteral("[A-Za-z]{4}"))), qPrintable(text));
        else
            QVERIFY2(text.indexOf(engineSays) > text.indexOf(says.left(1)), qPrintable(text));
    }

    void editsInPlace_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("stored");
        // The quote must reach the table as a plain character. Put unescaped into the statement,
        // it would end the text early.
        QTest::newRow("text") << 0 << QVariant("LM358'A") << true << "LM358'A";
        QTest::newRow("empty text") << 5 << QVariant("") << true << "";
        QTest::newRow("quantity") << 4 << QVariant(-12) << true << "-12";
        // One character more than the 30 the column takes. In a stored row setData refuses it at
        // once and the old value stays; in a new row the same text is accepted and refused only
        // when the row is finished.
        QTest::newRow("too long for the column") << 0 << QVariant(QString(31, 'x')) << false << "M0001";
        QTest::newRow("not a number") << 4 << QVariant("many") << false << "1";
    }

    void editsInPlace()
    {
        QFETCH(int, column);
        QFETCH(QVariant, value);
        QFETCH(bool, accepted);
        QFETCH(QString, stored);
        ListFixture f;
        f.addNumberedStock(0, 3);
        PagedListModel list(f.db(), ListDefinition::stock());
        list.open(ListStatements::everyRow());
        QSignalSpy errors(&list, &PagedListModel::errorOccurred);
        QVERIFY(list.flags(list.index(1, column)).testFlag(Qt::ItemIsEditable));
        QCOMPARE(list.setData(list.index(1, column), value), accepted);
        QCOMPARE(errors.count(), accepted ? 0 : 1);
        const QString field = list.fieldOfColumn(column);
        // Keys begin at 1, so row 1 of the list has the key 2. The table and the list are both
        // checked, because a refused value must not linger in the rows the list has already read.
        QCOMPARE(f.column("select " + field + " from Hq_Product where " + f.db().rowKey() + " = 2").first(), stored);
        QCOMPARE(list.fieldText(1, field), stored);
    }

    // A row added through the list: it takes its place at once, reaches the
    // table when finished with what was typed (the rest empty, no
    // quantity), keeps its place among rows deleted and sorted around it,
    // and goes without a trace when nothing was typed.
    void addsRows_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<QList<int>>("deletedFirst");
        QTest::addColumn<bool>("sortedFirst");
        QTest::addColumn<int>("at");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("kept");
        QTest::newRow("in the middle") << 5 << QList<int>{} << false << 2 << "NEW" << true;
        QTest::newRow("at the top") << 5 << QList<int>{} << false << 0 << "NEW" << true;
        QTest::newRow("after the last row") << 5 << QList<int>{} << false << 5 << "NEW" << true;
        QTest::newRow("into an empty list") << 0 << QList<int>{} << false << 0 << "NEW" << true;
        QTest::newRow("unchanged, dropped") << 5 << QList<int>{} << false << 2 << "" << false;
        // The sign stands for typing an empty text into the empty cell. The edit succeeds, yet the
        // row still counts as unchanged and is dropped.
        QTest::newRow("typed over with the same, dropped") << 5 << QList<int>{} << false << 2 << "=" << false;
        // Each number counts in the list as the earlier deletes left it: row 1 is M0001, then row
        // 5 is M0006, then row 5 again is M0007. M0000, M0002, M0003, M0004 and M0005 remain, and
        // the new row goes before M0004.
        QTest::newRow("after rows deleted before and after it")
            << 8 << QList<int>{1, 5, 5} << false << 3 << "NEW" << true;
        QTest::newRow("after the last rows were deleted") << 6 << QList<int>{5, 4} << false << 4 << "NEW" << true;
        // Without M0000 the descending list runs from M0005 to M0001, so row 2 is M0003 and the
        // new row must stand before it, although its key will be the highest.
        QTest::newRow("in a sorted list") << 6 << QList<int>{0} << true << 2 << "NEW" << true;
        // After M0010 is gone, row 400 is M0401 and row 300 is M0301. The new row therefore sits
        // between the two gaps and pushes hundreds of rows across window edges.
        QTest::newRow("across windows of rows") << 700 << QList<int>{10, 400} << false << 300 << "NEW" << true;
    }

    void addsRows()
    {
        QFETCH(int, rows);
        QFETCH(QList<int>, deletedFirst);
        QFETCH(bool, sortedFirst);
        QFETCH(int, at);
        QFETCH(QString, typed);
        QFETCH(bool, kept);
        ListFixture f;
        f.addNumberedStock(0, rows);
        PagedListModel list(f.db(), ListDefinition::stock());
        list.open(ListStatements::everyRow());
        QStringList expected;
        for (int i = 0; i < rows; ++i)
            expected << QStringLiteral("M%1").arg(i, 4, 10, QLatin1Char('0'));
        for (int row : deletedFirst) {
            list.deleteRow(row);
            expected.removeAt(row);
        }
        if (sortedFirst) {
            list.sortBy("Pmodel", true);
            std::reverse(expected.begin(), expected.end());
        }
        QSignalSpy errors(&list, &PagedListModel::errorOccurred);
        QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);

        QVERIFY(list.addNewRow(at));
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(list.newRow(), at);
        // The unfinished row counts as a row of the list already, although the table does not have
        // it yet.
        QCOMPARE(list.rowCount(), expected.size() + 1);
        QCOMPARE(list.fieldText(at, "Pmodel"), QString());
        QVERIFY(!list.data(list.index(at, 4)).isValid() || list.data(list.index(at, 4)).isNull());
        // The row that stood at this place must now follow the new one. There is none when the row
        // was added at the end.
        if (at < expected.size())
            QCOMPARE(list.fieldText(at + 1, "Pmodel"), expected.at(at));
        if (!typed.isEmpty()) {
            QVERIFY(list.setData(list.index(at, 0), typed == "=" ? QString() : typed));
            QCOMPARE(list.fieldText(at, "Pmodel"), typed == "=" ? QString() : typed);
        }
        // Nothing reaches the table before the row is finished.
        QCOMPARE(f.column("select count(*) from Hq_Product").first().toInt(), rows - int(deletedFirst.size()));

        // The result tells whether the row was stored. False covers a row dropped because nothing
        // was typed, which is no error, as the empty spy confirms.
        QCOMPARE(list.finishNewRow(), kept);
        QCOMPARE(list.newRow(), -1);
        QCOMPARE(errors.count(), 0);
        if (kept)
            expected.insert(at, typed);
        QCOMPARE(models(list), expected);
        QCOMPARE(list.recordCount(), expected.size());
        // Stored with the list's fields: what was typed, empty texts, no
        // quantity.
        QCOMPARE(f.column("select count(*) from Hq_Product where Pmodel = 'NEW' and Pproductor = '' and "
                          "ProductDate = '' and PPackage = '' and Remark = '' and Username = '' and "
                          "Pquantity is null")
                     .first()
                     .toInt(),
                 kept ? 1 : 0);
        QCOMPARE(f.column("select count(*) from Hq_Product").first().toInt(),
                 rows - int(deletedFirst.size()) + (kept ? 1 : 0));
        // It is a row of the list like the others: edited, sorted, deleted.
        if (kept) {
            // The edit goes out as an update of the stored row, so the list must have learnt the
            // row's key when it was inserted.
            QVERIFY(list.setData(list.index(at, 4), 42));
            QCOMPARE(f.column("select Pquantity from Hq_Product where Pmodel = 'NEW'"), QStringList{"42"});
            list.sortBy("Pmodel", false);
            // NEW sorts after every model that begins with M, so ascending order puts it last,
            // whatever its place was before.
            QCOMPARE(list.fieldText(expected.size() - 1, "Pmodel"), QStringLiteral("NEW"));
            list.deleteRow(expected.size() - 1);
            QCOMPARE(f.column("select count(*) from Hq_Product where Pmodel = 'NEW'"), QStringList{"0"});
        }
    }

    // Whatever ends a new row: another row added, a sort, a filter, a delete;
    // a value the table refuses is reported and not stored.
    void finishingNewRows_data()
    {
        QTest::addColumn<QString>("then");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<int>("errors");
        // Adding the second row finishes the first. NEW stands second in the list but last in the
        // table, because its key is the newest; the second row is still open and empty, so the
        // table lacks it.
        QTest::newRow("another row added below") << "add" << "NEW"
                                                 << QStringList{"M0000", "NEW", "", "M0001", "M0002"}
                                                 << QStringList{"M0000", "M0001", "M0002", "NEW"} << 0;
        // The second row is asked for at 2, but the unchanged first one at 1 is dropped on the
        // way. The new place must follow and become 1, just after M0000.
        QTest::newRow("another row added, first unchanged") << "add" << ""
                                                            << QStringList{"M0000", "", "M0001", "M0002"}
                                                            << QStringList{"M0000", "M0001", "M0002"} << 0;
        QTest::newRow("sorted") << "sort" << "NEW" << QStringList{"NEW", "M0002", "M0001", "M0000"}
                                << QStringList{"M0000", "M0001", "M0002", "NEW"} << 0;
        QTest::newRow("opened again") << "open" << "NEW" << QStringList{"M0000", "M0001", "M0002", "NEW"}
                                      << QStringList{"M0000", "M0001", "M0002", "NEW"} << 0;
        QTest::newRow("opened again, unchanged") << "open" << "" << QStringList{"M0000", "M0001", "M0002"}
                                                 << QStringList{"M0000", "M0001", "M0002"} << 0;
        QTest::newRow("the new row deleted") << "delete new" << "NEW" << QStringList{"M0000", "M0001", "M0002"}
                                             << QStringList{"M0000", "M0001", "M0002"} << 0;
        QTest::newRow("a row after it deleted") << "delete after" << "NEW" << QStringList{"M0000", "NEW", "M0002"}
                                                << QStringList{"M0000", "M0002", "NEW"} << 0;
        // Row 2 is M0001 when the delete is asked for. Dropping the unchanged row first moves it
        // to 1, and the delete must still hit M0001 and not M0002, which has slid into row 2.
        QTest::newRow("a row after it deleted, unchanged") << "delete after" << ""
                                                           << QStringList{"M0000", "M0002"}
                                                           << QStringList{"M0000", "M0002"} << 0;
        // Refused: it stays, with what was typed, until sorted or opened
        // again; no other row is added meanwhile, no other report made.
        const QString tooLong(31, 'x');
        QTest::newRow("too long for the column") << "finish" << tooLong
                                                 << QStringList{"M0000", tooLong, "M0001", "M0002"}
                                                 << QStringList{"M0000", "M0001", "M0002"} << 1;
        QTest::newRow("too long, another row added") << "add" << tooLong
                                                     << QStringList{"M0000", tooLong, "M0001", "M0002"}
                                                     << QStringList{"M0000", "M0001", "M0002"} << 1;
        QTest::newRow("too long, sorted") << "sort" << tooLong << QStringList{"M0002", "M0001", "M0000"}
                                          << QStringList{"M0000", "M0001", "M0002"} << 1;
        QTest::newRow("too long, opened again") << "open" << tooLong << QStringList{"M0000", "M0001", "M0002"}
                                                << QStringList{"M0000", "M0001", "M0002"} << 1;
        // The refused row does not block a delete elsewhere: M0001 goes from the table while the
        // refused row keeps its place and its text.
        QTest::newRow("too long, a row after it deleted") << "delete after" << tooLong
                                                          << QStringList{"M0000", tooLong, "M0002"}
                                                          << QStringList{"M0000", "M0002"} << 1;
    }

    void finishingNewRows()
    {
        QFETCH(QString, then);
        QFETCH(QString, typed);
        QFETCH(QStringList, listed);
        QFETCH(QStringList, stored);
        QFETCH(int, errors);
        ListFixture f;
        f.addNumberedStock(0, 3);
        PagedListModel list(f.db(), ListDefinition::stock());
        list.open(ListStatements::everyRow());
        QSignalSpy reported(&list, &PagedListModel::errorOccurred);
        QVERIFY(list.addNewRow(1));
        if (!typed.isEmpty())
            QVERIFY(list.setData(list.index(1, 0), typed));
        const bool refused = typed.size() > 30;
        // A refused row is still the one new row, so a second cannot be added until it is settled,
        // and addNewRow says so by returning false.
        if (then == "add")
            QCOMPARE(list.addNewRow(2), !refused);
        else if (then == "finish" && refused) {
            QVERIFY(!list.finishNewRow());
            // Left again unchanged: the table is not asked again.
            QVERIFY(!list.finishNewRow());
        }
        else if (then == "sort")
            list.sortBy("Pmodel", true);
        else if (then == "open")
            list.open(ListStatements::everyRow());
        else if (then == "delete new")
            list.deleteRow(1);
        else if (then == "delete after")
            list.deleteRow(2); // M0001, below the new row
        else
            list.finishNewRow();
        QCOMPARE(models(list), listed);
        QCOMPARE(f.column("select Pmodel from Hq_Product order by " + f.db().rowKey()), stored);
        QCOMPARE(reported.count(), errors);
        // An unchanged row has an empty text, which may well occur among the listed ones, so the
        // length is asked for as well. What is left are the cases where the refused row is still
        // shown and must explain itself.
        const bool kept = listed.contains(typed) && refused;
        QCOMPARE(list.refusedText().isEmpty(), !kept);
        if (kept) {
            QVERIFY2(list.refusedText().contains("“型号”的内容太长"), qPrintable(list.refusedText()));
            QCOMPARE(list.headerData(list.newRow(), Qt::Vertical).toString(), QString("未保存"));
        }
    }

    // A quantity typed into a new row is stored as a number; one that is no
    // number is refused as in any row.
    void newRowQuantity()
    {
        ListFixture f;
        PagedListModel list(f.db(), ListDefinition::stock());
        list.open(ListStatements::everyRow());
        QSignalSpy reported(&list, &PagedListModel::errorOccurred);
        QVERIFY(list.addNewRow(0));
        // Unlike a text that is too long, a wrong kind of value is refused as it is typed. It
        // leaves the row unchanged, so finishing it now would drop it.
        QVERIFY(!list.setData(list.index(0, 4), "many"));
        QCOMPARE(reported.count(), 1);
        QVERIFY(!list.newRowChanged());
        // The value arrives as text, the way an editor may hand it over, and has to be turned into
        // the number -7 before it is stored.
        QVERIFY(list.setData(list.index(0, 4), "-7"));
        QVERIFY(list.newRowChanged());
        QVERIFY(list.finishNewRow());
        QCOMPARE(f.column("select Pquantity from Hq_Product"), QStringList{"-7"});
        QCOMPARE(list.data(list.index(0, 4)).toInt(), -7);
    }

    // A new supplier is stored with every field of the list; a team store
    // keeps each user name once, so a second one with the same name (the
    // grid cannot show it, so it is empty) is refused, reported and kept.
    void newSuppliers()
    {
        ListFixture f;
        PagedListModel list(f.db(), ListDefinition::suppliers());
        list.open(ListStatements::everyRow());
        QSignalSpy reported(&list, &PagedListModel::errorOccurred);
        for (const QString &name : {QStringLiteral("华强电子"), QStringLiteral("深圳半导体")}) {
            QVERIFY(list.addNewRow(list.rowCount()));
            // The place is taken from newRow, so the name goes into the row just added. Column 0
            // is the company's name; the user name stays empty for both suppliers, which is what
            // makes them clash.
            QVERIFY(list.setData(list.index(list.newRow(), 0), name));
            list.finishNewRow();
        }
        const bool team = TestStores::currentEngine() == TestStores::Engine::PostgreSQL;
        const QStringList names = team ? QStringList{"华强电子"} : QStringList{"华强电子", "深圳半导体"};
        QCOMPARE(f.column("select CmpName from Hq_Company where Username = '' and Phone = '' and Mobile = '' and "
                          "Fax = '' and Address = '' and PostCode = '' and Years = '' and QQ = '' and MSN = '' "
                          "order by " + f.db().rowKey()),
                 names);
        QCOMPARE(reported.count(), team ? 1 : 0);
        // Two rows in either case. On a team store the second is not in the table but remains in
        // the list as the open new row, at row 1.
        QCOMPARE(list.rowCount(), 2);
        QCOMPARE(list.fieldText(0, "CmpName"), names.first());
        QCOMPARE(list.fieldText(1, "CmpName"), QStringLiteral("深圳半导体"));
        QCOMPARE(list.newRow(), team ? 1 : -1);
        if (team) {
            QVERIFY2(list.refusedText().contains("已有一个用户名为空的供应商"), qPrintable(list.refusedText()));
            QCOMPARE(reported.first().first().toString(), list.refusedText());
        }
    }

    // A closed list takes no new row and says so.
    void noNewRowInAClosedList()
    {
        ListFixture f;
        PagedListModel list(f.db(), ListDefinition::stock());
        QSignalSpy reported(&list, &PagedListModel::errorOccurred);
        // Where recordCount or sortBy throw on a closed list, adding a row answers false and
        // reports by signal.
        QVERIFY(!list.addNewRow(0));
        QCOMPARE(reported.count(), 1);
        QCOMPARE(list.rowCount(), 0);
        QCOMPARE(list.newRow(), -1);
    }

    void findsText_data()
    {
        QTest::addColumn<int>("fromRow");
        QTest::addColumn<int>("fromColumn");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::newRow("from nowhere, forward") << -1 << -1 << "dip" << true << 1 << 3;
        QTest::newRow("same row, later column") << 2 << 0 << "TI" << true << 2 << 1;
        // The starting cell itself is not searched again: from the dip at row 1 the next match is
        // row 3. Without this, repeating a search would never move on.
        QTest::newRow("next row") << 1 << 3 << "dip" << true << 3 << 3;
        // Row 3 also holds the text, in column 3, but that lies after the starting column 0 and so
        // is not part of a backward search. The match before it is in row 1.
        QTest::newRow("previous row") << 3 << 0 << "DIP8" << false << 1 << 3;
        // Both 22+ and LM324 contain a 2. Going backward, the nearer column 2 comes before column
        // 0.
        QTest::newRow("same row, earlier column") << 2 << 3 << "2" << false << 2 << 2;
        QTest::newRow("quantity as shown") << -1 << -1 << "77" << true << 4 << 4;
        // Taken as a wildcard, the sign would match any text with a 5, and the search would stop
        // at NE555 in row 0. The underscore of the next case would match row 0 in the same way.
        QTest::newRow("percent is plain text") << -1 << -1 << "5%" << true << 4 << 5;
        QTest::newRow("underscore is plain text") << -1 << -1 << "_" << true << 3 << 0;
        // The only match further down was the row Y, which the test deletes first. The search also
        // does not start over at the top, where row 1 would match.
        QTest::newRow("none after the last") << 3 << 3 << "dip" << true << -1 << -1;
        QTest::newRow("none at all") << -1 << -1 << "nothing" << true << -1 << -1;
        // The time of LM358 is shown as 16:30 and its column is among those passed to the search,
        // yet it must not be found.
        QTest::newRow("a time is not searched") << -1 << -1 << "16:30" << true << -1 << -1;
    }

    void findsText()
    {
        QFETCH(int, fromRow);
        QFETCH(int, fromColumn);
        QFETCH(QString, text);
        QFETCH(bool, forward);
        QFETCH(int, row);
        QFETCH(int, column);
        ListFixture f;
        f.addStock({{"NE555", "ST", "20+", "SOP8", 1, "", ""},
                    {"LM358", "ST", "21+", "DIP8", 2, "", ""},
                    {"LM324", "TI", "22+", "SOP14", 3, "", ""},
                    {"A_B", "", "", "dip8", 4, "", ""},
                    {"X", "", "", "", 77, "含5%税", ""},
                    {"Y", "", "", "DIP", 5, "", ""}});
        f.setLastSeen("Hq_Product", "Pmodel", "LM358", utc("2026-12-15T08:30:00Z"));
        PagedListModel list(f.db(), ListDefinition::stock());
        list.open(ListStatements::everyRow());
        list.deleteRow(5); // deleted rows are not found
        // An invalid index stands for no starting cell, so the search begins with the first row
        // and its first column counts too.
        const QModelIndex from = fromRow < 0 ? QModelIndex() : list.index(fromRow, fromColumn);
        const QModelIndex found = list.findText(text, from, {0, 1, 2, 3, 4, 5, 6}, forward);
        QCOMPARE(found.isValid() ? found.row() : -1, row);
        QCOMPARE(found.isValid() ? found.column() : -1, column);
    }
};

ZORVEX_TEST_MAIN_EACH_STORE(TestPagedListModel)
#include "tst_pagedlistmodel.moc"
