/*
 * Opens the real main window against a local HTTP server and compares the texts of its message
 * boxes, context menus and browser error page with the Chinese ones expected. main installs the
 * translations once; init then gives each test its own settings folder, working directory, store
 * and window, and cleanup takes them down again. Boxes and text box menus hold up the call that
 * opens them, so a timer set beforehand reads and closes them from inside their event loop.
 */
#include "../common/eventwait.h"
#include "../common/pagescript.h"
#include "../common/scratchworkdir.h"
#include "scratchsettings.h"
#include "applicationsetup.h"
#include "chinesetranslations.h"
#include "database.h"
#include "localhttpserver.h"
#include "mainform.h"
#include "webbrowser.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTimer>
#include <QWebEngineScript>
#include <QtTest>

namespace {
// Carries the result of main's installation to initTestCase, where it can fail the run with a
// message.
QStringList g_missingCatalogues;
}

// Qt's own texts in the window, as the program loads them at start: the
// buttons of the real message boxes and the context menus of a text box and
// of the live-search browser are Chinese whatever the machine's locale
// (the tests run under LC_ALL=C.UTF-8).
class TestChineseTexts : public QObject
{
    Q_OBJECT

    LocalHttpServer *m_sites = nullptr;
    std::unique_ptr<ScratchWorkDir> m_workDir;
    std::unique_ptr<ScratchSettings> m_config;
    // Declared last so that it is destroyed first, before the folders it works in.
    std::unique_ptr<TMainForm> m_window;

    // A copy of what the box showed, taken while it is open, since the box may be gone once the
    // action returns. `shown` stays false if none appeared in time.
    struct BoxSeen
    {
        bool shown = false;
        QString caption;
        QString text;
        QStringList buttons;
    };

    // Finds a widget by object name and type anywhere in the current window. The window owns it,
    // so the pointer must not be kept past cleanup.
    template <typename T>
    T *child(const char *name)
    {
        auto *w = m_window->findChild<T *>(QLatin1String(name));
        Q_ASSERT(w);
        return w;
    }

    // Runs `action`, which shows a modal message box; reads the box and
    // closes it with its reject (or only) button.
    BoxSeen readMessageBox(const std::function<void()> &action)
    {
        BoxSeen seen;
        QTimer reader;
        reader.setInterval(5);
        connect(&reader, &QTimer::timeout, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // Ticks go on before the box opens and after it is read; only the first box found is
            // recorded and clicked.
            if (!box || seen.shown)
                return;
            seen.shown = true;
            seen.caption = box->windowTitle();
            seen.text = box->text();
            for (QAbstractButton *b : box->buttons())
                seen.buttons << b->text();
            // Cancel comes first so that the delete confirmation deletes nothing; a box with only
            // 确定 has no Cancel and gets its first button clicked.
            QAbstractButton *close = box->button(QMessageBox::Cancel) ? box->button(QMessageBox::Cancel)
                                                                      : box->buttons().value(0);
            close->click();
        });
        // Must run before the action: a modal box keeps the action from returning until this timer
        // closes it.
        reader.start();
        action();
        // Also covers a box that opens only after the action has returned.
        waitUntil([&] { return seen.shown && !QApplication::activeModalWidget(); }, 20000);
        return seen;
    }

    // The texts of a context menu's items, without the mnemonic "&" and the
    // shortcut after the tab, separators left out.
    static QStringList itemTexts(const QMenu *menu)
    {
        QStringList texts;
        for (const QAction *a : menu->actions()) {
            // Disabled items are kept, so the lists expected do not depend on the clipboard or the
            // selection.
            if (a->isSeparator() || !a->isVisible())
                continue;
            QString t = a->text().section(QLatin1Char('\t'), 0, 0);
            // The order matters: "撤消(&U)", a tab and "Ctrl+Z" first lose the shortcut, which puts
            // "(&U)" at the end where this pattern looks for it. Removing "&" any earlier would
            // leave "(U)" in the text.
            t.remove(QRegularExpression(QStringLiteral("\\(&.\\)$")));
            t.remove(QLatin1Char('&'));
            texts << t;
        }
        return texts;
    }

    // Waits for a context menu to pop up, reads it and closes it.
    static QStringList readPopup()
    {
        QStringList texts;
        // On a timeout the list stays empty, and the caller's comparison fails.
        waitUntil([] { return qobject_cast<QMenu *>(QApplication::activePopupWidget()) != nullptr; }, 20000);
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            texts = itemTexts(menu);
            menu->close();
        }
        return texts;
    }

    QVariant evaluate(WebBrowser *browser, const QString &script) { return evaluateInPage(browser->page(), script); }

private slots:
    void initTestCase()
    {
        // Qt Test runs no test function after a failure here, so a missing catalogue is named once
        // instead of showing up as wrong texts everywhere.
        QVERIFY2(g_missingCatalogues.isEmpty(), qPrintable(missingTranslationsText(g_missingCatalogues)));
        m_sites = new LocalHttpServer(
            [](const QByteArray &) {
                HttpResponse r;
                // The attribute tells browserMenu that a click has reached the page; it is set by
                // a script, so that test must have scripts switched on.
                r.body = "<html><body style=\"height:2000px\"><script>document.addEventListener('mousedown', "
                         "function () { document.documentElement.setAttribute('data-ready', 'yes'); });</script>"
                         "结果</body></html>";
                return r;
            },
            this);
        QVERIFY(m_sites->listen());
    }

    void init()
    {
        // The settings path is redirected before the window exists, so that the window cannot read
        // the user's own settings.
        m_config = std::make_unique<ScratchSettings>();
        QVERIFY(m_config->isValid());
        m_workDir = std::make_unique<ScratchWorkDir>();
        Database(QStringLiteral("fixture")).create(QStringLiteral("h.db3"));
        // One supplier, so that a filter has a row to test.
        {
            // The inner block ends the life of this handle and its query before removeDatabase,
            // which otherwise warns that the connection is still in use.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("seed"));
            db.setDatabaseName(QStringLiteral("h.db3"));
            QVERIFY(db.open());
            QVERIFY(QSqlQuery(db).exec(QStringLiteral("insert into Hq_Company (Username, CmpName) values ('u1', '深圳电子')")));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("seed"));
        AppSettings s;
        // The port is known only once the server listens. The browser engine takes names under
        // "localhost" as this machine, so the different sites all reach the one server.
        s.siteUrl = QStringLiteral("http://hqew.localhost:%1").arg(m_sites->port());
        s.makerUrl = QStringLiteral("http://maker.localhost:%1").arg(m_sites->port());
        s.searchHostSuffix = QStringLiteral(".localhost:%1").arg(m_sites->port());
        // The window's own boxes, as the program shows them.
        m_window = std::make_unique<TMainForm>(s);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void cleanup()
    {
        // The window goes first, while its store and settings folder are still there.
        m_window.reset();
        m_workDir.reset();
        m_config.reset();
    }

    void messageBoxButtons_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("says"); // part of the text
        QTest::addColumn<QStringList>("buttons");

        // The test types "LM", one character short of the three required.
        QTest::newRow("short key") << "short key" << "提示" << "关键字长度不能少于3" << QStringList{"确定"};
        QTest::newRow("delete confirmation") << "delete" << "提示" << "确定要删除该供应商吗？"
                                             << QStringList{"确定", "取消"};
        QTest::newRow("error box of a filter too long") << "long filter" << "Zorvex" << "请缩短文字"
                                                         << QStringList{"确定"};
    }

    void messageBoxButtons()
    {
        QFETCH(QString, box);
        QFETCH(QString, caption);
        QFETCH(QString, says);
        QFETCH(QStringList, buttons);

        const BoxSeen seen = readMessageBox([&] {
            if (box == QLatin1String("short key")) {
                child<QTabWidget>("PageControl1")->setCurrentIndex(2);
                child<QLineEdit>("edtkey")->setText(QStringLiteral("LM"));
                QTest::mouseClick(child<QPushButton>("btnnetso"), Qt::LeftButton);
            } else if (box == QLatin1String("delete")) {
                m_window->deleteitemClick();
            } else {
                // Longer than the engine takes as a pattern: 60,000 bytes
                // in UTF-8, within what the box holds.
                child<QLineEdit>("lbledtcmpname")->setText(QString(20000, QChar(0x4E2D)));
                QTest::mouseClick(child<QPushButton>("btncompanyqry"), Qt::LeftButton);
            }
        });
        // Checked on its own, so that a box that never came is not reported as a wrong caption.
        QVERIFY(seen.shown);
        QCOMPARE(seen.caption, caption);
        QVERIFY2(seen.text.contains(says), qPrintable(seen.text));
        QCOMPARE(seen.buttons, buttons);
    }

    void textBoxMenu_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<int>("tab");
        QTest::newRow("supplier filter") << "lbledtcmpname" << 0;
        QTest::newRow("stock filter") << "lbledtmodel" << 1;
        QTest::newRow("live search key") << "edtkey" << 2;
    }

    void textBoxMenu()
    {
        QFETCH(QString, box);
        QFETCH(int, tab);
        auto *edit = child<QLineEdit>(box.toLatin1().constData());
        // The text box is visible only while its tab is the current one.
        child<QTabWidget>("PageControl1")->setCurrentIndex(tab);
        QVERIFY(edit->isVisible());
        edit->setText(QStringLiteral("LM358"));
        // Filled by the queued call below, which has to be set up before the event is sent.
        QStringList texts;
        // The menu runs its own event loop until it is closed.
        QTimer::singleShot(0, this, [&] { texts = readPopup(); });
        // What the window system sends for a right click.
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), edit->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(edit, &click);
        // Returns at once if the menu was read during sendEvent; otherwise it keeps `texts` alive
        // for the queued call.
        waitUntil([&] { return !texts.isEmpty(); }, 20000);
        QCOMPARE(texts, (QStringList{"撤消", "重做", "剪切", "复制", "粘贴", "删除", "全选"}));
    }

    // The engine's own pages speak Chinese too, and so does it to sites.
    void browserErrorPage()
    {
        auto *browser = child<WebBrowser>("mybrowser");
        // The window's first blank page must be finished, or its documentComplete could be taken
        // for that of the navigation below.
        QVERIFY(waitUntil([&] { return browser->url() == QUrl("about:blank") && !browser->isLoading(); }, 30000));
        // The error page fills in its texts with a script.
        child<QTabWidget>("PageControl1")->setCurrentIndex(2);
        // Aims at the indicator on the left, because the middle of a wide check box can lie beyond
        // its label, where a click does nothing.
        QTest::mouseClick(child<QCheckBox>("chkdontscript"), Qt::LeftButton, {}, QPoint(6, 8));
        QSignalSpy done(browser, &WebBrowser::documentComplete);
        // Nothing listens on the discard port.
        browser->navigate(QStringLiteral("http://127.0.0.1:9/"));
        QVERIFY(done.wait(30000));
        // The second argument is false for a page that failed to load.
        QVERIFY(!done.first().at(1).toBool());
        QString text;
        // documentComplete can come before the error page's script has written its texts, so the
        // page is asked again until they appear.
        waitUntil([&] {
            text = evaluate(browser, "document.body ? document.body.innerText : ''").toString();
            return text.contains(QStringLiteral("无法访问此网站"));
        }, 30000);
        QVERIFY2(text.contains(QStringLiteral("无法访问此网站")), qPrintable(text));
        QCOMPARE(evaluate(browser, "navigator.language").toString(), QStringLiteral("zh-CN"));
    }

    void browserMenu()
    {
        child<QTabWidget>("PageControl1")->setCurrentIndex(2);
        // Scripts on, so that the page can tell when it takes clicks.
        QTest::mouseClick(child<QCheckBox>("chkdontscript"), Qt::LeftButton, {}, QPoint(6, 8));
        auto *browser = child<WebBrowser>("mybrowser");
        QVERIFY(waitUntil([&] { return browser->url() == QUrl("about:blank") && !browser->isLoading(); }, 30000));
        child<QLineEdit>("edtkey")->setText(QStringLiteral("LM358"));
        QSignalSpy done(browser, &WebBrowser::documentComplete);
        QTest::mouseClick(child<QPushButton>("btnnetso"), Qt::LeftButton);
        QVERIFY(done.wait(30000));

        // Qt WebEngine draws the page in a child widget that is the view's focus proxy; mouse
        // events sent to the view itself would not reach the page.
        QWidget *input = browser->focusProxy() ? browser->focusProxy() : browser;
        QVERIFY(waitUntil(
            [&] {
                if (evaluate(browser, "document.documentElement.getAttribute('data-ready')").toString() == "yes")
                    return true;
                // A page just loaded may still drop input, so the click is repeated until the page
                // has recorded one; only then can a single right click be relied on.
                QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(20, 20));
                return false;
            },
            30000));
        QTest::mouseClick(input, Qt::RightButton, {}, QPoint(40, 40));
        // The right click returns before the menu opens, since the request passes through the
        // page's process, so the popup can be awaited directly here, without a timer.
        QCOMPARE(readPopup(), (QStringList{"后退", "前进", "重新加载", "保存页面", "查看页面源代码"}));
    }
};

// Prepares the application before QApplication is constructed and installs the translations after
// it, since translators are installed on the application object. Both come before init makes the
// first window, whose texts are then Chinese from the start.
int main(int argc, char **argv)
{
    prepareApplication();
    QApplication app(argc, argv);
    g_missingCatalogues = installChineseTranslations();
    TestChineseTexts test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_chinesetexts.moc"
