/*
 * Table-driven checks of the Gbk conversions and LeftChars, in which a _data slot fills rows for
 * the test slot of the same name. Expected values are written out as bytes, so the encoder and
 * decoder are held to fixed answers and not merely to each other. GB18030 output is judged from
 * outside as well: decodeGb18030 reads it back through iconv. One sweep over the 16-bit characters
 * then compares the two encoders with each other.
 */
#include "batchsaver.h"
#include "gbktext.h"

#include <QtTest>

#include <iconv.h>

// Code page 936 texts: byte counts, conversions both ways, trimming and the
// character cut used for telephone texts.
class TestGbkText : public QObject
{
    Q_OBJECT

    // The C library's own reading of GB18030 bytes.
    static QString decodeGb18030(QByteArray bytes)
    {
        // iconv_open takes the target first. Naming the byte order keeps a byte order mark out of
        // the result, and fromUtf16 below reads the units in the order of a little-endian machine.
        iconv_t cd = iconv_open("UTF-16LE", "GB18030");
        if (cd == iconv_t(-1))
            return QStringLiteral("<no converter>");
        // Four output bytes per input byte is ample: an ASCII byte becomes two, and a four-byte
        // sequence becomes at most one surrogate pair, also four. The extra 4 leaves room even for
        // empty input.
        QByteArray out(bytes.size() * 4 + 4, Qt::Uninitialized);
        // iconv moves these pointers and counts down what is left, so ol ends as the unused part
        // of the buffer. The parameter is taken by value because iconv wants a writable input
        // pointer.
        char *ip = bytes.data(), *op = out.data();
        size_t il = size_t(bytes.size()), ol = size_t(out.size());
        const bool ok = iconv(cd, &ip, &il, &op, &ol) != size_t(-1);
        iconv_close(cd);
        if (!ok)
            return QStringLiteral("<undecodable>");
        // Used bytes halved give the UTF-16 units: for "LM358" the buffer has 24 bytes, 14 stay
        // unused, and 10 / 2 = 5.
        return QString::fromUtf16(reinterpret_cast<const char16_t *>(out.constData()), (out.size() - qsizetype(ol)) / 2);
    }

private slots:
    void byteLength_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("bytes");
        QTest::newRow("empty") << QString() << 0;
        QTest::newRow("ASCII counts one") << QStringLiteral("LM358") << 5;
        QTest::newRow("Chinese counts two") << QStringLiteral(u"电阻") << 4;
        // Five ASCII characters and two Chinese ones: 5 + 2 * 2 = 9.
        QTest::newRow("mixed") << QStringLiteral(u"0755-深圳") << 9;
        QTest::newRow("ideographic space counts two") << QStringLiteral(u"\u3000") << 2;
        // The Thai letter counts as the single '?' that fromUnicode writes for it, so the length
        // agrees with the converted bytes.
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
        // The emoji is two QChars in the string, yet the pair must give one '?', not two.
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
        // The literal is split because "\xB51" would be read as one longer hex escape. The stray
        // lead byte becomes '?' and must not swallow the '1' after it.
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
        // The overload for bytes must trim just as the one for text does, so the same rows serve
        // both.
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
        // The count applies to decoded characters although the argument is bytes: 3 of "电阻abc"
        // keeps five bytes, two for each Chinese character and one for the 'a'.
        QCOMPARE(LeftChars(Gbk::fromUnicode(text), count), Gbk::fromUnicode(left));
    }

    // GB18030 for what leaves the program: GBK's bytes for GBK's characters,
    // four bytes for the rest, and the C library's decoder gives the text back.
    void gb18030_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes"); // empty: only the round trip is checked
        QTest::newRow("ASCII") << QStringLiteral("LM358 ,\"'=") << QByteArray("LM358 ,\"'=");
        QTest::newRow("Chinese as in GBK") << QStringLiteral(u"电阻") << QByteArray("\xB5\xE7\xD7\xE8");
        QTest::newRow("emoji") << QStringLiteral(u"LM358\U0001F600") << QByteArray("LM358\x94\x39\xFC\x36");
        QTest::newRow("CJK extension B") << QStringLiteral(u"\U00020000") << QByteArray("\x95\x32\x82\x36");
        QTest::newRow("last character") << QStringLiteral(u"\U0010FFFF") << QByteArray("\xE3\x32\x9A\x35");
        QTest::newRow("Hangul") << QStringLiteral(u"한국") << QByteArray("\x83\x36\x84\x33\x82\x37\xF4\x30");
        QTest::newRow("Arabic") << QStringLiteral(u"مرحبا") << QByteArray();
        QTest::newRow("Thai") << QStringLiteral(u"a\u0E01b") << QByteArray();
        QTest::newRow("euro sign") << QStringLiteral(u"\u20AC") << QByteArray("\xA2\xE3");
        QTest::newRow("lone surrogate is U+FFFD") << QString(QChar(0xD800)) << QByteArray("\x84\x31\xA4\x37");
    }
    void gb18030()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        const QByteArray got = Gbk::toGb18030(text);
        if (!bytes.isEmpty())
            QCOMPARE(got, bytes);
        // None of the rows contains a question mark, and no multi-byte GB18030 sequence contains
        // that byte, so one here could only be a replacement mark.
        QVERIFY(!got.contains('?'));
        const QString back = decodeGb18030(got);
        // A lone surrogate has no encoding of its own, so this row cannot come back as it was;
        // U+FFFD is expected instead.
        if (text.size() == 1 && QChar::isSurrogate(text.at(0).unicode()))
            QCOMPARE(back, QString(QChar(0xFFFD)));
        else
            QCOMPARE(back, text);
    }

    // Every character code page 936 writes in two bytes comes out the same.
    void gb18030KeepsEveryGbkCharacter()
    {
        int checked = 0;
        // ASCII is left out as it takes one byte. The counter is wider than 16 bits so that it can
        // pass 0xFFFF and end the loop.
        for (uint u = 0x80; u <= 0xFFFF; ++u) {
            const QChar c{char16_t(u)};
            if (c.isSurrogate())
                continue;
            // Surrogates are skipped above; here a size other than two drops the characters that
            // became a single '?'.
            const QByteArray gbk = Gbk::fromUnicode(QString(c));
            if (gbk.size() != 2)
                continue;
            ++checked;
            if (Gbk::toGb18030(QString(c)) != gbk)
                QFAIL(qPrintable(QStringLiteral("U+%1").arg(u, 4, 16, QLatin1Char('0'))));
        }
        // Without this floor the test would pass with nothing compared, for instance if
        // fromUnicode returned '?' for everything.
        QVERIFY(checked > 20000);
    }

    // The cut goes through the text form: a broken byte pair comes back as '?'.
    void leftCharsNormalisesBrokenBytes()
    {
        // The bytes decode to "a?1", and the first two characters are "a?". A cut made on the raw
        // bytes would have kept the broken lead byte.
        QCOMPARE(LeftChars(QByteArray("a\xB5" "1"), 2), QByteArray("a?"));
    }
};

QTEST_GUILESS_MAIN(TestGbkText)
#include "tst_gbktext.moc"
