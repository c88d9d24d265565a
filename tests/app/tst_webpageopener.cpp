#include "webpageopener.h"

#include <QDir>
#include <QtTest>

class TestWebPageOpener : public QObject
{
    Q_OBJECT

private slots:
    void secondAttemptOnlyAfterFailedFirst_data()
    {
        QTest::addColumn<bool>("firstOpens");
        QTest::addColumn<bool>("secondOpens");
        QTest::addColumn<QStringList>("calls");

        const QString t = QStringLiteral("http://www.zorvex.com.cn/conact.html");
        QTest::newRow("first opens") << true << true << QStringList{"first " + t};
        QTest::newRow("first fails") << false << true << QStringList{"first " + t, "second " + t};
        QTest::newRow("both fail, silently") << false << false << QStringList{"first " + t, "second " + t};
    }

    void secondAttemptOnlyAfterFailedFirst()
    {
        QFETCH(bool, firstOpens);
        QFETCH(bool, secondOpens);
        QFETCH(QStringList, calls);

        QStringList log;
        const WebPageOpener opener(
            [&](const QString &target) {
                log << "first " + target;
                return firstOpens;
            },
            [&](const QString &target) {
                log << "second " + target;
                return secondOpens;
            });
        opener.open(QStringLiteral("http://www.zorvex.com.cn/conact.html"));
        QCOMPARE(log, calls);
    }

    void targetUrl_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QUrl>("url");

        QTest::newRow("web address") << "http://www.zorvex.com.cn/conact.html"
                                     << QUrl("http://www.zorvex.com.cn/conact.html");
        QTest::newRow("absolute path") << "/opt/zorvex/qzic.csv" << QUrl::fromLocalFile("/opt/zorvex/qzic.csv");
        QTest::newRow("relative path") << "qzCmp.csv" << QUrl::fromLocalFile(QDir::current().absoluteFilePath("qzCmp.csv"));
        QTest::newRow("file url") << "file:///tmp/a.csv" << QUrl("file:///tmp/a.csv");
    }

    void targetUrl()
    {
        QFETCH(QString, target);
        QFETCH(QUrl, url);
        QCOMPARE(WebPageOpener::targetUrl(target), url);
    }
};

QTEST_GUILESS_MAIN(TestWebPageOpener)
#include "tst_webpageopener.moc"
