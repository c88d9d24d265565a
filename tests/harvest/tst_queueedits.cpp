#include "../common/teststores.h"
#include "base64.h"
#include "database.h"
#include "gbktext.h"
#include "modelqueue.h"
#include "queueedits.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using State = QueueEdits::State;
Q_DECLARE_METATYPE(QList<qint64>)

namespace {

// A queue on a new file, or on the test's server database emptied.
struct Store
{
    QTemporaryDir dir;
    Database db;
    DbQuery scratch{db};

    explicit Store(const StoreLocation &server)
    {
        if (!server.isPostgres()) {
            db.create(dir.filePath(QString::fromLatin1(Database::kFileName)));
            return;
        }
        db.open(server);
        db.run(QStringLiteral("truncate hqmodel restart identity"));
    }

    // Stores a row as it is: `text` is the stored (Base64) text.
    void addRow(const QByteArray &text, int runed = 0)
    {
        DbQuery insert(db);
        insert.setStatement(QStringLiteral("insert into hqmodel(Pmodel, Runed) values(?, ?)"));
        insert.execute({textValue(text), runed});
    }
    void addModels(const QStringList &models, int runed = 0)
    {
        for (const QString &m : models)
            addRow(Base64::encode(Gbk::fromUnicode(m)), runed);
    }
};

// Another harvest on the same team store, with its own connection.
struct OtherHarvest
{
    Database db;
    DbQuery scratch{db};
    ModelQueue queue;

    OtherHarvest(const StoreLocation &server, const QString &name) : db(name), queue(scratch, name)
    {
        db.open(server);
    }
};

// The queue as "model:state" words, in its order.
QStringList shown(QueueEdits &edits)
{
    QStringList words;
    for (const QueueEdits::Entry &e : edits.list())
        words << e.model + QLatin1Char(':') + QueueEdits::stateText(e.state);
    return words;
}

QStringList models(QueueEdits &edits)
{
    QStringList result;
    for (const QueueEdits::Entry &e : edits.list())
        result << e.model;
    return result;
}

// The rows of the given models, in queue order.
QList<qint64> rowsOf(QueueEdits &edits, const QStringList &wanted)
{
    QList<qint64> rows;
    for (const QueueEdits::Entry &e : edits.list()) {
        if (wanted.contains(e.model))
            rows << e.row;
    }
    return rows;
}

} // namespace

// Adding, removing and moving models of the queue by hand, on both stores,
// and what a harvest holds meanwhile.
class TestQueueEdits : public QObject
{
    Q_OBJECT

public:
    explicit TestQueueEdits(TestStores::Engine engine) : m_engine(engine) {}

private:
    TestStores::Engine m_engine;
    StoreLocation m_server; // unset for SQLite
    std::unique_ptr<Store> m_store;

    bool onServer() const { return m_engine == TestStores::Engine::PostgreSQL; }

private slots:
    void initTestCase()
    {
        if (!onServer())
            return;
        m_server = TestStores::server().location(TestStores::server().createDatabase());
        Database db(QStringLiteral("setup"));
        db.create(m_server);
    }
    void init() { m_store = std::make_unique<Store>(m_server); }
    void cleanup() { m_store.reset(); }

    // New models go to the end, due; a model already there is skipped: the
    // same model letter case aside, or the same stored text letter case
    // aside (the queue marks such rows together).
    void addSkipsWhatTheQueueHolds_data()
    {
        QTest::addColumn<QByteArrayList>("stored"); // Base64 texts already queued
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QStringList>("queue");
        QTest::addColumn<int>("addedCount");
        QTest::addColumn<int>("skippedCount");

        const QByteArray lm358 = Base64::encode("LM358");
        QTest::newRow("into an empty queue") << QByteArrayList() << QStringList{"LM358", "NE555"}
                                             << QStringList{"LM358", "NE555"} << 2 << 0;
        QTest::newRow("one there already") << QByteArrayList{lm358} << QStringList{"NE555", "LM358", "TL431"}
                                           << QStringList{"LM358", "NE555", "TL431"} << 2 << 1;
        QTest::newRow("twice in the list") << QByteArrayList() << QStringList{"NE555", "NE555"}
                                           << QStringList{"NE555"} << 1 << 1;
        // "QQ==" is "A"; a row "qq==" is marked with it by the queue.
        QTest::newRow("stored text in other letter case") << QByteArrayList{"qq=="} << QStringList{"A", "B"}
                                                          << QStringList{Gbk::toUnicode("\xAA"), "B"}
                                                          << 1 << 1;
        // A trader's "lm358" is the LM358 queued, though its Base64 differs
        // in more than letter case.
        QTest::newRow("model in other letter case") << QByteArrayList{lm358} << QStringList{"lm358", "Lm358 "}
                                                    << QStringList{"LM358"} << 0 << 2;
        QTest::newRow("twice in the list, letter case aside") << QByteArrayList() << QStringList{"ne555", "NE555"}
                                                              << QStringList{"ne555"} << 1 << 1;
        QTest::newRow("full-width letters in other case")
            << QByteArrayList{Base64::encode(Gbk::fromUnicode(QStringLiteral("ＬＭ358")))}
            << QStringList{QStringLiteral("ｌｍ358"), "LM358"} << QStringList{QStringLiteral("ＬＭ358"), "LM358"} << 1 << 1;
        // A queue holding both spellings from before keeps both rows.
        QTest::newRow("both spellings there") << QByteArrayList{lm358, Base64::encode("lm358")}
                                              << QStringList{"LM358", "lM358", "TL431"}
                                              << QStringList{"LM358", "lm358", "TL431"} << 1 << 2;
        QTest::newRow("blank entries left out") << QByteArrayList() << QStringList{" ", "", " LM358 "}
                                                << QStringList{"LM358"} << 1 << 0;
        QTest::newRow("Chinese") << QByteArrayList{lm358} << QStringList{QStringLiteral("电源芯片")}
                                 << QStringList{"LM358", QStringLiteral("电源芯片")} << 1 << 0;
    }
    void addSkipsWhatTheQueueHolds()
    {
        QFETCH(QByteArrayList, stored);
        QFETCH(QStringList, added);
        QFETCH(QStringList, queue);
        QFETCH(int, addedCount);
        QFETCH(int, skippedCount);
        for (const QByteArray &text : stored)
            m_store->addRow(text, 1);
        QueueEdits edits(m_store->db);
        const QueueEdits::Added result = edits.add(added);
        QCOMPARE(result.added, addedCount);
        QCOMPARE(result.skipped, skippedCount);
        QCOMPARE(models(edits), queue);
        // The new ones are due in this cycle; the rows there keep their marks.
        const QList<QueueEdits::Entry> entries = edits.list();
        for (int i = 0; i < entries.size(); ++i)
            QCOMPARE(entries.at(i).state, i < stored.size() ? State::Done : State::Due);
        QCOMPARE(QueueEdits::addedText(result),
                 QStringLiteral("已向型号队列添加 %1 个型号，%2 个已在队列中，没有重复添加。").arg(addedCount).arg(skippedCount));
    }

    // An edit the engine refuses leaves the queue as it was.
    void refusedAddChangesNothing()
    {
        m_store->addModels({"LM358"});
        QueueEdits edits(m_store->db);
        QString text;
        try {
            edits.add({"NE555", QString(300, QLatin1Char('X'))});
        } catch (const DbError &e) {
            text = e.text();
        }
        QVERIFY2(text.contains(QStringLiteral("第 2 个型号")), qPrintable(text));
        QCOMPARE(models(edits), QStringList{"LM358"});
    }

    void removeTakesTheRows_data()
    {
        QTest::addColumn<QStringList>("removed");
        QTest::addColumn<QStringList>("queue");

        QTest::newRow("one") << QStringList{"B"} << QStringList{"A", "C", "D"};
        QTest::newRow("first and last") << QStringList{"A", "D"} << QStringList{"B", "C"};
        QTest::newRow("all") << QStringList{"A", "B", "C", "D"} << QStringList();
        QTest::newRow("none") << QStringList() << QStringList{"A", "B", "C", "D"};
    }
    void removeTakesTheRows()
    {
        QFETCH(QStringList, removed);
        QFETCH(QStringList, queue);
        m_store->addModels({"A", "B"}, 1);
        m_store->addModels({"C", "D"});
        QueueEdits edits(m_store->db);
        QList<qint64> rows = rowsOf(edits, removed);
        QCOMPARE(edits.remove(rows), int(removed.size()));
        QCOMPARE(models(edits), queue);
        // Rows gone meanwhile count for nothing.
        QCOMPARE(edits.remove(rows), 0);
    }

    // Moved rows come first, in their queue order, and are the next models
    // harvested; the others keep their order and marks.
    void moveToFrontMakesThemNext_data()
    {
        QTest::addColumn<QStringList>("moved");
        QTest::addColumn<QStringList>("queue");
        QTest::addColumn<QByteArrayList>("harvested"); // what the queue hands out next, after adding E

        QTest::newRow("a due one") << QStringList{"D"} << QStringList{"D:未采集", "A:已采集", "B:已采集", "C:未采集"}
                                   << QByteArrayList{"D", "C", "E", "D", "A"};
        QTest::newRow("a done one again") << QStringList{"B"}
                                          << QStringList{"B:未采集", "A:已采集", "C:未采集", "D:未采集"}
                                          << QByteArrayList{"B", "C", "D", "E", "B"};
        QTest::newRow("several keep their order") << QStringList{"D", "B"}
                                                  << QStringList{"B:未采集", "D:未采集", "A:已采集", "C:未采集"}
                                                  << QByteArrayList{"B", "D", "C", "E", "B"};
        QTest::newRow("the first one") << QStringList{"A"}
                                       << QStringList{"A:未采集", "B:已采集", "C:未采集", "D:未采集"}
                                       << QByteArrayList{"A", "C", "D", "E", "A"};
    }
    void moveToFrontMakesThemNext()
    {
        QFETCH(QStringList, moved);
        QFETCH(QStringList, queue);
        QFETCH(QByteArrayList, harvested);
        m_store->addModels({"A", "B"}, 1);
        m_store->addModels({"C", "D"});
        QueueEdits edits(m_store->db);
        const QueueEdits::Moved result = edits.moveToFront(rowsOf(edits, moved));
        QCOMPARE(result.moved, int(moved.size()));
        QCOMPARE(result.leftInProgress, 0);
        QCOMPARE(shown(edits), queue);
        // Moved twice: still first.
        QCOMPARE(edits.moveToFront(rowsOf(edits, moved)).moved, int(moved.size()));
        QCOMPARE(shown(edits), queue);
        // New models still go to the end.
        edits.add({"E"});
        QCOMPARE(models(edits).last(), QStringLiteral("E"));

        ModelQueue harvest(m_store->scratch, QStringLiteral("only"));
        QByteArrayList order;
        for (int i = 0; i < harvested.size(); ++i) {
            order << harvest.NextModel();
            harvest.MarkModelRun(order.last());
        }
        QCOMPARE(order, harvested);
        harvest.releaseClaim();
    }

    void listShowsEachState()
    {
        m_store->addModels({"A"}, 1);
        m_store->addModels({"B", "C"});
        m_store->addRow("not base64!");
        // A harvest of this program has B in hand.
        QueueEdits edits(m_store->db, [] { return QList<QByteArray>{"B"}; });
        QCOMPARE(shown(edits), (QStringList{"A:已采集", "B:采集中", "C:未采集", "not base64!:无法读取"}));
        // An unreadable row can be removed: the harvest stops on it.
        QCOMPARE(edits.remove(rowsOf(edits, {"not base64!"})), 1);
        QCOMPARE(shown(edits), (QStringList{"A:已采集", "B:采集中", "C:未采集"}));
    }

    // What a harvest holds survives every edit: its model cannot be
    // removed (nothing is removed then), is not moved, keeps its row and,
    // on a team store, its claim; the harvest goes on and marks it, the
    // other marks stay, and the next cycle follows the edited queue.
    void editsKeepWhatAHarvestHolds()
    {
        Store &s = *m_store;
        s.addModels({"A", "B", "C", "D"});
        std::unique_ptr<OtherHarvest> other;
        std::unique_ptr<ModelQueue> own;
        ModelQueue *harvest = nullptr;
        QueueEdits::InHand inHand;
        if (onServer()) {
            // Another PC's harvest: its claim alone says it holds the row.
            other = std::make_unique<OtherHarvest>(m_server, QStringLiteral("other-pc"));
            harvest = &other->queue;
        } else {
            // A harvest of this program, on the window's connection.
            own = std::make_unique<ModelQueue>(s.scratch, QStringLiteral("window"));
            harvest = own.get();
            inHand = [harvest] { return QList<QByteArray>{harvest->handedRow() ? QByteArray("B") : QByteArray()}; };
        }
        QCOMPARE(harvest->NextModel(), QByteArray("A"));
        harvest->MarkModelRun("A");
        QCOMPARE(harvest->NextModel(), QByteArray("B"));
        const std::optional<qint64> heldRow = harvest->handedRow();
        QVERIFY(heldRow);

        QueueEdits edits(s.db, inHand);
        QCOMPARE(shown(edits), (QStringList{"A:已采集", "B:采集中", "C:未采集", "D:未采集"}));
        QString refusal;
        try {
            edits.remove(rowsOf(edits, {"B", "C"}));
        } catch (const QueueEditRefused &e) {
            refusal = e.text();
        }
        QVERIFY2(refusal.contains(QStringLiteral("型号 B 正在采集，不能删除")), qPrintable(refusal));
        QVERIFY2(refusal.contains(QStringLiteral("没有删除任何型号")), qPrintable(refusal));
        QCOMPARE(models(edits), (QStringList{"A", "B", "C", "D"}));

        const QueueEdits::Moved moved = edits.moveToFront(rowsOf(edits, {"B", "D"}));
        QCOMPARE(moved.moved, 1);
        QCOMPARE(moved.leftInProgress, 1);
        QCOMPARE(QueueEdits::movedText(moved),
                 QStringLiteral("已把 1 个型号移到队列最前，接下来先采集；1 个正在采集的型号留在原处。"));
        QCOMPARE(edits.remove(rowsOf(edits, {"C"})), 1);
        QCOMPARE(edits.add({"E", "B"}).added, 1);
        QCOMPARE(shown(edits), (QStringList{"D:未采集", "A:已采集", "B:采集中", "E:未采集"}));
        QCOMPARE(rowsOf(edits, {"B"}), QList<qint64>{*heldRow});

        if (onServer()) {
            // The claim holds: renewed, it is still this harvest's.
            harvest->renewClaim();
            QVERIFY(!harvest->claimLost());
            OtherHarvest third(m_server, QStringLiteral("third-pc"));
            QCOMPARE(third.queue.NextModel(), QByteArray("D"));
            third.queue.releaseClaim();
        }
        // The harvest goes on: B is marked, then the moved one comes, then
        // the added one, and the next cycle follows the edited order.
        harvest->MarkModelRun("B");
        QCOMPARE(shown(edits), (QStringList{"D:未采集", "A:已采集", "B:已采集", "E:未采集"}));
        QByteArrayList order;
        for (int i = 0; i < 6; ++i) {
            order << harvest->NextModel();
            harvest->MarkModelRun(order.last());
        }
        QCOMPARE(order, (QByteArrayList{"D", "E", "D", "A", "B", "E"}));
        harvest->releaseClaim();
    }
};

ZORVEX_TEST_MAIN_BOTH_STORES(TestQueueEdits)
#include "tst_queueedits.moc"
