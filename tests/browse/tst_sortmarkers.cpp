#include "sortmarkers.h"

#include <QtTest>

// Title clicks: what each click sorts and where the markers go.
class TestSortMarkers : public QObject
{
    Q_OBJECT

private slots:
    void clicks_data()
    {
        // Clicks as "column" or "^column" (with Ctrl); for each click the
        // order it sorts ("d" or "a") and the markers after it.
        QTest::addColumn<QStringList>("clicks");
        QTest::addColumn<QString>("sorts");
        QTest::addColumn<QStringList>("markers");

        QTest::newRow("first click descending") << QStringList{"0"} << "d" << QStringList{"0v"};
        QTest::newRow("then ascending, then descending")
            << QStringList{"0", "0", "0", "0"} << "dada" << QStringList{"0v", "0^", "0v", "0^"};
        QTest::newRow("another column starts descending")
            << QStringList{"1", "1", "0", "1"} << "dadd" << QStringList{"1v", "1^", "0v", "1v"};
        QTest::newRow("ctrl on up clears") << QStringList{"2", "2", "^2", "2"} << "dadd"
                                           << QStringList{"2v", "2^", "-", "2v"};
        QTest::newRow("ctrl on none or down is a plain click")
            << QStringList{"^3", "^3", "3"} << "dad" << QStringList{"3v", "3^", "3v"};
    }

    void clicks()
    {
        QFETCH(QStringList, clicks);
        QFETCH(QString, sorts);
        QFETCH(QStringList, markers);

        SortMarkers m;
        for (int i = 0; i < clicks.size(); ++i) {
            const bool ctrl = clicks.at(i).startsWith(QLatin1Char('^'));
            const int column = clicks.at(i).mid(ctrl ? 1 : 0).toInt();
            // The handler reads the marker before the grid advances it.
            const bool descending = SortMarkers::sortsDescending(m.marker(column));
            QCOMPARE(descending ? QLatin1Char('d') : QLatin1Char('a'), sorts.at(i));
            m.advance(column, ctrl);

            QString shown = QStringLiteral("-");
            if (m.markedColumn() >= 0)
                shown = QString::number(m.markedColumn())
                        + (m.marker(m.markedColumn()) == SortMarkers::Down ? QLatin1Char('v') : QLatin1Char('^'));
            QCOMPARE(shown, markers.at(i));
            // One column carries a marker at a time.
            for (int other = 0; other < 5; ++other) {
                if (other != m.markedColumn())
                    QCOMPARE(m.marker(other), SortMarkers::None);
            }
        }
    }

    void clearRemovesTheMarker()
    {
        SortMarkers m;
        m.advance(1, false);
        m.clear();
        QCOMPARE(m.markedColumn(), -1);
        QVERIFY(SortMarkers::sortsDescending(m.marker(1)));
    }
};

QTEST_GUILESS_MAIN(TestSortMarkers)
#include "tst_sortmarkers.moc"
