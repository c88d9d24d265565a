/*
 * Drives a real main window over a scratch store and checks what its supplier and stock lists
 * show, store, report and export. A test fills m_store over a short-lived connection of its own,
 * builds the window from settings() and hooks(), works the widgets by object name, then compares
 * the grid's model, the recorded hook calls and the tables. Rows, and tables made to lack a field,
 * must be in place before the window is constructed, because the lists open in its constructor.
 * init() gives each test and each data row new folders, settings and store, while the HTTP server
 * is shared by the whole run. Expected numbers rest on the fixture's pattern in makeDatabase(), so
 * a change there moves counts throughout.
 */
#include "scratchsettings.h"
#include "windowhooks.h"
#include "../common/scratchworkdir.h"
#include "../common/teststores.h"
#include "database.h"
#include "gridfinddialog.h"
#include "gridfooter.h"
#include "gbktext.h"
#include "labelededit.h"
#include "listgrid.h"
#include "localhttpserver.h"
#include "mainform.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include "../common/windowtestkit.h"

#include <QtTest>

// The supplier and stock tabs of the main window and the two exports, driven
// as a user drives them.
class TestMainFormLists : public QObject
{
    Q_OBJECT

private:
    // Set once in initTestCase() and kept for all tests. settings() dereferences it for the port,
    // so no window can be built before it is set.
    LocalHttpServer *m_maker = nullptr;
    // The file store is named by a relative path, so this folder has to be in place before a
    // database is created or opened.
    std::unique_ptr<ScratchWorkDir> m_workDir;
    StoreLocation m_store; // h.db3 in the working folder, or a new database on the test server
    // New for each test, so a file found here was written by that test, and an empty folder proves
    // that no export was written.
    std::unique_ptr<QTemporaryDir> m_exportDir;
    std::unique_ptr<ScratchSettings> m_config; // the user's settings (column widths), empty at each start
    // Filled through the pointer that hooks() hands over. As a member it outlives the windows,
    // which are locals of the tests, so a report made while a window closes still has somewhere to
    // go.
    QStringList m_errors;
    QStringList m_questions;
    QStringList m_messages;
    QStringList m_opened;
    // Read when a question is asked, not when the hooks are made, so a test may change it after
    // the window exists, as deleteAsks() does.
    bool m_answer = true;

    // Built afresh from m_store at each call, so a test that changes m_store.user first gets a
    // window that connects as that user.
    AppSettings settings() const
    {
        AppSettings s;
        // Both sites are the one local server on the same port and differ by host name alone.
        s.siteUrl = QStringLiteral("http://hqew.localhost:%1").arg(m_maker->port());
        s.makerUrl = QStringLiteral("http://maker.localhost:%1").arg(m_maker->port());
        s.store = m_store;
        return s;
    }

    // Replaces what would leave the program or wait for a person. Questions are recorded and
    // answered at once with m_answer, and messages and opened files are only noted, so a test can
    // compare the exact list of what happened and how often.
    MainFormHooks hooks()
    {
        MainFormHooks h = WindowHooks::collectingErrors(&m_errors);
        h.confirm = [this](const QString &text) {
            m_questions << text;
            return m_answer;
        };
        h.showMessage = [this](const QString &text) { m_messages << text; };
        h.openFile = [this](const QString &path) { m_opened << path; };
        // The path is read here, so m_exportDir must already exist when a test asks for its hooks.
        h.exportFolder = m_exportDir->path();
        return h;
    }

    // Suppliers u000.. with 深圳电子<i>; stock lines LM358-<i> of supplier
    // u<i % 3>, quantity i.
    void makeDatabase(int suppliers, int stock, const QString &stockTable = QString())
    {
        // The connection lives for this call only and is gone before the test builds its window on
        // the same store.
        Database db(QStringLiteral("fixture"));
        db.create(m_store);
        DbQuery q(db);
        // One transaction spans both loops. The largest fixture has 600 inserts, each of which
        // would otherwise be a commit of its own.
        db.beginTransaction();
        // Six placeholders, filled in the order user name, company name, phone, mobile, address,
        // years. The other fields are stored as empty text, not null.
        q.setStatement(QStringLiteral("insert into Hq_Company(Username, CmpName, Phone, Mobile, Fax, Address, "
                                      "PostCode, Years, QQ, MSN) values(?, ?, ?, ?, '', ?, '', ?, '', '')"));
        // For i = 10 this gives u010, 深圳电子10, 0755-10, address 广州 (even) and 1年 (10 % 9). Odd
        // suppliers are in 深圳, so 250 suppliers hold 125 of them.
        for (int i = 0; i < suppliers; ++i)
            q.execute({textValue(QStringLiteral("u%1").arg(i, 3, 10, QLatin1Char('0'))),
                       textValue(QStringLiteral("深圳电子%1").arg(i)), textValue(QStringLiteral("0755-%1").arg(i)),
                       textValue(QStringLiteral("1380000****")), textValue(QString::fromUtf8(i % 2 ? "深圳" : "广州")),
                       textValue(QStringLiteral("%1年").arg(i % 9))});
        // Four placeholders: model, package, quantity, user name. Maker and batch are the same on
        // every line, so a filter on them cannot tell the lines apart.
        q.setStatement(QStringLiteral("insert into Hq_Product(Pmodel, Pproductor, ProductDate, PPackage, Pquantity, "
                                      "Remark, Username) values(?, 'TI', '22+', ?, ?, '', ?)"));
        // For i = 7 this gives LM358-007, DIP8 (odd), quantity 7, supplier u001 (7 % 3). The
        // zero-padded number makes text order and number order agree up to 999.
        for (int i = 0; i < stock; ++i)
            q.execute({textValue(QStringLiteral("LM358-%1").arg(i, 3, 10, QLatin1Char('0'))),
                       textValue(QString::fromUtf8(i % 2 ? "DIP8" : "SOP8")), i,
                       textValue(QStringLiteral("u%1").arg(i % 3, 3, 10, QLatin1Char('0')))});
        // The rows must be committed before the table is replaced below and before another
        // connection reads them.
        db.commit();
        q.close();
        // The replacement is created empty, so the stock lines inserted above are lost with the
        // old table. A caller that passes a table should expect no stock.
        if (!stockTable.isEmpty()) {
            QSqlQuery change(db.connection());
            // A failing QVERIFY returns from this helper only. The test is marked as failed, but
            // its body runs on until it checks something itself.
            QVERIFY(change.exec(QStringLiteral("drop table Hq_Product")));
            QVERIFY(change.exec(stockTable));
        }
    }

    // Tests ask this where the two kinds of store differ: how a new store is made, the row key
    // column, uniqueness of new rows, and rights on tables.
    static bool onServer() { return TestStores::currentEngine() == TestStores::Engine::PostgreSQL; }

    // A harvest's last sight of stock lines LM358-<i>, so many hours ago.
    void seeStock(const QList<QPair<int, int>> &hoursAgo)
    {
        // Opens the store that makeDatabase() has created, so it must be called after it. A number
        // with no such stock line updates nothing and raises no error.
        Database db(QStringLiteral("seen"));
        db.open(m_store);
        DbQuery q(db);
        q.setStatement(QStringLiteral("update Hq_Product set LastSeen = ? where Pmodel = ?"));
        // Taken once, so the gaps between the rows' times are exactly the hours asked for, however
        // long the loop takes.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (const auto &[i, hours] : hoursAgo)
            q.execute({db.timeValue(now.addSecs(-3600LL * hours)),
                       textValue(QStringLiteral("LM358-%1").arg(i, 3, 10, QLatin1Char('0')))});
    }

    // Stock lines 0..11 of suppliers u000..u002; those seen within 7 days
    // are 0, 1, 4, 6 and 9 (1 and 9 in DIP8, 1 and 4 of u001).
    void makeSeenStock()
    {
        makeDatabase(3, 12);
        seeStock({{0, 48}, {1, 1}, {2, 240}, {4, 120}, {5, 960}, {6, 150}, {7, 192}, {9, 72}});
    }

    static QComboBox *seenWithin(TMainForm &w) { return windowChild<QComboBox>(w, "cbbseenwithin"); }

    // Picks a choice with the keyboard, as a user steps through the box.
    static void chooseDays(TMainForm &w, const QString &days)
    {
        QComboBox *box = seenWithin(w);
        box->setFocus();
        // findText() gives -1 for a text the box does not offer. The check below must come before
        // the loop: stepping up stops at index 0, so -1 would never be reached and the loop would
        // not end.
        const int target = box->findText(days);
        QVERIFY(target >= 0);
        // Moves one entry per key press and passes through those between. From 全部 to 7 it presses
        // Down twice and stands on 1 on the way, so that choice takes effect first as well.
        while (box->currentIndex() != target)
            QTest::keyClick(box, box->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
    }

    // The stock models listed, by their numbers.
    static QList<int> stockShown(TMainForm &w)
    {
        // mid(6) cuts off "LM358-", so LM358-009 becomes 9. A model of another form, or an empty
        // one, would come out as 0 or as a wrong number, so this suits fixture lines only.
        QList<int> numbers;
        for (int r = 0; r < rows(w, "stockgrid"); ++r)
            numbers << cell(w, "stockgrid", r, 0).mid(6).toInt();
        return numbers;
    }

    // The values of one column; "rowid" in `sql` stands for the store's row
    // key (a team store's Seq).
    QStringList tableColumn(QString sql) const
    {
        // Reads over a connection of its own, so the result is what the window has written to the
        // store, not what its model still holds.
        Database db(QStringLiteral("check"));
        db.open(m_store);
        // Works on the by-value copy of the statement and replaces the word wherever it stands, in
        // "order by rowid" as in "where rowid = 3".
        sql.replace(QLatin1String("rowid"), db.rowKey());
        QStringList values;
        {
            // The block ends the query before the database object goes, as an open query still
            // uses its connection.
            QSqlQuery q(db.connection());
            // A statement that fails leaves a warning and an empty list, which then shows up in
            // the caller's comparison next to the database's own message.
            if (!q.exec(sql))
                qWarning("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
            while (q.next())
                values << q.value(0).toString();
        }
        return values;
    }


    // The frame around a grid carries the grid's name with "Frame" added: "stockgrid" is looked up
    // as "stockgridFrame". The table view inside has the plain name, which grids() checks.
    static ListGrid *listGrid(TMainForm &w, const char *name)
    {
        return windowChild<ListGrid>(w, (QByteArray(name) + "Frame").constData());
    }

    // The text a user would see. Columns are counted as the model has them, so a column moved or
    // hidden in the header keeps its number here.
    static QString cell(TMainForm &w, const char *grid, int row, int column)
    {
        QAbstractItemModel *m = listGrid(w, grid)->view()->model();
        return m->data(m->index(row, column)).toString();
    }

    // Rows the model holds now. After start-up this is at most 200, even for a longer table, until
    // the list is searched.
    static int rows(TMainForm &w, const char *grid) { return listGrid(w, grid)->view()->model()->rowCount(); }

    // The second footer cell holds the count and the first its caption. It is compared as text,
    // because a list that did not open shows an empty cell rather than 0.
    static QString countFooter(TMainForm &w, const char *grid) { return listGrid(w, grid)->footer()->cellText(1); }

    // Clicks the middle of the title, away from the section edges, where a header takes a press as
    // the start of resizing. The press goes to the header's viewport, which is the widget that
    // receives mouse events.
    static void clickTitle(TMainForm &w, const char *grid, int column, Qt::KeyboardModifiers mods = {})
    {
        QHeaderView *titles = listGrid(w, grid)->view()->horizontalHeader();
        const QPoint at(titles->sectionViewportPosition(column) + titles->sectionSize(column) / 2,
                        titles->height() / 2);
        QTest::mouseClick(titles->viewport(), Qt::LeftButton, mods, at);
    }

    // The middle of the row's first cell in viewport coordinates. This is usable only once the
    // view is shown and the row is scrolled into sight.
    static QPoint rowPoint(QTableView *view, int row)
    {
        return view->visualRect(view->model()->index(row, 0)).center();
    }

    // A right click as the window system delivers it: the press moves the
    // current cell, then the context menu is asked for.
    static void rightClick(QTableView *view, const QPoint &at)
    {
        // QTest sends just the press and release, with no context menu event after them, so that
        // event is built below with both the local and the global position. Without the click, the
        // menu would act on the row that was current before.
        QTest::mouseClick(view->viewport(), Qt::RightButton, {}, at);
        QContextMenuEvent menu(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
        QApplication::sendEvent(view->viewport(), &menu);
    }

    // A key as the keyboard delivers it: to the widget with the focus (an
    // open editor first, which passes on what it does not take).
    static void press(Qt::Key key)
    {
        // There is a focus widget only while one of the program's windows is active, which is why
        // tests that use this wait for the window to become active, not merely exposed.
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        QTest::keyClick(focus, key);
    }

    // Typing into the grid: the first key opens the cell's editor, the rest
    // go into it.
    static void type(const QString &text)
    {
        // The focus is looked up again for each character, because the first one opens an editor
        // that takes the focus from the grid. toLatin1() turns characters outside Latin-1 into 0,
        // so only plain text can be typed this way. Empty text presses nothing.
        for (const QChar c : text) {
            QWidget *focus = QApplication::focusWidget();
            QVERIFY(focus);
            QTest::keyClick(focus, c.toLatin1());
        }
    }

    QStringList columnOf(TMainForm &w, const char *grid, int column)
    {
        QStringList values;
        for (int r = 0; r < rows(w, grid); ++r)
            values << cell(w, grid, r, column);
        return values;
    }

    // Steps on at least once, then past widgets that refuse focus, such as labels. The chain is a
    // ring, so it ends as long as one widget in it takes focus. Hidden or disabled widgets are not
    // skipped.
    static QWidget *nextFocusable(QWidget *w)
    {
        do
            w = w->nextInFocusChain();
        while (w->focusPolicy() == Qt::NoFocus);
        return w;
    }

private slots:
    void initTestCase()
    {
        // If this fails, Qt Test runs none of the tests, so they may rely on m_maker being set.
        m_maker = WindowHooks::plainMaker(this);
        QVERIFY(m_maker);
    }

    // Qt Test calls this before each test function and again before each of its data rows, so one
    // row's reports, files and stored rows cannot reach the next.
    void init()
    {
        m_errors.clear();
        m_questions.clear();
        m_messages.clear();
        m_opened.clear();
        m_answer = true;
        // Has to come before the store is chosen, because "h.db3" means a file in this folder.
        m_workDir = std::make_unique<ScratchWorkDir>();
        m_exportDir = std::make_unique<QTemporaryDir>();
        m_config = std::make_unique<ScratchSettings>();
        QVERIFY(m_config->isValid());
        // On the server a database is created here for each test. For a file only the name is set,
        // and makeDatabase() creates the store in both cases.
        m_store = onServer() ? TestStores::server().location(TestStores::server().createDatabase())
                             : StoreLocation::file(QStringLiteral("h.db3"));
    }

    // The windows are locals of the tests, so they are already destroyed here, even when a check
    // returned early, and their folders can be removed.
    void cleanup()
    {
        m_workDir.reset();
        m_exportDir.reset();
        m_config.reset();
    }

    // The boxes and labels are parallel lists, from left to right. The test pairs them by index
    // with the fixed left edges it holds, so their order is part of what is checked.
    void filterStrips_data()
    {
        QTest::addColumn<QString>("panel");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("picture");
        QTest::newRow("suppliers") << "Panel3"
                                   << QStringList{"lbledtcmpname", "lbledtphone", "lbledtmobile", "lbledtaddress"}
                                   << QStringList{"公司名：", "电话：", "手机：", "地址："} << "btncompanyqry"
                                   << "搜索本地数据库中的供应商" << "Image1";
        QTest::newRow("stock") << "Panel4"
                               << QStringList{"lbledtmodel", "lbledtproduct", "lbledtpihao", "lbledtpackage"}
                               << QStringList{"型号：", "厂商：", "批号：", "封装："} << "btnstockqry"
                               << "搜索本地数据库中的库存" << "Image2";
    }

    void filterStrips()
    {
        QFETCH(QString, panel);
        QFETCH(QStringList, boxes);
        QFETCH(QStringList, labels);
        QFETCH(QString, button);
        QFETCH(QString, hint);
        QFETCH(QString, picture);
        makeDatabase(1, 1);
        TMainForm w(settings(), hooks());
        w.show();
        // Positions are read only after the window is shown, when its layout has been applied.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto *strip = w.findChild<QWidget *>(panel);
        QVERIFY(strip);
        QCOMPARE(strip->height(), 60);
        // The left edges of the four boxes, the same on both strips. Box 0 ends at 72 + 118 = 190
        // and box 1 starts at 240, so the label of box 1 has to fit between 190 and 240.
        const int lefts[] = {72, 240, 406, 575};
        QWidget *previous = nullptr;
        for (int i = 0; i < 4; ++i) {
            auto *box = strip->findChild<LabeledEdit *>(boxes.at(i));
            QVERIFY(box);
            QCOMPARE(box->geometry(), QRect(lefts[i], 16, 118, 20));
            QCOMPARE(box->label()->text(), labels.at(i));
            QVERIFY(box->label()->geometry().right() < box->x());
            QVERIFY(box->label()->x() > (i ? lefts[i - 1] + 118 : 0));
            // Each box must be followed directly by the next in the tab order. After the loop,
            // previous is the last box, and the search button has to come after it.
            if (previous)
                QCOMPARE(nextFocusable(previous), box);
            previous = box;
        }
        auto *search = strip->findChild<QPushButton *>(button);
        QVERIFY(search);
        QCOMPARE(search->text(), QStringLiteral("搜"));
        QCOMPARE(search->geometry(), QRect(704, 11, 66, 25));
        QCOMPARE(search->toolTip(), hint);
        QCOMPARE(nextFocusable(previous), search);
        auto *ad = strip->findChild<QLabel *>(picture);
        QVERIFY(ad);
        QCOMPARE(ad->geometry(), QRect(808, 0, 270, 60));
        // The picture is exactly as large as its label, so it fills the space with no scaling and
        // no gap.
        QCOMPARE(ad->pixmap().size(), QSize(270, 60));
    }

    void grids_data()
    {
        QTest::addColumn<QString>("grid");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QList<int>>("widths");
        QTest::addColumn<QList<int>>("hidden");
        QTest::addColumn<int>("titlePixels");
        QTest::addColumn<QString>("footer");
        // The widths of the hidden columns 5 and 6 (156 and 60) are listed to keep the indexes in
        // step, but they are not compared, as a hidden column reports a width of 0.
        QTest::newRow("suppliers") << "DBGridEh1"
                                   << QStringList{"公司名", "电话", "手机", "地址", "年限", "", "用户名", "最后见到"}
                                   << QList<int>{236, 203, 88, 355, 54, 156, 60, 110} << QList<int>{5, 6} << 13
                                   << "总数：";
        QTest::newRow("stock") << "stockgrid" << QStringList{"型号", "厂商", "批号", "封装", "数量", "备注", "最后见到"}
                               << QList<int>{100, 80, 60, 100, 66, 288, 110} << QList<int>{} << 12 << "库存条数：";
    }

    // The window is never shown here: the lists are filled and the columns set up by the
    // constructor alone.
    void grids()
    {
        QFETCH(QString, grid);
        QFETCH(QStringList, titles);
        QFETCH(QList<int>, widths);
        QFETCH(QList<int>, hidden);
        QFETCH(int, titlePixels);
        QFETCH(QString, footer);
        // More rows than the 200 listed at start-up, so the footer tells the first listing (200)
        // from a search (250).
        makeDatabase(250, 250);
        TMainForm w(settings(), hooks());
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
        ListGrid *g = listGrid(w, grid.toLatin1());
        QTableView *view = g->view();
        QCOMPARE(view->objectName(), grid);
        QCOMPARE(view->model()->columnCount(), titles.size());
        for (int c = 0; c < titles.size(); ++c) {
            QCOMPARE(view->model()->headerData(c, Qt::Horizontal).toString(), titles.at(c));
            QCOMPARE(view->model()->headerData(c, Qt::Horizontal, Qt::TextAlignmentRole).toInt(),
                     int(Qt::AlignCenter));
            QCOMPARE(view->isColumnHidden(c), hidden.contains(c));
            if (!hidden.contains(c))
                QCOMPARE(view->columnWidth(c), widths.at(c));
        }
        QCOMPARE(view->font().pixelSize(), 12);
        QCOMPARE(view->horizontalHeader()->font().pixelSize(), titlePixels);
        QVERIFY(view->horizontalHeader()->sectionsMovable());
        QCOMPARE(g->footer()->cellText(0), footer);
        QCOMPARE(g->footer()->cellText(1), QStringLiteral("200"));
        // type() depends on this trigger: without it, the first character typed on a cell would
        // open no editor.
        QVERIFY(view->editTriggers().testFlag(QAbstractItemView::AnyKeyPressed));

        // Columns keep their widths, order and hidden state when the list
        // opens again.
        view->horizontalHeader()->moveSection(0, 2);
        // Both changes are made by column number, not by position: column 0 now stands third and
        // column 1 is 77 wide. The search below, with all boxes empty, opens the list again and
        // must disturb neither.
        view->setColumnWidth(1, 77);
        w.findChild<QPushButton *>(grid == "stockgrid" ? "btnstockqry" : "btncompanyqry")->click();
        QCOMPARE(g->footer()->cellText(1), QStringLiteral("250"));
        QCOMPARE(view->horizontalHeader()->visualIndex(0), 2);
        QCOMPARE(view->columnWidth(1), 77);
        for (int c : hidden)
            QVERIFY(view->isColumnHidden(c));
    }

    // Enter in any box runs the filter with every box; other keys do not.
    void enterKeyFilters_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("grid");
        QTest::addColumn<int>("rows");
        // LM358-000 to LM358-009 match, ten of the 250 lines.
        QTest::newRow("model, Return") << "lbledtmodel" << "LM358-00" << int(Qt::Key_Return) << "stockgrid" << 10;
        // Only the odd lines are in DIP8, so half of the 250 remain. Keypad Enter has a key code
        // of its own and is tried apart from Return.
        QTest::newRow("package, keypad Enter") << "lbledtpackage" << "DIP" << int(Qt::Key_Enter) << "stockgrid" << 125;
        // The apostrophe has to reach the query as part of the value. Put into the statement as it
        // stands, it would end the text early and cause an error, which the test would find in
        // m_errors.
        QTest::newRow("apostrophe finds nothing, fails nothing")
            << "lbledtpihao" << "2'2" << int(Qt::Key_Return) << "stockgrid" << 0;
        // Tab only leaves the box, so the 200 rows from start-up stay although text was typed.
        QTest::newRow("other key") << "lbledtmodel" << "LM358-00" << int(Qt::Key_Tab) << "stockgrid" << 200;
        QTest::newRow("address, Return") << "lbledtaddress" << "深圳" << int(Qt::Key_Return) << "DBGridEh1" << 125;
        // The underscore stands for one character and more may follow. That gives 10 numbers of
        // two digits and 100 of three, while 0755-1 itself has no further character and is left
        // out.
        QTest::newRow("phone with wildcard") << "lbledtphone" << "0755-1_" << int(Qt::Key_Return) << "DBGridEh1"
                                             << 110; // 0755-10..19, 0755-100..199
    }

    void enterKeyFilters()
    {
        QFETCH(QString, box);
        QFETCH(QString, text);
        QFETCH(int, key);
        QFETCH(QString, grid);
        // This local hides the helper of the same name, hence the this-> in the comparison below.
        QFETCH(int, rows);
        makeDatabase(250, 250);
        TMainForm w(settings(), hooks());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto *edit = w.findChild<LabeledEdit *>(box);
        // The page is brought to the front before its box gets the focus, since Qt gives the focus
        // at once only to a visible widget.
        windowChild<QTabWidget>(w, "PageControl1")->setCurrentIndex(grid == "stockgrid" ? 1 : 0);
        edit->setFocus();
        edit->setText(text);
        QTest::keyClick(edit, Qt::Key(key));
        QCOMPARE(this->rows(w, grid.toLatin1()), rows);
        // The footer is compared with the same number as the model, so a count that is not renewed
        // after the filter is noticed.
        QCOMPARE(countFooter(w, grid.toLatin1()), QString::number(rows));
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
    }

    void titleClicksSort()
    {
        // Five suppliers keep the numbers to one digit, so text order is number order, and their
        // years run from 0年 to 4年 without repeats.
        makeDatabase(5, 0);
        TMainForm w(settings(), hooks());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        ListGrid *g = listGrid(w, "DBGridEh1");
        QHeaderView *titles = g->view()->horizontalHeader();
        // The first three of the five rows are enough to tell stored order and ascending (0, 1, 2)
        // from descending (4, 3, 2). It reads the model anew at each call.
        auto firstNames = [&] {
            QStringList names;
            for (int r = 0; r < 3; ++r)
                names << cell(w, "DBGridEh1", r, 0);
            return names;
        };
        // 公司名: descending, ascending, descending; markers follow.
        clickTitle(w, "DBGridEh1", 0);
        QCOMPARE(firstNames(), (QStringList{"深圳电子4", "深圳电子3", "深圳电子2"}));
        QCOMPARE(g->marker(0), SortMarkers::Down);
        // The list's own marker and the header's arrow are kept separately, so both are checked
        // after a click.
        QCOMPARE(titles->sortIndicatorSection(), 0);
        clickTitle(w, "DBGridEh1", 0);
        QCOMPARE(firstNames(), (QStringList{"深圳电子0", "深圳电子1", "深圳电子2"}));
        QCOMPARE(g->marker(0), SortMarkers::Up);
        clickTitle(w, "DBGridEh1", 0);
        QCOMPARE(firstNames(), (QStringList{"深圳电子4", "深圳电子3", "深圳电子2"}));
        // Another column starts descending and takes the only marker.
        clickTitle(w, "DBGridEh1", 4); // 年限: 0年..4年
        QCOMPARE(cell(w, "DBGridEh1", 0, 4), QStringLiteral("4年"));
        QCOMPARE(g->marker(0), SortMarkers::None);
        QCOMPARE(g->marker(4), SortMarkers::Down);
        QCOMPARE(titles->sortIndicatorSection(), 4);
        clickTitle(w, "DBGridEh1", 4);
        QCOMPARE(cell(w, "DBGridEh1", 0, 4), QStringLiteral("0年"));
        // Ctrl on an ascending column: sorted descending, marker cleared.
        clickTitle(w, "DBGridEh1", 4, Qt::ControlModifier);
        QCOMPARE(cell(w, "DBGridEh1", 0, 4), QStringLiteral("4年"));
        // -1 stands for no marked column, both in the list's markers and in the header. The rows
        // are still sorted at this point; only the mark is gone.
        QCOMPARE(g->markers().markedColumn(), -1);
        QCOMPARE(titles->sortIndicatorSection(), -1);

        // A filter shows its rows unsorted, without a marker.
        clickTitle(w, "DBGridEh1", 0);
        // The title click above sorts the list first, so that there is an order and a marker for
        // the search to clear. The text occurs in all five names, so the rows stay the same and
        // only their order can change.
        windowChild<LabeledEdit>(w, "lbledtcmpname")->setText(QStringLiteral("电子"));
        windowChild<QPushButton>(w, "btncompanyqry")->click();
        QCOMPARE(firstNames(), (QStringList{"深圳电子0", "深圳电子1", "深圳电子2"}));
        QCOMPARE(g->markers().markedColumn(), -1);
        QVERIFY(m_errors.isEmpty());
    }

    void deleteAsks_data()
    {
        QTest::addColumn<QString>("grid");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("question");
        // Holds a whole select statement, not a table name. It lists the rows in key order, which
        // is the order they were inserted in.
        QTest::addColumn<QString>("table");
        QTest::newRow("supplier, OK") << "DBGridEh1" << true << "确定要删除该供应商吗？"
                                      << "select CmpName from Hq_Company order by rowid";
        QTest::newRow("supplier, Cancel") << "DBGridEh1" << false << "确定要删除该供应商吗？"
                                          << "select CmpName from Hq_Company order by rowid";
        QTest::newRow("stock, OK") << "stockgrid" << true << "确定要删除该库存吗？"
                                   << "select Pmodel from Hq_Product order by rowid";
        QTest::newRow("stock, Cancel") << "stockgrid" << false << "确定要删除该库存吗？"
                                       << "select Pmodel from Hq_Product order by rowid";
    }

    void deleteAsks()
    {
        QFETCH(QString, grid);
        QFETCH(bool, answer);
        QFETCH(QString, question);
        QFETCH(QString, table);
        makeDatabase(4, 4);
        TMainForm w(settings(), hooks());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const bool stock = grid == "stockgrid";
        windowChild<QTabWidget>(w, "PageControl1")->setCurrentIndex(stock ? 1 : 0);
        // Taken after the page is switched, so that the row's position is that of a visible grid.
        QTableView *view = listGrid(w, grid.toLatin1())->view();
        // The user right-clicks the third row and chooses "删除".
        rightClick(view, rowPoint(view, 2));
        auto *menu = windowChild<QMenu>(w, stock ? "pmStock" : "pmprovider");
        QTRY_VERIFY(menu->isVisible());
        // The action is triggered directly after the menu has been seen open and closed again. The
        // row it acts on is the current one, which the right click set.
        QAction *remove = windowChild<QAction>(w, stock ? "deletestock" : "deleteitem");
        QCOMPARE(remove->text(), QStringLiteral("删除"));
        QVERIFY(remove->isEnabled());
        // The hook reads the answer when the question comes, so it can still be set here, with the
        // window already built.
        m_answer = answer;
        menu->close();
        remove->trigger();
        // Compares the whole list, so a question asked twice fails as surely as one never asked.
        QCOMPARE(m_questions, QStringList{question});

        const QStringList before = stock ? QStringList{"LM358-000", "LM358-001", "LM358-002", "LM358-003"}
                                         : QStringList{"深圳电子0", "深圳电子1", "深圳电子2", "深圳电子3"};
        QStringList after = before;
        // Index 2 is the row that was right-clicked. Had the click not moved the current cell,
        // another row would be missing.
        if (answer)
            after.removeAt(2);
        QCOMPARE(tableColumn(table), after);
        QCOMPARE(rows(w, grid.toLatin1()), after.size());
        QCOMPARE(countFooter(w, grid.toLatin1()), QString::number(after.size()));
        // Row 2 now shows the following row after a deletion (LM358-003 for stock) and the old one
        // after Cancel (LM358-002).
        QCOMPARE(cell(w, grid.toLatin1(), 2, 0), after.at(2));
        QVERIFY(m_errors.isEmpty());
    }

    // Ctrl+Delete asks the same question and deletes the current row; on an
    // empty list it does nothing.
    void ctrlDeleteKey()
    {
        makeDatabase(0, 3);
        TMainForm w(settings(), hooks());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        windowChild<QTabWidget>(w, "PageControl1")->setCurrentIndex(1);
        QTableView *view = listGrid(w, "stockgrid")->view();
        view->setFocus();
        // A column other than the first, to show that the key deletes the row whatever cell in it
        // is current. Row 1 is LM358-001.
        view->setCurrentIndex(view->model()->index(1, 2));
        QTest::keyClick(view, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(m_questions, QStringList{"确定要删除该库存吗？"});
        QCOMPARE(tableColumn("select Pmodel from Hq_Product order by rowid"), (QStringList{"LM358-000", "LM358-002"}));

        // No model contains this text, so the list is empty for the second attempt.
        windowChild<LabeledEdit>(w, "lbledtmodel")->setText(QStringLiteral("none"));
        windowChild<QPushButton>(w, "btnstockqry")->click();
        view->setFocus();
        QTest::keyClick(view, Qt::Key_Delete, Qt::ControlModifier);
        // Still the one question from before: with no current row, nothing is asked.
        QCOMPARE(m_questions.size(), 1);
        QVERIFY(m_errors.isEmpty());
    }

    // From a supplier to its stock lines and back, by menu and by double
    // click; the target's boxes stay as typed.
    void crossNavigation_data()
    {
        // Row 1 of the source list is used. For suppliers that is u001, whose lines among 0 to 8
        // are 1, 4 and 7; for stock it is LM358-001, which belongs to u001. The empty-source cases
        // look up an empty user name and find the one extra row that has none.
        QTest::addColumn<bool>("fromSuppliers");
        QTest::addColumn<bool>("byMenu");
        QTest::addColumn<bool>("emptySource");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("supplier to stock, menu") << true << true << false
                                                 << QStringList{"LM358-001", "LM358-004", "LM358-007"};
        QTest::newRow("supplier to stock, double click") << true << false << false
                                                         << QStringList{"LM358-001", "LM358-004", "LM358-007"};
        QTest::newRow("stock to supplier, menu") << false << true << false << QStringList{"u001"};
        QTest::newRow("stock to supplier, double click") << false << false << false << QStringList{"u001"};
        QTest::newRow("empty supplier list, double click") << true << false << true << QStringList{"LM358-009"};
        // Here u009 is the company name of the extra supplier. The fixture also has a supplier
        // whose user name is u009, but its company name is 深圳电子9, so the two cannot be confused.
        QTest::newRow("empty stock list, double click") << false << false << true << QStringList{"u009"};
    }

    void crossNavigation()
    {
        QFETCH(bool, fromSuppliers);
        QFETCH(bool, byMenu);
        QFETCH(bool, emptySource);
        QFETCH(QStringList, found);
        makeDatabase(10, 9);
        {
            // A stock line and a supplier with an empty user name.
            Database db(QStringLiteral("extra"));
            db.open(m_store);
            DbQuery q(db);
            q.setStatement(QStringLiteral("insert into Hq_Product(Pmodel, Username) values('LM358-009', '')"));
            q.execute();
            q.setStatement(QStringLiteral("insert into Hq_Company(Username, CmpName) values('', 'u009')"));
            q.execute();
        }
        TMainForm w(settings(), hooks());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto *pages = windowChild<QTabWidget>(w, "PageControl1");
        const char *source = fromSuppliers ? "DBGridEh1" : "stockgrid";
        const char *target = fromSuppliers ? "stockgrid" : "DBGridEh1";
        pages->setCurrentIndex(fromSuppliers ? 0 : 1);
        // The target's boxes hold a filter that must stay as typed.
        auto *targetBox = windowChild<LabeledEdit>(w, fromSuppliers ? "lbledtmodel" : "lbledtcmpname");
        // The text is set without a search. If the jump used the target's boxes as well, it would
        // find nothing, as no model or company name contains it.
        targetBox->setText(QStringLiteral("typed"));
        if (emptySource) {
            windowChild<LabeledEdit>(w, fromSuppliers ? "lbledtcmpname" : "lbledtmodel")->setText(QStringLiteral("none"));
            windowChild<QPushButton>(w, fromSuppliers ? "btncompanyqry" : "btnstockqry")->click();
            QCOMPARE(rows(w, source), 0);
        }
        QTableView *view = listGrid(w, source)->view();
        // With no rows there is no cell to aim at, so the click goes to a spot in the empty
        // viewport.
        const QPoint at = emptySource ? QPoint(20, 20) : rowPoint(view, 1);
        if (byMenu) {
            rightClick(view, at);
            QTRY_VERIFY(windowChild<QMenu>(w, fromSuppliers ? "pmprovider" : "pmStock")->isVisible());
            windowChild<QMenu>(w, fromSuppliers ? "pmprovider" : "pmStock")->close();
            // The two action names differ in the case of their first letter, and object names are
            // matched by case.
            QAction *look = windowChild<QAction>(w, fromSuppliers ? "lookProviderStock" : "LookProviderBystock");
            QCOMPARE(look->text(), fromSuppliers ? QStringLiteral("查看该供应商库存") : QStringLiteral("查看供应商信息"));
            look->trigger();
        } else {
            // A user's double click begins with a plain click, which makes the row current before
            // the second press arrives.
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
        }
        QCOMPARE(pages->currentIndex(), fromSuppliers ? 1 : 0);
        QStringList listed;
        // For suppliers this reads column 6, the hidden user name, and for stock column 0, the
        // model.
        for (int r = 0; r < rows(w, target); ++r)
            listed << cell(w, target, r, fromSuppliers ? 0 : 6);
        // The supplier found has an empty user name, which would say little, so its company name
        // is compared instead. Only the first row is read in this case.
        if (!fromSuppliers && emptySource)
            listed = QStringList{cell(w, target, 0, 0)};
        QCOMPARE(listed, found);
        QCOMPARE(targetBox->text(), QStringLiteral("typed"));
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
        // No editor was opened by the double click.
        QVERIFY(!qobject_cast<QLineEdit *>(QApplication::focusWidget())
                || !view->isAncestorOf(QApplication::focusWidget()));
    }

    void menuFollowsRowCount()
    {
        makeDatabase(3, 0);
        TMainForm w(settings(), hooks());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        ListGrid *suppliers = listGrid(w, "DBGridEh1");
        auto *menu = windowChild<QMenu>(w, "pmprovider");
        // Asks for the menu directly instead of sending a click, so the current cell is not moved
        // and only the row count decides what is enabled.
        suppliers->requestPopup(QPoint(10, 10));
        QTRY_VERIFY(menu->isVisible());
        QVERIFY(windowChild<QAction>(w, "deleteitem")->isEnabled());
        QVERIFY(windowChild<QAction>(w, "lookProviderStock")->isEnabled());
        menu->close();

        windowChild<LabeledEdit>(w, "lbledtcmpname")->setText(QStringLiteral("nothing"));
        windowChild<QPushButton>(w, "btncompanyqry")->click();
        suppliers->requestPopup(QPoint(10, 10));
        QTRY_VERIFY(menu->isVisible());
        // The same menu and actions as before, now over an empty list, which shows that their
        // state is worked out at each opening and not once.
        QVERIFY(!windowChild<QAction>(w, "deleteitem")->isEnabled());
        QVERIFY(!windowChild<QAction>(w, "lookProviderStock")->isEnabled());
        menu->close();

        // The stock list is empty from the start.
        windowChild<QTabWidget>(w, "PageControl1")->setCurrentIndex(1);
        listGrid(w, "stockgrid")->requestPopup(QPoint(10, 10));
        QTRY_VERIFY(windowChild<QMenu>(w, "pmStock")->isVisible());
        QVERIFY(!windowChild<QAction>(w, "deletestock")->isEnabled());
        QVERIFY(!windowChild<QAction>(w, "LookProviderBystock")->isEnabled());
        windowChild<QMenu>(w, "pmStock")->close();
        QVERIFY(m_errors.isEmpty());
    }

    // A stock table without one of the list's fields: the list stays closed
    // and empty; menu, sort and export say so and nothing breaks.
    void closedList()
    {
        // The replacement table lacks Remark, which the stock list reads. On the server it also
        // gets a Seq column, the row key there; a file has its rowid without being told.
        makeDatabase(3, 0,
                     QStringLiteral("create table Hq_Product(%1Pmodel text, Pproductor text, ProductDate text, "
                                    "PPackage text, Pquantity integer, Username text)")
                         .arg(onServer() ? QStringLiteral("Seq bigint generated always as identity, ") : QString()));
        TMainForm w(settings(), hooks());
        // One report, made in the constructor before the window is shown. The counts further down
        // build on it, so each action's own report can be told apart.
        QCOMPARE(m_errors.size(), 1);
        QVERIFY2(m_errors.first().contains(QStringLiteral("Remark")), qPrintable(m_errors.first()));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        windowChild<QTabWidget>(w, "PageControl1")->setCurrentIndex(1);
        QCOMPARE(rows(w, "stockgrid"), 0);
        // An empty text, not "0": a list that did not open has no count.
        QCOMPARE(countFooter(w, "stockgrid"), QString());

        m_errors.clear();
        // The menu is not shown at all; asking for it makes one report instead.
        listGrid(w, "stockgrid")->requestPopup(QPoint(10, 10));
        QCOMPARE(m_errors.size(), 1);
        QVERIFY(!windowChild<QMenu>(w, "pmStock")->isVisible());

        clickTitle(w, "stockgrid", 0);
        QCOMPARE(m_errors.size(), 2);
        QCOMPARE(listGrid(w, "stockgrid")->marker(0), SortMarkers::None);

        // The export answers with a plain message, not an error, so m_errors does not grow here
        // and the next failure is the third.
        windowChild<QToolButton>(w, "ToolButton3")->click();
        QCOMPARE(m_messages, QStringList{"无库存数据"});
        QVERIFY(!QFile::exists(m_exportDir->filePath("qzic.csv")));

        // Cross navigation into the closed list reports the same and stays.
        windowChild<QTabWidget>(w, "PageControl1")->setCurrentIndex(0);
        windowChild<QAction>(w, "lookProviderStock")->trigger();
        QCOMPARE(m_errors.size(), 3);
        QCOMPARE(windowChild<QTabWidget>(w, "PageControl1")->currentIndex(), 0);
        // The other list still works.
        windowChild<QToolButton>(w, "ToolButton4")->click();
        // The only opened file is the supplier export, which also shows that the stock export
        // above opened nothing.
        QCOMPARE(m_opened, QStringList{m_exportDir->filePath("qzCmp.csv")});
    }

    void exports_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("firstLine");
        QTest::newRow("stock") << "ToolButton3" << "qzic.csv"
                               << "型号,厂商,封装,数量,批号,包装,成本价,销售价,仓库位置,Mark,备注,描述,编码"
                               << "LM358-299,TI,DIP8,299,22+,,0,0,,,,,";
        // Sorted descending as text, 深圳电子99 comes before 深圳电子299, because 9 is greater than 2.
        // Supplier 99 is odd, so 深圳, and 99 % 9 gives 0年.
        QTest::newRow("suppliers") << "ToolButton4" << "qzCmp.csv" << "公司名,电话,手机,地址,年限"
                                   << "深圳电子99,0755-99,1380000****,深圳,0年"; // text order
    }

    // All rows of the list, in its order, not only the 200 shown at start or
    // those scrolled into view; then the file is opened.
    void exports()
    {
        QFETCH(QString, button);
        QFETCH(QString, file);
        QFETCH(QString, header);
        QFETCH(QString, firstLine);
        makeDatabase(300, 300);
        TMainForm w(settings(), hooks());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const bool stock = button == "ToolButton3";
        windowChild<QTabWidget>(w, "PageControl1")->setCurrentIndex(stock ? 1 : 0);
        // The search lists all 300 rows; without it the list would still be the 200 from start-up.
        windowChild<QPushButton>(w, stock ? "btnstockqry" : "btncompanyqry")->click();
        // A first click on a title sorts descending, which puts the expected line first.
        clickTitle(w, stock ? "stockgrid" : "DBGridEh1", 0);
        const QString path = m_exportDir->filePath(file);
        {
            // A file of the same name is already there. Its content must be replaced, as the
            // comparison of the first line shows.
            QFile older(path);
            QVERIFY(older.open(QIODevice::WriteOnly));
            older.write("older");
        }
        windowChild<QToolButton>(w, button.toLatin1())->click();
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
        QCOMPARE(m_opened, QStringList{path});
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = f.readAll().split('\n');
        // The header, 300 rows and one empty piece after the last line break make 302.
        QCOMPARE(lines.size(), 302);
        // Lines end in CR LF. Splitting at LF leaves the CR on each piece, so it is added to the
        // expected text, which is compared as GBK bytes.
        QCOMPARE(lines.at(0), Gbk::fromUnicode(header) + "\r");
        QCOMPARE(lines.at(1), Gbk::fromUnicode(firstLine) + "\r");
        // The grid stays usable, on the last row the export wrote.
        QCOMPARE(listGrid(w, stock ? "stockgrid" : "DBGridEh1")->view()->currentIndex().row(), 299);
    }

    // Rows added with the keys: Insert adds one at the current row, Down on
    // the last row one after it; what is typed reaches the table when the
    // row is left, a row left unchanged goes.
    void addsRowsWithKeys_data()
    {
        // "then" holds the steps after the typing, "listed" the grid's first column at the end and
        // "stored" the table in key order. A new row gets the highest key, so it stands last in
        // the table wherever it stands in the grid.
        QTest::addColumn<QString>("grid");
        QTest::addColumn<int>("startRow");
        QTest::addColumn<QString>("addKey");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("then");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<int>("errors");
        const QStringList stock{"LM358-000", "LM358-001", "LM358-002"};
        const QStringList suppliers{"深圳电子0", "深圳电子1", "深圳电子2"};
        QTest::newRow("Insert, typed, Down") << "stockgrid" << 1 << "Insert" << "NEW1" << QStringList{"Down"}
                                             << QStringList{"LM358-000", "NEW1", "LM358-001", "LM358-002"}
                                             << stock + QStringList{"NEW1"} << 0;
        QTest::newRow("Insert, typed, Up") << "stockgrid" << 1 << "Insert" << "NEW1" << QStringList{"Up"}
                                           << QStringList{"LM358-000", "NEW1", "LM358-001", "LM358-002"}
                                           << stock + QStringList{"NEW1"} << 0;
        // Return only hands the text from the editor to the row. The row itself is stored when
        // Down leaves it.
        QTest::newRow("Insert, typed and entered, Down")
            << "stockgrid" << 0 << "Insert" << "NEW1" << QStringList{"Return", "Down"}
            << QStringList{"NEW1", "LM358-000", "LM358-001", "LM358-002"} << stock + QStringList{"NEW1"} << 0;
        QTest::newRow("Insert, unchanged, Down") << "stockgrid" << 1 << "Insert" << "" << QStringList{"Down"} << stock
                                                 << stock << 0;
        // The first empty row goes when Insert is pressed again, and another takes its place, so
        // one empty row is left and the table has gained none.
        QTest::newRow("Insert twice, the first unchanged")
            << "stockgrid" << 1 << "Insert" << "" << QStringList{"Insert"}
            << QStringList{"LM358-000", "", "LM358-001", "LM358-002"} << stock << 0;
        QTest::newRow("Down past the last row, typed, Up")
            << "stockgrid" << 2 << "Down" << "NEW1" << QStringList{"Up"} << stock + QStringList{"NEW1"}
            << stock + QStringList{"NEW1"} << 0;
        // An unchanged new row at the end does not make way for a second one: Down keeps the
        // current one.
        QTest::newRow("Down past the last row, unchanged, Down does nothing")
            << "stockgrid" << 2 << "Down" << "" << QStringList{"Down"} << stock + QStringList{""} << stock << 0;
        QTest::newRow("Down past the last row, unchanged, Up") << "stockgrid" << 2 << "Down" << ""
                                                               << QStringList{"Down", "Up"} << stock << stock << 0;
        // The typed row counts as done, so it is stored and Down then adds the next empty row.
        QTest::newRow("Down past the last row, typed, Down adds another")
            << "stockgrid" << 2 << "Down" << "NEW1" << QStringList{"Down"} << stock + QStringList{"NEW1", ""}
            << stock + QStringList{"NEW1"} << 0;
        QTest::newRow("Insert, unchanged, focus to a filter box")
            << "stockgrid" << 1 << "Insert" << "" << QStringList{"focus"} << stock << stock << 0;
        // Losing the focus stores the row. The search then lists the table in its own order, so
        // NEW1 moves from the second place to the last.
        QTest::newRow("Insert, typed, focus to a filter box, then 搜")
            << "stockgrid" << 1 << "Insert" << "NEW1" << QStringList{"focus", "filter"} << stock + QStringList{"NEW1"}
            << stock + QStringList{"NEW1"} << 0;
        // The row is stored before the list is sorted, so it takes part. Descending, NEW1 comes
        // before the LM358 lines.
        QTest::newRow("Insert, typed, sort") << "stockgrid" << 1 << "Insert" << "NEW1" << QStringList{"sort"}
                                             << QStringList{"NEW1", "LM358-002", "LM358-001", "LM358-000"}
                                             << stock + QStringList{"NEW1"} << 0;
        QTest::newRow("Insert, typed, export") << "stockgrid" << 1 << "Insert" << "NEW1" << QStringList{"export"}
                                               << QStringList{"LM358-000", "NEW1", "LM358-001", "LM358-002"}
                                               << stock + QStringList{"NEW1"} << 0;
        QTest::newRow("Insert, typed, context menu") << "stockgrid" << 1 << "Insert" << "NEW1" << QStringList{"menu"}
                                                     << QStringList{"LM358-000", "NEW1", "LM358-001", "LM358-002"}
                                                     << stock + QStringList{"NEW1"} << 0;
        // Closing the window is one more way of leaving the row and must not lose it.
        QTest::newRow("Insert, typed, window closed") << "stockgrid" << 1 << "Insert" << "NEW1" << QStringList{"close"}
                                                      << QStringList{"LM358-000", "NEW1", "LM358-001", "LM358-002"}
                                                      << stock + QStringList{"NEW1"} << 0;
        // A model of 31 characters is refused. One report is made, the row stays in the grid and
        // the table keeps its three lines.
        QTest::newRow("Insert, too long for the column, Down")
            << "stockgrid" << 1 << "Insert" << QString(31, 'X') << QStringList{"Down"}
            << QStringList{"LM358-000", QString(31, 'X'), "LM358-001", "LM358-002"} << stock << 1;
        // A refused row is reported once, whatever takes the grid off it;
        // it stays in the grid ("PASTED": what the editor took), unless the
        // list is sorted or searched again.
        for (const char *after : {"click export", "sort", "menu", "filter", "Down"}) {
            // Sorting and searching read the list again from the table, which does not hold the
            // refused row, so it is gone afterwards. With the other steps it stays where it was
            // inserted.
            const bool goes = qstrcmp(after, "sort") == 0 || qstrcmp(after, "filter") == 0;
            const QStringList listed = qstrcmp(after, "sort") == 0 ? QStringList{"LM358-002", "LM358-001", "LM358-000"}
                                       : goes                      ? stock
                                                                   : QStringList{"LM358-000", "PASTED", "LM358-001", "LM358-002"};
            QTest::addRow("Insert, 100,000 characters pasted and entered, %s", after)
                << "stockgrid" << 1 << "Insert" << "" << QStringList{"paste", after} << listed << stock << 1;
        }
        QTest::newRow("supplier, Insert, typed, Down")
            << "DBGridEh1" << 0 << "Insert" << "NEWCO" << QStringList{"Down"}
            << QStringList{"NEWCO", "深圳电子0", "深圳电子1", "深圳电子2"} << suppliers + QStringList{"NEWCO"} << 0;
        QTest::newRow("supplier, Down past the last row, typed, Up")
            << "DBGridEh1" << 2 << "Down" << "NEWCO" << QStringList{"Up"} << suppliers + QStringList{"NEWCO"}
            << suppliers + QStringList{"NEWCO"} << 0;
        QTest::newRow("supplier, Insert, unchanged, Up") << "DBGridEh1" << 1 << "Insert" << "" << QStringList{"Up"}
                                                         << suppliers << suppliers << 0;
    }

    void addsRowsWithKeys()
    {
        QFETCH(QString, grid);
        QFETCH(int, startRow);
        QFETCH(QString, addKey);
        QFETCH(QString, typed);
        QFETCH(QStringList, then);
        QFETCH(QStringList, listed);
        QFETCH(QStringList, stored);
        QFETCH(int, errors);
        // Stays empty unless the "paste" step runs, and is used when the expected list is
        // completed below.
        QString pasted;
        makeDatabase(3, 3);
        TMainForm w(settings(), hooks());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // press() sends keys to the focus widget, and there is none until the window is active.
        QVERIFY(QTest::qWaitForWindowActive(&w));
        const bool stock = grid == "stockgrid";
        const QByteArray name = grid.toLatin1();
        windowChild<QTabWidget>(w, "PageControl1")->setCurrentIndex(stock ? 1 : 0);
        QTableView *view = listGrid(w, name)->view();
        view->setFocus();
        view->setCurrentIndex(view->model()->index(startRow, 0));
        QCOMPARE(QApplication::focusWidget(), view);

        press(addKey == "Insert" ? Qt::Key_Insert : Qt::Key_Down);
        // Insert puts the row at the current one and moves that down. Down is used from row 2, the
        // last of three, so its new row is number 3.
        const int added = addKey == "Insert" ? startRow : 3;
        QCOMPARE(rows(w, name), 4);
        QCOMPARE(view->currentIndex().row(), added);
        QCOMPARE(cell(w, name, added, 0), QString());
        type(typed);
        for (const QString &step : then) {
            if (step == "Down")
                press(Qt::Key_Down);
            else if (step == "Up")
                press(Qt::Key_Up);
            else if (step == "Insert")
                press(Qt::Key_Insert);
            else if (step == "Return")
                press(Qt::Key_Return);
            else if (step == "paste") {
                // Pasted into the cell's editor, as far as the editor takes it.
                press(Qt::Key_F2);
                auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
                QVERIFY(editor);
                // The text must be far beyond what the editor accepts. A QLineEdit holds 32,767
                // characters by default, so part of the 100,000 is cut off, and the text is read
                // back from the editor instead of being assumed.
                QGuiApplication::clipboard()->setText(QString(100000, QChar(u'长')));
                QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
                QVERIFY(editor->text().size() > 30000);
                pasted = editor->text();
                // Entered: the row holds it once back in the event loop.
                QTest::keyClick(editor, Qt::Key_Return);
                // Without this wait, the following step could leave the row before it holds the
                // pasted text, and there would be nothing to refuse.
                QTRY_VERIFY(listGrid(w, name)->list()->newRowChanged());
            } else if (step == "click export") {
                // Sends mouse events to the button, whereas the "export" step calls click() on it
                // directly.
                QTest::mouseClick(windowChild<QToolButton>(w, stock ? "ToolButton3" : "ToolButton4"), Qt::LeftButton);
            }
            else if (step == "focus")
                windowChild<LabeledEdit>(w, stock ? "lbledtmodel" : "lbledtcmpname")->setFocus();
            else if (step == "filter")
                windowChild<QPushButton>(w, stock ? "btnstockqry" : "btncompanyqry")->click();
            else if (step == "sort")
                clickTitle(w, name, 0);
            else if (step == "export")
                windowChild<QToolButton>(w, stock ? "ToolButton3" : "ToolButton4")->click();
            else if (step == "close")
                w.close();
            else if (step == "menu") {
                // The click is on the new row itself, so it is the menu and not a change of row
                // that has to store it.
                rightClick(view, rowPoint(view, added));
                auto *menu = windowChild<QMenu>(w, stock ? "pmStock" : "pmprovider");
                QTRY_VERIFY(menu->isVisible());
                menu->close();
            }
        }
        // Reports reach the window after the event that met them.
        QTRY_COMPARE(m_errors.size(), errors);
        // Only an entry that is exactly PASTED is replaced, by the text the editor really took. In
        // the other cases nothing matches.
        listed.replaceInStrings(QRegularExpression(QStringLiteral("^PASTED$")), pasted);
        QCOMPARE(columnOf(w, name, 0), listed);
        QCOMPARE(countFooter(w, name), QString::number(listed.size()));
        QCOMPARE(tableColumn(stock ? "select Pmodel from Hq_Product order by rowid"
                                   : "select CmpName from Hq_Company order by rowid"),
                 stored);
        // A stored row carries the list's other fields empty, none missing.
        if (stored.size() > 3) {
            QCOMPARE(tableColumn(stock ? "select count(*) from Hq_Product where Pproductor = '' and Remark = '' and "
                                         "Username = '' and Pquantity is null"
                                       : "select count(*) from Hq_Company where Username = '' and Phone = '' and "
                                         "Fax = '' and Years = '' and MSN = ''"),
                     QStringList{"1"});
        }
        if (then.contains("export")) {
            // The line is looked for with the breaks around it, so it must match as a whole: the
            // unset quantity is an empty field and the two prices are 0.
            QFile f(m_exportDir->filePath("qzic.csv"));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY(f.readAll().contains("\r\nNEW1,,,,,,0,0,,,,,\r\n"));
        }
    }

    // A new row its table refuses is reported in Chinese with the rule it
    // broke, and stays in the grid marked "未保存" with what was typed, until
    // it is changed and left again (then stored) or deleted. The grid shows
    // no user name, so every supplier typed in has an empty one: a team
    // store, which keeps each user name once, takes the first only. Steps:
    // keys, "type:TEXT" typed into the current cell, "delete" the context
    // menu's deletion.
    void refusedNewRowStays_data()
    {
        QTest::addColumn<QString>("grid");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QString>("said"); // part of the one report; empty: none
        QTest::addColumn<int>("marked");   // the row marked at the end; -1: none
        const QStringList stock{"LM358-000", "LM358-001", "LM358-002"};
        const QStringList suppliers{"深圳电子0", "深圳电子1", "深圳电子2"};
        const QString longModel(31, 'X');
        const QString tooLong = QStringLiteral("“型号”的内容太长");
        const QString sameUser = QStringLiteral("已有一个用户名为空的供应商");
        // The first Down leaves NEWCO1 and lands on 深圳电子0 in row 1. The second Insert therefore
        // puts NEWCO2 at row 1, between them.
        const QStringList twoSuppliers{"Insert", "type:NEWCO1", "Down", "Insert", "type:NEWCO2", "Down"};
        const QStringList newSuppliers{"NEWCO1", "NEWCO2", "深圳电子0", "深圳电子1", "深圳电子2"};
        if (onServer()) {
            // Both rows are listed, but only the first is stored. NEWCO2 stands in row 1, and so
            // does the mark.
            QTest::newRow("second new supplier") << "DBGridEh1" << twoSuppliers << newSuppliers
                                                 << suppliers + QStringList{"NEWCO1"} << sameUser << 1;
            // From 深圳电子0, Up enters the refused row and Down leaves it unchanged, which must not
            // report a second time. Up returns to it for the deletion, after which no mark is
            // left.
            QTest::newRow("second new supplier, left again unchanged, then deleted")
                << "DBGridEh1" << twoSuppliers + QStringList{"Up", "Down", "Up", "delete"}
                << QStringList{"NEWCO1", "深圳电子0", "深圳电子1", "深圳电子2"} << suppliers + QStringList{"NEWCO1"}
                << sameUser << -1;
            // The same offer: model and quantity typed (two empty quantities
            // are never the same), the second quantity corrected. Tab leaves
            // the quantity's editor, where Up and Down would count.
            const QStringList offer{"Home", "Insert", "type:DUP", "Tab", "Tab", "Tab", "Tab", "type:5", "Tab", "Down"};
            // Four Tabs lead from column 0 to the quantity in column 4. The second DUP with 5 is
            // refused in row 1. Up returns to it, the same path leads to the quantity, and with 6
            // it differs from the first and is stored, so the mark goes.
            QTest::newRow("the same new stock line twice, the second corrected")
                << "stockgrid" << offer + offer + QStringList{"Up", "Home", "Tab", "Tab", "Tab", "Tab", "type:6", "Tab", "Down"}
                << QStringList{"DUP", "DUP"} + stock << stock + QStringList{"DUP", "DUP"}
                << QStringLiteral("数据库里已有同样的库存") << -1;
        } else {
            // A file store accepts both rows with an empty user name, so there is no report and no
            // mark.
            QTest::newRow("second new supplier") << "DBGridEh1" << twoSuppliers << newSuppliers
                                                 << suppliers + QStringList{"NEWCO1", "NEWCO2"} << QString() << -1;
        }
        // Down and Insert put the row at 1, where it is refused. After Up, typing starts a new
        // text in the cell, so OK1 replaces the 31 characters, and leaving the row stores it.
        QTest::newRow("too long, corrected") << "stockgrid"
                                             << QStringList{"Down", "Insert", "type:" + longModel, "Down", "Up",
                                                            "type:OK1", "Down"}
                                             << QStringList{"LM358-000", "OK1", "LM358-001", "LM358-002"}
                                             << stock + QStringList{"OK1"} << tooLong << -1;
        // The third Down adds row 3. Up leaves it and is refused, and Down returns to it. The next
        // Down stands on the last row, still refused and unchanged, and must neither add a row nor
        // report again.
        QTest::newRow("too long, left again unchanged, Down on the last row adds none")
            << "stockgrid" << QStringList{"Down", "Down", "Down", "type:" + longModel, "Up", "Down", "Down", "Up"}
            << stock + QStringList{longModel} << stock << tooLong << 3;
        // Down moves from the refused row 0 to LM358-000, which is then deleted. The refused row
        // keeps its place and its mark.
        QTest::newRow("too long, another row deleted") << "stockgrid"
                                                       << QStringList{"Insert", "type:" + longModel, "Down", "delete"}
                                                       << QStringList{longModel, "LM358-001", "LM358-002"} << QStringList{"LM358-001", "LM358-002"} << tooLong << 0;
    }

    void refusedNewRowStays()
    {
        QFETCH(QString, grid);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, listed);
        QFETCH(QStringList, stored);
        QFETCH(QString, said);
        QFETCH(int, marked);
        makeDatabase(3, 3);
        TMainForm w(settings(), hooks());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(QTest::qWaitForWindowActive(&w));
        const bool stock = grid == "stockgrid";
        const QByteArray name = grid.toLatin1();
        windowChild<QTabWidget>(w, "PageControl1")->setCurrentIndex(stock ? 1 : 0);
        QTableView *view = listGrid(w, name)->view();
        view->setFocus();
        view->setCurrentIndex(view->model()->index(0, 0));
        // Names not listed below are pressed as Down, so a misspelt step does not fail by itself.
        // The prefix "type:" is five characters long, hence the mid(5).
        for (const QString &step : steps) {
            if (step.startsWith("type:"))
                type(step.mid(5));
            else if (step == "delete") {
                rightClick(view, rowPoint(view, view->currentIndex().row()));
                auto *menu = windowChild<QMenu>(w, stock ? "pmStock" : "pmprovider");
                QTRY_VERIFY(menu->isVisible());
                // Takes the first entry of the menu, so the deletion has to stay at the top of it.
                // The question is answered with the default m_answer, yes.
                menu->actions().first()->trigger();
                menu->close();
            } else
                press(step == "Insert" ? Qt::Key_Insert
                      : step == "Tab"  ? Qt::Key_Tab
                      : step == "Home"   ? Qt::Key_Home
                      : step == "Return" ? Qt::Key_Return
                      : step == "Up"   ? Qt::Key_Up
                                       : Qt::Key_Down);
        }
        QTRY_COMPARE(m_errors.size(), said.isEmpty() ? 0 : 1);
        // The comparison above passes as soon as the count is reached. One more turn of the event
        // loop lets a late second report arrive, and the repeated comparison would catch it.
        QTest::qWait(0);
        QCOMPARE(m_errors.size(), said.isEmpty() ? 0 : 1);
        if (!said.isEmpty()) {
            QVERIFY2(m_errors.first().contains(said), qPrintable(m_errors.first()));
            // Nothing of the engine's own English.
            QVERIFY2(!m_errors.first().contains(QRegularExpression("[a-z]{4}")), qPrintable(m_errors.first()));
        }
        QCOMPARE(columnOf(w, name, 0), listed);
        QCOMPARE(countFooter(w, name), QString::number(listed.size()));
        QCOMPARE(tableColumn(stock ? "select Pmodel from Hq_Product order by rowid"
                                   : "select CmpName from Hq_Company order by rowid"),
                 stored);
        // Only the corrected stock line has this step. In key order, the first DUP keeps 5 and the
        // second holds the corrected 6.
        if (steps.contains("type:6"))
            QCOMPARE(tableColumn("select Pquantity from Hq_Product where Pmodel = 'DUP' order by rowid"),
                     (QStringList{"5", "6"}));
        QAbstractItemModel *m = view->model();
        // Goes through every row, so a mark or tooltip on a wrong row is found too. With marked at
        // -1, none may have either.
        for (int r = 0; r < m->rowCount(); ++r) {
            QCOMPARE(m->headerData(r, Qt::Vertical).toString(), r == marked ? QString("未保存") : QString());
            QCOMPARE(m->data(m->index(r, 0), Qt::ToolTipRole).toString().isEmpty(), r != marked);
        }
        // The row indicator shows the whole mark, and is narrow again without one.
        const int markWidth = view->verticalHeader()->fontMetrics().horizontalAdvance(QString("未保存"));
        // One comparison covers both directions: wider than the text when a row is marked, and no
        // wider when none is.
        QCOMPARE(view->verticalHeader()->width() > markWidth, marked >= 0);
    }

    // Cross navigation from a list that failed to open has no row to take a
    // user name from: it reports so and stays, and the other list keeps its
    // rows.
    void crossNavigationFromAClosedList_data()
    {
        QTest::addColumn<bool>("fromSuppliers");
        QTest::addColumn<bool>("byMenu");
        QTest::newRow("supplier list, menu item") << true << true;
        QTest::newRow("supplier list, double click") << true << false;
        QTest::newRow("stock list, menu item") << false << true;
        QTest::newRow("stock list, double click") << false << false;
    }

    void crossNavigationFromAClosedList()
    {
        QFETCH(bool, fromSuppliers);
        QFETCH(bool, byMenu);
        // Three rows on each side, plus the extra one below, give the four rows that the target
        // must list before and after the attempt.
        makeDatabase(3, 3);
        {
            // Rows with an empty user name, which a look-up on an empty
            // name would list.
            Database db(QStringLiteral("extra"));
            db.open(m_store);
            QSqlQuery q(db.connection());
            QVERIFY(q.exec("insert into Hq_Product(Pmodel, Username) values('LM358-009', '')"));
            QVERIFY(q.exec("insert into Hq_Company(Username, CmpName) values('', 'u009')"));
            // The source list cannot open: its table lacks a field.
            QVERIFY(q.exec(fromSuppliers ? "alter table Hq_Company drop column Years"
                                         : "alter table Hq_Product drop column Remark"));
        }
        TMainForm w(settings(), hooks());
        // A single report from start-up, since only the source table lacks a field.
        QCOMPARE(m_errors.size(), 1);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto *pages = windowChild<QTabWidget>(w, "PageControl1");
        const char *source = fromSuppliers ? "DBGridEh1" : "stockgrid";
        const char *target = fromSuppliers ? "stockgrid" : "DBGridEh1";
        // The other list lists every row (start-up stops at the list that
        // failed, so the stock list may not be open yet).
        windowChild<QPushButton>(w, fromSuppliers ? "btnstockqry" : "btncompanyqry")->click();
        pages->setCurrentIndex(fromSuppliers ? 0 : 1);
        const QStringList targetRows = columnOf(w, target, 0);
        QCOMPARE(targetRows.size(), 4);
        // The search for the target added no report, so the next one can only come from the
        // attempt to jump.
        QCOMPARE(m_errors.size(), 1);
        QTableView *view = listGrid(w, source)->view();
        // The action is triggered without opening the menu, because asking for a menu on a closed
        // list makes a report of its own, as closedList() shows, and would spoil the count.
        if (byMenu)
            windowChild<QAction>(w, fromSuppliers ? "lookProviderStock" : "LookProviderBystock")->trigger();
        else
            QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
        QCOMPARE(m_errors.size(), 2);
        QCOMPARE(m_errors.last(), QStringLiteral("列表没有打开：请按“搜”重新列出"));
        QCOMPARE(pages->currentIndex(), fromSuppliers ? 0 : 1);
        // A look-up on an empty user name would have left a single row here, LM358-009 or the
        // supplier u009, instead of the same four.
        QCOMPARE(columnOf(w, target, 0), targetRows);
    }

    // After an export the grid stands on the list's last row, in the column
    // it stood in; an export with nothing to write leaves it where it was.
    void exportEndsOnTheLastRow_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("rowsInList");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("expectedRow");
        // Rows are counted from 0, so 300 rows end at 299. The column differs between the cases,
        // to show that it is kept and not reset to the first.
        QTest::newRow("stock, 300 rows") << "ToolButton3" << 300 << 2 << 299;
        QTest::newRow("stock, one row") << "ToolButton3" << 1 << 4 << 0;
        QTest::newRow("suppliers, 250 rows") << "ToolButton4" << 250 << 1 << 249;
        // With no rows there is no current cell, and an invalid index reports row -1.
        QTest::newRow("stock, no rows") << "ToolButton3" << 0 << 2 << -1;
    }

    void exportEndsOnTheLastRow()
    {
        QFETCH(QString, button);
        QFETCH(int, rowsInList);
        QFETCH(int, column);
        QFETCH(int, expectedRow);
        const bool stock = button == "ToolButton3";
        // Only the exported list gets rows; the other table stays empty.
        makeDatabase(stock ? 0 : rowsInList, stock ? rowsInList : 0);
        TMainForm w(settings(), hooks());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const char *grid = stock ? "stockgrid" : "DBGridEh1";
        windowChild<QTabWidget>(w, "PageControl1")->setCurrentIndex(stock ? 1 : 0);
        // Lists everything, as the start-up listing ends at 200 rows and would put the last row at
        // 199.
        windowChild<QPushButton>(w, stock ? "btnstockqry" : "btncompanyqry")->click();
        QTableView *view = listGrid(w, grid)->view();
        if (rowsInList > 0)
            view->setCurrentIndex(view->model()->index(0, column));
        windowChild<QToolButton>(w, button.toLatin1())->click();
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
        QCOMPARE(view->currentIndex().row(), expectedRow);
        if (expectedRow >= 0) {
            QCOMPARE(view->currentIndex().column(), column);
            // Scrolled into view.
            QVERIFY(view->viewport()->rect().intersects(view->visualRect(view->currentIndex())));
        }
    }

    // Compares the messages in the order of the two clicks. Neither may open a file or leave one
    // in the export folder, not even one with a header alone.
    void exportOfEmptyList()
    {
        makeDatabase(0, 0);
        TMainForm w(settings(), hooks());
        windowChild<QToolButton>(w, "ToolButton3")->click();
        windowChild<QToolButton>(w, "ToolButton4")->click();
        QCOMPARE(m_messages, (QStringList{"无库存数据", "无公司数据"}));
        QVERIFY(m_opened.isEmpty());
        QVERIFY(QDir(m_exportDir->path()).isEmpty());
    }

    // Typing into the current cell writes the table; a value the table
    // refuses is reported and not kept.
    void editsInPlace()
    {
        makeDatabase(0, 3);
        TMainForm w(settings(), hooks());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        windowChild<QTabWidget>(w, "PageControl1")->setCurrentIndex(1);
        QTableView *view = listGrid(w, "stockgrid")->view();
        view->setFocus();
        // Column 5 is the remark, a free text, where an apostrophe must be kept as typed.
        view->setCurrentIndex(view->model()->index(1, 5));
        QTest::keyClick(view, Qt::Key_F2);
        auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        QVERIFY(editor);
        // Set up after the editor opens and before the text is entered, so the one change counted
        // is the entry itself.
        QSignalSpy changed(view->model(), &QAbstractItemModel::dataChanged);
        editor->setText(QStringLiteral("现货'库存"));
        QTest::keyClick(editor, Qt::Key_Return);
        // The editor hands its text over once back in the event loop.
        QTRY_COMPARE(changed.count(), 1);
        // Table and grid are checked separately: the first shows that the value was written, the
        // second that the list shows it without being searched again.
        QCOMPARE(tableColumn("select Remark from Hq_Product where Pmodel = 'LM358-001'"), QStringList{"现货'库存"});
        QCOMPARE(cell(w, "stockgrid", 1, 5), QStringLiteral("现货'库存"));

        view->setCurrentIndex(view->model()->index(2, 0));
        QTest::keyClick(view, Qt::Key_F2);
        editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        QVERIFY(editor);
        editor->setText(QString(31, QLatin1Char('X')));
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_COMPARE(m_errors.size(), 1);
        // Looks the row up by its key, since the model is the value under test. The third line
        // inserted into a new store has key 3.
        QCOMPARE(tableColumn("select Pmodel from Hq_Product where rowid = 3"), QStringList{"LM358-002"});
        // After the refusal, the cell shows the stored model again and not the 31 characters.
        QCOMPARE(cell(w, "stockgrid", 2, 0), QStringLiteral("LM358-002"));
    }

    // "只显示 … 天内见到的" on the stock tab: under the filter boxes, after
    // "搜" in the tab order; the choice narrows the list with the boxes, the
    // count, the sort by "最后见到", the export and the jumps between the
    // lists follow it; a new choice narrows the same rows again.
    void seenWithinChoice()
    {
        makeSeenStock();
        TMainForm w(settings(), hooks());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto *pages = windowChild<QTabWidget>(w, "PageControl1");
        pages->setCurrentIndex(1);
        auto *strip = windowChild<QWidget>(w, "Panel4");
        QComboBox *box = seenWithin(w);
        QCOMPARE(box->parentWidget(), strip);
        QStringList items;
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i);
        QCOMPARE(items, (QStringList{"全部", "1", "7", "30"}));
        QCOMPARE(box->currentText(), QStringLiteral("全部"));
        QVERIFY(box->isEnabled());
        auto *before = windowChild<QLabel>(w, "lblseenwithin");
        auto *after = windowChild<QLabel>(w, "lblseenwithindays");
        QCOMPARE(before->text(), QStringLiteral("只显示"));
        QCOMPARE(after->text(), QStringLiteral("天内见到的"));
        QVERIFY(box->y() >= windowChild<LabeledEdit>(w, "lbledtmodel")->geometry().bottom());
        QVERIFY(box->geometry().bottom() < strip->height());
        QVERIFY(before->geometry().right() < box->x() && after->x() > box->geometry().right());
        // The box and both its texts must fit under the first filter box and end before the
        // second, which starts at 240.
        QVERIFY(after->geometry().right() < windowChild<LabeledEdit>(w, "lbledtproduct")->x());
        QCOMPARE(nextFocusable(windowChild<QPushButton>(w, "btnstockqry")), box);
        // 全部 also lists the lines that have no time at all, so all twelve are there.
        QCOMPARE(stockShown(w).size(), 12);

        chooseDays(w, "7");
        QCOMPARE(stockShown(w), (QList<int>{0, 1, 4, 6, 9}));
        QCOMPARE(countFooter(w, "stockgrid"), QStringLiteral("5"));

        // With a box: both hold.
        auto *package = windowChild<LabeledEdit>(w, "lbledtpackage");
        package->setFocus();
        QTest::keyClicks(package, QStringLiteral("DIP"));
        QTest::keyClick(package, Qt::Key_Return);
        // Of 0, 1, 4, 6 and 9, only 1 and 9 are odd and therefore in DIP8.
        QCOMPARE(stockShown(w), (QList<int>{1, 9}));
        QCOMPARE(countFooter(w, "stockgrid"), QStringLiteral("2"));

        // "最后见到" sorts like any title: the latest first, then the earliest.
        ListGrid *g = listGrid(w, "stockgrid");
        clickTitle(w, "stockgrid", 6);
        QCOMPARE(stockShown(w), (QList<int>{1, 9}));
        QCOMPARE(g->marker(6), SortMarkers::Down);
        QCOMPARE(g->view()->horizontalHeader()->sortIndicatorSection(), 6);
        clickTitle(w, "stockgrid", 6);
        QCOMPARE(stockShown(w), (QList<int>{9, 1}));
        QCOMPARE(g->marker(6), SortMarkers::Up);

        // The export writes the rows shown, in their order, and no time.
        windowChild<QToolButton>(w, "ToolButton3")->click();
        QFile file(m_exportDir->filePath("qzic.csv"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The whole file is compared: two lines in the ascending order just chosen, with 9 before
        // 1, and no column for the time.
        QCOMPARE(file.readAll(), Gbk::fromUnicode(QStringLiteral("型号,厂商,封装,数量,批号,包装,成本价,销售价,仓库位置,"
                                                                 "Mark,备注,描述,编码\r\n"))
                                     + "LM358-009,TI,DIP8,9,22+,,0,0,,,,,\r\nLM358-001,TI,DIP8,1,22+,,0,0,,,,,\r\n");

        // From a supplier: its stock lines seen within the days.
        package->clear();
        pages->setCurrentIndex(0);
        QTableView *suppliers = listGrid(w, "DBGridEh1")->view();
        QTest::mouseClick(suppliers->viewport(), Qt::LeftButton, {}, rowPoint(suppliers, 1));
        QTest::mouseDClick(suppliers->viewport(), Qt::LeftButton, {}, rowPoint(suppliers, 1));
        QCOMPARE(pages->currentIndex(), 1);
        QCOMPARE(stockShown(w), (QList<int>{1, 4}));
        // Another choice narrows the same supplier's lines again.
        chooseDays(w, "全部");
        QCOMPARE(stockShown(w), (QList<int>{1, 4, 7, 10}));
        chooseDays(w, "1");
        QCOMPARE(stockShown(w), (QList<int>{1}));
        QCOMPARE(countFooter(w, "stockgrid"), QStringLiteral("1"));
        // And back to the supplier of the line shown.
        QTableView *stock = g->view();
        QTest::mouseClick(stock->viewport(), Qt::LeftButton, {}, rowPoint(stock, 0));
        QTest::mouseDClick(stock->viewport(), Qt::LeftButton, {}, rowPoint(stock, 0));
        QCOMPARE(pages->currentIndex(), 0);
        QCOMPARE(rows(w, "DBGridEh1"), 1);
        // Column 6 is the hidden user name. The line shown in row 0 was LM358-001, which belongs
        // to u001.
        QCOMPARE(cell(w, "DBGridEh1", 0, 6), QStringLiteral("u001"));
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
    }

    // "最后见到" shows the time in local time ("未知" for none) and takes no
    // typing: the grid opens no editor on it, while the cell beside it edits.
    void lastSeenIsReadOnly()
    {
        makeSeenStock();
        TMainForm w(settings(), hooks());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        windowChild<QTabWidget>(w, "PageControl1")->setCurrentIndex(1);
        QTableView *view = listGrid(w, "stockgrid")->view();
        QCOMPARE(cell(w, "stockgrid", 3, 6), QStringLiteral("未知"));
        // The text is read back with the format the grid is expected to use, so any other format
        // gives an invalid time and fails below.
        const QDateTime shown = QDateTime::fromString(cell(w, "stockgrid", 1, 6), QStringLiteral("yyyy-MM-dd HH:mm"));
        QVERIFY(shown.isValid());
        QVERIFY(qAbs(shown.secsTo(QDateTime::currentDateTime().addSecs(-3600))) <= 120);
        view->setFocus();
        view->setCurrentIndex(view->model()->index(1, 6));
        // F2 asks for an editor, while a letter and a digit would open one by typing. If one did
        // open, the focus would move from the grid to it.
        for (Qt::Key key : {Qt::Key_F2, Qt::Key_A, Qt::Key_1}) {
            QTest::keyClick(view, key);
            QCOMPARE(QApplication::focusWidget(), view);
        }
        QCOMPARE(cell(w, "stockgrid", 1, 6), shown.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
        // The cell beside it still edits.
        view->setFocus();
        view->setCurrentIndex(view->model()->index(1, 5));
        QTest::keyClick(view, Qt::Key_F2);
        QVERIFY(qobject_cast<QLineEdit *>(QApplication::focusWidget()));
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
    }

    // The choice is kept with the window's layout: the next start lists the
    // stock lines it narrows to; a kept value that is not offered is "全部".
    void seenWithinKeptAcrossRestart()
    {
        makeSeenStock();
        {
            TMainForm w(settings(), hooks());
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            windowChild<QTabWidget>(w, "PageControl1")->setCurrentIndex(1);
            chooseDays(w, "7");
            QCOMPARE(stockShown(w).size(), 5);
            // The first window is closed and destroyed before the settings are read and a second
            // one is built on them.
            w.close();
        }
        // What is kept is the number of days, 7, and not the position in the box, which is 2.
        QCOMPARE(QSettings(QStringLiteral("Zorvex"), QStringLiteral("zorvex")).value("lists/stockSeenWithinDays").toInt(),
                 7);
        {
            // The second window is not shown: the kept choice must already apply when the
            // constructor fills the list.
            TMainForm w(settings(), hooks());
            QCOMPARE(seenWithin(w)->currentText(), QStringLiteral("7"));
            QCOMPARE(stockShown(w), (QList<int>{0, 1, 4, 6, 9}));
            QCOMPARE(countFooter(w, "stockgrid"), QStringLiteral("5"));
            // A search after the restart must narrow by the restored choice too, and not only the
            // first listing.
            windowChild<QPushButton>(w, "btnstockqry")->click();
            QCOMPARE(stockShown(w).size(), 5);
        }
        // 5 is not among the choices 1, 7 and 30, so the box has no entry to select for it.
        QSettings(QStringLiteral("Zorvex"), QStringLiteral("zorvex")).setValue("lists/stockSeenWithinDays", 5);
        {
            TMainForm w(settings(), hooks());
            QCOMPARE(seenWithin(w)->currentText(), QStringLiteral("全部"));
            QCOMPARE(stockShown(w).size(), 12);
        }
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
    }

    // A team store whose user may not add the seen times: "最后见到" is
    // there and says "未知", sorts and exports as before; the choice is
    // disabled with the reason, narrows nothing, and stays kept for a
    // store that has the times.
    void storeWithoutSeenTimes()
    {
        if (!onServer())
            QSKIP("a file takes its seen times when it is opened");
        makeSeenStock();
        // PostgreSQL roles belong to the whole server, not to one database. The database name in
        // the role's name keeps the roles of different tests apart.
        const QString clerk = QStringLiteral("clerk_%1").arg(m_store.database);
        QVERIFY(TestStores::server().admin(QStringLiteral("create role %1 login password '%2'")
                                               .arg(clerk, QString::fromLatin1(qgetenv("PGPASSWORD")))));
        {
            // Opened before m_store.user is changed below, so these statements run as the user who
            // created the tables.
            Database owner(QStringLiteral("owner"));
            owner.open(m_store);
            for (const Database::SeenTimeColumn &column : Database::seenTimeColumns())
                owner.run(QStringLiteral("alter table %1 drop column %2").arg(column.table, column.column));
            // The harvest's own tables are dropped as well as the time columns, so the store has
            // nothing of the kind when the window opens it.
            for (const Database::HarvestTable &table : Database::harvestTables(owner.engine()))
                owner.run(QStringLiteral("drop table %1").arg(table.name));
            // Reading and changing rows is allowed, but altering a table is left to its owner in
            // PostgreSQL, so the clerk's window cannot add the columns back.
            owner.run(QStringLiteral("grant select, insert, update, delete on Hq_Company, Hq_Product, hqmodel to %1")
                          .arg(clerk));
            owner.run(QStringLiteral("grant usage on all sequences in schema public to %1").arg(clerk));
        }
        // From here on settings() describes a connection as the clerk.
        m_store.user = clerk;
        // Seven days are kept from before. The window must neither narrow by them nor overwrite
        // them, and both are checked below.
        QSettings(QStringLiteral("Zorvex"), QStringLiteral("zorvex")).setValue("lists/stockSeenWithinDays", 7);
        {
            TMainForm w(settings(), hooks());
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            windowChild<QTabWidget>(w, "PageControl1")->setCurrentIndex(1);
            QComboBox *box = seenWithin(w);
            QVERIFY(!box->isEnabled());
            QCOMPARE(box->currentText(), QStringLiteral("全部"));
            QVERIFY2(box->toolTip().contains(QStringLiteral("不记录见到时间")), qPrintable(box->toolTip()));
            QCOMPARE(stockShown(w).size(), 12);
            QCOMPARE(cell(w, "stockgrid", 1, 6), QStringLiteral("未知"));
            QCOMPARE(cell(w, "DBGridEh1", 0, 7), QStringLiteral("未知"));
            windowChild<LabeledEdit>(w, "lbledtpackage")->setText(QStringLiteral("DIP"));
            windowChild<QPushButton>(w, "btnstockqry")->click();
            // The other filters still work: the six odd lines are in DIP8, whether or not they
            // were ever seen.
            QCOMPARE(stockShown(w), (QList<int>{1, 3, 5, 7, 9, 11}));
            clickTitle(w, "stockgrid", 6);
            // With no times all rows are equal in this column, so sorting by it must raise no
            // error and leave their order.
            QCOMPARE(stockShown(w), (QList<int>{1, 3, 5, 7, 9, 11}));
            windowChild<QToolButton>(w, "ToolButton3")->click();
            QCOMPARE(m_opened, QStringList{m_exportDir->filePath("qzic.csv")});
            QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join('\n')));
            w.close();
        }
        // Read after the window has closed, which is when seenWithinKeptAcrossRestart() expects
        // the choice to be saved. The disabled box showed 全部, yet 7 is still there.
        QCOMPARE(QSettings(QStringLiteral("Zorvex"), QStringLiteral("zorvex")).value("lists/stockSeenWithinDays").toInt(),
                 7);
    }

    void findDialog()
    {
        // Forty lines, 000 to 039. The text "-03" searched for below occurs in the ten from 030 to
        // 039 and not in 003, where two zeros follow the hyphen.
        makeDatabase(0, 40);
        TMainForm w(settings(), hooks());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        windowChild<QTabWidget>(w, "PageControl1")->setCurrentIndex(1);
        ListGrid *g = listGrid(w, "stockgrid");
        QTableView *view = g->view();
        view->setFocus();
        view->setCurrentIndex(view->model()->index(0, 0));
        QTest::keyClick(view, Qt::Key_F, Qt::ControlModifier);
        GridFindDialog *dialog = g->findChild<GridFindDialog *>();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        QCOMPARE(dialog->text(), QStringLiteral("LM358-000")); // starts from the current cell
        dialog->setText(QStringLiteral("-03"));
        auto *next = dialog->findChild<QPushButton *>(QStringLiteral("findNext"));
        auto *previous = dialog->findChild<QPushButton *>(QStringLiteral("findPrevious"));
        QCOMPARE(next->text(), QStringLiteral("查找下一个"));
        next->click();
        QCOMPARE(view->currentIndex(), view->model()->index(30, 0));
        // Goes on from the current row, so the match already found is not found again.
        next->click();
        QCOMPARE(view->currentIndex(), view->model()->index(31, 0));
        previous->click();
        QCOMPARE(view->currentIndex(), view->model()->index(30, 0));
        // Row 30 is the first match, so there is none before it. The current cell stays and the
        // dialog says so.
        previous->click();
        QCOMPARE(view->currentIndex(), view->model()->index(30, 0));
        QVERIFY(dialog->status().contains(QStringLiteral("找不到")));
        // F3 finds again from the grid.
        view->setFocus();
        QTest::keyClick(view, Qt::Key_F3);
        QCOMPARE(view->currentIndex(), view->model()->index(31, 0));

        // At the end, with the dialog closed, F3 brings it up to say so.
        dialog->hide();
        // Row 39 is both the last match and the last row, so nothing is left to find after it.
        view->setCurrentIndex(view->model()->index(39, 0));
        QTest::keyClick(view, Qt::Key_F3);
        QTRY_VERIFY(dialog->isVisible());
        QCOMPARE(dialog->status(), QStringLiteral("已到末尾，找不到“-03”"));
        QCOMPARE(view->currentIndex(), view->model()->index(39, 0));

        // Ticked, a search goes on from the other end, and says so.
        auto *wrap = dialog->findChild<QCheckBox *>(QStringLiteral("findWrap"));
        QVERIFY(wrap && !wrap->isChecked());
        QCOMPARE(wrap->text(), QStringLiteral("到末尾后从开头继续查找"));
        wrap->click();
        // Starts on row 39, the last match. Next goes round to 30, then on to 31; previous returns
        // to 30 and then goes round to 39. The status must be empty again after a search that did
        // not go round.
        const struct
        {
            QPushButton *button;
            int row;
            const char *status;
        } steps[] = {
            {next, 30, "已到末尾，从开头继续查找"},
            {next, 31, ""},
            {previous, 30, ""},
            {previous, 39, "已到开头，从末尾继续查找"},
        };
        for (const auto &step : steps) {
            step.button->click();
            QCOMPARE(view->currentIndex(), view->model()->index(step.row, 0));
            QCOMPARE(dialog->status(), QString::fromUtf8(step.status));
        }
        // Nowhere in the list: said once, the current cell kept.
        dialog->setText(QStringLiteral("无此型号"));
        next->click();
        QCOMPARE(dialog->status(), QStringLiteral("找不到“无此型号”"));
        // Searching from the other end is still ticked, so the whole list was gone through, and
        // the cell is still the 39 from the last step.
        QCOMPARE(view->currentIndex(), view->model()->index(39, 0));
    }
};

// Comes after the class, which it names. As the class is declared in a source file, the moc output
// for Q_OBJECT has to be included after it as well.
ZORVEX_WIDGET_TEST_MAIN_EACH_STORE(TestMainFormLists)
#include "tst_mainform_lists.moc"
