#include "scratchsettings.h"
#include "windowhooks.h"
#include "../common/eventwait.h"
#include "../common/pagescript.h"
#include "../common/scratchworkdir.h"
#include "base64.h"
#include "chinesetranslations.h"
#include "database.h"
#include "demosite.h"
#include "harvestpool.h"
#include "harvestsettings.h"
#include "harvestsettingsdialog.h"
#include "localhttpserver.h"
#include "mainform.h"
#include "pushbacktexts.h"
#include "webbrowser.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QNetworkCookie>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QLineEdit>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include "../common/windowtestkit.h"

#include <QtTest>

#include <memory>

Q_DECLARE_METATYPE(DemoRefusal)

namespace {

// Stands in front of the demo site and passes every byte on as it is,
// keeping each request's target and Cookie header: what a browser sent
// beside the address.
class RecordingRelay : public QObject
{
public:
    struct Request
    {
        QByteArray target;
        QByteArray cookie;
    };

    explicit RecordingRelay(quint16 sitePort) : m_sitePort(sitePort)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection())
                relay(client);
        });
    }
    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    quint16 port() const { return m_server.serverPort(); }

    QList<Request> requests;

private:
    void relay(QTcpSocket *client)
    {
        auto *site = new QTcpSocket(client);
        for (QTcpSocket *s : {client, site})
            s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto heads = std::make_shared<QByteArray>(); // what came of a head not yet complete
        connect(client, &QTcpSocket::readyRead, site, [this, client, site, heads] {
            const QByteArray bytes = client->readAll();
            site->write(bytes); // kept until the site's connection is up
            // GET requests only: one head after the other, without bodies.
            *heads += bytes;
            for (qsizetype end; (end = heads->indexOf("\r\n\r\n")) >= 0; heads->remove(0, end + 4))
                record(heads->left(end));
        });
        connect(site, &QTcpSocket::readyRead, client, [client, site] { client->write(site->readAll()); });
        // The site's close (a dropped connection too) reaches the browser.
        connect(site, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
        connect(site, &QTcpSocket::errorOccurred, client, [client] { client->disconnectFromHost(); });
        connect(client, &QTcpSocket::disconnected, client, [client, site] {
            site->abort();
            client->deleteLater();
        });
        site->connectToHost(QHostAddress::LocalHost, m_sitePort);
    }

    void record(const QByteArray &head)
    {
        const QList<QByteArray> lines = head.split('\n');
        Request r;
        r.target = lines.first().split(' ').value(1);
        for (const QByteArray &line : lines) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == "cookie")
                r.cookie = line.mid(colon + 1).trimmed();
        }
        requests << r;
    }

    QTcpServer m_server;
    quint16 m_sitePort;
};

} // namespace

// The site pushing back on the window's harvest: the pause shows in the
// progress label and the status bar, "开始" asks the site again at once,
// the site's page for its check opens in the live search tab (whose browser
// shares the harvest's cookies), and the harvest's settings are kept across
// starts. Against the demo site, switched to refuse while the harvest runs.
class TestMainFormSitePushBack : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScratchSettings> m_config;
    std::unique_ptr<ScratchWorkDir> m_workDir;
    QStringList m_errors;

    MainFormHooks hooks() { return WindowHooks::collectingErrors(&m_errors); }

    // The site and the maker's server on one local port.
    static AppSettings settings(quint16 port)
    {
        AppSettings s;
        s.siteUrl = QStringLiteral("http://hqew.localhost:%1").arg(port);
        s.makerUrl = QStringLiteral("http://maker.localhost:%1").arg(port);
        return s;
    }

    // The queue; with `stocked`, the store holds a stock line of every model.
    static void makeStore(const QList<QByteArray> &models, bool stocked = false)
    {
        Database db(QStringLiteral("fixture"));
        db.create(QStringLiteral("h.db3"));
        DbQuery q(db);
        q.setStatement(QStringLiteral("insert into hqmodel(Pmodel, Runed) values(?, 0)"));
        for (const QByteArray &m : models)
            q.execute({QString::fromLatin1(Base64::encode(m))});
        if (!stocked)
            return;
        q.setStatement(QStringLiteral("insert into Hq_Product(Pmodel, Pquantity, Username) values(?, 100, 'u1')"));
        for (const QByteArray &m : models)
            q.execute({QString::fromLatin1(m + "DR")});
    }

    static QLabel *statusPanel(TMainForm &w) { return windowChild<QLabel>(w, "StatusPanel1"); }
    static QLabel *progressLabel(TMainForm &w) { return windowChild<QLabel>(w, "harvestProgress"); }
    static QToolButton *sitePageButton(TMainForm &w) { return windowChild<QToolButton>(w, "btnsitepage"); }
    static QString progressLine(TMainForm &w, int n) { return progressLabel(w)->text().split('\n').value(n); }

    static HarvestSettingsDialog *openSettings(TMainForm &w)
    {
        windowChild<QToolButton>(w, "btnharvestsettings")->click();
        auto *dialog = w.findChild<HarvestSettingsDialog *>();
        return dialog && dialog->isVisible() ? dialog : nullptr;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // The dialog's standard buttons as the program shows them.
        installChineseTranslations();
    }

    void init()
    {
        // The user's own settings are never read or written here.
        m_config = std::make_unique<ScratchSettings>();
        QVERIFY(m_config->isValid());
        // The cases follow one page's order.
        QSettings(QStringLiteral("Zorvex"), QStringLiteral("zorvex")).setValue(QStringLiteral("harvest/pagesAtOnce"), 1);
        m_workDir = std::make_unique<ScratchWorkDir>();
        m_errors.clear();
    }
    void cleanup()
    {
        m_workDir.reset();
        m_config.reset();
    }

    // Refused, the harvest's pause shows in the progress label in place of
    // the model, the tally below it, and in the first status panel with the
    // address in its tool tip; nothing to verify is offered. Once the site
    // serves again, "开始" goes on at once, long before the site's wait.
    void pauseShowsAndStartGoesOnAtOnce_data()
    {
        QTest::addColumn<DemoRefusal>("refusal");
        QTest::addColumn<QString>("reason");
        QTest::newRow("429") << DemoRefusal{DemoRefusal::TooManyRequests, 600}
                             << QStringLiteral("网站返回 429（请求过多）");
        QTest::newRow("503") << DemoRefusal{DemoRefusal::Unavailable, 600}
                             << QStringLiteral("网站返回 503（服务暂不可用）");
        QTest::newRow("dropped") << DemoRefusal{DemoRefusal::Drop, -1} << QStringLiteral("无法连接网站");
    }
    void pauseShowsAndStartGoesOnAtOnce()
    {
        QFETCH(DemoRefusal, refusal);
        QFETCH(QString, reason);
        makeStore({"LM358", "NE555"});
        DemoSite::Options options;
        options.pagesPerModel = 50;
        options.blocksPerPage = 5;
        DemoSite site(options);
        QVERIFY(site.listen());
        TMainForm w(settings(site.port()), hooks());
        w.show();
        int handled = 0;
        connect(w.harvest(), &HarvestPool::pageHandled, this, [&handled] { ++handled; });
        windowChild<QToolButton>(w, "ToolButton1")->click();
        QVERIFY(waitUntil([&] { return handled >= 1; }, 60000));

        site.setRefusal(refusal);
        QLabel *status = statusPanel(w);
        QLabel *progress = progressLabel(w);
        QVERIFY2(waitUntil([&] { return status->text().startsWith(QStringLiteral("采集暂停：") + reason); }, 60000),
                 qPrintable(status->text()));
        QVERIFY2(status->text().contains(QStringLiteral(" 再试（")) && status->text().contains(QStringLiteral("型号：")),
                 qPrintable(status->text()));
        QVERIFY2(status->toolTip().contains(QStringLiteral("请求的地址：%1/ic/").arg(site.baseUrl())),
                 qPrintable(status->toolTip()));
        // The pause in place of the model, the tally below; all of it in
        // sight, in the narrow label as in the panel.
        QVERIFY2(progressLine(w, 0).startsWith(QStringLiteral("采集暂停，")), qPrintable(progress->text()));
        QCOMPARE(progressLine(w, 1), reason);
        QVERIFY2(progressLine(w, 2).startsWith(QStringLiteral("页数 ")), qPrintable(progress->text()));
        QVERIFY2(progress->toolTip().startsWith(status->text()), qPrintable(progress->toolTip()));
        QVERIFY(progress->heightForWidth(progress->width()) <= progress->height());
        QVERIFY(status->width() >= status->fontMetrics().horizontalAdvance(status->text()));
        QVERIFY(!sitePageButton(w)->isVisible());
        QVERIFY(w.harvest()->isPaused());

        site.setRefusal(DemoRefusal());
        const int before = handled;
        windowChild<QToolButton>(w, "ToolButton1")->click();
        QVERIFY2(waitUntil([&] { return status->text().startsWith(QStringLiteral("采集继续：网站已恢复应答")); }, 60000),
                 qPrintable(status->text()));
        QVERIFY(waitUntil([&] { return handled > before; }, 60000));
        QVERIFY2(progressLine(w, 0).startsWith(QStringLiteral("采集型号：")), qPrintable(progressLabel(w)->text()));
        QVERIFY(!sitePageButton(w)->isVisible());
        windowChild<QToolButton>(w, "ToolButton2")->click();
        QCOMPARE(m_errors, QStringList());
    }

    // Sent to a verification page, or shown one at the result address: the
    // status bar offers the site's page, again after Stop and Start while
    // the site still wants its check. A click shows it in the live search
    // tab; the cookie set there goes with the harvest's next request, and
    // "开始" goes on at once.
    void sitePageOfferedAndSharesCookies_data()
    {
        QTest::addColumn<DemoRefusal>("refusal");
        QTest::addColumn<QString>("reason");
        QTest::newRow("redirect") << DemoRefusal{DemoRefusal::Redirect, -1} << QStringLiteral("网站要求验证");
        QTest::newRow("in place") << DemoRefusal{DemoRefusal::VerifyInPlace, -1}
                                  << QStringLiteral("网站可能要求验证或已改版");
    }
    void sitePageOfferedAndSharesCookies()
    {
        QFETCH(DemoRefusal, refusal);
        QFETCH(QString, reason);
        // A verification page in place is suspected after two stocked
        // models without results.
        makeStore({"LM358", "NE555", "TL431", "BC547", "LM317"}, true);
        {
            QSettings store(QStringLiteral("Zorvex"), QStringLiteral("zorvex"));
            HarvestSettings{0, 2, 1, QString()}.save(store);
        }
        DemoSite::Options options;
        options.pagesPerModel = 1;
        options.blocksPerPage = 5;
        DemoSite site(options);
        QVERIFY(site.listen());
        RecordingRelay relay(site.port());
        QVERIFY(relay.listen());
        TMainForm w(settings(relay.port()), hooks());
        w.show();
        QCOMPARE(w.harvest()->emptyRunLimit(), 2);
        auto *wb1 = windowChild<WebBrowser>(w, "wb1");
        auto *mybrowser = windowChild<WebBrowser>(w, "mybrowser");
        QCOMPARE(wb1->page()->profile(), mybrowser->page()->profile());
        QToolButton *offer = sitePageButton(w);
        QLabel *status = statusPanel(w);
        QToolButton *start = windowChild<QToolButton>(w, "ToolButton1");
        int handled = 0;
        connect(w.harvest(), &HarvestPool::pageHandled, this, [&handled] { ++handled; });
        QVERIFY(!offer->isVisible());
        start->click();
        QVERIFY(waitUntil([&] { return handled >= 1; }, 60000));

        site.setRefusal(refusal);
        QVERIFY2(waitUntil([&] { return offer->isVisible(); }, 60000), qPrintable(status->text()));
        QVERIFY2(status->text().startsWith(QStringLiteral("采集暂停：") + reason + QStringLiteral("；")),
                 qPrintable(status->text()));
        QCOMPARE(progressLine(w, 1), reason);
        QVERIFY(offer->x() > status->x() && offer->x() < windowChild<QLabel>(w, "StatusPanel2")->x());

        windowChild<QToolButton>(w, "ToolButton2")->click();
        QVERIFY(offer->isVisible());
        start->click();
        QVERIFY(!offer->isVisible());
        QVERIFY2(waitUntil([&] { return offer->isVisible(); }, 60000), qPrintable(status->text()));

        const QUrl shown = w.harvest()->pause()->refusal.shownUrl;
        auto *pages = windowChild<QTabWidget>(w, "PageControl1");
        QSignalSpy shownDone(mybrowser, &WebBrowser::documentComplete);
        offer->click();
        QCOMPARE(pages->currentWidget(), windowChild<QWidget>(w, "TabSheet3"));
        QCOMPARE(status->text(), QStringLiteral("请在“实时在线查找库存”页完成网站的验证，然后按“开始”继续"));
        QVERIFY(waitUntil([&] { return mybrowser->documentUrl() == shown && !mybrowser->isLoading(); }, 60000));
        QVERIFY(evaluateInPage(mybrowser->page(), QStringLiteral("document.body.innerText"))
                    .toString()
                    .contains(QStringLiteral("请完成安全验证")));
        const QString prompt = status->text();
        QVERIFY2(status->toolTip().contains(QStringLiteral("这个页面的脚本照常运行；再次搜索时仍按“屏蔽脚本”的勾选")),
                 qPrintable(status->toolTip()));

        // Meanwhile the waiting harvest asks the site again, and is refused
        // again: what to do stays in sight.
        int pausedAgain = 0;
        connect(w.harvest(), &HarvestPool::paused, this, [&pausedAgain] { ++pausedAgain; });
        QVERIFY(waitUntil([&] { return pausedAgain > 0; }, 60000));
        QCOMPARE(status->text(), prompt);
        QVERIFY(offer->isVisible());

        // Passed: the site's cookie, set in the live search tab.
        QSignalSpy added(mybrowser->page()->profile()->cookieStore(), &QWebEngineCookieStore::cookieAdded);
        evaluateInPage(mybrowser->page(), QStringLiteral("document.cookie = 'passed=7K3Q; path=/'"));
        QVERIFY(waitUntil(
            [&] {
                for (const QList<QVariant> &a : added) {
                    if (a.first().value<QNetworkCookie>().name() == "passed")
                        return true;
                }
                return false;
            },
            30000));

        site.setRefusal(DemoRefusal());
        const qsizetype asked = relay.requests.size();
        const int before = handled;
        start->click();
        QVERIFY2(waitUntil([&] { return status->text().startsWith(QStringLiteral("采集继续：网站已恢复应答")); }, 60000),
                 qPrintable(status->text()));
        QVERIFY(waitUntil([&] { return handled > before; }, 60000));
        QVERIFY(!offer->isVisible());
        QVERIFY2(progressLine(w, 0).startsWith(QStringLiteral("采集型号：")), qPrintable(progressLabel(w)->text()));
        const QList<RecordingRelay::Request> since = relay.requests.mid(asked);
        const auto harvested = std::find_if(since.cbegin(), since.cend(),
                                            [](const RecordingRelay::Request &r) { return r.target.startsWith("/ic/"); });
        QVERIFY(harvested != since.cend());
        QVERIFY2(harvested->cookie.contains("passed=7K3Q"), harvested->cookie.constData());
        windowChild<QToolButton>(w, "ToolButton2")->click();
        QCOMPARE(m_errors, QStringList());
    }

    // A model whose own page keeps being refused while the next one loads
    // is passed over: the progress label names it, as a model given up,
    // with the reason in its tool tip.
    void passedOverModelShowsInProgress()
    {
        makeStore({"BAD", "LM358"});
        DemoSite demo;
        LocalHttpServer site([&](const QByteArray &target) {
            if (!target.startsWith("/ic/BAD"))
                return demo.respond(target);
            HttpResponse r;
            r.status = 503;
            r.headers << "Retry-After: 1";
            r.body = "<html><body>busy</body></html>";
            return r;
        });
        QVERIFY(site.listen());
        TMainForm w(settings(site.port()), hooks());
        w.show();
        QLabel *progress = progressLabel(w);
        windowChild<QToolButton>(w, "ToolButton1")->click();
        QVERIFY2(waitUntil([&] { return progress->text().contains(QStringLiteral("本轮跳过型号：BAD")); }, 60000),
                 qPrintable(progress->text()));
        QVERIFY2(progressLine(w, 0).startsWith(QStringLiteral("采集型号：LM358")), qPrintable(progress->text()));
        QVERIFY2(!progress->text().contains(QStringLiteral("（")), qPrintable(progress->text()));
        QVERIFY2(progress->toolTip().contains(QStringLiteral("未记为采集过")), qPrintable(progress->toolTip()));
        QVERIFY(statusPanel(w)->text().startsWith(QStringLiteral("采集继续：")));
        windowChild<QToolButton>(w, "ToolButton2")->click();
        QCOMPARE(m_errors, QStringList());
    }

    // "采集设置": the values are kept for the next window and applied to
    // the harvest at once; Cancel changes nothing.
    void settingsKeptAndApplied()
    {
        makeStore({"LM358"});
        LocalHttpServer *maker = WindowHooks::plainMaker(this);
        QVERIFY(maker);
        const AppSettings s = settings(maker->port());
        {
            TMainForm w(s, hooks());
            w.show();
            QCOMPARE(w.harvest()->pageInterval(), 0);
            QCOMPARE(w.harvest()->emptyRunLimit(), HarvestController::kDefaultEmptyRun);
            HarvestSettingsDialog *dialog = openSettings(w);
            QVERIFY(dialog);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("采集设置"));
            QVERIFY(dialog->isModal());
            auto *interval = dialog->findChild<QSpinBox *>(QStringLiteral("pageInterval"));
            auto *emptyRun = dialog->findChild<QSpinBox *>(QStringLiteral("emptyRunLimit"));
            auto *pages = dialog->findChild<QSpinBox *>(QStringLiteral("pagesAtOnce"));
            QVERIFY(interval && emptyRun && pages);
            QCOMPARE(pages->value(), 1);
            QCOMPARE(pages->maximum(), 8);
            pages->setValue(0);
            QCOMPARE(pages->text(), QStringLiteral("自动（1 到 4）"));
            QCOMPARE(interval->value(), 0);
            QCOMPARE(emptyRun->value(), HarvestController::kDefaultEmptyRun);
            QCOMPARE(interval->maximum(), 60000);
            QCOMPARE(emptyRun->maximum(), 1000);
            auto *buttons = dialog->findChild<QDialogButtonBox *>();
            QCOMPARE(buttons->button(QDialogButtonBox::Ok)->text(), QStringLiteral("确定"));
            QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
            auto *ownText = dialog->findChild<QLineEdit *>(QStringLiteral("noResultsText"));
            QVERIFY(ownText);
            QCOMPARE(ownText->text(), QString());
            QCOMPARE(ownText->maxLength(), HarvestSettings::kLongestNoResultsText);
            interval->setValue(1500);
            emptyRun->setValue(0);
            pages->setValue(3);
            ownText->setText(QStringLiteral(" 没有找到相关库存 "));
            buttons->button(QDialogButtonBox::Ok)->click();
            QVERIFY(!dialog->isVisible());
            QCOMPARE(w.harvest()->pageInterval(), 1500);
            QCOMPARE(w.harvest()->emptyRunLimit(), 0);
            QCOMPARE(w.harvest()->pagesAtOnce(), 3);
            QCOMPARE(w.harvest()->noResultsText(), QStringLiteral("没有找到相关库存"));
        }
        QVERIFY(QSettings(QStringLiteral("Zorvex"), QStringLiteral("zorvex")).fileName().startsWith(m_config->path()));

        TMainForm again(s, hooks());
        again.show();
        QCOMPARE(again.harvest()->pageInterval(), 1500);
        QCOMPARE(again.harvest()->emptyRunLimit(), 0);
        QCOMPARE(again.harvest()->pagesAtOnceSetting(), 3);
        HarvestSettingsDialog *dialog = openSettings(again);
        QVERIFY(dialog);
        const HarvestSettings kept{1500, 0, 3, QStringLiteral("没有找到相关库存")};
        QCOMPARE(again.harvest()->noResultsText(), kept.noResultsText);
        QCOMPARE(dialog->values(), kept);
        dialog->findChild<QSpinBox *>(QStringLiteral("pageInterval"))->setValue(200);
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
        QVERIFY(!dialog->isVisible());
        QCOMPARE(again.harvest()->pageInterval(), 1500);
        QSettings store(QStringLiteral("Zorvex"), QStringLiteral("zorvex"));
        QCOMPARE(HarvestSettings::load(store), kept);
        QCOMPARE(m_errors, QStringList());
    }

    // What the settings file holds is read within bounds: a value edited by
    // hand never reaches the harvest out of range.
    void storedSettingsAreBounded_data()
    {
        QTest::addColumn<QVariant>("interval");
        QTest::addColumn<QVariant>("emptyRun");
        QTest::addColumn<QVariant>("pages");
        QTest::addColumn<int>("readInterval");
        QTest::addColumn<int>("readEmptyRun");
        QTest::addColumn<int>("readPages");
        const int run = HarvestController::kDefaultEmptyRun;
        QTest::newRow("missing") << QVariant() << QVariant() << QVariant() << 0 << run << 0;
        QTest::newRow("in range") << QVariant(2500) << QVariant(0) << QVariant(3) << 2500 << 0 << 3;
        QTest::newRow("too large") << QVariant(600000) << QVariant(5000) << QVariant(9) << 60000 << 1000 << 8;
        QTest::newRow("below 0") << QVariant(-1) << QVariant(-3) << QVariant(-2) << 0 << 0 << 0;
        QTest::newRow("no number") << QVariant("soon") << QVariant("") << QVariant("many") << 0 << run << 0;
    }
    void storedSettingsAreBounded()
    {
        QFETCH(QVariant, interval);
        QFETCH(QVariant, emptyRun);
        QFETCH(QVariant, pages);
        QFETCH(int, readInterval);
        QFETCH(int, readEmptyRun);
        QFETCH(int, readPages);
        QSettings store(QStringLiteral("Zorvex"), QStringLiteral("zorvex"));
        if (interval.isValid())
            store.setValue(QStringLiteral("harvest/pageIntervalMs"), interval);
        if (emptyRun.isValid())
            store.setValue(QStringLiteral("harvest/emptyRunLimit"), emptyRun);
        if (pages.isValid())
            store.setValue(QStringLiteral("harvest/pagesAtOnce"), pages);
        else
            store.remove(QStringLiteral("harvest/pagesAtOnce"));
        store.sync();
        QSettings reread(QStringLiteral("Zorvex"), QStringLiteral("zorvex"));
        QCOMPARE(HarvestSettings::load(reread), (HarvestSettings{readInterval, readEmptyRun, readPages, QString()}));
    }

    // A text of the site's page edited by hand is read trimmed and within
    // its length.
    void storedNoResultsTextIsBounded()
    {
        QSettings store(QStringLiteral("Zorvex"), QStringLiteral("zorvex"));
        store.setValue(QStringLiteral("harvest/noResultsText"), QStringLiteral("  ") + QString(300, QChar(0x65E0)));
        store.sync();
        QSettings reread(QStringLiteral("Zorvex"), QStringLiteral("zorvex"));
        QCOMPARE(HarvestSettings::load(reread).noResultsText, QString(HarvestSettings::kLongestNoResultsText, QChar(0x65E0)));
        store.remove(QStringLiteral("harvest/noResultsText"));
    }

    // Only a web page the site sent is offered, and only while a person may
    // have to pass a check there.
    void sitePageOfferedOnlyForWebPages_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("offered");
        const int redirected = SiteRefusal::Redirected;
        QTest::newRow("redirect to http") << redirected << "http://www.hqew.com/verify?from=%2Fic%2FLM358.Html" << true;
        QTest::newRow("redirect to https") << redirected << "https://passport.hqew.com/check" << true;
        QTest::newRow("suspected") << int(SiteRefusal::Suspected) << "http://www.hqew.com/ic/LM358.Html" << true;
        QTest::newRow("429") << int(SiteRefusal::HttpStatus) << "http://www.hqew.com/ic/LM358.Html" << false;
        QTest::newRow("unreachable") << int(SiteRefusal::Unreachable) << "http://www.hqew.com/ic/LM358.Html" << false;
        QTest::newRow("script") << redirected << "javascript:alert(1)" << false;
        QTest::newRow("file") << redirected << "file:///etc/passwd" << false;
        QTest::newRow("no host") << redirected << "http:///verify" << false;
        QTest::newRow("nothing") << redirected << "" << false;
    }
    void sitePageOfferedOnlyForWebPages()
    {
        QFETCH(int, kind);
        QFETCH(QString, shown);
        QFETCH(bool, offered);
        HarvestPause pause;
        pause.refusal.kind = SiteRefusal::Kind(kind);
        pause.refusal.status = kind == SiteRefusal::HttpStatus ? 429 : 0;
        pause.refusal.shownUrl = QUrl(shown);
        const QString address = PushBackTexts::verificationAddress(pause);
        QCOMPARE(!address.isEmpty(), offered);
        if (offered)
            QCOMPARE(QUrl(address, QUrl::TolerantMode), QUrl(shown));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestMainFormSitePushBack test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainform_sitepushback.moc"
