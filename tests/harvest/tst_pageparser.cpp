#include "../common/pageloader.h"

#include "gbktext.h"
#include "isinteger.h"
#include "pageparser.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QWebEnginePage>
#include <QWebEngineScript>

// The result page parser over fixture pages loaded through the real engine.
class TestPageParser : public QObject
{
    Q_OBJECT

    FixturePages m_pages;
    // One browser serves the whole run: created before the first test, deleted after the last. It
    // holds the page of the latest parse() call, which modelsInDocument() relies on.
    WebBrowser *m_browser = nullptr;

    // The records hold GBK bytes, so they are converted before being compared with Unicode
    // literals.
    static QString text(const QByteArray &gbk) { return Gbk::toUnicode(gbk); }

    // Seven fields give six bars, so a company with nothing filled in reads "||||||". The expected
    // strings in pages_data() depend on this field order.
    static QString describe(const THcompany &c)
    {
        return QStringList{text(c.ChatId), text(c.Username), text(c.CmpName), text(c.Phone), text(c.Mobile),
                           text(c.Address), text(c.Years)}
            .join(QLatin1Char('|'));
    }

    // The quantity is a number and so is never blank: a stock record with nothing filled in reads
    // "||||0||". The package comes before the quantity here, although cells() writes them the
    // other way round.
    static QString describe(const TStock &s)
    {
        return QStringList{text(s.Pmodel), text(s.Pproductor), text(s.ProductDate), text(s.PPackage),
                           QString::number(s.Pquantity), text(s.Remark), text(s.Username)}
            .join(QLatin1Char('|'));
    }

    // A supplier item with a shop link and the given spans.
    static QByteArray supplier(const QByteArray &user, const QList<QByteArray> &spans)
    {
        QByteArray html = "<li class=\"r2\"><a id=\"ic_n_77\" href=\"http://" + user
            + ".hqew.localhost/\" target=\"_blank\">店铺</a>";
        // Spans go in unescaped, so a test can put markup inside one, such as a nested span or a
        // <b>.
        for (const QByteArray &s : spans)
            html += "<span>" + s + "</span>";
        return html + "</li>";
    }

    // The list items of one stock row, without the UL around them, so that callers can put them
    // before, after or deep below other items. Maker, date, package and remark are fixed, which is
    // why TI, 23+, SOP-8 and 现货 recur in the expected stocks.
    static QByteArray cells(const QByteArray &model, const QByteArray &qty, const QByteArray &chat)
    {
        return "<li class=\"r3\">" + model + "</li><li class=\"r4\">TI</li><li class=\"r5\">23+</li>"
               "<li class=\"r6\">" + qty + "</li><li class=\"r7\">SOP-8</li><li class=\"r8\">现货</li>"
               "<li class=\"r10\"><a href=\"javascript:HqmChat('" + chat + "','u','m')\">洽谈</a></li>";
    }

    static QByteArray standardSpans() { return ""; }

    // Class and tag can be changed to build near misses, such as a DIV of class "ubox" or a UL of
    // class "ubox wide", which must not count as blocks.
    static QByteArray block(const QByteArray &inner, const QByteArray &cls = "ubox", const QByteArray &tag = "ul")
    {
        return "<" + tag + " class=\"" + cls + "\">" + inner + "</" + tag + ">";
    }

    // The script comes after the list in the body, so the list already exists when the script runs
    // and looks it up. The charset is declared because the Chinese literals are passed on as UTF-8
    // bytes.
    static QByteArray page(const QByteArray &body, const QByteArray &script = {})
    {
        return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><div class=\"list\">" + body
            + "</div><div class=\"pager\"><a href=\"?page=2\">下一页</a></div>" + script + "</body></html>";
    }

    static QByteArray nested(int depth, const QByteArray &inner)
    {
        return QByteArray("<div>").repeated(depth) + inner + QByteArray("</div>").repeated(depth);
    }

    // A script that moves the result list `depth` levels down a chain of
    // divs it builds itself, kept hidden: a rendered tree that deep ends
    // the engine's renderer by itself.
    static QByteArray buriedByScript(int depth)
    {
        // The first div is hidden and put into the document before the chain grows; the loop then
        // adds depth - 1 more, each inside the last, because appendChild returns the node it
        // added. The final appendChild moves the list rather than copying it, so the page still
        // has each block once.
        return "<script>(function () { var list = document.querySelector('.list'), p = document.createElement('div');"
               "p.style.display = 'none'; list.parentNode.insertBefore(p, list);"
               "for (var i = 1; i < " + QByteArray::number(depth) + "; ++i) p = p.appendChild(document.createElement('div'));"
               "p.appendChild(list); })();</script>";
    }

    // The model cell text of every block as the engine's own document holds
    // it: the last descendant of class exactly "r3" of each UL "ubox".
    QStringList modelsInDocument()
    {
        // Stays invalid until the callback delivers the page's answer, which is how the wait below
        // knows that it has arrived.
        QVariant answer;
        // The result crosses over as one JSON string. A block without a model cell contributes an
        // empty string instead of being skipped, so the list keeps one entry per block, in
        // document order.
        m_browser->page()->runJavaScript(
            QStringLiteral("JSON.stringify(Array.prototype.map.call(document.querySelectorAll('ul[class=\"ubox\"]'),"
                           "function (b) { var c = b.querySelectorAll('[class=\"r3\"]');"
                           "return c.length ? c[c.length - 1].innerText : ''; }))"),
            QWebEngineScript::MainWorld, [&](const QVariant &v) { answer = v; });
        // On a timeout the message itself is returned as the only model, so the caller's
        // comparison fails and shows the reason.
        if (!waitUntil([&] { return answer.isValid(); }, 20000))
            return {QStringLiteral("no answer from the page")};
        QStringList models;
        for (const QJsonValue &v : QJsonDocument::fromJson(answer.toString().toUtf8()).array())
            models << v.toString();
        return models;
    }

    // The parser reads spans by position: name, phone, mobile and address first, then the years
    // from one of the fifth to eighth. Here the fifth is filler and the sixth carries the years,
    // whose text "[会员年限：5年]" is expected back as "5年".
    static const QList<QByteArray> &details()
    {
        static const QList<QByteArray> spans{"华芯电子", "86-0755-1234", "13812345678", "深圳福田", "其他",
                                            "[会员年限：<b>5</b>年]"};
        return spans;
    }

    // False means an empty snapshot, no block found, or a DomError; only the last sets the error
    // text, so callers check that too. Records added before an error stay in the batches. The
    // resets pointer must not be null, as every watchdog call counts through it.
    bool parse(const QByteArray &html, CompanyBatch &companies, StockBatch &stocks, int *resets, QString *error)
    {
        const DomSnapshot snapshot = m_pages.load(*m_browser, html, PageParser::captureRules());
        if (snapshot.size() == 0)
            return false;
        try {
            return PageParser::parse(snapshot, companies, stocks, [resets] { ++*resets; });
        } catch (const DomError &e) {
            *error = e.text();
        }
        return false;
    }

private slots:
    void initTestCase() { m_browser = new WebBrowser; }
    void cleanupTestCase() { delete m_browser; }

    // Each row gives a page, whether a block is found, and the expected records in the field order
    // of the two describe() functions.
    void pages_data()
    {
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QStringList>("companies");
        QTest::addColumn<QStringList>("stocks");

        const QString fullCompany = QStringLiteral("123456|szabc|华芯电子|86-0755-1234|13812345678|深圳福田|5年");
        const QString fullStock = QStringLiteral("LM358|TI|23+|SOP-8|1000|现货|szabc");

        QTest::newRow("one block") << page(block(supplier("szabc", details()) + cells("LM358", "1000", "123456")))
                                   << true << QStringList{fullCompany} << QStringList{fullStock};
        QTest::newRow("no block") << page("<ul class=\"list\"><li class=\"r3\">x</li></ul>") << false
                                  << QStringList{} << QStringList{};
        QTest::newRow("tag written in mixed case")
            << page("<uL class=\"ubox\">" + supplier("szabc", details()) + cells("LM358", "1000", "123456") + "</Ul>")
            << true << QStringList{fullCompany} << QStringList{fullStock};
        QTest::newRow("ubox on another tag is no block")
            << page(block(supplier("szabc", details()) + cells("LM358", "1000", "123456"), "ubox", "div")) << false
            << QStringList{} << QStringList{};
        QTest::newRow("second class on the block")
            << page(block(cells("LM358", "1000", "123456"), "ubox wide")) << false << QStringList{} << QStringList{};
        // "HOT" and the quantity 7 sit in items with a second class and are passed over. Of the
        // two plain model cells the later one replaces "FIRST", so the record equals that of the
        // simple page.
        QTest::newRow("multi-class cells ignored, last cell stands")
            << page(block(supplier("szabc", details()) + "<li class=\"r3 hot\">HOT</li>"
                          + cells("FIRST", "1000", "123456") + "<li class=\"r3\">LM358</li>"
                          + "<li class=\"r6 x\">7</li>"))
            << true << QStringList{fullCompany} << QStringList{fullStock};
        // The inner block's items are also descendants of the outer block and come last there, so
        // they overwrite the outer values: both records read "inner" and "IN", and "OUT" appears
        // nowhere.
        QTest::newRow("nested block counts for both")
            << page(block(supplier("outer", details()) + cells("OUT", "1", "111111")
                          + "<li>" + block(supplier("inner", details()) + cells("IN", "2", "222222")) + "</li>"))
            << true
            << QStringList{QStringLiteral("222222|inner|华芯电子|86-0755-1234|13812345678|深圳福田|5年"),
                           QStringLiteral("222222|inner|华芯电子|86-0755-1234|13812345678|深圳福田|5年")}
            << QStringList{QStringLiteral("IN|TI|23+|SOP-8|2|现货|inner"), QStringLiteral("IN|TI|23+|SOP-8|2|现货|inner")};
        // Spans count in document order, nested ones included: the first reads 甲乙 with its child's
        // text, the child 乙 is the second and lands in the phone, and 丙 and 丁 move on to mobile
        // and address. 戊 is then the fifth and holds no years.
        QTest::newRow("spans nested in spans count on their own")
            << page(block(supplier("szabc", {"甲<span>乙</span>", "丙", "丁", "戊"}) + cells("M", "1", "123456")))
            << true << QStringList{QStringLiteral("123456|szabc|甲乙|乙|丙|丁|")}
            << QStringList{QStringLiteral("M|TI|23+|SOP-8|1|现货|szabc")};
        // The fifth and eighth spans both carry years, and the eighth replaces "3年" with "7年". The
        // ninth lies outside the range, so its "9年" is not taken.
        QTest::newRow("years: later span of 5..8 wins, ninth span ignored")
            << page(block(supplier("szabc", {"a", "b", "c", "d", "[会员年限：3年]", "x", "y", "[会员年限：7年]",
                                             "[会员年限：9年]"})
                          + cells("M", "1", "123456")))
            << true << QStringList{QStringLiteral("123456|szabc|a|b|c|d|7年")}
            << QStringList{QStringLiteral("M|TI|23+|SOP-8|1|现货|szabc")};
        // The closing bracket is required: without it the years stay empty. A missing colon only
        // means that nothing is cut off the front, so the whole text up to the bracket is kept.
        QTest::newRow("years without bracket or colon")
            << page(block(supplier("u1", {"a", "b", "c", "d", "会员年限：3年"}) + cells("M", "1", "123456"))
                    + block(supplier("u2", {"a", "b", "c", "d", "会员年限3年]"}) + cells("M", "1", "654321")))
            << true
            << QStringList{QStringLiteral("123456|u1|a|b|c|d|"), QStringLiteral("654321|u2|a|b|c|d|会员年限3年")}
            << QStringList{QStringLiteral("M|TI|23+|SOP-8|1|现货|u1"), QStringLiteral("M|TI|23+|SOP-8|1|现货|u2")};
        // A seven-character id gives an empty ChatId, not a shortened one, and the rest of the
        // record is still filled.
        QTest::newRow("chat ids of 6 and 7 characters")
            << page(block(supplier("u6", {"a"}) + cells("M", "1", "123456"))
                    + block(supplier("u7", {"a"}) + cells("M", "1", "1234567")))
            << true << QStringList{QStringLiteral("123456|u6|a||||"), QStringLiteral("|u7|a||||")}
            << QStringList{QStringLiteral("M|TI|23+|SOP-8|1|现货|u6"), QStringLiteral("M|TI|23+|SOP-8|1|现货|u7")};
        QTest::newRow("missing shop link, href without a dot")
            << page(block("<li class=\"r2\"><span>a</span></li>" + cells("M", "1", "123456"))
                    + block("<li class=\"r2\"><a id=\"x_ic_n_1\" href=\"http://localhost/shop\">s</a></li>"
                            + cells("M", "2", "654321")))
            << true << QStringList{QStringLiteral("123456||a||||"), QStringLiteral("654321||||||")}
            << QStringList{QStringLiteral("M|TI|23+|SOP-8|1|现货|"), QStringLiteral("M|TI|23+|SOP-8|2|现货|")};
        // Order matters: a chat id counts only after the supplier item. In the first block it
        // comes too early and is lost, and the stock record has no user name either, though the
        // company gets "late". The second block has no supplier item, so its company stays empty
        // despite its chat cell.
        QTest::newRow("chat cell before the supplier item, block without supplier")
            << page(block(cells("M", "1", "123456") + supplier("late", {"a"}))
                    + block(cells("N", "2", "654321")))
            << true << QStringList{QStringLiteral("|late|a||||"), QStringLiteral("||||||")}
            << QStringList{QStringLiteral("M|TI|23+|SOP-8|1|现货|"), QStringLiteral("N|TI|23+|SOP-8|2|现货|")};
        // A block with nothing to read still adds one company and one stock record, so the two
        // batches keep the same length.
        QTest::newRow("block without cells")
            << page(block("<li>nothing</li>")) << true << QStringList{QStringLiteral("||||||")}
            << QStringList{QStringLiteral("||||0||")};
        // Markup nests at most 512 levels in the engine: deeper elements are
        // put beside the deepest one, so blocks below that level arrive
        // empty, their cells lifted out of them, as the page's own document
        // shows them. A tree a script builds has no such limit.
        const QByteArray full = block(supplier("szabc", details()) + cells("LM358", "1000", "123456"));
        QTest::newRow("blocks 400 levels deep") << page(nested(400, full + full)) << true
                                                << QStringList(2, fullCompany) << QStringList(2, fullStock);
        QTest::newRow("blocks 10000 levels deep: the engine lifts their cells out")
            << page(nested(10000, full + full + full)) << true << QStringList(3, QStringLiteral("||||||"))
            << QStringList(3, QStringLiteral("||||0||"));
        // The shop link stays near the top while the spans and cells go down the chain, so the
        // item is written out here instead of with supplier(). The lifted elements stay inside
        // their list item and are still read. With its <b> moved out, the years span holds
        // "[会员年限：年]", which leaves only "年".
        QByteArray deepSpans;
        for (const QByteArray &span : details())
            deepSpans += "<span>" + span + "</span>";
        // Down there the <b> of the years span is put beside the span too.
        QTest::newRow("details and cells 10000 levels deep in a block")
            << page(block("<li class=\"r2\"><a id=\"ic_n_77\" href=\"http://szabc.hqew.localhost/\">店铺</a>"
                          + nested(10000, deepSpans) + "</li><li>"
                          + nested(10000, cells("LM358", "1000", "123456")) + "</li>"))
            << true << QStringList{QStringLiteral("123456|szabc|华芯电子|86-0755-1234|13812345678|深圳福田|年")}
            << QStringList{fullStock};
        QTest::newRow("blocks 20000 levels deep in a tree built by script")
            << page(full + full, buriedByScript(20000)) << true << QStringList(2, fullCompany)
            << QStringList(2, fullStock);
        // Text that is not an integer gives 0, as for "1,000" and the empty cell. Leading spaces
        // are skipped, "$10" is hexadecimal and gives 16, and a negative number is kept. These
        // blocks have no supplier item, so all five companies are empty.
        QTest::newRow("quantities")
            << page(block(cells("A", "1,000", "1")) + block(cells("B", " 300", "1")) + block(cells("C", "$10", "1"))
                    + block(cells("D", "", "1")) + block(cells("E", "-7", "1")))
            << true << QStringList(5, QStringLiteral("||||||"))
            << QStringList{QStringLiteral("A|TI|23+|SOP-8|0|现货|"), QStringLiteral("B|TI|23+|SOP-8|300|现货|"),
                           QStringLiteral("C|TI|23+|SOP-8|16|现货|"), QStringLiteral("D|TI|23+|SOP-8|0|现货|"),
                           QStringLiteral("E|TI|23+|SOP-8|-7|现货|")};
    }

    void pages()
    {
        QFETCH(QByteArray, html);
        QFETCH(bool, found);
        QFETCH(QStringList, companies);
        QFETCH(QStringList, stocks);
        CompanyBatch companyBatch;
        StockBatch stockBatch;
        int resets = 0;
        QString error;
        QCOMPARE(parse(html, companyBatch, stockBatch, &resets, &error), found);
        // Separates a page without blocks, which also gives false, from one whose parsing failed.
        QCOMPARE(error, QString());
        QStringList gotCompanies, gotStocks;
        for (const THcompany &c : companyBatch)
            gotCompanies << describe(c);
        for (const TStock &s : stockBatch)
            gotStocks << describe(s);
        QCOMPARE(gotCompanies, companies);
        QCOMPARE(gotStocks, stocks);
        // One block per UL "ubox" of the page's document, with its model.
        QStringList models;
        // Checks the parser against the browser instead of the hand-written expectation: a block
        // missed, added or out of order shows up here. It must follow parse(), while the page is
        // still loaded.
        for (const TStock &s : stockBatch)
            models << text(s.Pmodel);
        QCOMPARE(models, modelsInDocument());
    }

    // What each block held of the fields a stock line is stored by: the
    // supplier its shop link names, a model, a quantity.
    void fieldsCounted()
    {
        QByteArray html = page(block(supplier("szabc", {"a"}) + cells("LM358", "1000", "123456"))
                               + block("<li class=\"r2\"><a href=\"http://x.hqew.localhost/\">s</a></li>"
                                       + cells("LM358", "5", "123457"))
                               + block(supplier("szdef", {"b"}) + cells("", "现货", "123458")) + block("<li>x</li>"));
        const DomSnapshot snapshot = m_pages.load(*m_browser, html, PageParser::captureRules());
        CompanyBatch companies;
        StockBatch stocks;
        PageParser::Fields fields;
        QVERIFY(PageParser::parse(snapshot, companies, stocks, [] {}, &fields));
        QCOMPARE(fields.blocks, 4);
        QCOMPARE(fields.supplierLinks, 2);
        QCOMPARE(fields.models, 2);
        QCOMPARE(fields.quantities, 2);
    }

    void watchdogResets()
    {
        // Two per block and one per detail span, ninth and later included.
        CompanyBatch companies;
        StockBatch stocks;
        int resets = 0;
        QString error;
        // One span more than the eight that can fill a field, to show that spans whose text is
        // ignored still reset the watchdog.
        const QList<QByteArray> nine{"1", "2", "3", "4", "5", "6", "7", "8", "9"};
        QVERIFY(parse(page(block(supplier("u", nine) + cells("M", "1", "123456")) + block(cells("N", "1", "1"))),
                      companies, stocks, &resets, &error));
        // The first block gives 2 and its spans 9; the second has no spans and gives 2, so 13 in
        // all.
        QCOMPARE(resets, 2 + 9 + 2);
    }

    void failureKeepsFinishedBlocks()
    {
        // A shop-link element without an href property fails the page at
        // that point: the first block is kept, the second is dropped.
        CompanyBatch companies;
        StockBatch stocks;
        int resets = 0;
        QString error;
        // The second block's link id is on a span, which has no href property in the DOM, unlike
        // an anchor. The return value is not needed, since the error text checked next shows why
        // parsing stopped.
        parse(page(block(supplier("first", {"a"}) + cells("M", "1", "123456"))
                   + block("<li class=\"r2\"><span id=\"ic_n_5\">x</span></li>" + cells("N", "1", "654321"))),
              companies, stocks, &resets, &error);
        QVERIFY(error.contains(QLatin1String("href")));
        QCOMPARE(companies.size(), 1);
        QCOMPARE(stocks.size(), 1);
        QCOMPARE(text(companies.at(0).Username), QStringLiteral("first"));
    }

    // The id is the text before the comma without its first and last character, where the quotes
    // are. Six digits, two quotes and the comma take nine characters and fit the window; a seventh
    // digit pushes the comma out, and the id is empty.
    void chatId_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("id");
        QTest::newRow("six") << "<a href=\"javascript:HqmChat('123456','u','m')\">洽谈</a>" << "123456";
        QTest::newRow("five") << "<a href=\"javascript:HqmChat('12345','u','m')\">x</a>" << "12345";
        QTest::newRow("seven: no comma in window") << "<a href=\"javascript:HqmChat('1234567','u')\">x</a>" << "";
        QTest::newRow("one") << "javascript:HqmChat('1','u')" << "1";
        // Without a marker the window lies at a fixed place. The text before the comma there is
        // "ABCDEFGH", and dropping one character at each end, as if they were quotes, leaves
        // "BCDEFG".
        QTest::newRow("no marker: units 18 to 27") << "0123456789abcdefghABCDEFGH,xyz" << "BCDEFG";
        QTest::newRow("empty") << "" << "";
    }

    void chatId()
    {
        QFETCH(QString, html);
        QFETCH(QString, id);
        QCOMPARE(text(PageParser::chatId(html)), id);
    }

    // The value column matters only in accepted rows; rejected ones carry 0 as filler.
    void isInteger_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("value");
        QTest::newRow("plain") << QByteArray("1000") << true << 1000;
        QTest::newRow("leading spaces") << QByteArray("   42") << true << 42;
        QTest::newRow("trailing space") << QByteArray("42 ") << false << 0;
        QTest::newRow("signs") << QByteArray("-17") << true << -17;
        QTest::newRow("plus") << QByteArray("+17") << true << 17;
        QTest::newRow("dollar hex") << QByteArray("$1F") << true << 31;
        QTest::newRow("x hex") << QByteArray("xff") << true << 255;
        QTest::newRow("0x hex") << QByteArray("0x10") << true << 16;
        QTest::newRow("negative hex") << QByteArray("-$10") << true << -16;
        QTest::newRow("max") << QByteArray("2147483647") << true << 2147483647;
        // Written as a long long first, because 2147483648 does not fit an int before the minus
        // sign is applied.
        QTest::newRow("min") << QByteArray("-2147483648") << true << int(-2147483648LL);
        QTest::newRow("over max") << QByteArray("2147483648") << false << 0;
        // Hexadecimal gets no wrap-around: $80000000 is 2147483648, one above the maximum, and is
        // rejected rather than read as a negative number.
        QTest::newRow("hex over max") << QByteArray("$80000000") << false << 0;
        QTest::newRow("comma") << QByteArray("1,000") << false << 0;
        QTest::newRow("empty") << QByteArray("") << false << 0;
        QTest::newRow("blanks") << QByteArray(" \t ") << false << 0;
        QTest::newRow("sign only") << QByteArray("-") << false << 0;
        QTest::newRow("prefix only") << QByteArray("0x") << false << 0;
        // Only spaces may come before the number; a tab makes the text invalid.
        QTest::newRow("tab before digits") << QByteArray("\t5") << false << 0;
        QTest::newRow("suffix") << QByteArray("5K") << false << 0;
        QTest::newRow("decimal point") << QByteArray("1.5") << false << 0;
    }

    void isInteger()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, accepted);
        QFETCH(int, value);
        QCOMPARE(IsInteger(text), accepted);
        qint32 converted = 0;
        // Conversion is checked only for accepted text, so these rows say nothing about what it
        // does with the rest.
        if (accepted) {
            QVERIFY(convertToInt32(text, &converted));
            QCOMPARE(converted, value);
        }
    }
};

// The application object comes first because the web engine needs it; being declared before the
// test object, it also outlives it. The exit code is the number of failed tests, so 0 means that
// all passed.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestPageParser test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pageparser.moc"
