/*
 * Checks how BrowserMenuActions turns a page's title and address into a file name, and how it
 * claims a file of that name in a folder. Each slot ending in _data fills the table of cases for
 * the slot it is named after. baseName gives no extension; claimFile adds ".html" and, where a
 * name is taken, a number. The claims work on real temporary folders.
 */
#include "browsermenuactions.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

// The names "保存页面" gives a page, and the files it claims for them.
class TestBrowserMenuActions : public QObject
{
    Q_OBJECT

private slots:
    void baseName_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain title") << "LM358 现货库存" << "http://www.hqew.com/ic/LM358.html" << "LM358 现货库存";
        // A run of forbidden characters leaves at most one space, and none at the end: "/" and ":"
        // each become a space, while the seven after 报价 vanish.
        QTest::newRow("characters no file name holds") << "LM358/库存:报价*?\"<>|\\" << "http://a.com/"
                                                        << "LM358 库存 报价";
        QTest::newRow("line breaks and tabs") << "LM358\n\t库存\r" << "http://a.com/" << "LM358 库存";
        QTest::newRow("dots at the ends") << "..hidden." << "http://a.com/" << "hidden";
        QTest::newRow("no title: the host") << "" << "http://www.hqew.com/ic/LM358.html" << "www.hqew.com";
        QTest::newRow("only dots: the host") << "..." << "https://b.cn/" << "b.cn";
        // about:blank has no host to fall back on, so a fixed word is left.
        QTest::newRow("nothing at all") << "" << "about:blank" << "页面";
    }

    void baseName()
    {
        QFETCH(QString, title);
        QFETCH(QString, address);
        QFETCH(QString, name);
        QCOMPARE(BrowserMenuActions::baseName(title, QUrl(address)), name);
    }

    // A title of any length makes a name a file system takes, whole
    // characters only.
    void longTitlesAreCut_data()
    {
        QTest::addColumn<QString>("title");
        QTest::newRow("latin") << QString(5000, QLatin1Char('x'));
        // Each of these takes three bytes in UTF-8, 15,000 in all, so the byte limit is tested
        // apart from the length.
        QTest::newRow("chinese") << QString(5000, QChar(0x4E2D));
        // Each of these is two QChars, so a cut by count alone can fall inside a pair.
        QTest::newRow("four-byte characters") << QString::fromUtf8("\xF0\x9F\x93\xA6").repeated(5000);
    }

    void longTitlesAreCut()
    {
        QFETCH(QString, title);
        const QString name = BrowserMenuActions::baseName(title, QUrl("http://a.com/"));
        QVERIFY(name.size() <= BrowserMenuActions::kLongestName);
        QVERIFY(name.toUtf8().size() <= BrowserMenuActions::kLongestNameBytes);
        QVERIFY(!name.isEmpty() && !name.back().isHighSurrogate());
        QTemporaryDir folder;
        QString error;
        // Even the longest name must leave room for a number and the extension.
        const QString path = BrowserMenuActions::claimFile(folder.path(), name + QStringLiteral(" (999)"), &error);
        QVERIFY2(!path.isEmpty(), qPrintable(error));
    }

    // Each claim takes the next free name and makes it at once; a file
    // there is never touched.
    void claimsNextFreeName()
    {
        QTemporaryDir folder;
        QFile kept(QDir(folder.path()).filePath("页面.html"));
        QVERIFY(kept.open(QIODevice::WriteOnly));
        kept.write("kept");
        kept.close();
        QString error;
        const QString second = BrowserMenuActions::claimFile(folder.path(), "页面", &error);
        // The claim before made "页面 (2).html" on disk, so this one has to move on to 3.
        const QString third = BrowserMenuActions::claimFile(folder.path(), "页面", &error);
        QCOMPARE(second, QDir(folder.path()).filePath("页面 (2).html"));
        QCOMPARE(third, QDir(folder.path()).filePath("页面 (3).html"));
        QVERIFY(QFile::exists(second) && QFile::exists(third));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("kept"));
    }

    void claimInAFolderThatIsAFile()
    {
        QTemporaryDir folder;
        const QString notFolder = QDir(folder.path()).filePath("file");
        QFile plain(notFolder);
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        QString error;
        // No other number could help here, so the claim must give up and give a reason.
        QVERIFY(BrowserMenuActions::claimFile(notFolder, "页面", &error).isEmpty());
        QVERIFY(!error.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestBrowserMenuActions)
#include "tst_browsermenuactions.moc"
