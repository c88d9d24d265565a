#include "bannerlabel.h"
#include "controlplaces.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QtTest>

// Which places of a window the notice popup must leave uncovered.
class TestControlPlaces : public QObject
{
    Q_OBJECT

    static QRect globalRect(const QWidget *w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

private slots:
    void controlsOfTheWindowAndItsDialogs()
    {
        QWidget window;
        window.setGeometry(100, 120, 600, 400);
        auto *button = new QPushButton(QStringLiteral("搜"), &window);
        button->setGeometry(10, 10, 60, 24);
        auto *box = new QLineEdit(&window);
        box->setGeometry(80, 10, 120, 24);
        auto *banner = new BannerLabel(&window);
        banner->setGeometry(210, 0, 270, 60);
        auto *text = new QLabel(QStringLiteral("总数："), &window);
        text->setGeometry(10, 370, 100, 20);
        auto *hidden = new QPushButton(QStringLiteral("查看网站页面"), &window);
        hidden->setGeometry(300, 370, 100, 20);
        hidden->hide();
        // Half of it out of the window: only what shows counts.
        auto *cut = new QPushButton(QStringLiteral("采集设置"), &window);
        cut->setGeometry(560, 370, 80, 20);
        // A list scrolls: nothing inside it (its scroll bars, its corner
        // button) is a place of its own.
        QStandardItemModel rows(50, 3);
        auto *list = new QTableView(&window);
        list->setModel(&rows);
        list->setGeometry(10, 70, 580, 290);

        QVERIFY(ControlPlaces::of(window).isEmpty()); // not shown yet
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QRect cutShown = QRect(globalRect(cut).topLeft(), QSize(40, 20));
        QList<QRect> expected{globalRect(button), globalRect(box), globalRect(banner), cutShown};
        // The frame's strip above the window, where a window manager puts
        // its buttons, comes first.
        const auto withStrip = [](const QWidget &w, QList<QRect> controls) {
            const QRect frame = w.frameGeometry();
            if (w.geometry().top() > frame.top())
                controls.prepend(QRect(frame.topLeft(), QSize(frame.width(), w.geometry().top() - frame.top())));
            return controls;
        };
        expected = withStrip(window, expected);
        QCOMPARE(ControlPlaces::of(window), expected);

        // A dialog of the window brings its own controls.
        QDialog dialog(&window);
        dialog.setGeometry(700, 500, 300, 200);
        auto *close = new QPushButton(QStringLiteral("关闭"), &dialog);
        close->setGeometry(200, 160, 80, 24);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(ControlPlaces::of(window), expected + withStrip(dialog, {globalRect(close)}));
        dialog.hide();
        QCOMPARE(ControlPlaces::of(window), expected);

        window.showMinimized();
        QTRY_VERIFY(window.isMinimized());
        QVERIFY(ControlPlaces::of(window).isEmpty());
    }
};

QTEST_MAIN(TestControlPlaces)
#include "tst_controlplaces.moc"
