/*
 * Runs a real ModelQueueDialog over a new database in a temporary folder and checks what a user
 * would see in it. A test first puts rows in the table hqmodel, then opens the dialog, then sends
 * clicks and keys to its widgets and reads the list, the result line and the box back from them.
 * The dialog's questions, errors and file choice go through hooks into members of the class, so no
 * other window opens and a test sets the answers beforehand.
 */
#include "base64.h"
#include "database.h"
#include "gbktext.h"
#include "modellist.h"
#include "modelqueuedialog.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// "型号队列" driven as a user does, offscreen: typing and pasting models,
// the buttons and the keys, the answers to its questions and its errors.
class TestModelQueueDialog : public QObject
{
    Q_OBJECT

private:
    // The database is a file in this folder and the dialog works on that database, so the three
    // are made in this order and taken down in reverse.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Database> m_db;
    std::unique_ptr<ModelQueueDialog> m_dialog;
    QStringList m_asked;      // the questions the dialog asked
    QStringList m_errors;     // the errors it showed
    bool m_answer = true;     // the answer to its questions
    QString m_chosenFile;     // what the file dialog gives
    // Read anew through a callback at each call, so a test can change it while the dialog is open.
    QList<QByteArray> m_inHand; // what the window's harvest holds

    // A model is stored as the Base64 of its GBK bytes, so LM358 goes in as TE0zNTg=. With `runed`
    // 0 the list shows 未采集, with 1 已采集, unless the model is in hand.
    void addRows(const QStringList &models, int runed = 0)
    {
        DbQuery insert(*m_db);
        insert.setStatement(QStringLiteral("insert into hqmodel(Pmodel, Runed) values(?, ?)"));
        for (const QString &m : models)
            insert.execute({textValue(QString::fromLatin1(Base64::encode(Gbk::fromUnicode(m)))), runed});
    }

    void openDialog()
    {
        ModelQueueDialog::Hooks hooks;
        hooks.confirm = [this](const QString &text) {
            m_asked << text;
            return m_answer;
        };
        hooks.showError = [this](const QString &text) { m_errors << text; };
        hooks.chooseFile = [this] { return m_chosenFile; };
        // The lambda gives the present m_inHand, not a copy taken now; listFollowsTheHarvest
        // depends on that.
        m_dialog = std::make_unique<ModelQueueDialog>(*m_db, [this] { return m_inHand; }, nullptr, hooks);
        m_dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_dialog.get()));
    }

    // This and the next three helpers find widgets by object name in m_dialog, so they work only
    // after openDialog(), and a renamed widget must be renamed here too.
    QTableView *table() const { return m_dialog->findChild<QTableView *>(QStringLiteral("queueTable")); }
    QPushButton *button(const char *name) const { return m_dialog->findChild<QPushButton *>(QLatin1String(name)); }
    QPlainTextEdit *addBox() const { return m_dialog->findChild<QPlainTextEdit *>(QStringLiteral("addBox")); }
    QString result() const { return m_dialog->findChild<QLabel *>(QStringLiteral("queueResult"))->text(); }

    // The list as the user sees it: "model:state", top to bottom.
    QStringList shown() const
    {
        // Reads the table's own model, columns 1 and 2, so the order and the states are those on
        // show and not those in the database.
        const QAbstractItemModel *model = table()->model();
        QStringList rows;
        for (int r = 0; r < model->rowCount(); ++r)
            rows << model->index(r, 1).data().toString() + QLatin1Char(':') + model->index(r, 2).data().toString();
        return rows;
    }

    // Clicks the rows of these models, the first alone, the others with Ctrl.
    void selectModels(const QStringList &models)
    {
        const QAbstractItemModel *model = table()->model();
        table()->clearSelection();
        bool first = true;
        // Goes down the rows of the table, not along `models`: for {"D", "B"} the row of B is
        // clicked first. A name that is not in the list is passed over without a failure.
        for (int r = 0; r < model->rowCount(); ++r) {
            if (!models.contains(model->index(r, 1).data().toString()))
                continue;
            const QRect cell = table()->visualRect(model->index(r, 1));
            // A plain click drops the earlier selection and Ctrl adds to it. The click goes to the
            // viewport because visualRect() gives viewport coordinates.
            QTest::mouseClick(table()->viewport(), Qt::LeftButton, first ? Qt::NoModifier : Qt::ControlModifier,
                              cell.center());
            first = false;
        }
    }

private slots:
    void init()
    {
        // Runs before each data row as well as each test, so answers and records left by one row
        // do not reach the next.
        m_dir = std::make_unique<QTemporaryDir>();
        m_db = std::make_unique<Database>();
        m_db->create(m_dir->filePath(QStringLiteral("h.db3")));
        m_asked.clear();
        m_errors.clear();
        m_answer = true;
        m_chosenFile.clear();
        m_inHand.clear();
    }
    void cleanup()
    {
        // The dialog goes before the database it uses, and the database before the folder that
        // holds its file.
        m_dialog.reset();
        m_db.reset();
        m_dir.reset();
    }

    void typedModelsAreAdded()
    {
        addRows({"LM358"}, 1);
        openDialog();
        QCOMPARE(m_dialog->windowTitle(), QStringLiteral("型号队列"));
        QCOMPARE(shown(), QStringList{"LM358:已采集"});
        // Return only ends a line here; nothing is queued until the button is pressed. The spaces
        // round TL431 are dropped, the empty line counts for nothing, and LM358 is in the queue
        // already.
        for (const char *line : {"NE555", "  TL431 ", "", "LM358"}) {
            QTest::keyClicks(addBox(), QLatin1String(line));
            QTest::keyClick(addBox(), Qt::Key_Return);
        }
        addBox()->insertPlainText(QStringLiteral("电源芯片")); // typed through an input method
        QTest::mouseClick(button("btnadd"), Qt::LeftButton);
        // New models go to the end, and LM358 keeps its 已采集 although it was typed again. The
        // counts follow: NE555, TL431 and 电源芯片 make 3 added, LM358 the 1 already there.
        QCOMPARE(shown(), (QStringList{"LM358:已采集", "NE555:未采集", "TL431:未采集", QStringLiteral("电源芯片:未采集")}));
        QCOMPARE(result(), QStringLiteral("已向型号队列添加 3 个型号，1 个已在队列中，没有重复添加。"));
        QVERIFY(addBox()->toPlainText().isEmpty());
        QVERIFY(m_errors.isEmpty());
    }

    // The box is checked as a models file is, with the same words.
    void badTypedModelsAreRefused_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("error");
        QTest::newRow("too long") << "LM358\n" + QString(190, QLatin1Char('X'))
                                  << QStringLiteral("输入的型号无法使用：第 2 行的型号太长（GBK 编码 190 字节，最多 189 字节）：")
                                         + QString(80, QLatin1Char('X')) + QStringLiteral("…");
        QTest::newRow("nothing") << QStringLiteral("  \n")
                                 << QStringLiteral("没有要添加的型号：请在框中每行输入一个型号");
    }
    void badTypedModelsAreRefused()
    {
        QFETCH(QString, typed);
        QFETCH(QString, error);
        openDialog();
        addBox()->setPlainText(typed);
        QTest::mouseClick(button("btnadd"), Qt::LeftButton);
        QCOMPARE(m_errors, QStringList{error});
        QCOMPARE(shown(), QStringList());
        // What was typed stays, to be put right.
        QCOMPARE(addBox()->toPlainText(), typed);
    }

    void fileIsImportedAsModelsFilesAreRead_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("queue");
        QTest::addColumn<bool>("refused");
        // The three bytes of the UTF-8 mark must not become part of the first model. NE555 comes
        // second in the queue because LM358 was there before the import.
        QTest::newRow("good") << QByteArray("\xEF\xBB\xBFNE555\r\nLM358\r\n") << QStringList{"LM358:未采集", "NE555:未采集"}
                              << false;
        // Notepad's "ANSI" on a Chinese Windows; "lm358" is the LM358 queued.
        QTest::newRow("GBK") << Gbk::fromUnicode(QStringLiteral("lm358\r\n电源芯片\r\n"))
                             << QStringList{"LM358:未采集", QStringLiteral("电源芯片:未采集")} << false;
        // The length is given because the text would otherwise end at its first zero byte and
        // leave just "N".
        QTest::newRow("UTF-16 without its mark") << QByteArray("N\0E\0", 4) << QStringList{"LM358:未采集"} << true;
        // The byte FF is valid in neither encoding, and the good first line is not imported
        // without the second.
        QTest::newRow("neither UTF-8 nor GBK") << QByteArray("NE555\n\xFF\n") << QStringList{"LM358:未采集"} << true;
        QTest::newRow("no model") << QByteArray("\n \n") << QStringList{"LM358:未采集"} << true;
    }
    void fileIsImportedAsModelsFilesAreRead()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, queue);
        QFETCH(bool, refused);
        addRows({"LM358"});
        m_chosenFile = m_dir->filePath(QStringLiteral("models.txt"));
        QFile f(m_chosenFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        openDialog();
        QTest::mouseClick(button("btnimport"), Qt::LeftButton);
        QCOMPARE(shown(), queue);
        if (refused) {
            // The message --init-db --models and --add-models print.
            QStringList models;
            QString error;
            // The expected message comes from the reader itself, so the dialog has to show it
            // unchanged and a new wording needs no change here.
            QVERIFY(!ModelList::readFile(m_chosenFile, &models, &error));
            QCOMPARE(m_errors, QStringList{error});
        } else {
            QVERIFY(m_errors.isEmpty());
            // Both good files hold one new model and one that is queued, hence the same line for
            // the two.
            QCOMPARE(result(), QStringLiteral("已向型号队列添加 1 个型号，1 个已在队列中，没有重复添加。"));
        }
        // No file chosen: nothing happens.
        m_chosenFile.clear();
        // The refused rows have left an error here, which would hide whether the second click adds
        // one.
        m_errors.clear();
        QTest::mouseClick(button("btnimport"), Qt::LeftButton);
        QVERIFY(m_errors.isEmpty());
        QCOMPARE(shown(), queue);
    }

    // "删除" and the Delete key ask first; No keeps the rows.
    void removeAsksFirst_data()
    {
        QTest::addColumn<bool>("byKey");
        QTest::newRow("button") << false;
        QTest::newRow("Delete key") << true;
    }
    void removeAsksFirst()
    {
        QFETCH(bool, byKey);
        addRows({"A", "B", "C"});
        openDialog();
        selectModels({"A", "C"});
        auto remove = [&] {
            if (byKey)
                QTest::keyClick(table(), Qt::Key_Delete);
            else
                QTest::mouseClick(button("btnremove"), Qt::LeftButton);
        };
        // The first try is answered No. The second does not select again, so it also shows that
        // the selection outlives a refusal to confirm.
        m_answer = false;
        remove();
        QCOMPARE(m_asked, QStringList{QStringLiteral("从型号队列中删除选中的 2 个型号？")});
        QCOMPARE(shown(), (QStringList{"A:未采集", "B:未采集", "C:未采集"}));
        m_answer = true;
        remove();
        QCOMPARE(m_asked.size(), 2);
        QCOMPARE(shown(), QStringList{"B:未采集"});
        QCOMPARE(result(), QStringLiteral("已从型号队列删除 2 个型号。"));
    }

    // The model the harvest has in hand shows so and cannot be removed.
    void modelInHandIsKept()
    {
        addRows({"A", "B"});
        // B has Runed 0 like A; being in hand is what turns its state to 采集中.
        m_inHand = {"B"};
        openDialog();
        QCOMPARE(shown(), (QStringList{"A:未采集", "B:采集中"}));
        selectModels({"A", "B"});
        QTest::mouseClick(button("btnremove"), Qt::LeftButton);
        // A could be removed by itself, but with B selected too neither goes: the removal is done
        // for the whole selection or not at all.
        QCOMPARE(m_errors.size(), 1);
        QVERIFY2(m_errors.first().startsWith(QStringLiteral("型号 B 正在采集，不能删除")), qPrintable(m_errors.first()));
        QCOMPARE(shown(), (QStringList{"A:未采集", "B:采集中"}));
    }

    void moveToFront()
    {
        addRows({"A", "B"}, 1);
        addRows({"C", "D"});
        openDialog();
        selectModels({"D", "B"});
        QTest::mouseClick(button("btntofront"), Qt::LeftButton);
        // B had been harvested and is 未采集 again, so that it will be taken once more. B and D keep
        // the order they had in the list, ahead of A and C, whose states do not change.
        QCOMPARE(shown(), (QStringList{"B:未采集", "D:未采集", "A:已采集", "C:未采集"}));
        QCOMPARE(result(), QStringLiteral("已把 2 个型号移到队列最前，接下来先采集。"));
        // The moved rows stay selected.
        QCOMPARE(table()->selectionModel()->selectedRows().size(), 2);
        // B and D now stand in rows 0 and 1, so the selection has followed the models and not
        // their old row numbers.
        QCOMPARE(table()->selectionModel()->selectedRows().first().row(), 0);
    }

    // Ctrl+V on the list puts the models in the box to be added.
    void pasteOnTheListFillsTheBox()
    {
        openDialog();
        table()->setFocus();
        QApplication::clipboard()->setText(QStringLiteral("LM358\nNE555"));
        // The key goes to the table, which has the focus, and the text and the focus must both
        // arrive in the box.
        QTest::keyClick(table(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(addBox()->toPlainText(), QStringLiteral("LM358\nNE555"));
        QVERIFY(addBox()->hasFocus());
        QTest::mouseClick(button("btnadd"), Qt::LeftButton);
        QCOMPARE(shown(), (QStringList{"LM358:未采集", "NE555:未采集"}));
    }

    // The list follows the harvest while shown, keeping the selection.
    void listFollowsTheHarvest()
    {
        addRows({"A", "B", "C"});
        openDialog();
        selectModels({"C"});
        m_inHand = {"A"};
        // Nothing is clicked here: the dialog has to notice the change by its own refresh, and is
        // given five refresh periods for it.
        QTRY_COMPARE_WITH_TIMEOUT(shown(), (QStringList{"A:采集中", "B:未采集", "C:未采集"}),
                                  ModelQueueDialog::kRefreshMs * 5);
        // Row 1 is A, the first one put into the empty table. The change is made behind the
        // dialog's back, as a harvest would make it.
        m_db->run(QStringLiteral("update hqmodel set Runed=1 where rowid=1"));
        m_inHand = {"B"};
        QTRY_COMPARE_WITH_TIMEOUT(shown(), (QStringList{"A:已采集", "B:采集中", "C:未采集"}),
                                  ModelQueueDialog::kRefreshMs * 5);
        // C is still the one selected row, at index 2, after the list has shown two changes.
        QCOMPARE(table()->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(table()->selectionModel()->selectedRows().first().row(), 2);
        QTest::mouseClick(button("btnclose"), Qt::LeftButton);
        QVERIFY(!m_dialog->isVisible());
    }
};

QTEST_MAIN(TestModelQueueDialog)
#include "tst_modelqueuedialog.moc"
