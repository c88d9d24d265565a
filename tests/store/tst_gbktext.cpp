#include "batchsaver.h"
#include "gbktext.h"

#include <QtTest>

// Code page 936 texts: byte counts, conversions both ways, trimming and the
// character cut used for telephone texts.
class TestGbkText : public QObject
{
    Q_OBJECT

private slots:
    void byteLength_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("bytes");
        QTest::newRow("empty") << QString() << 0;
        QTest::newRow("ASCII counts one") << QStringLiteral("LM358") << 5;
        QTest::newRow("Chinese counts two") << QStringLiteral(u"电阻") << 4;
        QTest::newRow("mixed") << QStringLiteral(u"0755-深圳") << 9;
        QTest::newRow("ideographic space counts two") << QStringLiteral(u"\u3000") << 2;
        QTest::newRow("unmappable counts one") << QStringLiteral(u"a\u0E01b") << 3;
    }
    void byteLength()
    {
        QFETCH(QString, text);
        QFETCH(int, bytes);
        QCOMPARE(Gbk::byteLength(text), bytes);
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("ASCII") << QStringLiteral("74HC00 'x'") << QByteArray("74HC00 'x'");
        QTest::newRow("Chinese") << QStringLiteral(u"电阻") << QByteArray("\xB5\xE7\xD7\xE8");
        QTest::newRow("full-width comma") << QStringLiteral(u"，") << QByteArray("\xA3\xAC");
    }
    void roundTrip()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(Gbk::fromUnicode(text), bytes);
        QCOMPARE(Gbk::toUnicode(bytes), text);
    }

    void unmappable_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("Thai letter") << QStringLiteral(u"a\u0E01b") << QByteArray("a?b");
        QTest::newRow("character outside the BMP is one mark") << QStringLiteral(u"a\U0001F600b") << QByteArray("a?b");
        QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << QByteArray("?");
    }
    void unmappable()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(Gbk::fromUnicode(text), bytes);
    }

    void undecodableBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("lead byte at the end") << QByteArray("ab\xB5") << QStringLiteral("ab?");
        QTest::newRow("lead byte before ASCII") << QByteArray("\xB5" "1") << QStringLiteral("?1");
        QTest::newRow("byte 0xFF") << QByteArray("\xFF") << QStringLiteral("?");
    }
    void undecodableBytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(Gbk::toUnicode(bytes), text);
    }

    void trimming_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("trimmed");
        QTest::newRow("blanks and controls") << QStringLiteral(" \t\r\n ab c\x01\x1F ") << QStringLiteral("ab c");
        QTest::newRow("only blanks") << QStringLiteral(" \t\n") << QString();
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("Chinese kept") << QStringLiteral(u" 电阻 ") << QStringLiteral(u"电阻");
        QTest::newRow("ideographic space is no blank") << QStringLiteral(u"\u3000a\u3000")
                                                        << QStringLiteral(u"\u3000a\u3000");
    }
    void trimming()
    {
        QFETCH(QString, text);
        QFETCH(QString, trimmed);
        QCOMPARE(Gbk::trimmed(text), trimmed);
        QCOMPARE(Gbk::trimmed(Gbk::fromUnicode(text)), Gbk::fromUnicode(trimmed));
        QCOMPARE(Gbk::isBlank(Gbk::fromUnicode(text)), trimmed.isEmpty());
    }

    void leftChars_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("left");
        QTest::newRow("ASCII") << QStringLiteral("abcdef") << 2 << QStringLiteral("ab");
        QTest::newRow("counts characters, not bytes") << QStringLiteral(u"电阻abc") << 3 << QStringLiteral(u"电阻a");
        QTest::newRow("fewer characters: whole text") << QStringLiteral(u"电阻") << 80 << QStringLiteral(u"电阻");
        QTest::newRow("exact length") << QStringLiteral("abc") << 3 << QStringLiteral("abc");
        QTest::newRow("zero") << QStringLiteral("abc") << 0 << QString();
        QTest::newRow("negative") << QStringLiteral("abc") << -1 << QString();
        QTest::newRow("empty") << QString() << 5 << QString();
    }
    void leftChars()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        QFETCH(QString, left);
        QCOMPARE(LeftChars(Gbk::fromUnicode(text), count), Gbk::fromUnicode(left));
    }

    // The cut goes through the text form: a broken byte pair comes back as '?'.
    void leftCharsNormalisesBrokenBytes()
    {
        QCOMPARE(LeftChars(QByteArray("a\xB5" "1"), 2), QByteArray("a?"));
    }
};

QTEST_GUILESS_MAIN(TestGbkText)
#include "tst_gbktext.moc"
