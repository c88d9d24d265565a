#include "engineswitches.h"

#include <QtTest>

// The switches the program starts the engine with, beside the user's own:
// Chinese, and the script heap capped; whatever the user gave stays, their
// own choice of the same thing wins, and a quoted switch stays one.
class TestEngineSwitches : public QObject
{
    Q_OBJECT

private slots:
    void withProgramSwitches_data()
    {
        QTest::addColumn<QByteArray>("given");
        QTest::addColumn<QByteArray>("started");

        QTest::newRow("none") << QByteArray() << QByteArray("--lang=zh-CN --js-flags=--max-old-space-size=192");
        QTest::newRow("the suite's") << QByteArray("--disable-gpu --no-first-run")
                                     << QByteArray("--disable-gpu --no-first-run --lang=zh-CN "
                                                   "--js-flags=--max-old-space-size=192");
        QTest::newRow("a language of the user's") << QByteArray("--lang=en-US")
                                                  << QByteArray("--lang=en-US --js-flags=--max-old-space-size=192");
        QTest::newRow("V8 switches of the user's")
            << QByteArray("--js-flags=--expose-gc")
            << QByteArray("\"--js-flags=--expose-gc --max-old-space-size=192\" --lang=zh-CN");
        QTest::newRow("a heap of the user's") << QByteArray("\"--js-flags=--max-old-space-size=4096 --expose-gc\"")
                                              << QByteArray("\"--js-flags=--max-old-space-size=4096 --expose-gc\" "
                                                            "--lang=zh-CN");
        QTest::newRow("a quoted switch") << QByteArray("\"--host-resolver-rules=MAP a.invalid ~NOTFOUND\"  --x")
                                         << QByteArray("\"--host-resolver-rules=MAP a.invalid ~NOTFOUND\" --x "
                                                       "--lang=zh-CN --js-flags=--max-old-space-size=192");
    }
    void withProgramSwitches()
    {
        QFETCH(QByteArray, given);
        QFETCH(QByteArray, started);
        QCOMPARE(EngineSwitches::withProgramSwitches(given), started);
        // Applied twice, nothing more is added.
        QCOMPARE(EngineSwitches::withProgramSwitches(started), started);
        QVERIFY(!started.contains("sandbox"));
    }
};

QTEST_GUILESS_MAIN(TestEngineSwitches)
#include "tst_engineswitches.moc"
