#include "../common/pgtestserver.h"
#include "batchsaver.h"
#include "database.h"
#include "gbktext.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QtTest>

#include <memory>

// A team store whose server restarts under a running harvest: the store
// connects again on the first statement after the server is back, and says
// nothing on Qt's warning channel about the connection it leaves behind.
namespace {

// Qt's messages while one case runs; the test's own go on to the log.
class MessageRecorder
{
public:
    MessageRecorder()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&MessageRecorder::handle);
    }
    ~MessageRecorder()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    QStringList messages() const
    {
        QMutexLocker lock(&m_mutex);
        return m_messages;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        MessageRecorder *self = s_current;
        if (!self)
            return;
        {
            QMutexLocker lock(&self->m_mutex);
            self->m_messages << text;
        }
        if (self->m_previous)
            self->m_previous(type, context, text);
    }

    static inline MessageRecorder *s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_messages;
};

THcompany supplier(const QString &user)
{
    THcompany c;
    c.ChatId = "1001";
    c.Username = Gbk::fromUnicode(user);
    c.CmpName = Gbk::fromUnicode(QStringLiteral(u"华强") + user);
    return c;
}

TStock stock(const QString &user, const QString &model)
{
    TStock s;
    s.Pmodel = Gbk::fromUnicode(model);
    s.Username = Gbk::fromUnicode(user);
    s.Pquantity = 1;
    return s;
}

} // namespace

class TestStoreReconnect : public QObject
{
    Q_OBJECT

    PgTestServer m_server;
    StoreLocation m_location;

    int rows(Database &db, const QString &table)
    {
        DbQuery q(db);
        q.setStatement(QStringLiteral("select count(*) from ") + table);
        q.open();
        return q.value(0).toInt();
    }

    void restartServer()
    {
        m_server.stop();
        QString error;
        QVERIFY2(m_server.startServer(&error), qPrintable(error));
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
        m_location = m_server.location(m_server.createDatabase());
        Database setup(QStringLiteral("setup"));
        setup.create(m_location);
    }

    void cleanupTestCase() { m_server.stop(); }

    // The way a harvest meets a restart: statements kept prepared in
    // several queries (the saver's, the queue's), the server gone for a
    // moment, saves that fail meanwhile, then the first save after the
    // server is back. It succeeds, with the batches the failed saves kept,
    // and Qt has nothing to say about a connection still in use or a
    // statement it could not free.
    void restartWhileStatementsArePrepared_data()
    {
        QTest::addColumn<int>("savesWhileDown");
        QTest::newRow("back before the next save") << 0;
        QTest::newRow("one save while down") << 1;
        QTest::newRow("three saves while down") << 3;
    }
    void restartWhileStatementsArePrepared()
    {
        QFETCH(int, savesWhileDown);
        Database db;
        db.open(m_location);
        db.run(QStringLiteral("truncate Hq_Company, Hq_Product, hqmodel restart identity"));
        QStringList told;
        db.setConnectionReporter([&told](const QString &text) { told << text; });
        DbQuery scratch(db);
        DbQuery queue(db); // a second query holding statements, as the model queue does
        BatchSaver saver(db, scratch, [] { return QByteArray("'"); });
        CompanyBatch companies{supplier("a")};
        StockBatch stocks{stock("a", "LM358")};
        QCOMPARE(saver.SaveCompanies(&companies), 1);
        QCOMPARE(saver.SaveStocks(&stocks), 1);
        queue.setStatement(QStringLiteral("select count(*) from hqmodel where Runed = ?"));
        queue.open({0});
        queue.close();

        MessageRecorder recorder;
        m_server.stop();
        for (int i = 0; i < savesWhileDown; ++i) {
            companies << supplier(QStringLiteral("down%1").arg(i));
            stocks << stock(QStringLiteral("down%1").arg(i), QStringLiteral("NE555"));
            QVERIFY_THROWS_EXCEPTION(DbError, saver.SaveCompanies(&companies));
            QVERIFY_THROWS_EXCEPTION(DbError, saver.SaveStocks(&stocks));
            QVERIFY_THROWS_EXCEPTION(DbError, queue.open({0}));
        }
        QCOMPARE(companies.size(), savesWhileDown);
        QString error;
        QVERIFY2(m_server.startServer(&error), qPrintable(error));

        // The first statement after the server is back. Its time is shown,
        // not judged: it is one new connection's.
        QElapsedTimer back;
        back.start();
        companies << supplier("b");
        QCOMPARE(saver.SaveCompanies(&companies), savesWhileDown + 1);
        qInfo("first save after the server was back: %.1f ms", back.nsecsElapsed() / 1e6);
        stocks << stock("b", "LM358");
        QCOMPARE(saver.SaveStocks(&stocks), savesWhileDown + 1);
        queue.open({0});
        QCOMPARE(queue.value(0).toInt(), 0);
        queue.close();
        QCOMPARE(rows(db, QStringLiteral("Hq_Company")), savesWhileDown + 2);

        const QStringList messages = recorder.messages();
        for (const QString &message : messages) {
            QVERIFY2(!message.contains(QLatin1String("still in use")), qPrintable(message));
            QVERIFY2(!message.contains(QLatin1String("removeDatabase")), qPrintable(message));
            QVERIFY2(!message.contains(QLatin1String("Unable to free statement")), qPrintable(message));
        }
        QCOMPARE(told.size(), 2);
        QVERIFY2(told.at(0).contains(QStringLiteral("断开")), qPrintable(told.at(0)));
        QVERIFY2(told.at(1).contains(QStringLiteral("重新连接")), qPrintable(told.at(1)));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TestStoreReconnect test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_storereconnect.moc"
