#include "controllertestbase.h"
#include "queueedits.h"

#include <QtTest>

// The queue edited by hand while a harvest is on a model: the model is
// kept, the harvest finishes it and goes on in the edited order, and the
// next cycle follows the edits.
class TestQueueEditsWhileHarvesting : public ControllerTestBase
{
    Q_OBJECT

private:
    // The current model's page comes, without results: its model is done.
    // A page of the model's results, then its last page, without any.
    void lastPageOf(const QString &model)
    {
        m_controller->documentComplete(QUrl(address(model)), true);
        m_browser.answer(PageBuilder()
                             .block(QStringLiteral("u") + model, model + QStringLiteral("DR"))
                             .link(QStringLiteral("下一页"), QStringLiteral("下一页"))
                             .build(QStringLiteral("p1") + model));
        m_controller->documentComplete(QUrl(address(model)), true);
        m_browser.answer(PageBuilder().build(QStringLiteral("p2") + model));
    }

private slots:
    void init() { makeController(QStringLiteral("queueedits")); }

    void harvestGoesOnInTheEditedOrder()
    {
        QueueEdits edits(*m_db, [this] {
            return m_controller->isStopped() ? QList<QByteArray>() : QList<QByteArray>{m_controller->currentModel()};
        });
        m_controller->start();
        QCOMPARE(m_browser.navigations, QStringList{address("LM358")});
        QCOMPARE(edits.list().value(0).state, QueueEdits::State::InProgress);

        // Its model cannot be removed, and is left where it is.
        QVERIFY_THROWS_EXCEPTION(QueueEditRefused, edits.remove({edits.list().value(0).row}));
        QList<qint64> all;
        for (const QueueEdits::Entry &e : edits.list())
            all << e.row;
        const QueueEdits::Moved moved = edits.moveToFront({all.at(0), all.at(2)});
        QCOMPARE(moved.moved, 1);
        QCOMPARE(moved.leftInProgress, 1);
        QCOMPARE(edits.remove({all.at(1)}), 1); // NE555
        QCOMPARE(edits.add({QStringLiteral("AD620")}).added, 1);
        QCOMPARE(Gbk::toUnicode(m_controller->currentModel()), QStringLiteral("LM358"));

        // The harvest finishes its model, then takes the edited queue's.
        lastPageOf(QStringLiteral("LM358"));
        lastPageOf(QStringLiteral("TL431"));
        lastPageOf(QStringLiteral("AD620"));
        // The next cycle: the moved model first, then the queue's order.
        lastPageOf(QStringLiteral("TL431"));
        lastPageOf(QStringLiteral("LM358"));
        QCOMPARE(m_browser.navigations, (QStringList{address("LM358"), address("TL431"), address("AD620"),
                                                     address("TL431"), address("LM358"), address("AD620")}));
        QVERIFY(m_errors.isEmpty());
        QStringList shown;
        for (const QueueEdits::Entry &e : edits.list())
            shown << e.model + QLatin1Char(':') + QueueEdits::stateText(e.state);
        QCOMPARE(shown, (QStringList{"TL431:已采集", "LM358:已采集", "AD620:采集中"}));
        m_controller->stop();
        QCOMPARE(edits.list().value(2).state, QueueEdits::State::Due);
    }
};

QTEST_GUILESS_MAIN(TestQueueEditsWhileHarvesting)
#include "tst_queueedits_harvest.moc"
