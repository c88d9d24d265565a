#include "scratchsettings.h"
#include "windowhooks.h"
#include "../common/desktoprecorder.h"
#include "../common/eventwait.h"
#include "../common/scratchworkdir.h"
#include "adfeedclient.h"
#include "applicationsetup.h"
#include "database.h"
#include "gbktext.h"
#include "localhttpserver.h"
#include "mainform.h"
#include "popupform.h"
#include "webbrowser.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QLabel>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include "../common/windowtestkit.h"

#include <QtTest>

// The main window's promotions against a local maker's server: the start-up
// request, the banner tick, the banner clicks and the notice popup.
class TestMainFormPromo : public QObject
{
    Q_OBJECT

    // The case's own maker's server, new for each case on a port no earlier
    // case used (earlier servers live on until the test ends): a late
    // request of an earlier window never counts as one of this case's.
    LocalHttpServer *m_maker = nullptr;
    std::unique_ptr<ScratchWorkDir> m_workDir;
    std::unique_ptr<QTemporaryDir> m_programFolder;
    std::unique_ptr<ScratchSettings> m_config; // the user's settings: a closed window writes its place there
    QList<QByteArray> m_requests; // paths asked of m_maker, in order of arrival
    QByteArray m_feed;
    QStringList m_errors;
    QStringList m_opened;
    const QByteArray m_notice = Gbk::fromUnicode(QStringLiteral("本周特价：LM358 现货"));

    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_maker->port()); }

    AppSettings settings() const
    {
        AppSettings s;
        s.siteUrl = base();
        s.makerUrl = base();
        s.programFolder = m_programFolder->path();
        return s;
    }

    // The desktop opener "fails", so every opened target shows twice.
    MainFormHooks hooks() { return WindowHooks::recordingOpened(&m_errors, &m_opened); }

    static QByteArray jpeg(const QSize &size, const QColor &colour)
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPG");
        return bytes;
    }

    HttpResponse answer(const QByteArray &path)
    {
        HttpResponse r;
        if (path == AdFeedClient::kFeedPath) {
            r.contentType = "text/xml";
            r.body = QByteArray(m_feed).replace("{base}", base().toLatin1());
        } else if (path == AdFeedClient::kNoticePath) {
            r.contentType = "text/plain";
            r.body = m_notice;
        } else if (path == "/a.jpg") {
            r.contentType = "image/jpeg";
            r.body = jpeg(QSize(250, 60), Qt::red);
        } else if (path == "/b.jpg") {
            r.contentType = "image/jpeg";
            r.body = jpeg(QSize(200, 50), Qt::blue);
        } else {
            r.body = "<html><body>maker</body></html>";
        }
        return r;
    }


    // Runs one banner tick and waits until it has ended.
    static void runAdTick(TMainForm &w, const std::function<bool()> &done)
    {
        w.adtimerTimer();
        QVERIFY(waitUntil(done, 20000));
    }

private slots:
    void init()
    {
        m_requests.clear();
        auto *maker = new LocalHttpServer([this](const QByteArray &path) { return answer(path); }, this);
        QVERIFY(maker->listen());
        connect(maker, &LocalHttpServer::requestServed, this, [this, maker](const QByteArray &path) {
            if (maker == m_maker)
                m_requests << path;
        });
        m_maker = maker;
        m_errors.clear();
        m_opened.clear();
        m_feed = "<ads/>";
        m_workDir = std::make_unique<ScratchWorkDir>();
        m_programFolder = std::make_unique<QTemporaryDir>();
        m_config = std::make_unique<ScratchSettings>();
        QVERIFY(m_config->isValid());
        Database db(QStringLiteral("fixture"));
        db.create(QStringLiteral("h.db3"));
    }

    void cleanup()
    {
        m_workDir.reset();
        m_programFolder.reset();
        m_config.reset();
    }

    void startupRequestGoesOutBeforeTheBlankPage()
    {
        TMainForm w(settings(), hooks());
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
        auto *mybrowser = windowChild<WebBrowser>(w, "mybrowser");
        QVERIFY(waitUntil([&] { return mybrowser->documentUrl() == QUrl(QStringLiteral("about:blank"))
                                       && !mybrowser->isLoading(); },
                          30000));
        QCOMPARE(m_requests.count("/tools/GetIP.asp"), 1);
    }

    void tickReplacesBannersAndFetchesTheNotice()
    {
        m_feed = "<ads><ad><Imgurl>{base}/a.jpg</Imgurl><LinkUrl>http://ad.example/1</LinkUrl></ad>"
                 "<ad><Imgurl>{base}/b.jpg</Imgurl><LinkUrl>http://ad.example/2</LinkUrl></ad></ads>";
        TMainForm w(settings(), hooks());
        auto *adtimer = windowChild<QTimer>(w, "adtimer");
        QVERIFY(adtimer->isActive());
        QCOMPARE(w.noticeText(), QByteArray());

        runAdTick(w, [&] { return !w.noticeText().isEmpty(); });
        QCOMPARE(w.noticeText(), m_notice);
        QVERIFY(!adtimer->isActive());
        QCOMPARE(w.adLink1(), QByteArray("http://ad.example/1"));
        QCOMPARE(w.adLink2(), QByteArray("http://ad.example/2"));
        // Each banner takes the size of its new picture.
        QCOMPARE(windowChild<QLabel>(w, "imgbigad1")->pixmap().size(), QSize(250, 60));
        QCOMPARE(windowChild<QLabel>(w, "imgbigad1")->size(), QSize(250, 60));
        QCOMPARE(windowChild<QLabel>(w, "imgbigad2")->size(), QSize(200, 50));
        QVERIFY(QFile::exists(m_programFolder->filePath(QStringLiteral("tmp1.jpg"))));
        QVERIFY(QFile::exists(m_programFolder->filePath(QStringLiteral("tmp2.jpg"))));

        // No tick after that, even when one is asked for.
        m_requests.clear();
        w.adtimerTimer();
        spinFor(100);
        QCOMPARE(m_requests.count(AdFeedClient::kFeedPath), 0);
    }

    void failedTickKeepsTheTimerAndTheBanners()
    {
        m_feed = "<ads><ad><Imgurl>{base}/nothing-here.html</Imgurl><LinkUrl>http://ad.example/1</LinkUrl></ad></ads>";
        TMainForm w(settings(), hooks());
        const QSize builtIn = windowChild<QLabel>(w, "imgbigad1")->pixmap().size();
        const QByteArray service = Gbk::fromUnicode(base() + QStringLiteral("/service/"));
        // The page is stored as tmp1.jpg and fails as a picture in the same step.
        runAdTick(w, [&] { return QFile::exists(m_programFolder->filePath(QStringLiteral("tmp1.jpg"))); });
        QVERIFY(windowChild<QTimer>(w, "adtimer")->isActive());
        QCOMPARE(windowChild<QLabel>(w, "imgbigad1")->pixmap().size(), builtIn);
        QCOMPARE(w.adLink1(), service);
        QCOMPARE(w.noticeText(), QByteArray());
        QVERIFY(m_errors.isEmpty());
    }

    void bannerClicks()
    {
        TMainForm w(settings(), hooks());
        // Before any feed both banners open the maker's service page.
        const QString service = base() + QStringLiteral("/service/");
        QTest::mouseClick(windowChild<QLabel>(w, "imgbigad1"), Qt::LeftButton);
        QCOMPARE(m_opened, (QStringList{"desktop " + service, "browser " + service}));

        m_feed = "<ads><ad><Imgurl>{base}/a.jpg</Imgurl><LinkUrl>  http://ad.example/1 </LinkUrl></ad>"
                 "<ad><Imgurl>{base}/b.jpg</Imgurl><LinkUrl>   </LinkUrl></ad></ads>";
        runAdTick(w, [&] { return !w.noticeText().isEmpty(); });

        // A padded link goes out as the address that was checked, without
        // its blanks; a blank one does nothing.
        m_opened.clear();
        QTest::mouseClick(windowChild<QLabel>(w, "imgbigad1"), Qt::LeftButton);
        QTest::mouseClick(windowChild<QLabel>(w, "imgbigad2"), Qt::LeftButton);
        QCOMPARE(m_opened, (QStringList{"desktop http://ad.example/1", "browser http://ad.example/1"}));
    }

    // The same through the program's own openers, with the desktop's
    // programs replaced by recorders: the checked address reaches them, a
    // path never does.
    void bannerClicksAtTheDesktopsDoor()
    {
        DesktopRecorder desktop;
        MainFormHooks h = WindowHooks::collectingErrors(&m_errors);
        h.pageOpener = WebPageOpener();
        m_feed = "<ads><ad><Imgurl>{base}/a.jpg</Imgurl><LinkUrl>  http://ad.example/1 </LinkUrl></ad>"
                 "<ad><Imgurl>{base}/b.jpg</Imgurl><LinkUrl> /etc/passwd</LinkUrl></ad></ads>";
        TMainForm w(settings(), h);
        runAdTick(w, [&] { return !w.noticeText().isEmpty(); });
        QTest::mouseClick(windowChild<QLabel>(w, "imgbigad1"), Qt::LeftButton);
        QTest::mouseClick(windowChild<QLabel>(w, "imgbigad2"), Qt::LeftButton);
        // A mark after the clicks: once it is in, the clicks have been seen.
        const QString mark = base() + QStringLiteral("/conact.html");
        w.ToolButton5Click();
        QStringList expected{"http://ad.example/1", mark};
        expected.sort();
        QTRY_COMPARE(desktop.addresses(), expected);
    }

    void nonWebBannerLinkIsNotOpened()
    {
        m_feed = "<ads><ad><Imgurl>{base}/a.jpg</Imgurl><LinkUrl>file:///usr/bin/xterm</LinkUrl></ad></ads>";
        TMainForm w(settings(), hooks());
        runAdTick(w, [&] { return !w.noticeText().isEmpty(); });
        QCOMPARE(w.adLink1(), QByteArray("file:///usr/bin/xterm"));
        w.imgbigad1Click();
        QVERIFY(m_opened.isEmpty());
    }

    void noticePopup()
    {
        TMainForm w(settings(), hooks());
        auto *timer1 = windowChild<QTimer>(w, "Timer1");
        QVERIFY(timer1->isActive());
        QCOMPARE(timer1->interval(), 80000);
        QVERIFY(!w.popupForm());

        // Before the notice is fetched the popup shows empty.
        w.Timer1Timer();
        QPointer<TPopupForm> popup = w.popupForm();
        QVERIFY(popup);
        QVERIFY(popup->isVisible());
        QVERIFY(!popup->parent());
        QCOMPARE(popup->message(), QByteArray());
        QCOMPARE(popup->pos(), TPopupForm::cornerPosition(QGuiApplication::primaryScreen()->geometry(),
                                                          popup->frameGeometry().size()));

        runAdTick(w, [&] { return !w.noticeText().isEmpty(); });
        w.Timer1Timer();
        QCOMPARE(w.popupForm(), popup.data());
        QCOMPARE(popup->message(), m_notice);
        QCOMPARE(popup->findChild<QLabel *>(QStringLiteral("lbldesc"))->text(), Gbk::toUnicode(m_notice));

        // A click on the text opens the maker's page and leaves it open.
        QTest::mouseClick(popup->findChild<QLabel *>(QStringLiteral("lbldesc")), Qt::LeftButton);
        const QString page = base() + QStringLiteral("/strong/9.html");
        QCOMPARE(m_opened, (QStringList{"desktop " + page, "browser " + page}));
        QVERIFY(popup->isVisible());

        // Closed, it is gone; the next tick brings a new one.
        QTest::mouseClick(popup->findChild<QLabel *>(QStringLiteral("Image1")), Qt::LeftButton);
        QVERIFY(!w.popupForm());
        QTRY_VERIFY(popup.isNull()); // qWait also runs deferred deletions
        w.Timer1Timer();
        QVERIFY(w.popupForm());
        QCOMPARE(w.popupForm()->message(), m_notice);
    }

    void openPopupDoesNotOutliveTheWindow()
    {
        // The program ends when no shown window that keeps it running is left.
        auto keepersShown = [] {
            QList<QWidget *> shown;
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->testAttribute(Qt::WA_QuitOnClose))
                    shown << w;
            return shown;
        };
        TMainForm w(settings(), hooks());
        w.show();
        w.Timer1Timer();
        QVERIFY(w.popupForm() && w.popupForm()->isVisible());
        QCOMPARE(keepersShown(), QList<QWidget *>{&w});
        w.close();
        QVERIFY(w.popupForm() && w.popupForm()->isVisible());
        QVERIFY(keepersShown().isEmpty());
    }
};

int main(int argc, char **argv)
{
    prepareApplication();
    QApplication app(argc, argv);
    TestMainFormPromo test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainform_promo.moc"
