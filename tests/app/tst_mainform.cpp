/*
 * Drives the real TMainForm and checks what a user would meet: lists, error texts, geometry, kept
 * settings, timers and buttons. init gives each run a new working directory and empty settings; a
 * test then prepares its store, mostly with makeDatabase, before it constructs the window, because
 * the lists are loaded during construction. Errors, opened pages and questions go through the
 * hooks into m_errors, m_opened and m_asked, which the tests compare. One local HTTP server, made
 * in initTestCase, stands behind both site addresses for the whole run.
 */
#include "scratchsettings.h"
#include "windowhooks.h"
#include "../common/scratchworkdir.h"
#include "../common/teststores.h"
#include "applicationsetup.h"
#include "base64.h"
#include "database.h"
#include "gbktext.h"
#include "harvestpool.h"
#include "localhttpserver.h"
#include "mainform.h"
#include "webbrowser.h"
#include "windowlayout.h"

#include <QApplication>
#include <QFontInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QtTest>

// The main window: start-up with and without a database, its layout, and
// the handlers it owns.
class TestMainForm : public QObject
{
    Q_OBJECT

private:
    // settings() reads the port from it unchecked, so initTestCase has to succeed before a test
    // builds a window.
    LocalHttpServer *m_maker = nullptr;
    std::unique_ptr<ScratchWorkDir> m_workDir;
    std::unique_ptr<ScratchSettings> m_config; // the user's settings, empty at each start
    QStringList m_errors;
    QStringList m_opened;
    QStringList m_asked;

    // Site and maker get different host names on the same port, so one server answers for both
    // while the addresses stay distinct. The store is left at its default, which the h.db3 tests
    // rely on; the team store tests overwrite it.
    AppSettings settings() const
    {
        AppSettings s;
        s.siteUrl = QStringLiteral("http://hqew.localhost:%1").arg(m_maker->port());
        s.makerUrl = QStringLiteral("http://maker.localhost:%1").arg(m_maker->port());
        return s;
    }

    // Errors are collected; the contact page "fails" on the desktop opener.
    // A question the window asks (a damaged store file) is recorded and
    // answered "取消".
    MainFormHooks hooks()
    {
        MainFormHooks h = WindowHooks::recordingOpened(&m_errors, &m_opened);
        // The hook captures this, so a window must not outlive the test object. Returning false is
        // the refusal that startupFailure builds on.
        h.confirm = [this](const QString &text) {
            m_asked << text;
            return false;
        };
        return h;
    }

    // Bit flags, tested one by one in makeDatabase: Suppliers | Stock is 3 and keeps both tables.
    enum Tables { Suppliers = 1, Stock = 2 };

    // h.db3 in the working directory with `suppliers` and `stock` rows, or
    // without a table that `tables` leaves out.
    static void makeDatabase(int suppliers, int stock, int tables = Suppliers | Stock)
    {
        Database db(QStringLiteral("fixture"));
        // The relative name lands in the current directory, so init must have run. db is a local,
        // so this connection object is gone before the caller builds its window.
        db.create(QStringLiteral("h.db3"));
        DbQuery q(db);
        db.beginTransaction();
        q.setStatement(QStringLiteral("insert into Hq_Company(Username, CmpName, Phone, Mobile, Fax, Address, "
                                      "PostCode, Years, QQ, MSN) values(?, ?, ?, ?, '', ?, '', ?, '', '')"));
        for (int i = 0; i < suppliers; ++i)
            q.execute({textValue(QStringLiteral("u%1").arg(i, 3, 10, QLatin1Char('0'))),
                       textValue(QStringLiteral("深圳电子%1").arg(i)), textValue(QStringLiteral("0755-1234")),
                       textValue(QStringLiteral("1380000****")), textValue(QStringLiteral("深圳")),
                       textValue(QStringLiteral("3年"))});
        q.setStatement(QStringLiteral("insert into Hq_Product(Pmodel, Pproductor, ProductDate, PPackage, Pquantity, "
                                      "Remark, Username) values(?, 'TI', '22+', 'SOP8', ?, '', ?)"));
        // Stock row i names the supplier with the same number and has i as its quantity, so with
        // equal counts each stock row has its supplier.
        for (int i = 0; i < stock; ++i)
            q.execute({textValue(QStringLiteral("LM358-%1").arg(i)), i,
                       textValue(QStringLiteral("u%1").arg(i, 3, 10, QLatin1Char('0')))});
        db.commit();
        // With the rows committed and the insert query closed, no statement is pending when the
        // drops below run; SQLite can refuse to drop a table while one is.
        q.close();
        QSqlQuery drop(db.connection());
        // Both tables exist and are filled by now; the one left out is dropped afterwards. With
        // tables = Suppliers, 1 & 1 is 1 and keeps Hq_Company, while 1 & 2 is 0 and drops
        // Hq_Product.
        if (!(tables & Suppliers))
            QVERIFY(drop.exec(QStringLiteral("drop table Hq_Company")));
        if (!(tables & Stock))
            QVERIFY(drop.exec(QStringLiteral("drop table Hq_Product")));
    }

    // Searches all descendants of the window by object name. A name that matches nothing stops a
    // debug build at the assert.
    static QTableView *grid(TMainForm &w, const char *name)
    {
        auto *g = w.findChild<QTableView *>(QLatin1String(name));
        Q_ASSERT(g);
        return g;
    }

    static int rows(TMainForm &w, const char *name) { return grid(w, name)->model()->rowCount(); }

private slots:
    void initTestCase()
    {
        m_maker = WindowHooks::plainMaker(this);
        // If this fails, QtTest runs none of the test functions.
        QVERIFY(m_maker);
    }

    void init()
    {
        // The hooks only append, and init also runs before each data row, so the lists are emptied
        // here for counts such as m_errors.size() to hold.
        m_errors.clear();
        m_opened.clear();
        m_asked.clear();
        m_workDir = std::make_unique<ScratchWorkDir>();
        // The user's own settings are never read or written here.
        m_config = std::make_unique<ScratchSettings>();
        QVERIFY(m_config->isValid());
    }

    void cleanup()
    {
        // The tests' windows are locals, so they are destroyed before the directory and the
        // settings they use go away.
        m_workDir.reset();
        m_config.reset();
    }

    void startupListsFirst200Rows()
    {
        // 250 rows are more than the window lists at start, so the cut at 200 can be seen.
        // Counting from 0, the last row listed is u199.
        makeDatabase(250, 250);
        TMainForm w(settings(), hooks());
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
        QCOMPARE(rows(w, "DBGridEh1"), 200);
        QCOMPARE(rows(w, "stockgrid"), 200);
        // The first rows in stored order.
        QAbstractItemModel *suppliers = grid(w, "DBGridEh1")->model();
        // The grid's columns: 公司名 first, the hidden 用户名 last.
        QCOMPARE(suppliers->data(suppliers->index(0, 6)).toString(), QStringLiteral("u000"));
        QCOMPARE(suppliers->data(suppliers->index(199, 6)).toString(), QStringLiteral("u199"));
        QCOMPARE(suppliers->data(suppliers->index(0, 0)).toString(), QStringLiteral("深圳电子0"));
        QAbstractItemModel *stock = grid(w, "stockgrid")->model();
        QCOMPARE(stock->data(stock->index(199, 0)).toString(), QStringLiteral("LM358-199"));

        // After a good start the batches exist but hold nothing. A null batch is what a start
        // without a usable store leaves, as startupFailure checks.
        QVERIFY(w.companyBatch() && w.companyBatch()->isEmpty());
        QVERIFY(w.stockBatch() && w.stockBatch()->isEmpty());
        // The links are compared as GBK bytes, so the expected address is converted first. Both
        // links begin with the same address.
        const QByteArray service = Gbk::fromUnicode(settings().makerAddress(QStringLiteral("/service/")));
        QCOMPARE(w.adLink1(), service);
        QCOMPARE(w.adLink2(), service);
        QVERIFY(!w.stopFlag());
    }

    // batchesMade tells whether the store itself could be used. With only the stock table gone it
    // could, so the supplier list still shows its 3 rows: one failing list does not empty the
    // other.
    void startupFailure_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("supplierRows");
        QTest::addColumn<bool>("batchesMade");

        QTest::newRow("no h.db3") << "missing" << 0 << false;
        QTest::newRow("not a database") << "garbage" << 0 << false;
        QTest::newRow("stock table missing") << "no stock table" << 3 << true;
    }

    void startupFailure()
    {
        QFETCH(QString, setup);
        QFETCH(int, supplierRows);
        QFETCH(bool, batchesMade);

        // "missing" matches neither branch and leaves the directory without a file.
        if (setup == QLatin1String("garbage")) {
            QFile f(QStringLiteral("h.db3"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            // These bytes do not begin with the header that SQLite looks for, so the file is there
            // but is no database.
            f.write(QByteArray(4096, 'x'));
        } else if (setup == QLatin1String("no stock table")) {
            makeDatabase(3, 3, Suppliers);
        }
        // What the engine itself says about this file.
        QString engineText;
        // The probe opens the same file ahead of the window, so the expected text comes from the
        // engine and is not tied to its wording. It also shows that opening a missing file throws
        // instead of making one. The probe is destroyed as the try block is left, before the
        // window opens the file.
        if (setup != QLatin1String("no stock table")) {
            try {
                Database probe(QStringLiteral("probe"));
                probe.open(QStringLiteral("h.db3"));
            } catch (const DbError &e) {
                engineText = e.text();
            }
            QVERIFY(!engineText.isEmpty());
        } else {
            // Here the file opens without trouble and the error comes only from the select on the
            // dropped table, so a probe would catch nothing and the text is written out.
            engineText = QStringLiteral("no such table: Hq_Product");
        }

        {
            // The window lives in its own block, so it is destroyed before the check at the end
            // that no file was made. Exactly one error is expected, however many lists stay empty.
            TMainForm w(settings(), hooks());
            QCOMPARE(m_errors.size(), 1);
            QVERIFY2(m_errors.first().contains(engineText), qPrintable(m_errors.first()));
            // A file that cannot be used is named.
            if (!batchesMade)
                QVERIFY2(m_errors.first().contains(QDir::current().absoluteFilePath(QStringLiteral("h.db3"))),
                         qPrintable(m_errors.first()));
            // Only a file that is no database is offered to be set aside;
            // refused, it stays as it was.
            QCOMPARE(m_asked.size(), setup == QLatin1String("garbage") ? 1 : 0);
            if (setup == QLatin1String("garbage")) {
                QVERIFY2(m_asked.first().contains(QDir::current().absoluteFilePath(QStringLiteral("h.db3"))),
                         qPrintable(m_asked.first()));
                // A single entry under the old name shows that the refusal led to neither a
                // renamed file nor a copy.
                QCOMPARE(QDir::current().entryList(QDir::Files), QStringList{QStringLiteral("h.db3")});
            }
            QCOMPARE(rows(w, "DBGridEh1"), supplierRows);
            QCOMPARE(rows(w, "stockgrid"), 0);
            QCOMPARE(w.companyBatch() != nullptr, batchesMade);
            QCOMPARE(w.stockBatch() != nullptr, batchesMade);

            // Stop and close touch neither the connection nor the batches.
            w.show();
            w.findChild<QToolButton *>(QStringLiteral("ToolButton2"))->click();
            QVERIFY(w.stopFlag());
            w.close();
            // Still the one error from the start-up: neither the click on stop nor the close added
            // another.
            QCOMPARE(m_errors.size(), 1);
        }
        // The start-up never makes a database of its own.
        if (setup == QLatin1String("missing"))
            QVERIFY(!QFile::exists(QStringLiteral("h.db3")));
    }

    // The window on a team store: it opens on a server database with the
    // tables; a database without them gives one error box naming it, and
    // the window stays usable with empty lists.
    void teamStore()
    {
        PgTestServer &server = TestStores::server();
        AppSettings team = settings();
        // The new database has no tables until create runs below, so the first window meets a
        // server that answers but has nothing to list.
        team.store = server.location(server.createDatabase());
        {
            // Besides naming the store, the error has to mention the --init-db option. The batches
            // stay null, as they do with an h.db3 that cannot be used.
            TMainForm w(team, hooks());
            QCOMPARE(m_errors.size(), 1);
            QVERIFY2(m_errors.first().contains(team.store.displayName()), qPrintable(m_errors.first()));
            QVERIFY2(m_errors.first().contains(QLatin1String("--init-db")), qPrintable(m_errors.first()));
            QCOMPARE(rows(w, "DBGridEh1"), 0);
            QVERIFY(!w.companyBatch());
        }
        // The first window's expected error would otherwise still be in the list when the second
        // window is checked for having none.
        m_errors.clear();
        {
            // The block ends the setup connection before the second window connects with the same
            // settings.
            Database db(QStringLiteral("team-setup"));
            db.create(team.store);
            DbQuery insert(db);
            insert.setStatement(QStringLiteral(
                "insert into Hq_Company(Username,CmpName,Phone,Mobile,Fax,Address,Postcode,Years,QQ,Msn) "
                "values(?,?,'','','','','','','','')"));
            for (int i = 0; i < 3; ++i)
                insert.execute({QStringLiteral("u%1").arg(i), QStringLiteral("深圳电子%1").arg(i)});
        }
        TMainForm w(team, hooks());
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
        QCOMPARE(rows(w, "DBGridEh1"), 3);
        QVERIFY(w.companyBatch() && w.stockBatch());
    }

    // A team store's connection lost under the window shows in the first
    // status panel as soon as the harvest next uses the store, the store's
    // address in the panel's tool tip; the regained connection replaces it.
    void teamStoreConnectionShowsInStatusPanel()
    {
        PgTestServer &server = TestStores::server();
        AppSettings team = settings();
        team.store = server.location(server.createDatabase());
        {
            Database db(QStringLiteral("team-setup"));
            db.create(team.store);
            DbQuery insert(db);
            insert.setStatement(QStringLiteral("insert into hqmodel(Pmodel, Runed) values(?, 0)"));
            // The queue holds model names in Base64, while currentModel gives them plain: LM358 is
            // stored encoded and compared as LM358 at the end of the test.
            insert.execute({QString::fromLatin1(Base64::encode("LM358"))});
        }
        TMainForm w(team, hooks());
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
        auto *panel = w.findChild<QLabel *>(QStringLiteral("StatusPanel1"));
        QVERIFY(panel);

        // The window has started without errors by now, so what follows comes from losing the
        // server. Nothing is expected on the panel until the click makes the harvest read the
        // queue; that read fails, sets the panel and reports one error.
        server.stop();
        w.ToolButton1Click(); // the queue cannot be read
        QCOMPARE(panel->text(), QStringLiteral("与数据库的连接已断开"));
        QVERIFY2(panel->toolTip().contains(team.store.displayName()), qPrintable(panel->toolTip()));
        QCOMPARE(m_errors.size(), 1);
        // Stops the failed run, so the later click on start is a new attempt and not a second
        // click within the same run.
        w.ToolButton2Click();

        QString error;
        // The server has to be up again before the next click. team.store is not changed, so the
        // window must reach the same database at the same address.
        QVERIFY2(server.startServer(&error), qPrintable(error));
        m_errors.clear();
        w.ToolButton1Click();
        QCOMPARE(panel->text(), QStringLiteral("已重新连接数据库"));
        QVERIFY2(panel->toolTip().contains(team.store.displayName()), qPrintable(panel->toolTip()));
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
        // The queue's only model being the current one shows that the queue was really read over
        // the new connection, beyond the change of text in the panel.
        QCOMPARE(w.harvest()->currentModel(), QByteArray("LM358"));
        w.ToolButton2Click();
    }

    void windowLayout()
    {
        makeDatabase(1, 1);
        TMainForm w(settings(), hooks());
        w.show();
        // Positions and sizes are settled only once the window is exposed, so the geometry checks
        // come after this wait.
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        QCOMPARE(w.windowTitle(), QStringLiteral("Zorvex"));
        // The heights add up: 60 for the tool bar, 405 for the pages and 19 for the status bar
        // make 484, and the status bar begins at 60 + 405 = 465. Changing one of them means
        // changing the others.
        QCOMPARE(w.size(), QSize(1116, 484));
        QCOMPARE(w.font().family(), QStringLiteral("宋体"));
        QCOMPARE(w.font().pixelSize(), 12);
        // font() gives the family asked for, QFontInfo the one really used. So the window asks for
        // 宋体 and the font drawn must be the one named by kCjkFontFamily.
        QCOMPARE(QFontInfo(w.font()).family(), QLatin1String(kCjkFontFamily));
        // Centred on the screen; the frame may only be known once shown.
        const QPoint offCentre = w.frameGeometry().center() - w.screen()->availableGeometry().center();
        QVERIFY2(qAbs(offCentre.x()) <= 16 && qAbs(offCentre.y()) <= 16,
                 qPrintable(QStringLiteral("%1,%2").arg(offCentre.x()).arg(offCentre.y())));

        auto *toolBar = w.findChild<QWidget *>(QStringLiteral("ToolBar1"));
        QVERIFY(toolBar);
        QCOMPARE(toolBar->geometry(), QRect(0, 0, 1116, 60));

        auto *pages = w.findChild<QTabWidget *>(QStringLiteral("PageControl1"));
        QVERIFY(pages);
        // A widget's own geometry is relative to its parent; mapTo turns it into window
        // coordinates, which the expected rectangle uses.
        QCOMPARE(QRect(pages->mapTo(&w, QPoint(0, 0)), pages->size()), QRect(0, 60, 1116, 405));
        QCOMPARE(pages->count(), 3);
        QCOMPARE(pages->tabText(0), QStringLiteral("供应商列表"));
        QCOMPARE(pages->tabText(1), QStringLiteral("库存列表"));
        QCOMPARE(pages->tabText(2), QStringLiteral("实时在线查找库存"));
        QCOMPARE(pages->widget(0)->objectName(), QStringLiteral("TabSheet1"));
        QCOMPARE(pages->widget(2)->objectName(), QStringLiteral("TabSheet3"));
        QCOMPARE(pages->currentIndex(), 0);
        QVERIFY(pages->widget(0)->isAncestorOf(grid(w, "DBGridEh1")));
        QVERIFY(pages->widget(1)->isAncestorOf(grid(w, "stockgrid")));
        auto *mybrowser = w.findChild<WebBrowser *>(QStringLiteral("mybrowser"));
        QVERIFY(mybrowser && pages->widget(2)->isAncestorOf(mybrowser));
        // The whole set of flags is compared, so an additional flag fails as well as a missing
        // one. The harvest browser further down must have none set.
        QCOMPARE(mybrowser->downloadOptions(),
                 WebBrowser::DownloadImages | WebBrowser::DownloadVideos | WebBrowser::DownloadBGSounds
                     | WebBrowser::DontExecuteScripts | WebBrowser::DontExecuteActiveX);

        auto *statusBar = w.findChild<QStatusBar *>(QStringLiteral("StatusBar1"));
        QVERIFY(statusBar);
        QCOMPARE(statusBar->mapTo(&w, QPoint(0, 0)).y(), 465);
        QCOMPARE(statusBar->height(), 19);
        QCOMPARE(statusBar->font().family(), QStringLiteral("新宋体"));
        QCOMPARE(statusBar->font().pixelSize(), 13);
        auto *panel2 = statusBar->findChild<QLabel *>(QStringLiteral("StatusPanel2"));
        auto *panel3 = statusBar->findChild<QLabel *>(QStringLiteral("StatusPanel3"));
        QVERIFY(panel2 && panel3);
        // The second panel says where the harvest's cycle stands once the
        // queue was read, which may come before or after the window shows.
        QTRY_COMPARE(panel2->text(), QStringLiteral("本轮：已采 0 / 0 个型号"));
        // The panels' widths are checked only as lower bounds, together with their order from left
        // to right, so wider panels pass.
        QVERIFY(panel2->width() >= 118);
        QVERIFY(panel3->width() >= 200);
        QVERIFY(panel2->x() < panel3->x());
        QCOMPARE(panel3->text(), QStringLiteral("凡购买或推荐购买《Quillet》的用户，均可获得《Zorvex》定制版"));
        QCOMPARE(panel3->palette().color(QPalette::WindowText), QColor(Qt::red));

        // The harvest browser: present but out of sight under the page control.
        auto *wb1 = w.findChild<WebBrowser *>(QStringLiteral("wb1"));
        QVERIFY(wb1);
        QCOMPARE(QRect(wb1->mapTo(&w, QPoint(0, 0)), wb1->size()), QRect(24, 124, 25, 17));
        QVERIFY(wb1->isVisible());
        QCOMPARE(wb1->parentWidget(), pages->parentWidget());
        // Qt draws later siblings over earlier ones, so wb1 has to come before the page control in
        // the list of children to lie under it.
        const QObjectList siblings = pages->parentWidget()->children();
        QVERIFY(siblings.indexOf(wb1) < siblings.indexOf(pages));
        // The point (30, 130) lies inside wb1, which covers x 24 to 48 and y 124 to 140, yet the
        // widget found there must be neither wb1 nor a part of it. wb1 counts as visible all the
        // same, since isVisible does not consider being covered.
        QCOMPARE(w.childAt(30, 130) == wb1 || wb1->isAncestorOf(w.childAt(30, 130)), false);
        QCOMPARE(wb1->downloadOptions(), 0);
        // Out of sight, it shows no page icon; its scroll bars stay (hiding
        // them slows every page, and nobody sees them).
        QVERIFY(!wb1->page()->settings()->testAttribute(QWebEngineSettings::AutoLoadIconsForPage));
    }

    // The window opens again where the user left it, at the size left, and
    // each grid's columns as wide as left; columns left alone keep their
    // widths. The first start, with nothing kept, is windowLayout's.
    void remembersPlaceSizeAndColumns()
    {
        makeDatabase(1, 1);
        // Measured from the corner of the available area, so a panel or menu bar of the desktop
        // does not push the window away. The size set below also differs from the default 1116 x
        // 484, so a window that restores nothing fails.
        const QPoint place = QGuiApplication::primaryScreen()->availableGeometry().topLeft() + QPoint(40, 30);
        {
            TMainForm w(settings(), hooks());
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            w.resize(900, 420);
            w.move(place);
            // As dragging the edge of a column title does.
            grid(w, "DBGridEh1")->horizontalHeader()->resizeSection(0, 150);
            grid(w, "stockgrid")->horizontalHeader()->resizeSection(5, 90);
            // A window system may carry out the move and the resize later, so the test waits for
            // both to hold before it closes the window.
            QTRY_COMPARE(w.pos(), place);
            QTRY_COMPARE(w.size(), QSize(900, 420));
            w.close();
        }
        // The first window is destroyed by now; all that the second can know of it comes from the
        // settings, which stay in place until cleanup.
        TMainForm w(settings(), hooks());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.size(), QSize(900, 420));
        QCOMPARE(w.pos(), place);
        QCOMPARE(grid(w, "DBGridEh1")->columnWidth(0), 150);
        QCOMPARE(grid(w, "DBGridEh1")->columnWidth(1), 203);
        // Bringing back the widths must not bring back a hidden column.
        QVERIFY(grid(w, "DBGridEh1")->isColumnHidden(5));
        QCOMPARE(grid(w, "stockgrid")->columnWidth(5), 90);
        QCOMPARE(grid(w, "stockgrid")->columnWidth(0), 100);
    }

    // What the settings file says is used only where it makes sense: a
    // place off every screen (a monitor since removed) or with too little
    // of the title bar on one leaves the window centred, a size or width
    // that is no number is not used, one too large takes the bound.
    void keptLayoutIsCheckedAtStart_data()
    {
        // The places are worked out from the real screen, so the rows hold at different
        // resolutions.
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QTest::addColumn<QVariant>("x");
        QTest::addColumn<QVariant>("y");
        QTest::addColumn<QVariant>("width");
        QTest::addColumn<bool>("placeUsed");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("stockWidths");
        QTest::addColumn<QList<int>>("widths");
        // The widths of the stock grid with nothing kept. Rows with an empty stockWidths write no
        // entry and expect exactly these.
        const QList<int> defaults{100, 80, 60, 100, 66, 288};
        QTest::newRow("right of the screen") << QVariant(screen.right() + 200) << QVariant(screen.top() + 10)
                                             << QVariant(900) << false << QSize(900, 420) << QString() << defaults;
        QTest::newRow("left of the screen") << QVariant(screen.left() - 3000) << QVariant(screen.top() + 10)
                                            << QVariant(900) << false << QSize(900, 420) << QString() << defaults;
        QTest::newRow("title bar above the screen") << QVariant(screen.left() + 10) << QVariant(screen.top() - 300)
                                                    << QVariant(900) << false << QSize(900, 420) << QString()
                                                    << defaults;
        // Only about twenty pixels of the title bar's left end are on the screen. The place
        // touches a screen but leaves too little to take hold of, so the window is centred.
        QTest::newRow("a corner on the screen") << QVariant(screen.right() - 20) << QVariant(screen.top() + 10)
                                                << QVariant(900) << false << QSize(900, 420) << QString()
                                                << defaults;
        // Starting 300 pixels left of the edge, a window 900 wide still has up to 600 pixels of
        // its title bar on the screen, so the place is used although its corner is not.
        QTest::newRow("partly off, title bar on the screen")
            << QVariant(screen.left() - 300) << QVariant(screen.top() + 50) << QVariant(900) << true
            << QSize(900, 420) << QString() << defaults;
        // The kept height of 420 is a good number, yet the size falls back to 1116 x 484: width
        // and height count only together. Of the column widths, "x" and -5 give the defaults 100
        // and 80, 99999 is cut to kWidestColumn, and 0 and the two empty entries give 100, 66 and
        // 288.
        QTest::newRow("no numbers") << QVariant("左") << QVariant(screen.top() + 10) << QVariant("宽") << false
                                    << QSize(1116, 484) << QStringLiteral("x,-5,99999,0,,") << QList<int>{
                                           100, 80, WindowLayout::kWidestColumn, 100, 66, 288};
        // 1 << 30 is a number, so it is cut to kLargestSide instead of being dropped, and the
        // height of 420 stays. A list that is too short is used as far as it goes: 120 for the
        // first column, defaults for the rest.
        QTest::newRow("too large") << QVariant(screen.left() + 10) << QVariant(screen.top() + 10)
                                   << QVariant(1 << 30) << true << QSize(WindowLayout::kLargestSide, 420)
                                   << QStringLiteral("120") << QList<int>{120, 80, 60, 100, 66, 288};
    }

    void keptLayoutIsCheckedAtStart()
    {
        QFETCH(QVariant, x);
        QFETCH(QVariant, y);
        QFETCH(QVariant, width);
        QFETCH(bool, placeUsed);
        QFETCH(QSize, size);
        QFETCH(QString, stockWidths);
        QFETCH(QList<int>, widths);
        makeDatabase(1, 1);
        {
            // The block ends before the window is built, because QSettings may hold changes back
            // and writes them at the latest when it is destroyed. The organisation and application
            // names have to match those the window reads.
            QSettings kept(QStringLiteral("Zorvex"), QStringLiteral("zorvex"));
            kept.setValue(QStringLiteral("window/x"), x);
            kept.setValue(QStringLiteral("window/y"), y);
            kept.setValue(QStringLiteral("window/width"), width);
            kept.setValue(QStringLiteral("window/height"), 420);
            if (!stockWidths.isEmpty())
                kept.setValue(QStringLiteral("grids/stockgrid/columnWidths"), stockWidths);
        }
        TMainForm w(settings(), hooks());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.size(), size);
        if (placeUsed) {
            QCOMPARE(w.pos(), QPoint(x.toInt(), y.toInt()));
        } else {
            // A place that is refused must leave the window centred, within 16 pixels each way as
            // in windowLayout, and not just moved onto the screen.
            const QPoint offCentre = w.frameGeometry().center() - w.screen()->availableGeometry().center();
            QVERIFY2(qAbs(offCentre.x()) <= 16 && qAbs(offCentre.y()) <= 16,
                     qPrintable(QStringLiteral("%1,%2").arg(offCentre.x()).arg(offCentre.y())));
        }
        for (int c = 0; c < widths.size(); ++c)
            QCOMPARE(grid(w, "stockgrid")->columnWidth(c), widths.at(c));
    }

    // The items stand side by side, so each x is the sum of the widths before it: 5 x 67 = 335,
    // then 345, 353, 623 and 631. A changed width moves every item after it. The banners take the
    // bar's full height of 60, the other items 51.
    void toolBarItems_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");

        QTest::newRow("开始") << "ToolButton1" << QRect(0, 0, 67, 51) << QStringLiteral("开始");
        QTest::newRow("停止") << "ToolButton2" << QRect(67, 0, 67, 51) << QStringLiteral("停止");
        QTest::newRow("导出库存") << "ToolButton3" << QRect(134, 0, 67, 51) << QStringLiteral("导出库存");
        QTest::newRow("导出供应商") << "ToolButton4" << QRect(201, 0, 67, 51) << QStringLiteral("导出供应商");
        QTest::newRow("联系我们") << "ToolButton5" << QRect(268, 0, 67, 51) << QStringLiteral("联系我们");
        QTest::newRow("charedt") << "charedt" << QRect(335, 0, 10, 51) << QStringLiteral("'");
        QTest::newRow("separator 7") << "ToolButton7" << QRect(345, 0, 8, 51) << QString();
        QTest::newRow("banner 1") << "imgbigad1" << QRect(353, 0, 270, 60) << QString();
        QTest::newRow("separator 6") << "ToolButton6" << QRect(623, 0, 8, 51) << QString();
        QTest::newRow("banner 2") << "imgbigad2" << QRect(631, 0, 270, 60) << QString();
    }

    void toolBarItems()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);

        makeDatabase(0, 0);
        TMainForm w(settings(), hooks());
        auto *toolBar = w.findChild<QWidget *>(QStringLiteral("ToolBar1"));
        auto *item = toolBar->findChild<QWidget *>(name);
        QVERIFY(item);
        // findChild also looks at deeper levels; being a direct child makes the item's geometry
        // relative to the tool bar, as the table expects.
        QCOMPARE(item->parentWidget(), toolBar);
        QCOMPARE(item->geometry(), geometry);
        // The widget's type decides what else is checked. An item of none of these three types is
        // checked for its geometry alone, and for a banner the text column is not used.
        if (auto *button = qobject_cast<QToolButton *>(item)) {
            QCOMPARE(button->text(), text);
            QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
            QCOMPARE(button->iconSize(), QSize(32, 32));
            QVERIFY(!button->icon().isNull());
        } else if (auto *edit = qobject_cast<QLineEdit *>(item)) {
            QCOMPARE(edit->text(), text);
            // The window is not shown here, so isVisible would be false for every item; isHidden
            // is true only for one that is hidden itself.
            QVERIFY(edit->isHidden());
        } else if (auto *banner = qobject_cast<QLabel *>(item)) {
            QCOMPARE(banner->pixmap().size(), QSize(270, 60));
            QCOMPARE(banner->cursor().shape(), Qt::PointingHandCursor);
        }
    }

    void startButtonHint()
    {
        makeDatabase(0, 0);
        TMainForm w(settings(), hooks());
        QCOMPARE(w.findChild<QToolButton *>(QStringLiteral("ToolButton1"))->toolTip(),
                 QStringLiteral("从网站上搜索库存保存至数据库"));
    }

    // Intervals are in milliseconds. The window is constructed but not shown in this test, so the
    // two running timers must start during construction, while Stocktimer stays idle.
    void timers_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("interval");
        QTest::addColumn<bool>("running");
        QTest::newRow("Stocktimer") << "Stocktimer" << 1000 << false;
        QTest::newRow("adtimer") << "adtimer" << 6000 << true;
        QTest::newRow("Timer1") << "Timer1" << 80000 << true;
    }

    void timers()
    {
        QFETCH(QString, name);
        QFETCH(int, interval);
        QFETCH(bool, running);
        makeDatabase(0, 0);
        TMainForm w(settings(), hooks());
        auto *timer = w.findChild<QTimer *>(name);
        QVERIFY(timer);
        QCOMPARE(timer->interval(), interval);
        QCOMPARE(timer->isActive(), running);
    }

    void closeStopsAndReleasesStart()
    {
        makeDatabase(0, 0);
        TMainForm w(settings(), hooks());
        w.show();
        auto *start = w.findChild<QToolButton *>(QStringLiteral("ToolButton1"));
        // setDown presses the button without emitting clicked, so no harvest starts and the stop
        // flag is still false on the next line.
        start->setDown(true);
        QVERIFY(!w.stopFlag());
        w.close();
        // w is a local and still alive after close, so its flag and its button can be read.
        QVERIFY(w.stopFlag());
        QVERIFY(!start->isDown());
    }

    void contactButtonOpensContactPage()
    {
        makeDatabase(0, 0);
        TMainForm w(settings(), hooks());
        w.findChild<QToolButton *>(QStringLiteral("ToolButton5"))->click();
        const QString page = settings().makerUrl + QStringLiteral("/conact.html");
        // The desktop opener is recorded and then counts as failed, so the same page has to follow
        // in the browser, in this order. That first failure is not reported as an error.
        QCOMPARE(m_opened, (QStringList{"desktop " + page, "browser " + page}));
        QVERIFY(m_errors.isEmpty());
    }
};

int main(int argc, char **argv)
{
    // Has to run before QApplication is constructed, since some Qt settings take effect only then;
    // this is why main is written out here instead of coming from QTEST_MAIN.
    prepareApplication();
    QApplication app(argc, argv);
    TestMainForm test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainform.moc"
