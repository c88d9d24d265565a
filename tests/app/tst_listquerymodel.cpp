/*
 * Runs ListQueryModel against a real database file: each test fills a new h.db3 through
 * addSuppliers, opens a model on a select and checks row counts, cells and the closed state.
 * QtTest calls init and cleanup around each test function and data row, and they hand the
 * connection over in m_db. Each model is a local of its test, so it is gone before cleanup deletes
 * the connection it reads.
 */
#include "database.h"
#include "listquerymodel.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

// The list behind a grid: every row read at once, bound values, failures
// leave it closed.
class TestListQueryModel : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    Database *m_db = nullptr;

    // Numbers the rows from first, so a second call can go on where an earlier one ended. Names
    // are padded to four digits: (0, 700) gives u0000 to u0699.
    void addSuppliers(int first, int count)
    {
        DbQuery insert(*m_db);
        insert.setStatement(QStringLiteral("insert into Hq_Company(Username, CmpName) values(?, ?)"));
        m_db->beginTransaction();
        for (int i = first; i < first + count; ++i)
            insert.execute({textValue(QStringLiteral("u%1").arg(i, 4, 10, QLatin1Char('0'))),
                            textValue(QStringLiteral("公司%1").arg(i))});
        m_db->commit();
    }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        // The directory is kept for the whole run, so the previous test's file would still be in
        // place when create runs. On the first run there is nothing to remove and the false result
        // is ignored.
        QFile::remove(m_dir.filePath("h.db3"));
        m_db = new Database(QStringLiteral("list"));
        m_db->create(m_dir.filePath("h.db3"));
    }

    void cleanup()
    {
        delete m_db;
        m_db = nullptr;
    }

    void readsEveryRowAtOnce()
    {
        addSuppliers(0, 700); // more than the model reads in one go
        ListQueryModel list(*m_db);
        list.setStatement(QStringLiteral("select * from Hq_company"));
        list.open();
        QVERIFY(list.isActive());
        QCOMPARE(list.rowCount(), 700);
        QCOMPARE(list.recordCount(), 700);
        QCOMPARE(list.data(list.index(699, 0)).toString(), QStringLiteral("u0699"));
        QCOMPARE(list.data(list.index(0, 1)).toString(), QStringLiteral("公司0"));
    }

    void startStatementLimitsInStoredOrder()
    {
        addSuppliers(0, 250);
        ListQueryModel list(*m_db);
        list.setStatement(QStringLiteral("select * from Hq_company limit 200"));
        list.open();
        QCOMPARE(list.rowCount(), 200);
        // The statement has no "order by", so these two lines pin that the rows come in insertion
        // order and that the limit cuts off u0200 to u0249.
        QCOMPARE(list.data(list.index(0, 0)).toString(), QStringLiteral("u0000"));
        QCOMPARE(list.data(list.index(199, 0)).toString(), QStringLiteral("u0199"));
    }

    void valuesAreBound()
    {
        addSuppliers(0, 3);
        DbQuery insert(*m_db);
        insert.setStatement(QStringLiteral("insert into Hq_Company(Username) values(?)"));
        insert.execute({textValue(QStringLiteral("o'brien"))});
        ListQueryModel list(*m_db);
        list.setStatement(QStringLiteral("select * from Hq_company where username = ?"));
        // Bound, the quote in the value needs no escaping. The upper-case value has to find the
        // lower-case row, so the comparison must ignore case.
        list.open({textValue(QStringLiteral("O'BRIEN"))});
        QCOMPARE(list.rowCount(), 1);
        QCOMPARE(list.data(list.index(0, 0)).toString(), QStringLiteral("o'brien"));
    }

    void snapshotUntilReopened()
    {
        addSuppliers(0, 5);
        ListQueryModel list(*m_db);
        list.setStatement(QStringLiteral("select * from Hq_company"));
        list.open();
        addSuppliers(5, 2);
        QCOMPARE(list.rowCount(), 5);
        // Opening again runs the same statement without setting it anew and picks up the two added
        // rows: 5 + 2 = 7.
        list.open();
        QCOMPARE(list.rowCount(), 7);
    }

    void failureLeavesListClosedAndEmpty_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("engineText");
        QTest::newRow("missing table") << "select * from Hq_Nothing" << "no such table";
        QTest::newRow("broken statement") << "select * from Hq_company where Username = 'x" << "unrecognized token";
    }

    void failureLeavesListClosedAndEmpty()
    {
        QFETCH(QString, statement);
        QFETCH(QString, engineText);
        addSuppliers(0, 4);
        ListQueryModel list(*m_db);
        list.setStatement(QStringLiteral("select * from Hq_company"));
        // Opening with success first makes the zeros below prove that four loaded rows were
        // dropped.
        list.open();
        QCOMPARE(list.rowCount(), 4);

        list.setStatement(statement);
        try {
            list.open();
            QFAIL("the statement ran");
        } catch (const DbError &e) {
            QVERIFY2(e.text().contains(engineText), qPrintable(e.text()));
        }
        QVERIFY(!list.isActive());
        QCOMPARE(list.rowCount(), 0);
        QCOMPARE(list.recordCount(), 0);
    }

    void closedConnectionIsReported()
    {
        // This connection is neither opened nor created, so open has to throw rather than give an
        // empty list.
        Database unopened(QStringLiteral("unopened"));
        ListQueryModel list(unopened);
        list.setStatement(QStringLiteral("select * from Hq_company"));
        QVERIFY_THROWS_EXCEPTION(DbError, list.open());
        QVERIFY(!list.isActive());
        QCOMPARE(list.rowCount(), 0);
    }

    void newStatementClosesTheList()
    {
        addSuppliers(0, 2);
        ListQueryModel list(*m_db);
        list.setStatement(QStringLiteral("select * from Hq_company"));
        list.open();
        list.setStatement(QStringLiteral("select * from Hq_Product"));
        QVERIFY(!list.isActive());
        QCOMPARE(list.rowCount(), 0);
        QCOMPARE(list.statement(), QStringLiteral("select * from Hq_Product"));
    }
};

QTEST_GUILESS_MAIN(TestListQueryModel)
#include "tst_listquerymodel.moc"
