#include "scratchsettings.h"
#include "windowhooks.h"
#include "../common/eventwait.h"
#include "../common/scratchworkdir.h"
#include "base64.h"
#include "database.h"
#include "demosite.h"
#include "gbktext.h"
#include "harvestpool.h"
#include "mainform.h"
#include "modelqueuedialog.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

// "型号队列" in the main window, against the demo site: the button beside
// "采集设置" opens the queue, the model the window's harvest is on shows as
// such, and edits made while it runs are what it harvests next.
class TestMainFormModelQueue : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScratchWorkDir> m_workDir;
    std::unique_ptr<ScratchSettings> m_config;
    QStringList m_errors;

    static void makeQueue(const QList<QByteArray> &models)
    {
        Database db(QStringLiteral("fixture"));
        db.create(QStringLiteral("h.db3"));
        DbQuery q(db);
        q.setStatement(QStringLiteral("insert into hqmodel(Pmodel, Runed) values(?, 0)"));
        for (const QByteArray &m : models)
            q.execute({QString::fromLatin1(Base64::encode(m))});
    }

    // The dialog's list as "model:state", top to bottom, read afresh.
    static QStringList shown(ModelQueueDialog *dialog)
    {
        dialog->refresh();
        const QAbstractItemModel *model = dialog->findChild<QTableView *>(QStringLiteral("queueTable"))->model();
        QStringList rows;
        for (int r = 0; r < model->rowCount(); ++r)
            rows << model->index(r, 1).data().toString() + QLatin1Char(':') + model->index(r, 2).data().toString();
        return rows;
    }

private slots:
    void init()
    {
        // The user's own settings are never read or written here; one page
        // at a time, so that the order of the models is the queue's.
        m_config = std::make_unique<ScratchSettings>();
        QVERIFY(m_config->isValid());
        QSettings(QStringLiteral("Zorvex"), QStringLiteral("zorvex")).setValue(QStringLiteral("harvest/pagesAtOnce"), 1);
        m_workDir = std::make_unique<ScratchWorkDir>();
        m_errors.clear();
    }
    void cleanup()
    {
        m_workDir.reset();
        m_config.reset();
    }

    void editsWhileTheWindowHarvests()
    {
        makeQueue({"LM358", "NE555", "TL431"});
        DemoSite::Options options;
        options.blocksPerPage = 2;
        DemoSite site(options);
        QVERIFY(site.listen());
        AppSettings settings;
        settings.siteUrl = site.baseUrl();
        settings.makerUrl = QStringLiteral("http://maker.localhost:%1").arg(site.port());
        TMainForm w(settings, WindowHooks::collectingErrors(&m_errors));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        auto *button = w.findChild<QToolButton *>(QStringLiteral("btnmodelqueue"));
        QVERIFY(button);
        QCOMPARE(button->text(), QStringLiteral("型号队列"));
        QTest::mouseClick(button, Qt::LeftButton);
        auto *dialog = w.findChild<ModelQueueDialog *>(QStringLiteral("ModelQueueDialog"));
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("型号队列"));
        QCOMPARE(shown(dialog), (QStringList{"LM358:未采集", "NE555:未采集", "TL431:未采集"}));
        // A second press shows the same dialog.
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(w.findChildren<ModelQueueDialog *>().size(), 1);

        QList<QByteArray> taken;
        bool edited = false;
        // The moment the harvest takes its first model, before anything
        // else runs: the model is in hand, and the queue is edited.
        connect(w.harvest(), &HarvestPool::modelTaken, this, [&](const QByteArray &model) {
            taken << model;
            if (edited)
                return;
            edited = true;
            QCOMPARE(shown(dialog), (QStringList{"LM358:采集中", "NE555:未采集", "TL431:未采集"}));
            auto *table = dialog->findChild<QTableView *>(QStringLiteral("queueTable"));
            table->selectRow(2);
            QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btntofront")), Qt::LeftButton);
            dialog->findChild<QPlainTextEdit *>(QStringLiteral("addBox"))->setPlainText(QStringLiteral("AD620\nNE555"));
            QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnadd")), Qt::LeftButton);
            QCOMPARE(shown(dialog), (QStringList{"TL431:未采集", "LM358:采集中", "NE555:未采集", "AD620:未采集"}));
        });
        w.findChild<QToolButton *>(QStringLiteral("ToolButton1"))->click();
        // The harvest finishes its model, then takes the edited queue's.
        QVERIFY2(waitUntil([&] { return taken.size() >= 5; }, 120000), qPrintable(m_errors.join('\n')));
        QCOMPARE(taken.mid(0, 5), (QList<QByteArray>{"LM358", "TL431", "NE555", "AD620", "TL431"}));
        w.findChild<QToolButton *>(QStringLiteral("ToolButton2"))->click();
        QVERIFY(waitUntil([&] { return !w.harvest()->isReadingPage() && !w.harvest()->isAwaitingPage(); }, 30000));
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
        // Stopped, nothing is in hand.
        QVERIFY(!shown(dialog).join(' ').contains(QStringLiteral("采集中")));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestMainFormModelQueue test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_mainform_modelqueue.moc"
