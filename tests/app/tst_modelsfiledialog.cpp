/*
 * Checks the file dialog that the import button of ModelQueueDialog opens: that its texts are
 * Chinese, and that the file chosen in it reaches the queue. The click on the button does not
 * return while the modal dialog is open, so a timer started beforehand finds the dialog and works
 * it from inside. What it reads is gathered in a Seen, which the test compares once the click has
 * returned. The translations must be installed before the test runs, which main() sees to.
 */
#include "applicationsetup.h"
#include "base64.h"
#include "chinesetranslations.h"
#include "database.h"
#include "gbktext.h"
#include "modelqueuedialog.h"
#include "modelsfiledialog.h"
#include "../common/eventwait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

#include <memory>

namespace {
// Filled in main(), where no test is running that could fail, and checked in initTestCase().
QStringList g_missingCatalogues;
}

// "从文件导入…" of "型号队列" opens the program's file dialog, which speaks
// Chinese whatever the machine's locale (the tests run under
// LC_ALL=C.UTF-8): its labels, buttons and tool tips, its context menu, and
// in its list each file's size, kind and time. A file chosen in it is read
// as every models file is.
class TestModelsFileDialog : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Lies inside m_dir and holds just the entries the dialog is to list; the database is kept
    // outside it, so that it does not add to their number.
    QString m_folder; // the trader's folder of lists
    // Declared after m_dir and before m_queue: when a check fails and the test returns early, the
    // members go in reverse, the dialog first, then its database, then the folder.
    std::unique_ptr<Database> m_db;
    std::unique_ptr<ModelQueueDialog> m_queue;
    QStringList m_errors;

    // What the file dialog showed.
    struct Seen
    {
        // Set before anything else is read, so a dialog that never opened can be told from one
        // that could not be read, which `failure` explains.
        bool shown = false;
        QStringList texts;          // every text of its widgets
        // A row runs name, size, kind, time, in the order of the model's columns.
        QMap<QString, QStringList> rows; // file name -> the cells of its row
        QStringList menu;           // the list's context menu
        QString failure;            // why the dialog could not be read
    };

    // A short write counts as a failure too. qFatal ends the whole run, since the expected sizes
    // and models rest on these files.
    void writeFile(const QString &name, const QByteArray &bytes)
    {
        QFile f(QDir(m_folder).filePath(name));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(name));
    }

    static QStringList itemTexts(const QMenu *menu)
    {
        QStringList texts;
        for (const QAction *a : menu->actions()) {
            // Cuts a shortcut shown after a tab and takes out the mark of the access key, so
            // 重命名(&R) is compared as 重命名(R).
            if (!a->isSeparator() && a->isVisible())
                texts << a->text().section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&'));
        }
        return texts;
    }

    // Reads the open file dialog as a user sees it: goes to the folder as a
    // user does (its path typed into the name box), waits for its list, reads
    // everything, opens the list's context menu, then chooses `chosen`.
    static void readAndChoose(QFileDialog *dialog, const QString &folder, const QString &chosen, int files,
                              Seen *seen)
    {
        seen->shown = true;
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        auto *details = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
        // These are the object names in Qt's own dialog; a native one of the platform has no such
        // child widgets.
        if (!name || !details) {
            seen->failure = QStringLiteral("not Qt's own file dialog");
            // Each failure closes the dialog, because the click that opened it waits for that and
            // the test would hang.
            dialog->reject();
            return;
        }
        // Chinese is put in as an input method does, not typed key by key.
        name->setText(folder + QLatin1Char('/'));
        // With the slash at its end the path names a folder, so Return goes into it and the dialog
        // stays open.
        QTest::keyClick(name, Qt::Key_Return);
        auto *model = qobject_cast<QFileSystemModel *>(details->model());
        // QFileSystemModel reads a folder in the background: the rows come late and their details
        // can come later still. So the folder, the number of entries and a kind in column 2 of
        // each row are all waited for. `files` counts subfolders too. Without a model of this
        // class it stays false and the wait ends as a failure.
        auto loaded = [&] {
            if (!model || model->filePath(details->rootIndex()) != folder
                || model->rowCount(details->rootIndex()) != files)
                return false;
            for (int r = 0; r < files; ++r) {
                if (model->index(r, 2, details->rootIndex()).data().toString().isEmpty())
                    return false;
            }
            return true;
        };
        if (!waitUntil(loaded, 20000)) {
            seen->failure = QStringLiteral("the folder's files did not show");
            dialog->reject();
            return;
        }
        // Details, as the dialog shows them.
        QTest::mouseClick(dialog->findChild<QAbstractButton *>(QStringLiteral("detailModeButton")), Qt::LeftButton);

        // The delegate can word a cell differently from the model, and the user sees the
        // delegate's wording, so that is taken where there is one.
        auto *cells = dynamic_cast<FileListDelegate *>(details->itemDelegate());
        for (int r = 0; r < files; ++r) {
            QStringList row;
            for (int c = 0; c < model->columnCount(details->rootIndex()); ++c) {
                const QModelIndex index = model->index(r, c, details->rootIndex());
                row << (cells ? cells->shownText(index) : index.data().toString());
            }
            seen->rows.insert(row.value(0), row);
            seen->texts << row;
        }
        for (int c = 0; c < model->columnCount(); ++c)
            seen->texts << model->headerData(c, Qt::Horizontal).toString();
        seen->texts << dialog->windowTitle();
        // Hidden widgets are passed over, as the user does not see their texts. For a combo box
        // all entries count, not just the current one, since they show when it is opened.
        for (QWidget *w : dialog->findChildren<QWidget *>()) {
            if (!w->isVisible())
                continue;
            seen->texts << w->toolTip();
            if (auto *label = qobject_cast<QLabel *>(w))
                seen->texts << label->text();
            if (auto *button = qobject_cast<QAbstractButton *>(w))
                seen->texts << button->text();
            if (auto *combo = qobject_cast<QComboBox *>(w)) {
                for (int i = 0; i < combo->count(); ++i)
                    seen->texts << combo->itemText(i);
            }
        }
        // The places in the side bar are items of a model, not widgets, so the loop above does not
        // meet them.
        if (auto *sidebar = dialog->findChild<QListView *>(QStringLiteral("sidebar"))) {
            for (int r = 0; r < sidebar->model()->rowCount(); ++r)
                seen->texts << sidebar->model()->index(r, 0).data().toString();
        }

        // The list's context menu, at a file, as the right mouse button
        // opens it.
        const QRect first = details->visualRect(model->index(0, 0, details->rootIndex()));
        // An open menu can hold up the code that opened it, so a timer reads and closes it instead
        // of the lines after the event.
        QTimer menuReader;
        menuReader.setInterval(5);
        connect(&menuReader, &QTimer::timeout, [&] {
            if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
                menuReader.stop();
                seen->menu = itemTexts(menu);
                menu->close();
            }
        });
        menuReader.start();
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, first.center(),
                                    details->viewport()->mapToGlobal(first.center()));
        QApplication::sendEvent(details->viewport(), &menuEvent);
        // Without a menu this gives up after five seconds and `menu` stays empty, which the test's
        // comparison then reports.
        waitUntil([&] { return !seen->menu.isEmpty() || !menuReader.isActive(); }, 5000);
        menuReader.stop();

        // The bare name is enough, as the dialog is in the folder by now.
        name->setText(chosen);
        QTest::keyClick(name, Qt::Key_Return);
        if (!waitUntil([dialog] { return !dialog->isVisible(); }, 10000)) {
            seen->failure = QStringLiteral("the dialog did not take the chosen file");
            dialog->reject();
        }
    }

    // Words of Latin letters a text shows beyond the names of files and
    // folders, which are the trader's own.
    QStringList englishIn(const QStringList &texts) const
    {
        // Two letters at least, so the access key in 删除(D) is no English word.
        static const QRegularExpression word(QStringLiteral("[A-Za-z]{2,}"));
        QSet<QString> names{QStringLiteral("KB"), QStringLiteral("MB"), QStringLiteral("txt")};
        // The home folder is included because the dialog may show it among its places. From
        // big.txt come "big" and "txt", so that cell passes, while a button "Open" would be
        // reported. Upper and lower case count as different.
        QString own = m_folder + QLatin1Char(' ') + QDir::homePath() + QLatin1Char(' ')
            + QDir(m_folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(QLatin1Char(' '));
        for (auto m = word.globalMatch(own); m.hasNext();)
            names.insert(m.next().captured());
        QStringList english;
        for (const QString &text : texts) {
            for (auto m = word.globalMatch(text); m.hasNext();) {
                const QString w = m.next().captured();
                // Keeps the whole text, to show where the word stands. A text with two such words
                // is added twice, hence removeDuplicates() below.
                if (!names.contains(w))
                    english << text;
            }
        }
        english.removeDuplicates();
        return english;
    }

    // Undoes the storing, Base64 first and then GBK, and gives the models in the order of rowid.
    QStringList queue() const
    {
        DbQuery q(*m_db);
        q.setStatement(QStringLiteral("select Pmodel from hqmodel order by rowid"));
        q.open();
        QStringList models;
        // open() already stands on the first row, so hasRow() is asked before next(); an empty
        // table gives an empty list.
        for (bool row = q.hasRow(); row; row = q.next())
            models << Gbk::toUnicode(Base64::decode(q.fieldText(0).toLatin1()));
        return models;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(g_missingCatalogues.isEmpty(), qPrintable(missingTranslationsText(g_missingCatalogues)));
        m_folder = m_dir.filePath(QStringLiteral("型号清单"));
        // Makes the folder and, within it, a third entry that has no size to show.
        QVERIFY(QDir().mkpath(m_folder + QStringLiteral("/子文件夹")));
        // Notepad's "ANSI" on a Chinese Windows.
        writeFile(QStringLiteral("电源芯片.txt"), Gbk::fromUnicode(QStringLiteral("电源芯片\r\nlm358\r\n")));
        // 6 bytes 1000 times are 6000 bytes, and 6000 / 1024 = 5.859, shown as 5.86 KB.
        writeFile(QStringLiteral("big.txt"), QByteArray("NE555\n").repeated(1000));
    }

    void dialogIsChineseAndImports()
    {
        m_db = std::make_unique<Database>();
        m_db->create(m_dir.filePath(QStringLiteral("h.db3")));
        {
            DbQuery insert(*m_db);
            insert.setStatement(QStringLiteral("insert into hqmodel(Pmodel, Runed) values(?, 0)"));
            insert.execute({textValue(QString::fromLatin1(Base64::encode("LM358")))});
        }

        // The hook chooseFile is left unset, so the button opens the program's real file dialog.
        ModelQueueDialog::Hooks hooks;
        hooks.showError = [this](const QString &text) { m_errors << text; };
        m_queue = std::make_unique<ModelQueueDialog>(*m_db, QueueEdits::InHand(), nullptr, hooks);
        m_queue->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_queue.get()));

        Seen seen;
        QTimer driver;
        driver.setInterval(5);
        // Tries every 5 ms until the dialog is the active modal window and visible. The timer is
        // stopped before the reading starts, as the waits in there run events and would call this
        // again.
        connect(&driver, &QTimer::timeout, this, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            driver.stop();
            // 3 is the two files and the subfolder.
            readAndChoose(dialog, m_folder, QStringLiteral("电源芯片.txt"), 3, &seen);
        });
        driver.start();
        QTest::mouseClick(m_queue->findChild<QPushButton *>(QStringLiteral("btnimport")), Qt::LeftButton);
        driver.stop();

        QVERIFY(seen.shown);
        QVERIFY2(seen.failure.isEmpty(), qPrintable(seen.failure));
        QCOMPARE(seen.texts.contains(QStringLiteral("导入型号文件")), true);
        QCOMPARE(englishIn(seen.texts + seen.menu), QStringList());
        QCOMPARE(seen.menu, (QStringList{QStringLiteral("重命名(R)"), QStringLiteral("删除(D)"),
                                         QStringLiteral("显示隐藏文件(H)"), QStringLiteral("新建文件夹(N)")}));

        // Name, size, kind, time, as a Chinese Windows words them.
        const QFileInfo gbk(QDir(m_folder).filePath(QStringLiteral("电源芯片.txt")));
        // The expected time is made with the Chinese locale, not the machine's; the pattern below
        // then checks that this locale words it with slashes, a four-digit year and a 24-hour
        // clock.
        const QString time = QLocale(QLocale::Chinese, QLocale::China)
                                 .toString(gbk.lastModified(), QLocale::ShortFormat);
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}/\\d{1,2}/\\d{1,2} \\d{2}:\\d{2}$")).match(time).hasMatch(),
                 qPrintable(time));
        // The size is 17 bytes: 8 for the four Chinese characters in GBK, 5 for lm358 and 2 for
        // each line end. Below 1 KB it is shown in bytes.
        QCOMPARE(seen.rows.value(QStringLiteral("电源芯片.txt")),
                 (QStringList{QStringLiteral("电源芯片.txt"), QStringLiteral("%1 字节").arg(gbk.size()),
                              QStringLiteral("纯文本文档"), time}));
        QCOMPARE(seen.rows.value(QStringLiteral("big.txt")).value(1), QStringLiteral("5.86 KB"));
        QCOMPARE(seen.rows.value(QStringLiteral("子文件夹")).mid(1, 2), (QStringList{QString(), QStringLiteral("文件夹")}));

        // The chosen file was read as GBK; its "lm358" is the LM358 queued.
        QCOMPARE(m_errors, QStringList());
        // LM358 keeps the spelling it was queued with, and just the second model is new.
        QCOMPARE(queue(), (QStringList{"LM358", QStringLiteral("电源芯片")}));
        QCOMPARE(m_queue->findChild<QLabel *>(QStringLiteral("queueResult"))->text(),
                 QStringLiteral("已向型号队列添加 1 个型号，1 个已在队列中，没有重复添加。"));
        m_queue.reset();
        m_db.reset();
    }
};

int main(int argc, char **argv)
{
    // Called before the QApplication is made, which is why the test has its own main() and not
    // QTEST_MAIN.
    prepareApplication();
    QApplication app(argc, argv);
    // Needs the application object, and comes before any dialog is made so that their texts are
    // Chinese from the start.
    g_missingCatalogues = installChineseTranslations();
    TestModelsFileDialog test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_modelsfiledialog.moc"
