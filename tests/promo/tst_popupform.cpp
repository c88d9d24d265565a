#include "bannerlink.h"
#include "gbktext.h"
#include "noticeplacement.h"
#include "noticepopup.h"
#include "popupform.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QtTest>

// The notice popup, its keeper, and what a banner click may open.
class TestPopupForm : public QObject
{
    Q_OBJECT

    QStringList m_opened;

    // The returned function refers to this test object and may be given to any number of popups;
    // all of them write to the same list.
    TPopupForm::LinkOpener opener()
    {
        return [this](const QString &target) { m_opened << target; };
    }

    // Finds a child by its object name, so the names "lbldesc" and "Image1" must stay as they are
    // in the popup.
    static QLabel *label(TPopupForm *popup, const char *name)
    {
        auto *l = popup->findChild<QLabel *>(QLatin1String(name));
        Q_ASSERT(l);
        return l;
    }

    // Uses the frame size of the popup at hand, so a window manager's frame is taken into account.
    static QPoint corner(const TPopupForm *popup)
    {
        return TPopupForm::cornerPosition(QGuiApplication::primaryScreen()->geometry(), popup->frameGeometry().size());
    }

private slots:
    void init() { m_opened.clear(); }

    void cornerPosition_data()
    {
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QPoint>("expected");
        // The popup stays 8 pixels off the right and bottom edges: 1024 - 388 - 8 = 628 and 768 -
        // 198 - 8 = 562.
        QTest::newRow("1024x768") << QRect(0, 0, 1024, 768) << QPoint(628, 562);
        QTest::newRow("1920x1080") << QRect(0, 0, 1920, 1080) << QPoint(1524, 874);
        // The screen's own origin counts: 1920 + 1280 - 388 - 8 = 2804 and 100 + 1024 - 198 - 8 =
        // 918.
        QTest::newRow("screen not at the origin") << QRect(1920, 100, 1280, 1024) << QPoint(2804, 918);
    }

    void cornerPosition()
    {
        QFETCH(QRect, screen);
        QFETCH(QPoint, expected);
        QCOMPARE(TPopupForm::cornerPosition(screen, QSize(388, 198)), expected);
    }

    // Where a new popup goes when controls of the window are on the screen
    // (1600 x 900: the corner place is 1204,694 to 1591,891).
    void placeLeavesControlsClear_data()
    {
        QTest::addColumn<QList<QRect>>("controls");
        QTest::addColumn<QPoint>("expected");
        const QPoint corner(1204, 694);
        QTest::newRow("none") << QList<QRect>() << corner;
        QTest::newRow("all beside the corner")
            << QList<QRect>{QRect(0, 880, 1203, 20), QRect(1204, 0, 396, 693), QRect(1592, 694, 8, 206)} << corner;
        QTest::newRow("a status bar button under it")
            << QList<QRect>{QRect(1300, 880, 60, 19)} << QPoint(1204, 880 - 8 - 198);
        QTest::newRow("touching its top edge") << QList<QRect>{QRect(1100, 690, 200, 5)} << QPoint(1204, 690 - 8 - 198);
        // Lifted above one, it meets the next, and rises above that too.
        QTest::newRow("controls stacked up the edge")
            << QList<QRect>{QRect(1400, 880, 60, 19), QRect(1250, 660, 40, 22), QRect(1500, 440, 50, 30)}
            << QPoint(1204, 440 - 8 - 198);
        // One far above it is not in the way.
        QTest::newRow("one it need not pass")
            << QList<QRect>{QRect(1400, 880, 60, 19), QRect(1400, 100, 60, 19)} << QPoint(1204, 880 - 8 - 198);
        // Nowhere on the right edge is clear: the corner it is.
        QTest::newRow("controls all the way up") << QList<QRect>{QRect(1500, 0, 40, 900)} << corner;
        QTest::newRow("no room above them") << QList<QRect>{QRect(1300, 150, 60, 750)} << corner;
    }

    void placeLeavesControlsClear()
    {
        QFETCH(QList<QRect>, controls);
        QFETCH(QPoint, expected);
        const QRect screen(0, 0, 1600, 900);
        const QSize size(388, 198);
        const QPoint at = NoticePlacement::place(screen, size, controls);
        QCOMPARE(at, expected);
        if (at != NoticePlacement::corner(screen, size))
            QVERIFY(!NoticePlacement::covers(QRect(at, size), controls));
        QVERIFY(screen.contains(QRect(at, size)));
    }

    // The keeper asks where the window's controls are at each showing: a
    // new popup leaves them clear, an open one stays where it is until one
    // of them comes under it.
    void keeperLeavesTheWindowsControlsClear()
    {
        NoticePopup keeper(opener(), QStringLiteral("http://maker/strong/9.html"));
        QList<QRect> controls;
        keeper.setControlPlaces([&] { return controls; });
        keeper.show("a");
        QPointer<TPopupForm> popup = keeper.PopupForm();
        const QPoint cornerPlace = corner(popup);
        QCOMPARE(popup->pos(), cornerPlace);

        // A window moved under the open popup: it rises at the next showing.
        controls = {QRect(cornerPlace + QPoint(40, 150), QSize(60, 19))};
        keeper.show("b");
        QCOMPARE(keeper.PopupForm(), popup.data());
        QVERIFY(!NoticePlacement::covers(popup->frameGeometry(), controls));
        QCOMPARE(popup->x(), cornerPlace.x());
        const QPoint risen = popup->pos();
        QVERIFY(risen.y() < cornerPlace.y());

        // The window gone again, the popup stays where it is.
        controls.clear();
        keeper.show("c");
        QCOMPARE(popup->pos(), risen);

        // The window moved under it between two showings: it makes room at once.
        controls = {QRect(risen + QPoint(100, 20), QSize(60, 19))};
        keeper.keepControlsClear();
        QVERIFY(!NoticePlacement::covers(popup->frameGeometry(), controls));
        QCOMPARE(popup->message(), QByteArray("c"));
        controls.clear();
        const QPoint again = popup->pos();
        keeper.keepControlsClear();
        QCOMPARE(popup->pos(), again);

        // A new one comes at the corner, the window's controls clear of it.
        controls = {QRect(cornerPlace + QPoint(40, 150), QSize(60, 19))};
        popup->close();
        keeper.show("d");
        QVERIFY(keeper.PopupForm() && keeper.PopupForm() != popup.data());
        QCOMPARE(keeper.PopupForm()->pos(), risen);
    }

    void layout()
    {
        TPopupForm popup(opener());
        QVERIFY(!popup.parent());
        QVERIFY(popup.isWindow());
        QVERIFY(popup.windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(popup.windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(!popup.isVisible());
        // Closing the popup must not count as closing the last window, which would end the
        // program.
        QVERIFY(!popup.testAttribute(Qt::WA_QuitOnClose));
        QCOMPARE(popup.size(), QSize(388, 198));
        QLabel *text = label(&popup, "lbldesc");
        // Leaves 8 pixels free at the left, right and bottom: 8 + 372 = 380 of 388 and 38 + 152 =
        // 190 of 198.
        QCOMPARE(text->geometry(), QRect(8, 38, 372, 152));
        QVERIFY(text->wordWrap());
        QCOMPARE(text->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(text->palette().color(QPalette::WindowText), QColor(0, 128, 255));
        QCOMPARE(text->font().pixelSize(), 12);
        QVERIFY(text->text().isEmpty());
        QCOMPARE(label(&popup, "Image1")->geometry(), QRect(348, 4, 32, 32));

        // The green frame round a white window.
        const QImage shot = popup.grab().toImage();
        QCOMPARE(QColor(shot.pixel(0, 0)), QColor(0, 128, 0));
        QCOMPARE(QColor(shot.pixel(387, 197)), QColor(0, 128, 0));
        // Lies inside the frame and left of the label, which starts at x = 8, so this is the
        // window's own background.
        QCOMPARE(QColor(shot.pixel(4, 100)), QColor(Qt::white));
    }

    void noticeIsPlainText()
    {
        TPopupForm popup(opener());
        // Markup and a link in the notice must appear as the characters they are, and must not
        // become bold text or something to click.
        const QString shown = QStringLiteral("<b>特价</b> <a href=\"file:///etc/passwd\">点此</a>\r\n第二行");
        const QByteArray bytes = Gbk::fromUnicode(shown);
        popup.setMessage(bytes);
        QCOMPARE(popup.message(), bytes);
        QLabel *text = label(&popup, "lbldesc");
        QCOMPARE(text->textFormat(), Qt::PlainText);
        QCOMPARE(text->text(), shown);
        // With no text interaction the label itself opens nothing; the only target is the one set
        // through setLinkTarget().
        QCOMPARE(text->textInteractionFlags(), Qt::NoTextInteraction);
    }

    // A notice of the largest size the feed lets through: the popup keeps it
    // whole, and its label lays out no more than the start, which already
    // runs past the label's edges, so the label is quick to draw.
    void longNoticeShowsItsStart_data()
    {
        QTest::addColumn<QString>("notice");
        // Each of these characters takes two bytes in GBK, so 128 K of them make 256 KB.
        QTest::newRow("Chinese") << QString(128 * 1024, QChar(0x4E2D));
        // One line is 12 bytes in GBK: 6 for "LM358 ", 4 for the two Chinese characters and 2 for
        // the line end. 21845 of them make 262140 bytes, just under 256 KB.
        QTest::newRow("short lines") << QStringLiteral("LM358 现货\r\n").repeated(256 * 1024 / 12);
        QTest::newRow("one long word") << QString(256 * 1024, u'x');
    }

    void longNoticeShowsItsStart()
    {
        QFETCH(QString, notice);
        TPopupForm popup(opener());
        const QByteArray bytes = Gbk::fromUnicode(notice);
        popup.setMessage(bytes);
        QCOMPARE(popup.message(), bytes);
        QLabel *text = label(&popup, "lbldesc");
        const QString shown = text->text();
        QVERIFY(shown.size() < 8192);
        // The label may drop the end of the notice but not alter or reorder what it shows.
        QVERIFY(Gbk::toUnicode(bytes).startsWith(shown));
        // Measures the text at the label's width and with ample height, to show that the shortened
        // text still fills more than the label can display.
        const QRect laidOut = text->fontMetrics().boundingRect(QRect(0, 0, text->width(), 1 << 20),
                                                               Qt::TextWordWrap, shown);
        // A word too long for a line is not broken: it runs past the right edge.
        QVERIFY2(laidOut.height() > 2 * text->height() || laidOut.width() > 2 * text->width(),
                 qPrintable(QStringLiteral("%1 x %2").arg(laidOut.width()).arg(laidOut.height())));
    }

    void clickOnTextOpensLinkAndStays()
    {
        TPopupForm popup(opener());
        popup.setLinkTarget(QStringLiteral("http://maker/strong/9.html"));
        popup.show();
        QVERIFY(QTest::qWaitForWindowExposed(&popup));
        QTest::mouseClick(label(&popup, "lbldesc"), Qt::LeftButton);
        // Exactly one entry, so a click opens the link once.
        QCOMPARE(m_opened, QStringList{"http://maker/strong/9.html"});
        QVERIFY(popup.isVisible());
    }

    void keeperCreatesReusesAndRecreates()
    {
        NoticePopup keeper(opener(), QStringLiteral("http://maker/strong/9.html"));
        QVERIFY(!keeper.PopupForm());

        // An empty notice still shows an (empty) popup at the corner.
        keeper.show(QByteArray());
        // A QPointer turns null when the popup is deleted, which the checks below use to see its
        // destruction.
        QPointer<TPopupForm> first = keeper.PopupForm();
        QVERIFY(first);
        QVERIFY(first->isVisible());
        QCOMPARE(first->pos(), corner(first));
        QVERIFY(label(first, "lbldesc")->text().isEmpty());
        QCOMPARE(first->linkTarget(), QStringLiteral("http://maker/strong/9.html"));

        // A popup left open is refreshed where the user put it.
        first->move(first->pos() - QPoint(100, 50));
        // Read back after the move rather than computed, so the comparison holds whatever position
        // the window really took.
        const QPoint moved = first->pos();
        const QByteArray notice = Gbk::fromUnicode(QStringLiteral("新到现货"));
        keeper.show(notice);
        QCOMPARE(keeper.PopupForm(), first.data());
        QCOMPARE(first->pos(), moved);
        QCOMPARE(first->message(), notice);
        QCOMPARE(label(first, "lbldesc")->text(), QStringLiteral("新到现货"));

        // The close picture destroys it and lets go of it at once.
        QTest::mouseClick(label(first, "Image1"), Qt::LeftButton);
        // The keeper forgets the popup during the click, while the object itself goes only when
        // events are processed, hence the polling on the next line.
        QVERIFY(!keeper.PopupForm());
        QTRY_VERIFY(!first);

        keeper.show(notice);
        TPopupForm *second = keeper.PopupForm();
        QVERIFY(second);
        // A new popup starts at the corner again; the place its predecessor was moved to is not
        // remembered.
        QCOMPARE(second->pos(), corner(second));
        QCOMPARE(second->message(), notice);
        QVERIFY(second->isVisible());
    }

    void showingAgainBeforeTheDestructionMakesANewPopup()
    {
        NoticePopup keeper(opener(), QStringLiteral("http://maker/strong/9.html"));
        keeper.show("a");
        QPointer<TPopupForm> first = keeper.PopupForm();
        first->close(); // destroyed only when the event loop runs again
        keeper.show("b");
        QVERIFY(keeper.PopupForm());
        // The first popup still exists here, so its address cannot have been reused and different
        // pointers mean different popups.
        QVERIFY(keeper.PopupForm() != first.data());
        QTRY_VERIFY(!first);
        // The late destruction of the first popup must not make the keeper lose the second.
        QVERIFY(keeper.PopupForm());
        QCOMPARE(keeper.PopupForm()->message(), QByteArray("b"));
    }

    void keeperTakesAnOpenPopupAlong()
    {
        QPointer<TPopupForm> popup;
        {
            NoticePopup keeper(opener(), QString());
            keeper.show("x");
            popup = keeper.PopupForm();
        }
        // No event loop runs between the end of the scope and this check, so the keeper must
        // delete the popup directly and not through deleteLater().
        QVERIFY(!popup);
    }

    // An empty expected value means that the click opens nothing. What gets through has http or
    // https as its scheme and a host.
    void bannerClickTarget_data()
    {
        QTest::addColumn<QByteArray>("link");
        QTest::addColumn<QString>("expected");
        QTest::newRow("web address") << QByteArray("http://www.example.cn/ad?id=3") << "http://www.example.cn/ad?id=3";
        // The scheme comes out in lower case, so its spelling in the feed makes no difference.
        QTest::newRow("https") << QByteArray("HTTPS://example.cn/") << "https://example.cn/";
        QTest::newRow("padded, opened without its blanks") << QByteArray(" \thttp://example.cn/ \r\n")
                                                           << "http://example.cn/";
        // The bytes are read as GBK and then encoded as UTF-8, three bytes for each of the two
        // characters.
        QTest::newRow("GBK text") << Gbk::fromUnicode(QStringLiteral("http://example.cn/电子"))
                                  << QStringLiteral("http://example.cn/%E7%94%B5%E5%AD%90");
        QTest::newRow("empty") << QByteArray() << QString();
        QTest::newRow("blanks only") << QByteArray(" \t\r\n ") << QString();
        QTest::newRow("local file") << QByteArray("file:///etc/passwd") << QString();
        QTest::newRow("bare path") << QByteArray("/usr/bin/xterm") << QString();
        QTest::newRow("Windows program") << QByteArray("C:\\Windows\\System32\\calc.exe") << QString();
        QTest::newRow("script") << QByteArray("javascript:alert(1)") << QString();
        QTest::newRow("other scheme") << QByteArray("ftp://example.cn/a.exe") << QString();
        QTest::newRow("no host") << QByteArray("http:///etc/passwd") << QString();
    }

    void bannerClickTarget()
    {
        QFETCH(QByteArray, link);
        QFETCH(QString, expected);
        // The address checked, as it is handed to the desktop.
        QCOMPARE(BannerLink::clickTarget(link).toString(QUrl::FullyEncoded), expected);
    }
};

QTEST_MAIN(TestPopupForm)
#include "tst_popupform.moc"
