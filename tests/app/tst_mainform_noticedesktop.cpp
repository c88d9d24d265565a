/*
 * Puts the main window and its notice popup on a virtual desktop and works them with real mouse
 * clicks and key presses, so that focus, stacking and placement are settled by the window manager.
 * The desktop comes first, then the Qt platform chosen from its readiness, then the application;
 * without a ready desktop the cases are skipped. Each case starts from a new maker's server,
 * scratch folders, settings and database, builds its own window on them, and brings the popup up
 * by calling the timer's handler. Page openings are recorded, not carried out, and that record
 * shows whether a click landed on the popup.
 */
#include "scratchsettings.h"
#include "windowhooks.h"
#include "../common/eventwait.h"
#include "../common/scratchworkdir.h"
#include "../common/virtualdesktop.h"
#include "applicationsetup.h"
#include "controlplaces.h"
#include "database.h"
#include "mainform.h"
#include "popupform.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

// The cases work out window places from the screen's edges, and initTestCase checks that Qt
// reports this very size.
constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 900;

// The desktop is made before the application, which shows its windows there.
VirtualDesktop *desktop = nullptr;

// The widget's area in desktop coordinates, the same ones frameGeometry() of a window and the
// mouse use. A child's own geometry() is relative to its parent and could not be compared with
// either.
QRect globalRect(const QWidget *w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

} // namespace

// The notice popup on a real desktop with a window manager, met as the user
// meets it: keys typed and clicks made with the desktop's keyboard and mouse
// (xdotool) while it comes up over the main window.
class TestMainFormNoticeDesktop : public QObject
{
    Q_OBJECT

    LocalHttpServer *m_maker = nullptr;
    std::unique_ptr<ScratchWorkDir> m_workDir;
    std::unique_ptr<QTemporaryDir> m_programFolder;
    // Held by pointer, like the two folders above, so that each case gets a new one while the test
    // object itself lives through all the cases.
    std::unique_ptr<ScratchSettings> m_config;
    QStringList m_errors;
    // Filled through the window's hooks. One opened page leaves two entries, "desktop " and
    // "browser " before the same address, so a single click on the notice gives a size of 2.
    QStringList m_opened;

    // Built on demand, because the port and the program folder differ from case to case; init()
    // must have run. Site and maker are the same local server.
    AppSettings settings() const
    {
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(m_maker->port());
        AppSettings s;
        s.siteUrl = base;
        s.makerUrl = base;
        s.programFolder = m_programFolder->path();
        return s;
    }

    // Shown and given the keyboard by the window manager, as a new window is.
    static bool showActive(TMainForm &w)
    {
        w.show();
        // Exposure comes first, then activation, which the window manager grants in its own time.
        // Keys typed before that could go elsewhere.
        return QTest::qWaitForWindowExposed(&w, 20000)
               && waitUntil([&] { return QApplication::activeWindow() == &w; }, 20000);
    }

    // The next notice, shown and on the screen.
    static TPopupForm *notice(TMainForm &w)
    {
        // The handler is called directly, so a case decides the moment and need not wait out the
        // timer. Null means that no popup came or that it was not exposed within 20 seconds.
        // Callers keep the result in a QPointer, since closing the popup deletes it.
        w.Timer1Timer();
        TPopupForm *popup = w.popupForm();
        if (!popup || !QTest::qWaitForWindowExposed(popup, 20000))
            return nullptr;
        return popup;
    }

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips every case of the class, so none of them has to ask for the
        // desktop again.
        if (!desktop->isReady())
            QSKIP(qPrintable(desktop->whyNot()));
        QCOMPARE(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, kScreenWidth, kScreenHeight));
    }

    void init()
    {
        m_maker = WindowHooks::plainMaker(this);
        // settings() reads the port through this pointer, so a case must not start without it.
        QVERIFY(m_maker);
        m_errors.clear();
        m_opened.clear();
        m_workDir = std::make_unique<ScratchWorkDir>();
        m_programFolder = std::make_unique<QTemporaryDir>();
        m_config = std::make_unique<ScratchSettings>();
        QVERIFY(m_config->isValid());
        Database db(QStringLiteral("fixture"));
        // The name is relative, so this follows the making of the work folder. It also has to be
        // done before a case builds its window.
        db.create(QStringLiteral("h.db3"));
    }

    void cleanup()
    {
        // The case's window is a local variable and is already destroyed here, so nothing of it
        // still uses the folders or settings.
        m_workDir.reset();
        m_programFolder.reset();
        m_config.reset();
    }

    // The popup comes up while the user types into a filter box: every key
    // reaches the box, and the window keeps the keyboard.
    void keysTypedWhileTheNoticeComesUpStayInTheBox()
    {
        TMainForm w(settings(), WindowHooks::recordingOpened(&m_errors, &m_opened));
        QVERIFY(showActive(w));
        auto *box = w.findChild<QLineEdit *>(QStringLiteral("lbledtcmpname"));
        QVERIFY(box);
        QVERIFY(VirtualDesktop::click(globalRect(box).center()));
        QVERIFY(waitUntil([&] { return box->hasFocus(); }, 10000));

        // 47 characters at 30 ms each make about 1.4 seconds of typing, which leaves time for the
        // popup to appear in the middle of it.
        const QString typed = QStringLiteral("lm358dr2g-ne555p-tl431aid-ams1117-stm32f103c8t6");
        QProcess keyboard;
        // Started without waiting for its end: the keys must go on arriving while notice() runs
        // below.
        keyboard.start(QStringLiteral("xdotool"),
                       {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), typed});
        QVERIFY(keyboard.waitForStarted(10000));
        // Four characters in the box prove that typing is under way and reaches it before the
        // popup is called up.
        QVERIFY(waitUntil([&] { return box->text().size() >= 4; }, 20000));
        QPointer<TPopupForm> popup = notice(w);
        QVERIFY(popup);
        VirtualDesktop::screenshot(QStringLiteral("notice-while-typing"));
        QVERIFY(waitUntil([&] { return keyboard.state() == QProcess::NotRunning; }, 30000));
        QCOMPARE(keyboard.exitCode(), 0);
        // The end of xdotool means that the keys were sent, not that the box has handled them. The
        // length is only what is waited for; the comparison below checks the text itself.
        QVERIFY(waitUntil([&] { return box->text().size() >= typed.size(); }, 5000));

        QCOMPARE(box->text(), typed);
        QVERIFY(popup->isVisible());
        QCOMPARE(QApplication::activeWindow(), &w);
        QVERIFY(box->hasFocus());
        // Shown again, it still leaves the keyboard where it is.
        QCOMPARE(notice(w), popup.data());
        QVERIFY(VirtualDesktop::xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                                         QStringLiteral("x9")}));
        QVERIFY(waitUntil([&] { return box->text().size() >= typed.size() + 2; }, 5000));
        QCOMPARE(box->text(), typed + QStringLiteral("x9"));
        QCOMPARE(QApplication::activeWindow(), &w);
        QVERIFY(m_opened.isEmpty());
    }

    // The popup's own clicks, made with the mouse: the text opens the
    // maker's page and the popup stays, the close picture closes it; the
    // keyboard stays with the window all along.
    void noticeClicksLeaveTheKeyboardWithTheWindow()
    {
        TMainForm w(settings(), WindowHooks::recordingOpened(&m_errors, &m_opened));
        QVERIFY(showActive(w));
        auto *box = w.findChild<QLineEdit *>(QStringLiteral("lbledtcmpname"));
        QVERIFY(VirtualDesktop::click(globalRect(box).center()));
        QVERIFY(waitUntil([&] { return box->hasFocus(); }, 10000));
        QPointer<TPopupForm> popup = notice(w);
        QVERIFY(popup);

        QVERIFY(VirtualDesktop::click(globalRect(popup->findChild<QLabel *>(QStringLiteral("lbldesc"))).center()));
        const QString page = settings().makerUrl + QStringLiteral("/strong/9.html");
        QVERIFY(waitUntil([&] { return m_opened.size() >= 2; }, 10000));
        QCOMPARE(m_opened, (QStringList{"desktop " + page, "browser " + page}));
        QVERIFY(popup->isVisible());
        // The box is not clicked again before this, so the text can arrive there only if the click
        // on the popup left the focus alone.
        QVERIFY(VirtualDesktop::xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                                         QStringLiteral("ne555")}));
        QVERIFY(waitUntil([&] { return box->text().size() >= 5; }, 5000));
        QCOMPARE(box->text(), QStringLiteral("ne555"));
        QCOMPARE(QApplication::activeWindow(), &w);

        QVERIFY(VirtualDesktop::click(globalRect(popup->findChild<QLabel *>(QStringLiteral("Image1"))).center()));
        // The pointer turns null when the popup is deleted, so this asks for more than a hidden
        // window.
        QVERIFY(waitUntil([&] { return popup.isNull(); }, 10000));
        QVERIFY(!w.popupForm());
        // Still the two entries of the first click: closing the popup opened no page.
        QCOMPARE(m_opened.size(), 2);
        QCOMPARE(QApplication::activeWindow(), &w);
    }

    // The user drags the window by its title bar until its status bar's
    // buttons are under the open popup: the popup makes room at once, and
    // the buttons take their clicks.
    void windowDraggedUnderTheOpenNotice()
    {
        TMainForm w(settings(), WindowHooks::recordingOpened(&m_errors, &m_opened));
        QVERIFY(showActive(w));
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QPointer<TPopupForm> popup = notice(w);
        QVERIFY(popup);
        const QRect corner = popup->frameGeometry();
        QCOMPARE(corner.topLeft(), TPopupForm::cornerPosition(screen, corner.size()));

        auto *queue = w.findChild<QToolButton *>(QStringLiteral("btnmodelqueue"));
        const QRect frame = w.frameGeometry();
        // A point on the title bar, 150 pixels from the left and halfway between the frame's top
        // and the client area's. With the frame at 100 and the client area at 124, y is 112.
        const QPoint grip(frame.left() + 150, frame.top() + (w.geometry().top() - frame.top()) / 2);
        // The pointer travels as far as the window should. Across, the button's left edge ends 20
        // pixels inside the popup's: with the popup at 1300 and the button at 700, that is 620
        // pixels. Down, the frame's bottom lands on the screen's last row.
        const QPoint to(grip.x() + corner.left() + 20 - globalRect(queue).left(),
                        grip.y() + screen.bottom() - frame.bottom());
        // The mouse button stays down across the separate calls below, until the mouseup.
        QVERIFY(VirtualDesktop::xdotool({QStringLiteral("mousemove"), QString::number(grip.x()),
                                         QString::number(grip.y()), QStringLiteral("mousedown"), QStringLiteral("1")}));
        for (int step = 1; step <= 10; ++step) {
            // Each step is reckoned from the grip, not from the step before, so rounding does not
            // add up and step 10 is exactly the target.
            const QPoint at = grip + (to - grip) * step / 10;
            QVERIFY(VirtualDesktop::xdotool(
                {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())}));
        }
        QVERIFY(VirtualDesktop::xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
        // The button must first really reach the popup's old place; otherwise the popup's move
        // below would prove nothing.
        QVERIFY(waitUntil([&] { return globalRect(queue).intersects(corner); }, 10000));
        QVERIFY(waitUntil([&] { return popup->frameGeometry() != corner; }, 10000));
        VirtualDesktop::screenshot(QStringLiteral("notice-window-dragged-under"));

        const QRect shown = popup->frameGeometry();
        // Only upwards: the right edge stays where it was.
        QCOMPARE(shown.right(), corner.right());
        QVERIFY(shown.top() < corner.top());
        for (const QRect &control : ControlPlaces::of(w))
            QVERIFY(!control.intersects(shown));
        QVERIFY(VirtualDesktop::click(globalRect(queue).center()));
        QVERIFY(waitUntil(
            [&] {
                // The dialog is known by its title, which equals the button's text. Hidden dialogs
                // are also found as children, hence the visibility check.
                for (QDialog *d : w.findChildren<QDialog *>())
                    if (d->isVisible() && d->windowTitle() == queue->text())
                        return true;
                return false;
            },
            10000));
        QVERIFY(m_opened.isEmpty());
    }

    // Where the main window stands when the notice comes up; the status
    // bar's buttons take the clicks meant for them, and no page opens.
    void statusBarButtonsTakeTheirClicks_data()
    {
        // The column names and types must match the QFETCH lines of the case below.
        QTest::addColumn<QString>("placement");
        QTest::addColumn<bool>("atTheCorner"); // the popup keeps the screen's corner
        QTest::newRow("centred as first shown") << QStringLiteral("centred") << true;
        QTest::newRow("maximized") << QStringLiteral("maximized") << true;
        QTest::newRow("moved to the screen's bottom-right corner") << QStringLiteral("bottom-right") << true;
        // Its status bar's buttons come under the corner: the popup rises.
        QTest::newRow("dragged to the right, partly off the screen") << QStringLiteral("far-right") << false;
    }

    void statusBarButtonsTakeTheirClicks()
    {
        QFETCH(QString, placement);
        QFETCH(bool, atTheCorner);
        TMainForm w(settings(), WindowHooks::recordingOpened(&m_errors, &m_opened));
        QVERIFY(showActive(w));
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // "centred" has no branch: the window stays where it first came up.
        if (placement == QLatin1String("maximized")) {
            w.showMaximized();
            QVERIFY(waitUntil([&] { return w.frameGeometry().bottom() >= screen.bottom() - 1; }, 10000));
        } else if (placement == QLatin1String("bottom-right")) {
            const QSize frame = w.frameGeometry().size();
            // right() and bottom() are the last pixels inside, hence the +1: on a screen ending at
            // 1599, a frame 1000 wide starts at 600.
            const QPoint corner(screen.right() - frame.width() + 1, screen.bottom() - frame.height() + 1);
            w.move(corner);
            // The window manager carries the move out later, and the popup must not be placed
            // against the old position.
            QVERIFY(waitUntil([&] { return w.frameGeometry().topLeft() == corner; }, 10000));
        } else if (placement == QLatin1String("far-right")) {
            const QSize frame = w.frameGeometry().size();
            auto *queue = w.findChild<QToolButton *>(QStringLiteral("btnmodelqueue"));
            // The popup is not open yet, so its corner is worked out from its nominal size. The
            // shift brings the button's left edge 20 pixels inside that corner, as in the dragging
            // case.
            const int shift = TPopupForm::cornerPosition(screen, QSize(TPopupForm::kWidth, TPopupForm::kHeight)).x()
                              + 20 - queue->mapToGlobal(QPoint(0, 0)).x();
            const QPoint place(w.frameGeometry().left() + shift, screen.bottom() - frame.height() + 1);
            w.move(place);
            QVERIFY(waitUntil([&] { return w.frameGeometry().topLeft() == place; }, 10000));
        }
        QPointer<TPopupForm> popup = notice(w);
        QVERIFY(popup);
        VirtualDesktop::screenshot(QStringLiteral("notice-window-") + placement);

        const QRect shown = popup->frameGeometry();
        QVERIFY(screen.contains(shown));
        QCOMPARE(shown.right(), screen.right() - TPopupForm::kCornerGap);
        // The right edge is fixed for all rows by the check above, so a row with false expects the
        // popup to have left the corner vertically.
        QCOMPARE(shown.topLeft() == TPopupForm::cornerPosition(screen, shown.size()), atTheCorner);
        // No control of the window lies under it.
        for (const QRect &control : ControlPlaces::of(w)) {
            const QString place = QStringLiteral("%1,%2 %3x%4")
                                      .arg(control.x())
                                      .arg(control.y())
                                      .arg(control.width())
                                      .arg(control.height());
            QVERIFY2(!control.intersects(shown), qPrintable(place));
        }

        for (const char *name : {"btnmodelqueue", "btnharvestsettings"}) {
            auto *button = w.findChild<QToolButton *>(QLatin1String(name));
            QVERIFY(button);
            const QRect place = globalRect(button);
            // Where the user aims: on the button, under the popup if any of it is.
            const QRect covered = place.intersected(shown);
            QVERIFY(VirtualDesktop::click(covered.isEmpty() ? place.center() : covered.center()));
            QDialog *dialog = nullptr;
            // The dialog found is kept for closing it below; a click caught by the popup would
            // leave this waiting until it fails.
            const bool opened = waitUntil(
                [&] {
                    for (QDialog *d : w.findChildren<QDialog *>())
                        if (d->isVisible() && d->windowTitle() == button->text())
                            dialog = d;
                    return dialog != nullptr;
                },
                10000);
            QVERIFY2(opened, name);
            QVERIFY(m_opened.isEmpty());
            QVERIFY2(!place.intersects(shown), name);
            dialog->reject();
            // The dialog has to be off the screen before the next button is clicked, as it could
            // lie over it.
            QVERIFY(waitUntil([&] { return !dialog->isVisible(); }, 5000));
            dialog->close();
        }
        QVERIFY(popup->isVisible());
        QVERIFY(m_errors.isEmpty());
    }
};

int main(int argc, char **argv)
{
    // Declared before the application, so it is destroyed after it and the windows never lose
    // their desktop while the application lives.
    VirtualDesktop screen(kScreenWidth, kScreenHeight);
    desktop = &screen;
    // Qt reads this when the application is constructed, so it must be set before. With no
    // desktop, "offscreen" still lets the application start, and initTestCase can report the skip.
    qputenv("QT_QPA_PLATFORM", screen.isReady() ? "xcb" : "offscreen");
    prepareApplication();
    QApplication app(argc, argv);
    TestMainFormNoticeDesktop test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainform_noticedesktop.moc"
