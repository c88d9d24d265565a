#include "gbktext.h"
#include "listexport.h"
#include "listfixture.h"
#include "pagedlistmodel.h"

#include <QFile>
#include <QSignalSpy>

#include <random>

// A list is the snapshot it says it is while other desks change, add and
// remove rows of its table: the grid, its count, a sort and the export hold
// the rows the list opened on, in one order. Rows others removed may read
// as empty in the grid and are left out of the export.
class TestListSnapshot : public QObject
{
    Q_OBJECT

private:
    // Another desk's connection to the same store.
    class OtherDesk
    {
    public:
        OtherDesk(const Database &store, const QString &name)
            : m_db(name)
        {
            m_db.open(store.location());
        }
        void exec(const QString &sql, const QVariantList &values = {})
        {
            QSqlQuery q(m_db.connection());
            q.prepare(sql);
            for (int i = 0; i < values.size(); ++i)
                q.bindValue(i, values.at(i));
            if (!q.exec())
                qFatal("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
        }
        void add(const QString &model, const QString &remark, int quantity)
        {
            exec(QStringLiteral("insert into Hq_Product(Pmodel, Pproductor, ProductDate, PPackage, Pquantity, "
                                "Remark, Username) values(?, 'TI', '22+', 'SOP8', ?, ?, 'u')"),
                 {textValue(model), quantity, textValue(remark)});
        }
        Database &db() { return m_db; }

    private:
        Database m_db;
    };

    // Rows r0.. with models "M<n>" and remarks "r<n>" (the remark tells a
    // row apart whatever its model becomes).
    static void addRows(ListFixture &f, int first, int count)
    {
        QList<ListFixture::Stock> rows;
        for (int i = first; i < first + count; ++i)
            rows << ListFixture::Stock{QStringLiteral("M%1").arg(i), "TI", "22+", "SOP8", i,
                                       QStringLiteral("r%1").arg(i), "u"};
        f.addStock(rows);
    }

    // The remark of every grid row, read afresh.
    static QStringList grid(const PagedListModel &list)
    {
        QStringList remarks;
        for (int row = 0; row < list.rowCount(); ++row)
            remarks << list.fieldText(row, QStringLiteral("Remark"));
        return remarks;
    }

    // The remarks of the rows of the written qzic.csv, in file order.
    static QStringList exported(const PagedListModel &list, const QString &path)
    {
        QFile::remove(path);
        if (ListExport::stock().write(list, path) != ListExport::Result::Written)
            return {};
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {QStringLiteral("unreadable")};
        QStringList remarks;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (int i = 1; i < lines.size(); ++i) {
            if (lines.at(i).isEmpty())
                continue;
            remarks << Gbk::toUnicode(lines.at(i).trimmed().split(',').value(10));
        }
        return remarks;
    }

    // The remarks a list opened now on `where` must hold, in stored order.
    static QStringList remarksNow(ListFixture &f, const QString &where)
    {
        return f.column(QStringLiteral("select Remark from Hq_Product %1 order by %2")
                            .arg(where, TestStores::naturalOrder(f.db())));
    }

    // Grid, count and export hold the same rows in the same order: those of
    // `members` (in any order) less the rows others removed.
    static void checkAgree(const PagedListModel &list, const QString &path, QStringList members,
                           const QStringList &removed, const char *step)
    {
        const QStringList shown = grid(list);
        QVERIFY2(list.rowCount() == list.recordCount(), step);
        QVERIFY2(shown.size() == members.size(), qPrintable(QStringLiteral("%1: count %2, members %3")
                                                               .arg(step)
                                                               .arg(shown.size())
                                                               .arg(members.size())));
        QStringList kept = shown;
        kept.removeAll(QString());
        for (const QString &r : removed)
            kept.removeAll(r);
        const QStringList written = exported(list, path);
        QVERIFY2(written == kept, qPrintable(QStringLiteral("%1: export %2, grid %3")
                                                 .arg(step, written.join(' '), kept.join(' '))));
        for (const QString &r : removed)
            members.removeAll(r);
        QStringList sortedKept = kept;
        sortedKept.sort();
        members.sort();
        QVERIFY2(sortedKept == members, qPrintable(QStringLiteral("%1: rows %2, opened on %3")
                                                       .arg(step, sortedKept.join(' '), members.join(' '))));
    }

private slots:
    // The name of the moment a list opened goes into its statement as a
    // literal: only the server's own form of a name is taken.
    void momentNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("taken");
        QTest::newRow("the server's form") << "00000003-0000001B-1" << true;
        QTest::newRow("two parts") << "00000004-00000A2F" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("a quote") << "00000003-0000001B-1'; drop table Hq_Product; --" << false;
        QTest::newRow("lower case") << "0000000a-0000001b-1" << false;
        QTest::newRow("a line break") << "00000003-0000001B-1\n" << false;
    }

    void momentNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, taken);
        const ListStatements sql(ListDefinition::stock(), Database::Engine::PostgreSQL);
        const QStringList statements = sql.enterMoment(name);
        QCOMPARE(!statements.isEmpty(), taken);
        if (taken)
            QCOMPARE(statements.last(), QStringLiteral("set transaction snapshot '%1'").arg(name));
    }

    // The smallest cases: others change the filtered field of the rows, or
    // a row whose key was taken before the list opened is committed after.
    void smallestCases_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("then");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("both rows change their model, export") << "swap" << "export" << QStringList{"r1"};
        QTest::newRow("the other row comes into the filter, sort") << "enter" << "sort" << QStringList{"r1"};
        QTest::newRow("a lower key committed after opening, sort") << "late" << "sort"
                                                                  << QStringList{"r1", "r2", "r4"};
    }

    void smallestCases()
    {
        QFETCH(QString, change);
        QFETCH(QString, then);
        QFETCH(QStringList, expected);
        ListFixture f;
        OtherDesk other(f.db(), QStringLiteral("other"));
        PagedListModel list(f.db(), ListDefinition::stock());
        // Parts of one key: nothing beyond the first row is copied at once.
        list.setFillParts(1, 1);
        ListCondition condition = list.statements().likeFilter({{"Pmodel", "A"}});
        if (change == "late") {
            addRows(f, 1, 2);
            // A save that took its key before the list opened and commits
            // after; on a team store another one saved after it is in.
            OtherDesk late(f.db(), QStringLiteral("late"));
            late.db().beginTransaction();
            late.add("LATE", "r3", 3);
            if (f.db().isPostgres())
                other.add("M4", "r4", 4);
            else
                expected.removeAll("r4");
            list.open(ListStatements::everyRow());
            late.db().commit();
        } else {
            f.addStock({{"P1A", "", "", "", 1, "r1", "u"}, {"P2B", "", "", "", 2, "r2", "u"}});
            list.open(condition);
            QCOMPARE(grid(list), QStringList{"r1"});
            if (change == "swap")
                other.exec("update Hq_Product set Pmodel = case Pmodel when 'P1A' then 'P1B' else 'P2A' end");
            else
                other.exec("update Hq_Product set Pmodel = 'P2A' where Pmodel = 'P2B'");
        }
        if (then == "sort")
            list.sortBy("Pmodel", true);
        QStringList written = exported(list, f.path("qzic.csv"));
        QCOMPARE(list.recordCount(), expected.size());
        QStringList shown = grid(list);
        shown.sort();
        QCOMPARE(shown, expected);
        written.sort();
        QCOMPARE(written, expected);
    }

    // Another desk changes, adds and removes rows between every step of a
    // user (open, scroll, sort, a new filter, export); grid, count and export
    // agree throughout, on the rows the list opened on.
    void othersChangeRowsBetweenSteps_data()
    {
        QTest::addColumn<QString>("listed");
        QTest::addColumn<int>("part");
        for (const char *listed : {"every row", "filtered"}) {
            QTest::addRow("%s, copied in small parts", listed) << QString(listed) << 5;
            QTest::addRow("%s, copied at once", listed) << QString(listed) << 100000;
        }
    }

    void othersChangeRowsBetweenSteps()
    {
        QFETCH(QString, listed);
        QFETCH(int, part);
        ListFixture f;
        addRows(f, 0, 400);
        OtherDesk other(f.db(), QStringLiteral("other"));
        PagedListModel list(f.db(), ListDefinition::stock());
        list.setFillParts(part, part);
        QSignalSpy errors(&list, &PagedListModel::errorOccurred);
        const QString path = f.path("qzic.csv");
        std::mt19937 random(11);
        int next = 400;
        QStringList removed;
        // Between two steps: a few rows change their model (some into the
        // filter "7", some out of it), new rows come, some rows go.
        const auto othersWork = [&] {
            for (int i = 0; i < 6; ++i) {
                const int n = std::uniform_int_distribution<int>(0, next - 1)(random);
                other.exec("update Hq_Product set Pmodel = ? where Remark = ?",
                           {textValue(QStringLiteral("X%1").arg(i % 2 ? 7 : 5)),
                            textValue(QStringLiteral("r%1").arg(n))});
            }
            for (int i = 0; i < 4; ++i, ++next)
                other.add(QStringLiteral("M%1").arg(next), QStringLiteral("r%1").arg(next), next);
            for (int i = 0; i < 3; ++i) {
                const QString remark = QStringLiteral("r%1").arg(std::uniform_int_distribution<int>(0, next - 1)(random));
                other.exec("delete from Hq_Product where Remark = ?", {textValue(remark)});
                removed << remark;
            }
        };
        const QString where = listed == "filtered" ? QStringLiteral("where Pmodel like '%7%'") : QString();
        const auto open = [&] {
            const QStringList members = remarksNow(f, where);
            list.open(listed == "filtered" ? list.statements().likeFilter({{"Pmodel", "7"}})
                                           : ListStatements::everyRow());
            return members;
        };

        QStringList members = open();
        othersWork();
        // Scrolled to the end (a row others removed reads empty there).
        const int count = list.rowCount();
        list.fieldText(count - 1, "Remark");
        QCOMPARE(list.rowCount(), count);
        othersWork();
        checkAgree(list, path, members, removed, "after scrolling");
        othersWork();
        list.sortBy("Pmodel", true);
        othersWork();
        checkAgree(list, path, members, removed, "after sorting");
        othersWork();
        members = open();
        othersWork();
        list.sortBy("Pquantity", false);
        othersWork();
        checkAgree(list, path, members, removed, "opened again, sorted");
        othersWork();
        members = open();
        othersWork();
        checkAgree(list, path, members, removed, "opened again, exported first");
        othersWork();
        list.sortBy("Remark", false);
        othersWork();
        checkAgree(list, path, members, removed, "then sorted");
        QCOMPARE(errors.count(), 0);
    }
};

ZORVEX_TEST_MAIN_EACH_STORE(TestListSnapshot)
#include "tst_listsnapshot.moc"
