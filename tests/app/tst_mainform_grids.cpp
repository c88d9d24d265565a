#include "scratchsettings.h"
#include "windowhooks.h"
#include "../common/eventwait.h"
#include "../common/scratchworkdir.h"
#include "applicationsetup.h"
#include "database.h"
#include "gridfinddialog.h"
#include "listgrid.h"
#include "localhttpserver.h"
#include "mainform.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

// A trader's hands in the supplier and stock grids: the find box opened
// again, and a right click on a cell being edited.
class TestMainFormGrids : public QObject
{
    Q_OBJECT

    LocalHttpServer *m_maker = nullptr;
    std::unique_ptr<ScratchWorkDir> m_workDir;
    std::unique_ptr<ScratchSettings> m_config; // the user's settings, empty at each start
    QStringList m_errors;
    QStringList m_questions;

    AppSettings settings() const
    {
        AppSettings s;
        s.siteUrl = QStringLiteral("http://hqew.localhost:%1").arg(m_maker->port());
        s.makerUrl = QStringLiteral("http://maker.localhost:%1").arg(m_maker->port());
        return s;
    }

    MainFormHooks hooks()
    {
        MainFormHooks h = WindowHooks::collectingErrors(&m_errors);
        h.confirm = [this](const QString &text) {
            m_questions << text;
            return true;
        };
        h.showMessage = [](const QString &) {};
        return h;
    }

    // Suppliers 深圳电子<i>; stock lines LM358-<i> with the remark "备注<i>".
    static void makeDatabase(int suppliers, int stock)
    {
        Database db(QStringLiteral("fixture"));
        db.create(QStringLiteral("h.db3"));
        DbQuery q(db);
        q.setStatement(QStringLiteral("insert into Hq_Company(Username, CmpName, Phone, Mobile, Fax, Address, "
                                      "PostCode, Years, QQ, MSN) values(?, ?, '', '', '', '', '', '', '', '')"));
        for (int i = 0; i < suppliers; ++i)
            q.execute({textValue(QStringLiteral("u%1").arg(i, 3, 10, QLatin1Char('0'))),
                       textValue(QStringLiteral("深圳电子%1").arg(i))});
        q.setStatement(QStringLiteral("insert into Hq_Product(Pmodel, Pproductor, ProductDate, PPackage, Pquantity, "
                                      "Remark, Username) values(?, 'TI', '22+', 'DIP8', ?, ?, 'u000')"));
        for (int i = 0; i < stock; ++i)
            q.execute({textValue(QStringLiteral("LM358-%1").arg(i, 3, 10, QLatin1Char('0'))), i,
                       textValue(QStringLiteral("备注%1").arg(i))});
    }

    static QStringList tableColumn(const QString &sql)
    {
        Database db(QStringLiteral("check"));
        db.open(QStringLiteral("h.db3"));
        QStringList values;
        QSqlQuery q(db.connection());
        if (!q.exec(sql))
            qWarning("%s", qPrintable(sql));
        while (q.next())
            values << q.value(0).toString();
        return values;
    }

    template <typename T>
    static T *child(QObject &parent, const char *name)
    {
        auto *c = parent.findChild<T *>(QLatin1String(name));
        if (!c)
            qFatal("no %s", name);
        return c;
    }

    // The window shown and active, on `tab`, with the grid's view focused.
    static QTableView *focusGrid(TMainForm &w, int tab, const char *grid)
    {
        w.show();
        if (!QTest::qWaitForWindowActive(&w))
            qWarning("the window did not become active");
        child<QTabWidget>(w, "PageControl1")->setCurrentIndex(tab);
        QTableView *view = child<ListGrid>(w, (QByteArray(grid) + "Frame").constData())->view();
        view->setFocus();
        return view;
    }

    // Opens the find box with Ctrl+F from the grid, as the keyboard does.
    static GridFindDialog *pressCtrlF(QTableView *view)
    {
        QTest::keyClick(view, Qt::Key_F, Qt::ControlModifier);
        auto *dialog = view->parentWidget()->findChild<GridFindDialog *>();
        if (dialog && !waitUntil([&] { return dialog->isVisible() && dialog->isActiveWindow(); }, 10000))
            qWarning("the find box did not become active");
        return dialog;
    }

    // Sends a right click to `target` as the window system does (the press,
    // then the request for a menu) and returns the first menu that pops up,
    // closed again; a menu of the editor runs its own loop until then.
    static QPointer<QMenu> rightClickMenu(QWidget *target, const QPoint &at)
    {
        QPointer<QMenu> shown;
        QTimer closer;
        closer.setInterval(5);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
                if (!shown)
                    shown = menu;
                menu->close();
            }
        });
        closer.start();
        QTest::mousePress(target, Qt::RightButton, {}, at);
        QContextMenuEvent request(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
        QApplication::sendEvent(target, &request);
        QTest::mouseRelease(target, Qt::RightButton, {}, at);
        waitUntil([&] { return !shown.isNull() && !QApplication::activePopupWidget(); }, 10000);
        return shown;
    }

private slots:
    void initTestCase()
    {
        m_maker = WindowHooks::plainMaker(this);
        QVERIFY(m_maker);
    }

    void init()
    {
        m_errors.clear();
        m_questions.clear();
        m_workDir = std::make_unique<ScratchWorkDir>();
        m_config = std::make_unique<ScratchSettings>();
        QVERIFY(m_config->isValid());
    }

    void cleanup()
    {
        m_workDir.reset();
        m_config.reset();
    }

    // However the box was closed last time, it opens with the search text
    // focused and selected: typing replaces it, and Return searches.
    void findBoxTakesTypingWhenOpenedAgain_data()
    {
        QTest::addColumn<QString>("closedWith");
        QTest::newRow("关闭") << "关闭";
        QTest::newRow("Escape") << "Escape";
        QTest::newRow("查找下一个, then 关闭") << "查找下一个, then 关闭";
    }

    void findBoxTakesTypingWhenOpenedAgain()
    {
        QFETCH(QString, closedWith);
        makeDatabase(0, 40);
        TMainForm w(settings(), hooks());
        QTableView *view = focusGrid(w, 1, "stockgrid");
        view->setCurrentIndex(view->model()->index(0, 0));

        GridFindDialog *dialog = pressCtrlF(view);
        QVERIFY(dialog);
        auto *text = child<QLineEdit>(*dialog, "findText");
        QCOMPARE(QApplication::focusWidget(), text);
        QPushButton *close = nullptr;
        for (QPushButton *b : dialog->findChildren<QPushButton *>()) {
            if (b->text() == QStringLiteral("关闭"))
                close = b;
        }
        QVERIFY(close);
        if (closedWith == QLatin1String("Escape")) {
            QTest::keyClick(text, Qt::Key_Escape);
        } else {
            if (closedWith != QLatin1String("关闭"))
                QTest::mouseClick(child<QPushButton>(*dialog, "findNext"), Qt::LeftButton);
            QTest::mouseClick(close, Qt::LeftButton);
        }
        QTRY_VERIFY(!dialog->isVisible());
        // The desktop gives the window back its activation.
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        view->setFocus();
        QVERIFY(pressCtrlF(view) == dialog);
        QCOMPARE(QApplication::focusWidget(), text);
        QCOMPARE(text->selectedText(), text->text());
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("-03"));
        QCOMPARE(dialog->text(), QStringLiteral("-03"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(dialog->isVisible());
        QCOMPARE(view->currentIndex(), view->model()->index(30, 0));
        QCOMPARE(m_errors, QStringList());
    }

    // A right click on the cell being edited leaves the editor, its text
    // kept as leaving the cell keeps it, and opens the grid's own menu for
    // that row, whose "删除" deletes the row.
    void rightClickOnEditorOpensGridMenu_data()
    {
        QTest::addColumn<QString>("grid");
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("menu");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("stored"); // reads the edited cell's field of row 2
        QTest::addColumn<QString>("left");   // reads what is left of the table
        QTest::newRow("stock") << "stockgrid" << 1 << "pmStock" << 5
                               << "select Remark from Hq_Product where Pmodel = 'LM358-001'"
                               << "select Pmodel from Hq_Product order by rowid";
        QTest::newRow("suppliers") << "DBGridEh1" << 0 << "pmprovider" << 0
                                   << "select CmpName from Hq_Company where Username = 'u001'"
                                   << "select Username from Hq_Company order by rowid";
    }

    void rightClickOnEditorOpensGridMenu()
    {
        QFETCH(QString, grid);
        QFETCH(int, tab);
        QFETCH(QString, menu);
        QFETCH(int, column);
        QFETCH(QString, stored);
        QFETCH(QString, left);
        makeDatabase(3, 3);
        const QStringList before = tableColumn(left);
        TMainForm w(settings(), hooks());
        QTableView *view = focusGrid(w, tab, grid.toLatin1().constData());
        view->setCurrentIndex(view->model()->index(1, column));
        QTest::keyClick(view, Qt::Key_F2);
        auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        QVERIFY(editor);
        editor->setText(QStringLiteral("改过的文字"));

        const QPointer<QMenu> shown = rightClickMenu(editor, QPoint(5, 5));
        QVERIFY(shown);
        QCOMPARE(shown->objectName(), menu);
        QVERIFY(!view->indexWidget(view->currentIndex())); // no editor left open
        QCOMPARE(view->currentIndex().row(), 1);
        QTRY_COMPARE(tableColumn(stored), QStringList{"改过的文字"});

        // Its "删除" is the row's.
        QAction *remove = shown->actions().first();
        QCOMPARE(remove->text(), QStringLiteral("删除"));
        QVERIFY(remove->isEnabled());
        remove->trigger();
        QCOMPARE(m_questions.size(), 1);
        QStringList after = before;
        after.removeAt(1);
        QCOMPARE(tableColumn(left), after);
        QCOMPARE(m_errors, QStringList());
    }
};

int main(int argc, char **argv)
{
    prepareApplication();
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestMainFormGrids test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainform_grids.moc"
