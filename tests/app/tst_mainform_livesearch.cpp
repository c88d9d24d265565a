/*
 * Drives the main window's search tab with real mouse, key and input-method events and checks what
 * reaches a local HTTP server. init() builds a new server, scratch folders, settings and window,
 * waits for the blank start page and empties the request list; cleanup() takes them down again. A
 * search then runs from typeKey() and a click or Enter through the browser to answer(), which
 * picks a page by its path, while m_requests records the path. Cases wait on a spy for
 * documentComplete, which has to exist before the action that starts the load, and compare
 * searches(), the browser's address and the collected prompts and errors.
 */
#include "scratchsettings.h"
#include "windowhooks.h"
#include "../common/eventwait.h"
#include "../common/pagescript.h"
#include "../common/scratchworkdir.h"
#include "database.h"
#include "localhttpserver.h"
#include "mainform.h"
#include "webbrowser.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QtTest>

// The live search tab in the window: its strip, the search typed as a user
// does, the site list, and the three option boxes against pages from a
// local server that stands in for all five sites.
class TestMainFormLiveSearch : public QObject
{
    Q_OBJECT

    // The case's own server, new for each case on a port no earlier case
    // used (earlier servers live on until the test ends): a late request of
    // an earlier window never counts as one of this case's.
    LocalHttpServer *m_sites = nullptr;
    QList<QByteArray> m_requests; // paths asked of m_sites, in order of arrival
    std::unique_ptr<ScratchWorkDir> m_workDir;
    std::unique_ptr<QTemporaryDir> m_exportDir;
    std::unique_ptr<ScratchSettings> m_config; // the user's settings, empty at each start
    // Declared after the folders and the settings, and reset before them in cleanup(), so the
    // window goes while what it works on is still there.
    std::unique_ptr<TMainForm> m_window;
    // Filled by the error hook. cleanup() fails a case that leaves anything here, so a case that
    // expects an error has to clear the list itself.
    QStringList m_errors;
    QStringList m_prompts;

    AppSettings settings() const
    {
        AppSettings s;
        s.siteUrl = QStringLiteral("http://hqew.localhost:%1").arg(m_sites->port());
        s.makerUrl = QStringLiteral("http://maker.localhost:%1").arg(m_sites->port());
        s.searchHostSuffix = QStringLiteral(".localhost:%1").arg(m_sites->port());
        return s;
    }

    template <typename T>
    T *child(const char *name)
    {
        // Searches by object name in whatever window m_window holds now. Do not keep the result
        // across a change of window, as in messageBoxByDefault().
        auto *w = m_window->findChild<T *>(QLatin1String(name));
        Q_ASSERT(w);
        return w;
    }
    WebBrowser *browser() { return child<WebBrowser>("mybrowser"); }
    QLineEdit *keyBox() { return child<QLineEdit>("edtkey"); }
    QComboBox *siteList() { return child<QComboBox>("cbbWebtype"); }

    // The result page requests that arrive, the maker's start page and the
    // engine's own look for a site icon aside.
    QList<QByteArray> searches() const
    {
        QList<QByteArray> list;
        for (const QByteArray &r : m_requests)
            if (!r.startsWith("/tools/") && !r.startsWith("/pic/") && r != "/favicon.ico")
                list << r;
        return list;
    }

    // A result page whose picture and script show what the options let through.
    static HttpResponse answer(const QByteArray &target)
    {
        HttpResponse r;
        if (target.startsWith("/pic/")) {
            r.contentType = "image/gif";
            r.body = QByteArray::fromBase64("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==");
            return r;
        }
        // Matched anywhere in the path, because showTitledPage() searches on the first site, whose
        // paths have the form /partsearch/TITLED.html.
        if (target.contains("/TITLED")) {
            // A title with characters no file name may hold; scripts on, a
            // click shows the page takes clicks.
            r.body = "<html><head><meta charset=\"utf-8\"><title>LM358/库存:报价</title></head><body>"
                     "<script>document.addEventListener('mousedown', function () {"
                     " document.documentElement.setAttribute('data-ready', 'yes'); });</script>"
                     "<p>深圳电子 LM358 现货 500</p></body></html>";
            return r;
        }
        // The link is fixed from 40 pixels below the top down to the bottom, so a probing click at
        // (10, 10) misses it and a click in the middle of the browser hits it. Moving either
        // breaks detailLinkOpensInTab().
        if (target.startsWith("/ic/WITHDETAIL")) {
            // A result page that opens its details in a new window, as the
            // sites do; a click on the strip at its top shows the page takes
            // clicks.
            r.body = "<html><body><script>document.addEventListener('mousedown', function () {"
                     " document.documentElement.setAttribute('data-ready', 'yes'); });</script>"
                     "<a href=\"/detail/1.html\" target=\"_blank\""
                     " style=\"position:fixed;left:0;top:40px;right:0;bottom:0;display:block\">详情</a></body></html>";
            return r;
        }
        // Counts on through all cases, so each plain result page names a picture not asked for
        // before: /pic/1.gif, /pic/2.gif and so on. With a fixed name the browser could take the
        // picture from its cache, and a missing request would no longer mean that pictures are
        // blocked. The script's data-ran mark does the same job for scripts.
        static int n = 0;
        r.body = "<html><body><h1>Result</h1><img src=\"/pic/" + QByteArray::number(++n)
            + ".gif\"><script>document.documentElement.setAttribute('data-ran', 'yes')</script></body></html>";
        return r;
    }

    // A signal the spy already holds counts at once, as the page may finish before the wait
    // begins. Otherwise it waits up to 30 seconds. Clear the spy before using it for a second
    // page.
    bool waitForPage(QSignalSpy &done) { return !done.isEmpty() || done.wait(30000); }

    void typeKey(const QString &key)
    {
        keyBox()->clear();
        keyBox()->setFocus();
        // Chinese comes in through the input method, as it does for a user.
        for (const QChar c : key) {
            // Decided for each character: "运A" goes in as one input-method commit for 运 (0x8FD0)
            // and one key click for A.
            if (c.unicode() < 0x80) {
                QTest::keyClicks(keyBox(), QString(c));
            } else {
                QInputMethodEvent commit;
                commit.setCommitString(QString(c));
                QApplication::sendEvent(keyBox(), &commit);
            }
        }
        // The box has to hold the key exactly as typed, outer blanks included. That way the rows
        // with blanks test what the search does with them, not what the box does.
        QCOMPARE(keyBox()->text(), key);
    }

    QVariant evaluate(const QString &script) { return evaluateInPage(browser()->page(), script); }

    // Right-clicks the page as a user does, once it takes clicks, and
    // chooses the item of `action` from the browser's menu (its Chinese
    // texts are tst_chinesetexts').
    bool chooseFromPageMenu(QWebEnginePage::WebAction action)
    {
        // A web view hands its input to an inner widget, its focus proxy, so mouse events go
        // there; the browser itself is the fallback when there is none.
        QWidget *input = browser()->focusProxy() ? browser()->focusProxy() : browser();
        // Removes the mark of an earlier call. menuSavesPage() comes here twice on the same page,
        // and an old "yes" would end the wait below before the page had taken a new click.
        evaluate(QStringLiteral("document.documentElement.removeAttribute('data-ready')"));
        // A loaded page may not take input yet, so each round reads the mark and, if it is
        // missing, clicks again. The mark is set by the page's own mousedown listener, which is
        // why showTitledPage() has to allow scripts first.
        if (!waitUntil(
                [&] {
                    if (evaluate("document.documentElement.getAttribute('data-ready')").toString() == "yes")
                        return true;
                    QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(20, 20));
                    return false;
                },
                30000))
            return false;
        QTest::mouseClick(input, Qt::RightButton, {}, QPoint(40, 40));
        QMenu *menu = nullptr;
        waitUntil([&] { return (menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) != nullptr; }, 20000);
        if (!menu)
            return false;
        // Found by comparing with the browser's own action object, so the item's text plays no
        // part; the texts are gathered only for the warning.
        QAction *chosen = nullptr;
        QStringList items;
        for (QAction *a : menu->actions()) {
            items << a->text();
            if (a == browser()->pageAction(action))
                chosen = a;
        }
        // Closed on the failing path as well, so no popup stays open to catch later input, and
        // closed before the trigger, so the action does not run under an open menu.
        menu->close();
        if (!chosen || !chosen->isEnabled()) {
            qWarning("not in the menu, or disabled: %s", qPrintable(items.join(',')));
            return false;
        }
        chosen->trigger();
        return true;
    }

    // Shows the titled result page, scripts on.
    void showTitledPage()
    {
        // The box starts ticked, so this click unticks it and lets scripts run; without them the
        // page could not set data-ready and chooseFromPageMenu() would time out.
        QTest::mouseClick(child<QCheckBox>("chkdontscript"), Qt::LeftButton, {}, QPoint(6, 8));
        QSignalSpy done(browser(), &WebBrowser::documentComplete);
        typeKey(QStringLiteral("TITLED"));
        QTest::mouseClick(child<QPushButton>("btnnetso"), Qt::LeftButton);
        QVERIFY(waitForPage(done));
        // The title is waited for separately from the load, because the saved file is named from
        // it.
        QVERIFY(waitUntil([this] { return browser()->title() == QStringLiteral("LM358/库存:报价"); }, 30000));
    }

    QString statusText() { return child<QLabel>("StatusPanel1")->text(); }

private slots:
    void init()
    {
        m_requests.clear();
        auto *sites = new LocalHttpServer(&TestMainFormLiveSearch::answer, this);
        QVERIFY(sites->listen());
        connect(sites, &LocalHttpServer::requestServed, this, [this, sites](const QByteArray &path) {
            if (sites == m_sites)
                m_requests << path;
        });
        m_sites = sites;
        m_workDir = std::make_unique<ScratchWorkDir>();
        m_exportDir = std::make_unique<QTemporaryDir>();
        m_config = std::make_unique<ScratchSettings>();
        QVERIFY(m_config->isValid());
        // The connection object is a temporary and is gone at the end of this statement, so the
        // database file exists and the fixture has let go of it before the window is built.
        Database(QStringLiteral("fixture")).create(QStringLiteral("h.db3"));
        m_errors.clear();
        m_prompts.clear();
        // Errors and prompts go into lists instead of message boxes, which would wait for someone
        // to press OK. Only the prompt is tested as a real box, in messageBoxByDefault().
        MainFormHooks hooks = WindowHooks::collectingErrors(&m_errors);
        hooks.showPrompt = [this](const QString &text) { m_prompts << text; };
        hooks.exportFolder = m_exportDir->path();
        m_window = std::make_unique<TMainForm>(settings(), hooks);
        m_window->show();
        // The controls under test sit on the page with index 2; it has to be the current one for
        // them to be visible and take clicks and focus.
        child<QTabWidget>("PageControl1")->setCurrentIndex(2);
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // Start-up's pages are done with before a test counts requests.
        QVERIFY(waitUntil([this] { return browser()->url() == QUrl("about:blank") && !browser()->isLoading(); }, 30000));
        m_requests.clear();
    }

    void cleanup()
    {
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
        m_window.reset();
        m_workDir.reset();
        m_exportDir.reset();
        m_config.reset();
    }

    // "保存页面" in the browser's menu writes the page as the site sent it
    // into the export folder, named from its title, each time under a new
    // name; the status text says where.
    void menuSavesPage()
    {
        showTitledPage();
        const QDir folder(m_exportDir->path());
        // The title is LM358/库存:报价. The slash and the colon each become a blank, and the second
        // save gets " (2)" before the extension instead of overwriting the first.
        const QStringList names{"LM358 库存 报价.html", "LM358 库存 报价 (2).html"};
        for (int i = 0; i < names.size(); ++i) {
            QVERIFY(chooseFromPageMenu(QWebEnginePage::SavePage));
            const QString path = folder.filePath(names.at(i));
            // The status text has to contain the full path of this round. The first round's text
            // does not contain the name with " (2)", so it cannot end the second wait early.
            QVERIFY2(waitUntil([&] { return statusText().contains(QDir::toNativeSeparators(path)); }, 30000),
                     qPrintable(statusText() + " " + folder.entryList(QDir::Files).join(',')));
            QVERIFY2(statusText().startsWith(QStringLiteral("页面已保存到 ")), qPrintable(statusText()));
            QFile saved(path);
            QVERIFY(saved.open(QIODevice::ReadOnly));
            QVERIFY(QString::fromUtf8(saved.readAll()).contains(QStringLiteral("深圳电子 LM358 现货 500")));
        }
        // Both lists are sorted, so the comparison does not depend on the folder's listing order.
        // It also shows that saving left no other file behind.
        QStringList listed = folder.entryList(QDir::Files);
        listed.sort();
        QStringList expected = names;
        expected.sort();
        QCOMPARE(listed, expected);
    }

    // A folder that cannot take the file: an error names it, and nothing
    // is said to be saved.
    void menuSaveReportsFolderItCannotWrite()
    {
        showTitledPage();
        // A plain file where the folder should be.
        const QString folder = m_exportDir->path();
        // With the folder replaced by a file of the same name, creating a file beneath that path
        // fails whatever the user's rights are. The blocker is removed again at the end.
        QVERIFY(QDir(folder).removeRecursively());
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(chooseFromPageMenu(QWebEnginePage::SavePage));
        QVERIFY(waitUntil([&] { return !m_errors.isEmpty(); }, 30000));
        QCOMPARE(m_errors.size(), 1);
        QVERIFY2(m_errors.first().startsWith(QStringLiteral("无法把页面保存到 %1").arg(folder)),
                 qPrintable(m_errors.first()));
        QVERIFY(!statusText().contains(QStringLiteral("页面已保存")));
        QVERIFY(QFile::remove(folder));
        // This error was expected; left in the list, it would make cleanup() fail the case.
        m_errors.clear();
    }

    // "查看页面源代码" shows the page's source in the same browser.
    void menuShowsSource()
    {
        showTitledPage();
        const QUrl page = browser()->url();
        // Made only after the titled page has loaded, so the one load it can record is that of the
        // source view.
        QSignalSpy done(browser(), &WebBrowser::documentComplete);
        QVERIFY(chooseFromPageMenu(QWebEnginePage::ViewSource));
        QVERIFY(waitForPage(done));
        QCOMPARE(browser()->url(), QUrl(QStringLiteral("view-source:") + page.toString()));
        // A rendered page keeps its tags out of innerText, so finding "<title>" there shows that
        // the source itself is displayed. The body is checked first because the document may not
        // have one yet.
        QVERIFY(waitUntil(
            [&] { return evaluate("document.body ? document.body.innerText : ''").toString().contains("<title>"); },
            30000));
    }

    void stripLayout()
    {
        auto *button = child<QPushButton>("btnnetso");
        QCOMPARE(button->text(), QStringLiteral("搜"));
        QCOMPARE(button->geometry(), QRect(392, 12, 66, 25));
        QCOMPARE(keyBox()->geometry().topLeft(), QPoint(72, 16));
        QCOMPARE(keyBox()->width(), 166);
        QVERIFY(keyBox()->text().isEmpty());
        auto *label = child<QLabel>("edtkeyLabel");
        QCOMPARE(label->text(), QStringLiteral("型号："));
        QVERIFY(label->geometry().right() < keyBox()->x());

        QStringList items;
        for (int i = 0; i < siteList()->count(); ++i)
            items << siteList()->itemText(i);
        QCOMPARE(items, (QStringList{"IC交易网", "华强网", "维库网", "中发网", "IC37"}));
        QCOMPARE(siteList()->currentIndex(), 0);
        QVERIFY(!siteList()->isEditable());
        QCOMPARE(siteList()->geometry().topLeft(), QPoint(252, 16));
        QCOMPARE(siteList()->width(), 128);

        const struct { const char *name; const char *caption; int x; bool checked; } boxes[] = {
            {"chknotamimal", "屏蔽动画", 496, true},
            {"chknotpicture", "屏蔽图片", 599, false},
            {"chkdontscript", "屏蔽脚本", 698, true},
        };
        for (const auto &b : boxes) {
            auto *box = child<QCheckBox>(b.name);
            QCOMPARE(box->text(), QString::fromUtf8(b.caption));
            QCOMPARE(box->geometry().topLeft(), QPoint(b.x, 16));
            QCOMPARE(box->width(), 97);
            QCOMPARE(box->isChecked(), b.checked);
        }
        auto *picture = child<QLabel>("Image3");
        QCOMPARE(picture->geometry(), QRect(808, 0, 270, 60));
        QCOMPARE(picture->pixmap().size(), QSize(270, 60));

        auto *strip = child<QWidget>("Panel5");
        QCOMPARE(strip->height(), 60);
        QCOMPARE(strip->y(), 0);
        QCOMPARE(browser()->y(), 60);
        QVERIFY(browser()->isVisible());

        // Tab order follows the table: button, box, list, the three boxes.
        QWidget *w = button;
        for (const char *next : {"edtkey", "cbbWebtype", "chknotamimal", "chknotpicture", "chkdontscript"}) {
            // The focus chain also runs through widgets that Tab does not stop at, so these are
            // skipped until one accepts Tab focus.
            w = w->nextInFocusChain();
            while (!(w->focusPolicy() & Qt::TabFocus))
                w = w->nextInFocusChain();
            QCOMPARE(w->objectName(), QString::fromLatin1(next));
        }

        // Pictures, videos and sounds load; scripts and plug-ins do not.
        QCOMPARE(browser()->downloadOptions(), 0x2F);
    }

    void search_data()
    {
        // "site" is the index in the site list and "how" is button, enter or keypad. The host is
        // the site's real name, without the local suffix.
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("site");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QByteArray>("request"); // empty: the key is refused
        QTest::addColumn<QString>("host");

        // The limit of three fits a count of GBK bytes with outer blanks removed: "  LM " has 2
        // and is refused, 运 has 2 and is refused, "LMV" has 3 and passes, and so does 运A with 2 +
        // 1.
        QTest::newRow("two letters") << "LM" << 0 << "button" << QByteArray() << QString();
        QTest::newRow("two letters, blanks around, Enter") << "  LM " << 0 << "enter" << QByteArray() << QString();
        QTest::newRow("one Chinese character") << "运" << 1 << "button" << QByteArray() << QString();
        QTest::newRow("three letters") << "LMV" << 0 << "button" << QByteArray("/partsearch/LMV.html")
                                       << "www.ic.net.cn";
        QTest::newRow("model, Enter") << " LM358 " << 1 << "enter" << QByteArray("/ic/LM358.html") << "www.hqew.com";
        QTest::newRow("two Chinese characters, keypad Enter")
            << "运放" << 1 << "keypad" << QByteArray("/ic/%E8%BF%90%E6%94%BE.html") << "www.hqew.com";
        // The encoding depends on the site. Here 运 goes out as its GBK bytes, %D4%CB, and the A
        // after them is the typed letter; the row above expects UTF-8, where the same character is
        // %E8%BF%90.
        QTest::newRow("Chinese character and letter on 维库网")
            << "运A" << 2 << "button" << QByteArray("/ic/sell_search.html?keyword=%D4%CBA") << "www.dzsc.com";
        QTest::newRow("LM358 on 维库网") << "LM358" << 2 << "button"
                                         << QByteArray("/ic/sell_search.html?keyword=LM358") << "www.dzsc.com";
        QTest::newRow("inner blank") << "LM 358" << 4 << "enter" << QByteArray("/Sell/Search.asp?keyword=LM%20358")
                                     << "www.ic37.com";
        // Characters with a meaning in an address have to arrive escaped. A bare & would start
        // another parameter, a bare # would cut off the rest before sending, and a bare ? would
        // begin the query.
        QTest::newRow("ampersand") << "A&B=1" << 3 << "button" << QByteArray("/iclp/iclookup?q=A%26B%3D1")
                                   << "www.zhongfa.net";
        QTest::newRow("hash") << "LM#358" << 0 << "button" << QByteArray("/partsearch/LM%23358.html")
                              << "www.ic.net.cn";
        QTest::newRow("question mark") << "LM?358" << 1 << "enter" << QByteArray("/ic/LM%3F358.html")
                                       << "www.hqew.com";
    }

    void search()
    {
        QFETCH(QString, key);
        QFETCH(int, site);
        QFETCH(QString, how);
        QFETCH(QByteArray, request);
        QFETCH(QString, host);

        // Chosen while the key box is still empty. A change of site with a key in the box can
        // start a search or bring up the prompt, as siteChange() shows.
        siteList()->setCurrentIndex(site);
        typeKey(key);
        QSignalSpy done(browser(), &WebBrowser::documentComplete);
        // The main Enter key and the one on the keypad are different Qt keys, Key_Return and
        // Key_Enter, the latter with the keypad modifier; both have to start the search.
        if (how == QLatin1String("button"))
            QTest::mouseClick(child<QPushButton>("btnnetso"), Qt::LeftButton);
        else
            QTest::keyClick(keyBox(), how == QLatin1String("enter") ? Qt::Key_Return : Qt::Key_Enter,
                            how == QLatin1String("keypad") ? Qt::KeypadModifier : Qt::NoModifier);

        if (request.isEmpty()) {
            QCOMPARE(m_prompts, QStringList{QStringLiteral("关键字长度不能少于3")});
            // The page shown stays: nothing loads now, nor a moment later.
            QVERIFY(!browser()->isLoading());
            spinFor(300);
            QVERIFY(done.isEmpty());
            QCOMPARE(browser()->url(), QUrl("about:blank"));
            QVERIFY(searches().isEmpty());
            return;
        }
        QVERIFY(m_prompts.isEmpty());
        QVERIFY(waitForPage(done));
        QVERIFY(done.first().at(1).toBool());
        // Exactly one request: a key press or click that set off the search twice would fail here.
        QCOMPARE(searches(), QList<QByteArray>{request});
        QCOMPARE(browser()->url().host(), host + QLatin1String(".localhost"));
    }

    // Without a replacement hook the message is a real box: caption "提示",
    // no icon, only OK, owned by the window; the page shown stays.
    void messageBoxByDefault()
    {
        // showPrompt is left unset, which is what makes the window use its own box. The new window
        // is built before the assignment on the next lines destroys the one from init().
        MainFormHooks hooks;
        hooks.showError = [this](const QString &text) { m_errors << text; };
        m_window = std::make_unique<TMainForm>(settings(), hooks);
        m_window->show();
        child<QTabWidget>("PageControl1")->setCurrentIndex(2);
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        typeKey(QStringLiteral("运"));

        QString caption, text;
        // Starts as an icon the box must not have, so that NoIcon at the end can only have been
        // read from the box.
        QMessageBox::Icon icon = QMessageBox::Critical;
        QList<QAbstractButton *> buttons;
        QWidget *owner = nullptr;
        bool shown = false;
        // Looks for the box until it shows, reads it and closes it.
        QTimer closer;
        closer.setInterval(5);
        connect(&closer, &QTimer::timeout, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || shown)
                return;
            // Set first, so that a later tick does not read again. Everything is copied before the
            // click on OK, since the box may be gone afterwards; of the buttons only the number is
            // used later.
            shown = true;
            caption = box->windowTitle();
            text = box->text();
            icon = box->icon();
            buttons = box->buttons();
            owner = box->parentWidget();
            box->button(QMessageBox::Ok)->click();
        });
        closer.start();
        QTest::mouseClick(child<QPushButton>("btnnetso"), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return shown; }, 20000));
        closer.stop();
        QCOMPARE(caption, QStringLiteral("提示"));
        QCOMPARE(text, QStringLiteral("关键字长度不能少于3"));
        QCOMPARE(icon, QMessageBox::NoIcon);
        QCOMPARE(buttons.size(), 1);
        QCOMPARE(owner, m_window.get());
        QVERIFY(searches().isEmpty());
    }

    void siteChange_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("prompts");
        QTest::addColumn<QByteArray>("request");

        // Unlike a press of the button with too short a key, a change of site with an empty or
        // blank key stays silent. Only a key that has some text but is too short brings the
        // message.
        QTest::newRow("empty key: nothing") << "" << QStringList() << QByteArray();
        QTest::newRow("blank key: nothing") << "   " << QStringList() << QByteArray();
        QTest::newRow("two bytes: the message") << "LM" << QStringList{"关键字长度不能少于3"} << QByteArray();
        QTest::newRow("model: the new site") << "LM358" << QStringList() << QByteArray("/ic/LM358.html");
    }

    void siteChange()
    {
        QFETCH(QString, key);
        QFETCH(QStringList, prompts);
        QFETCH(QByteArray, request);

        typeKey(key);
        QSignalSpy done(browser(), &WebBrowser::documentComplete);
        // The user picks the next site from the keyboard.
        siteList()->setFocus();
        // Down in the closed list moves from index 0 to 1 and counts as the user's choice, so
        // activated() is emitted too; setCurrentIndex() would not emit it.
        QTest::keyClick(siteList(), Qt::Key_Down);
        QCOMPARE(siteList()->currentIndex(), 1);
        QCOMPARE(m_prompts, prompts);
        if (request.isEmpty()) {
            QVERIFY(!browser()->isLoading());
            spinFor(300);
            QVERIFY(done.isEmpty());
            QVERIFY(searches().isEmpty());
            return;
        }
        QVERIFY(waitForPage(done));
        QCOMPARE(searches(), QList<QByteArray>{request});
    }

    // The tab is the user's browser: a result page's detail link, made to
    // open a new window, opens here; the harvest browser opens none.
    void detailLinkOpensInTab()
    {
        QVERIFY(browser()->opensNewWindowsHere());
        QVERIFY(!child<WebBrowser>("wb1")->opensNewWindowsHere());
        // Scripts on, so that the page can tell when it takes clicks.
        QTest::mouseClick(child<QCheckBox>("chkdontscript"), Qt::LeftButton, {}, QPoint(6, 8));
        // Index 1 is the site whose paths begin with /ic/, the form answer() looks for before it
        // sends the page with the link.
        siteList()->setCurrentIndex(1);
        typeKey(QStringLiteral("WITHDETAIL"));
        QSignalSpy done(browser(), &WebBrowser::documentComplete);
        QTest::keyClick(keyBox(), Qt::Key_Return);
        QVERIFY(waitForPage(done));
        // Forgets the result page's load; otherwise the wait after the click on the link would
        // return at once.
        done.clear();

        QWidget *input = browser()->focusProxy() ? browser()->focusProxy() : browser();
        QVERIFY(waitUntil(
            [&] {
                if (evaluate("document.documentElement.getAttribute('data-ready')").toString() == "yes")
                    return true;
                QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(10, 10));
                return false;
            },
            30000));
        QTest::mouseClick(input, Qt::LeftButton, {}, input->rect().center());
        QVERIFY(waitForPage(done));
        QCOMPARE(browser()->url(), QUrl(QStringLiteral("http://www.hqew.com.localhost:%1/detail/1.html").arg(m_sites->port())));
        // The detail page is answered with the plain result page, whose picture request searches()
        // leaves out, so two entries remain, in order of arrival.
        QCOMPARE(searches(), (QList<QByteArray>{"/ic/WITHDETAIL.html", "/detail/1.html"}));
    }

    void optionBoxes_data()
    {
        QTest::addColumn<QStringList>("clicks");
        QTest::addColumn<int>("options");
        QTest::addColumn<bool>("pictures");
        QTest::addColumn<bool>("scripts");

        // Each box governs one bit of the start value 0x2F: unticking chkdontscript takes away
        // 0x08 (0x27), ticking chknotpicture takes away 0x01 (0x2E), and unticking chknotamimal
        // takes away 0x20 (0x0F). Changes add up: 0x2F less 0x01 and 0x08 is 0x26.
        QTest::newRow("start") << QStringList() << 0x2F << true << false;
        QTest::newRow("scripts allowed") << QStringList{"chkdontscript"} << 0x27 << true << true;
        QTest::newRow("pictures blocked") << QStringList{"chknotpicture"} << 0x2E << false << false;
        QTest::newRow("pictures blocked, scripts allowed")
            << QStringList{"chknotpicture", "chkdontscript"} << 0x26 << false << true;
        QTest::newRow("plug-ins allowed") << QStringList{"chknotamimal"} << 0x0F << true << false;
        QTest::newRow("everything allowed") << QStringList{"chknotamimal", "chkdontscript"} << 0x07 << true << true;
        QTest::newRow("pictures blocked and back") << QStringList{"chknotpicture", "chknotpicture"} << 0x2F << true
                                                   << false;
    }

    void optionBoxes()
    {
        QFETCH(QStringList, clicks);
        QFETCH(int, options);
        QFETCH(bool, pictures);
        QFETCH(bool, scripts);

        for (const QString &name : clicks)
            QTest::mouseClick(child<QCheckBox>(name.toLatin1().constData()), Qt::LeftButton, {}, QPoint(6, 8));
        QCOMPARE(browser()->downloadOptions(), options);
        // The harvest's browser keeps its own.
        QCOMPARE(child<WebBrowser>("wb1")->downloadOptions(), 0);

        // The search comes after the clicks, so the page is loaded entirely under the new options.
        typeKey(QStringLiteral("LM358"));
        QSignalSpy done(browser(), &WebBrowser::documentComplete);
        QTest::keyClick(keyBox(), Qt::Key_Return);
        QVERIFY(waitForPage(done));
        // Read from m_requests, as searches() filters the picture paths out.
        bool pictureRequested = false;
        for (const QByteArray &r : m_requests)
            pictureRequested = pictureRequested || r.startsWith("/pic/");
        QCOMPARE(pictureRequested, pictures);
        // If the page's script did not run, the attribute is missing and the text is not "yes",
        // which gives false.
        QCOMPARE(evaluate("document.documentElement.getAttribute('data-ran')").toString() == "yes", scripts);
    }
};

// Supplies main() with a QApplication and runs the private slots as cases, with init() and
// cleanup() around every data row, so no row sees another's window or settings.
QTEST_MAIN(TestMainFormLiveSearch)
#include "tst_mainform_livesearch.moc"
