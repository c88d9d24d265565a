#include "scratchsettings.h"
#include "windowhooks.h"
#include "../common/eventwait.h"
#include "../common/pagescript.h"
#include "../common/scratchworkdir.h"
#include "../common/virtualdesktop.h"
#include "../common/windowtestkit.h"
#include "applicationsetup.h"
#include "database.h"
#include "demosite.h"
#include "gridfinddialog.h"
#include "harvestpool.h"
#include "harvestsettings.h"
#include "listgrid.h"
#include "mainform.h"
#include "pagereport.h"
#include "webbrowser.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkCookie>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QTabWidget>
#include <QToolButton>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QtTest>

#include <memory>

namespace {

constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 900;

// The desktop is made before the application, which shows its windows there.
VirtualDesktop *desktop = nullptr;

QRect globalRect(const QWidget *w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

} // namespace

// How many pixels of the ring just inside `place` (two pixels wide) differ
// from `background`: none for a flat text, most for a button's frame.
double outlineShare(const QImage &screen, const QRect &place, QRgb background)
{
    int ring = 0;
    int other = 0;
    for (int y = place.top(); y <= place.bottom(); ++y) {
        for (int x = place.left(); x <= place.right(); ++x) {
            const bool inside = x > place.left() + 1 && x < place.right() - 1 && y > place.top() + 1
                                && y < place.bottom() - 1;
            if (inside)
                continue;
            ++ring;
            const QRgb c = screen.pixel(x, y);
            if (qAbs(qGray(c) - qGray(background)) > 12)
                ++other;
        }
    }
    return ring ? double(other) / ring : 0;
}

// What a new user meets on a desktop, driven with its mouse and keys
// (xdotool): the site's check (the harvest stops at it, "查看网站页面"
// shows it in the live search tab with "屏蔽脚本" ticked as it starts, and
// the check's button works by its script), the status bar's buttons, and
// Find in a list.
class TestMainFormCheckDesktop : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScratchSettings> m_config;
    std::unique_ptr<ScratchWorkDir> m_workDir;
    QStringList m_errors;

private slots:
    void initTestCase()
    {
        if (!desktop->isReady())
            QSKIP(qPrintable(desktop->whyNot()));
        QCOMPARE(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, kScreenWidth, kScreenHeight));
    }

    void init()
    {
        m_config = std::make_unique<ScratchSettings>();
        QVERIFY(m_config->isValid());
        m_workDir = std::make_unique<ScratchWorkDir>();
        m_errors.clear();
    }

    void cleanup()
    {
        m_workDir.reset();
        m_config.reset();
    }

    // The check's page runs its scripts though the box is ticked: its button
    // passes the check, "开始" harvests again, and the tab's next search goes
    // by the box once more.
    void checkPassedByItsScriptButton()
    {
        makeModelStore({"LM358", "NE555"});
        {
            // With the site's own text for no results known, the check in
            // place of a result page is met at its first page.
            QSettings store(QStringLiteral("Zorvex"), QStringLiteral("zorvex"));
            HarvestSettings{0, 2, 1, QStringLiteral("没有找到相关库存")}.save(store);
        }
        DemoSite::Options options;
        options.pagesPerModel = 1;
        options.blocksPerPage = 5;
        DemoSite site(options);
        QVERIFY(site.listen());
        site.setRefusal(DemoRefusal{DemoRefusal::Cookie, -1});
        AppSettings s;
        s.siteUrl = QStringLiteral("http://hqew.localhost:%1").arg(site.port());
        s.makerUrl = QStringLiteral("http://maker.localhost:%1").arg(site.port());
        s.searchHostSuffix = QStringLiteral(".localhost"); // the tab's own searches stay here
        TMainForm w(s, WindowHooks::collectingErrors(&m_errors));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 20000));
        QVERIFY(waitUntil([&] { return QApplication::activeWindow() == &w; }, 20000));

        auto *mybrowser = windowChild<WebBrowser>(w, "mybrowser");
        auto *noScripts = windowChild<QCheckBox>(w, "chkdontscript");
        auto *offer = windowChild<QToolButton>(w, "btnsitepage");
        auto *status = windowChild<QLabel>(w, "StatusPanel1");
        QVERIFY(noScripts->isChecked());
        int harvested = 0;
        connect(w.harvest(), &HarvestPool::pageHandled, this, [&harvested](const PageReport &report) {
            if (report.blocks > 0)
                ++harvested;
        });

        QVERIFY(VirtualDesktop::click(globalRect(windowChild<QToolButton>(w, "ToolButton1")).center()));
        QVERIFY2(waitUntil([&] { return offer->isVisible(); }, 60000), qPrintable(status->text()));
        QCOMPARE(harvested, 0);
        const QUrl shown = w.harvest()->pause()->refusal.shownUrl;
        QVERIFY(VirtualDesktop::click(globalRect(offer).center()));
        QVERIFY(waitUntil([&] { return mybrowser->documentUrl() == shown && !mybrowser->isLoading(); }, 60000));
        QCOMPARE(windowChild<QTabWidget>(w, "PageControl1")->currentWidget(), windowChild<QWidget>(w, "TabSheet3"));
        QVERIFY(noScripts->isChecked()); // the user's choice stays as it was
        VirtualDesktop::screenshot(QStringLiteral("check-shown"));

        // Where the button is on the screen, as the user sees it.
        const QVariantList box = evaluateInPage(mybrowser->page(), QStringLiteral(
            "(function () { var r = document.getElementById('pass').getBoundingClientRect();"
            " return [r.left + r.width / 2, r.top + r.height / 2]; })()")).toList();
        QCOMPARE(box.size(), 2);
        const QPoint inPage(qRound(box.at(0).toDouble()), qRound(box.at(1).toDouble()));
        QVERIFY(mybrowser->rect().contains(inPage));
        QSignalSpy added(mybrowser->page()->profile()->cookieStore(), &QWebEngineCookieStore::cookieAdded);
        QVERIFY(VirtualDesktop::click(mybrowser->mapToGlobal(inPage)));
        const auto passed = [&] {
            for (const QList<QVariant> &a : added)
                if (a.first().value<QNetworkCookie>().name() == "demo_passed")
                    return true;
            return false;
        };
        QVERIFY2(waitUntil(passed, 30000), "the check's button did nothing");
        // Back at the result page, which the site now serves.
        QVERIFY(waitUntil(
            [&] {
                return !mybrowser->isLoading() && mybrowser->documentUrl().path().startsWith(QStringLiteral("/ic/"));
            },
            30000));
        QVERIFY(waitUntil([&] {
            return evaluateInPage(mybrowser->page(), QStringLiteral("document.querySelectorAll('.ubox').length"))
                       .toInt() > 0;
        }, 30000));
        VirtualDesktop::screenshot(QStringLiteral("check-passed"));

        // "开始": the harvest goes on with the cookie the tab got.
        QVERIFY(VirtualDesktop::click(globalRect(windowChild<QToolButton>(w, "ToolButton1")).center()));
        QVERIFY2(waitUntil([&] { return harvested > 0; }, 60000), qPrintable(status->text()));
        QVERIFY(!offer->isVisible());

        // The tab's next search goes by "屏蔽脚本" again.
        QVERIFY(!(mybrowser->downloadOptions() & WebBrowser::DontExecuteScripts));
        auto *key = windowChild<QLineEdit>(w, "edtkey");
        QVERIFY(VirtualDesktop::click(globalRect(key).center()));
        QVERIFY(waitUntil([&] { return key->hasFocus(); }, 10000));
        QVERIFY(VirtualDesktop::xdotool({QStringLiteral("type"), QStringLiteral("LM358")}));
        QVERIFY(waitUntil([&] { return key->text() == QLatin1String("LM358"); }, 10000));
        QVERIFY(VirtualDesktop::click(globalRect(windowChild<QPushButton>(w, "btnnetso")).center()));
        QVERIFY(waitUntil([&] { return mybrowser->documentUrl().host().endsWith(QLatin1String(".localhost"))
                                       && mybrowser->documentUrl().path() != shown.path(); }, 30000));
        QVERIFY(mybrowser->downloadOptions() & WebBrowser::DontExecuteScripts);
        VirtualDesktop::screenshot(QStringLiteral("searched-again"));
        windowChild<QToolButton>(w, "ToolButton2")->click();
        QCOMPARE(m_errors, QStringList());
    }

    // The status bar's buttons look like buttons before the mouse is on
    // them: framed, unlike the texts beside them.
    void statusBarButtonsLookLikeButtons()
    {
        makeModelStore({"LM358"});
        AppSettings s;
        s.siteUrl = QStringLiteral("http://hqew.localhost:9");
        s.makerUrl = QStringLiteral("http://maker.localhost:9");
        TMainForm w(s, WindowHooks::collectingErrors(&m_errors));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 20000));
        QVERIFY(VirtualDesktop::xdotool({QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")}));
        for (const char *name : {"btnmodelqueue", "btnharvestsettings"}) {
            auto *button = windowChild<QToolButton>(w, name);
            QVERIFY(button->isVisible());
            QVERIFY(waitUntil([&] { return !button->underMouse(); }, 5000));
        }
        VirtualDesktop::screenshot(QStringLiteral("statusbar-buttons"));
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        auto *bar = windowChild<QWidget>(w, "StatusBar1");
        // The bar's own colour, where nothing is drawn: its bottom-right
        // corner, right of the last panel's text.
        const QRgb background = screen.pixel(globalRect(bar).bottomRight() - QPoint(2, 1));
        for (const char *name : {"btnmodelqueue", "btnharvestsettings"}) {
            const double share = outlineShare(screen, globalRect(windowChild<QToolButton>(w, name)), background);
            QVERIFY2(share > 0.5, qPrintable(QStringLiteral("%1: %2 of its outline drawn").arg(QLatin1String(name)).arg(share)));
        }
        QCOMPARE(m_errors, QStringList());
    }

    // Ctrl+F in the stock list, Return to find on: at the end the dialog
    // says so; ticked, the search goes on from the top, and says that.
    void findSaysTheEndAndWraps()
    {
        makeModelStore({"LM358"});
        {
            Database db(QStringLiteral("fixture"));
            db.open(QStringLiteral("h.db3"));
            DbQuery q(db);
            q.setStatement(QStringLiteral("insert into Hq_Product(Pmodel, Pquantity, Username) values(?, 100, 'u1')"));
            for (const char *model : {"LM358A", "NE555", "LM358B", "TL431"})
                q.execute({QLatin1String(model)});
        }
        AppSettings s;
        s.siteUrl = QStringLiteral("http://hqew.localhost:9");
        s.makerUrl = QStringLiteral("http://maker.localhost:9");
        TMainForm w(s, WindowHooks::collectingErrors(&m_errors));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 20000));
        QVERIFY(waitUntil([&] { return QApplication::activeWindow() == &w; }, 20000));
        auto *pages = windowChild<QTabWidget>(w, "PageControl1");
        QVERIFY(VirtualDesktop::click(pages->tabBar()->mapToGlobal(pages->tabBar()->tabRect(1).center())));
        QVERIFY(waitUntil([&] { return pages->currentIndex() == 1; }, 10000));
        QTableView *view = windowChild<ListGrid>(w, "stockgridFrame")->view();
        QVERIFY(waitUntil([&] { return view->model() && view->model()->rowCount() == 4; }, 10000));
        const QModelIndex first = view->model()->index(0, 0);
        QVERIFY(VirtualDesktop::click(view->viewport()->mapToGlobal(view->visualRect(first).center())));
        QVERIFY(waitUntil([&] { return view->currentIndex() == first && view->hasFocus(); }, 10000));

        QVERIFY(VirtualDesktop::xdotool({QStringLiteral("key"), QStringLiteral("ctrl+f")}));
        GridFindDialog *dialog = nullptr;
        QVERIFY(waitUntil([&] { dialog = w.findChild<GridFindDialog *>(); return dialog && dialog->isActiveWindow(); }, 10000));
        QVERIFY(VirtualDesktop::xdotool({QStringLiteral("type"), QStringLiteral("LM358")}));
        QVERIFY(waitUntil([&] { return dialog->text() == QLatin1String("LM358"); }, 10000));
        // Return finds on until the list's end, which the dialog tells.
        const QString end = QStringLiteral("已到末尾，找不到“LM358”");
        for (int i = 0; i < 4 && dialog->status() != end; ++i) {
            const QModelIndex before = view->currentIndex();
            QVERIFY(VirtualDesktop::xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
            QVERIFY(waitUntil([&] { return view->currentIndex() != before || !dialog->status().isEmpty(); }, 10000));
        }
        QCOMPARE(dialog->status(), end);
        VirtualDesktop::screenshot(QStringLiteral("find-at-end"));
        const QModelIndex last = view->currentIndex();
        QVERIFY(last.data().toString().contains(QLatin1String("LM358")));

        auto *wrap = dialog->findChild<QCheckBox *>(QStringLiteral("findWrap"));
        QVERIFY(VirtualDesktop::click(globalRect(wrap).center()));
        QVERIFY(waitUntil([&] { return wrap->isChecked(); }, 10000));
        QVERIFY(VirtualDesktop::xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
        QVERIFY(waitUntil([&] { return dialog->status() == QStringLiteral("已到末尾，从开头继续查找"); }, 10000));
        QVERIFY(view->currentIndex() != last);
        QVERIFY(view->currentIndex().data().toString().contains(QLatin1String("LM358")));
        VirtualDesktop::screenshot(QStringLiteral("find-wrapped"));
        QCOMPARE(m_errors, QStringList());
    }
};

int main(int argc, char **argv)
{
    VirtualDesktop screen(kScreenWidth, kScreenHeight);
    desktop = &screen;
    qputenv("QT_QPA_PLATFORM", screen.isReady() ? "xcb" : "offscreen");
    prepareApplication();
    QApplication app(argc, argv);
    TestMainFormCheckDesktop test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainform_checkdesktop.moc"
