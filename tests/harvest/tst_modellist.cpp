#include "gbktext.h"
#include "modellist.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Reading a trader's list of models: what `--init-db --models`,
// `--add-models` and the window's queue editor all take, with the same
// checks and messages.
class TestModelList : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString writeFile(const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(QStringLiteral("models.txt"));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            qFatal("cannot write the models file");
        return path;
    }

    // Text as Notepad saves it "Unicode" (little-endian) or "Unicode big
    // endian": the byte order mark first.
    static QByteArray utf16(const QString &text, bool bigEndian)
    {
        QByteArray bytes = bigEndian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE");
        for (QChar c : text) {
            const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
            bytes.append(bigEndian ? hi : lo);
            bytes.append(bigEndian ? lo : hi);
        }
        return bytes;
    }

private slots:
    void parse_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("models");

        QTest::newRow("empty") << QByteArray() << QStringList();
        QTest::newRow("blank lines only") << QByteArray("\n  \n\t\r\n") << QStringList();
        QTest::newRow("trimmed, order kept") << QByteArray("  NE555 \n\nLM358\t\n") << QStringList{"NE555", "LM358"};
        QTest::newRow("CRLF and no final newline") << QByteArray("A1\r\nB2\r\nC3") << QStringList{"A1", "B2", "C3"};
        QTest::newRow("inner blank kept") << QByteArray("LM 358\n") << QStringList{"LM 358"};
        QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBFTL431\nTL494") << QStringList{"TL431", "TL494"};
        QTest::newRow("Chinese") << QByteArray("电源芯片\n") << QStringList{QStringLiteral("电源芯片")};
        QTest::newRow("longest model") << QByteArray(189, 'X') << QStringList{QString(189, QLatin1Char('X'))};
        // Notepad's "ANSI" on a Chinese Windows: GBK bytes, CR LF lines.
        QTest::newRow("GBK") << Gbk::fromUnicode(QStringLiteral("电源芯片\r\n稳压管 LM7805\r\n"))
                             << QStringList{QStringLiteral("电源芯片"), QStringLiteral("稳压管 LM7805")};
        // GB18030's four-byte codes are read too: "𠀀" (U+20000) is 95 32 82 36.
        QTest::newRow("GB18030 four bytes") << Gbk::toGb18030(QStringLiteral("芯片\n\U00020000A\n"))
                                            << QStringList{QStringLiteral("芯片"), QStringLiteral("\U00020000A")};
        QTest::newRow("UTF-16LE with its mark") << utf16(QStringLiteral("电源芯片\r\nLM358\r\n"), false)
                                                << QStringList{QStringLiteral("电源芯片"), "LM358"};
        QTest::newRow("UTF-16BE with its mark") << utf16(QStringLiteral("NE555\n芯片"), true)
                                                << QStringList{"NE555", QStringLiteral("芯片")};
    }
    void parse()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, models);
        QString error;
        QCOMPARE(ModelList::parse(text, &error), models);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // A file that cannot be used is refused whole, with the line's number
    // and at most 80 characters of it, shown safely.
    void badFileIsRefused_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message"); // after "型号文件 PATH "

        QTest::newRow("model too long")
            << "LM358\n" + QByteArray(190, 'X') + "\nNE555\n"
            << QStringLiteral("无法使用：第 2 行的型号太长（GBK 编码 190 字节，最多 189 字节）：%1…")
                   .arg(QString(80, QLatin1Char('X')));
        QTest::newRow("Chinese model too long")
            << "LM358\n\n" + QStringLiteral("芯").repeated(95).toUtf8()
            << QStringLiteral("无法使用：第 3 行的型号太长（GBK 编码 190 字节，最多 189 字节）：%1…")
                   .arg(QStringLiteral("芯").repeated(80));
        const QString saveAs = QStringLiteral("请用记事本打开它，“另存为”时把“编码”选为 UTF-8，保存后再导入");
        QByteArray utf16le;
        for (char c : QByteArray("LM358\n"))
            utf16le += QByteArray(1, c) + '\0';
        const QString noText = QStringLiteral("无法使用：不是文本文件（含有 NUL 字节：可能是没有字节顺序标记的 UTF-16 "
                                              "文件，或是表格、二进制文件）。%1；表格文件请先另存为“文本文件”")
                                   .arg(saveAs);
        QTest::newRow("UTF-16 without a byte order mark") << utf16le << noText;
        QTest::newRow("NUL byte") << QByteArray("LM358\0\n", 7) << noText;
        const QString brokenUtf16 = QStringLiteral("无法使用：以 UTF-16 字节顺序标记开头，内容却不是完整的 UTF-16 文本。%1")
                                        .arg(saveAs);
        QTest::newRow("UTF-16 cut in a unit") << QByteArray("\xFF\xFEL\0M", 5) << brokenUtf16;
        QTest::newRow("UTF-16 lone surrogate") << QByteArray("\xFF\xFEL\0\x00\xD8\n\0", 8) << brokenUtf16;
        QTest::newRow("UTF-16 with a NUL") << QByteArray("\xFF\xFEL\0\0\0", 6) << brokenUtf16;
        // 0xFF starts no character in either encoding.
        QTest::newRow("binary line") << QByteArray("LM358\n\x1b[31m\xff\xfe\x07x\n")
                                     << QStringLiteral("无法使用：第 2 行既不是 UTF-8 也不是 GBK（GB18030）文本：?[31m???x。%1")
                                            .arg(saveAs);
        QTest::newRow("GBK character cut short") << QByteArray("LM358\nNE555\n\xD0\xBE\xC6")
                                                 << QStringLiteral("无法使用：第 3 行既不是 UTF-8 也不是 GBK（GB18030）文本：芯?。%1")
                                                        .arg(saveAs);
        QTest::newRow("UTF-8 and GBK mixed")
            << QByteArray("LM358\n") + Gbk::fromUnicode(QStringLiteral("电源")) + "\n" + QStringLiteral("芯").toUtf8() + "\n"
            << QStringLiteral("无法使用：第 3 行是 UTF-8 文本，别的行却是 GBK（GB18030）文本，一个文件只能用一种编码：芯。%1")
                   .arg(saveAs);
        QTest::newRow("no model") << QByteArray(" \n\n\t\n") << QStringLiteral("中没有型号");
    }
    void badFileIsRefused()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        const QString path = writeFile(content);
        QStringList models{QStringLiteral("untouched")};
        QString error;
        QVERIFY(!ModelList::readFile(path, &models, &error));
        QCOMPARE(error, QStringLiteral("型号文件 %1 %2").arg(path, message));
        QCOMPARE(models, QStringList{QStringLiteral("untouched")});
    }

    void unreadableFileIsRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing") << QStringLiteral("missing.txt");
        QTest::newRow("a folder") << QStringLiteral(".");
    }
    void unreadableFileIsRefused()
    {
        QFETCH(QString, name);
        const QString path = m_dir.filePath(name);
        QStringList models;
        QString error;
        QVERIFY(!ModelList::readFile(path, &models, &error));
        QVERIFY2(error.startsWith(QStringLiteral("无法读取型号文件 %1：").arg(path)), qPrintable(error));
        QVERIFY(models.isEmpty());
    }

    // A file too large for any queue is refused before it is read whole.
    void hugeFileIsRefused()
    {
        const QString path = writeFile("LM358\n");
        QFile f(path);
        QVERIFY(f.resize(ModelList::kLargestFileBytes + 1)); // sparse: costs no disk
        QStringList models;
        QString error;
        QVERIFY(!ModelList::readFile(path, &models, &error));
        QCOMPARE(error, QStringLiteral("型号文件 %1 无法使用：文件太大（超过 64 MB）").arg(path));
    }

    void goodFileIsRead()
    {
        const QString path = writeFile("  STM32F103C8T6 \r\n\r\n\t\nLM358\n电源管理芯片\n   \nAMS1117-3.3");
        QStringList models;
        QString error;
        QVERIFY(ModelList::readFile(path, &models, &error));
        QCOMPARE(models, (QStringList{"STM32F103C8T6", "LM358", QStringLiteral("电源管理芯片"), "AMS1117-3.3"}));
    }
};

QTEST_GUILESS_MAIN(TestModelList)
#include "tst_modellist.moc"
