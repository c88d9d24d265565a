#include "pageparser.h"

#include "gbktext.h"
#include "isinteger.h"

#include <optional>

namespace {

const QString kBlockClass = QStringLiteral("ubox");
const QString kSupplierClass = QStringLiteral("r2");
const QString kSupplierTag = QStringLiteral("LI");
const QString kShopLinkId = QStringLiteral("ic_n_");
const QString kSpanTag = QStringLiteral("SPAN");
const QString kChatMarker = QStringLiteral("javascript:HqmChat");

enum class Cell { None, Model, Maker, DateCode, Quantity, Package, Remark, Chat };

Cell cellOf(const QString &className)
{
    if (className.size() < 2 || className.size() > 3 || className.at(0) != QLatin1Char('r'))
        return Cell::None;
    if (className == QLatin1String("r3")) return Cell::Model;
    if (className == QLatin1String("r4")) return Cell::Maker;
    if (className == QLatin1String("r5")) return Cell::DateCode;
    if (className == QLatin1String("r6")) return Cell::Quantity;
    if (className == QLatin1String("r7")) return Cell::Package;
    if (className == QLatin1String("r8")) return Cell::Remark;
    if (className == QLatin1String("r10")) return Cell::Chat;
    return Cell::None;
}

// Copy of `count` units from 1-based `start`, as the program's text routines
// do it: a start below 1 counts as 1, a count below 1 gives nothing.
template <typename Text>
Text copy1(const Text &text, int start, int count)
{
    if (start < 1)
        start = 1;
    if (count < 1 || start > text.size())
        return Text();
    return text.mid(start - 1, count);
}

QByteArray gbk(const QString &text)
{
    return Gbk::fromUnicode(text);
}

// One supplier item: the shop link and the detail spans, by their order.
THcompany readSupplier(const DomSnapshot &page, int item, const std::function<void()> &resetIdle)
{
    static const QByteArray yearsMarker = Gbk::fromUnicode(QStringLiteral("会员年限"));
    THcompany company;
    int spans = 0;
    const int end = page.descendantsEnd(item);
    for (int f = item + 1; f < end; ++f) {
        if (page.id(f).contains(kShopLinkId)) {
            const QByteArray href = gbk(page.href(f));
            company.Web = href;
            company.Username = PageParser::userName(href);
        }
        if (page.tagName(f) == kSpanTag) {
            switch (spans) {
            case 0: company.CmpName = gbk(page.innerText(f)); break;
            case 1: company.Phone = gbk(page.innerText(f)); break;
            case 2: company.Mobile = gbk(page.innerText(f)); break;
            case 3: company.Address = gbk(page.innerText(f)); break;
            case 4: case 5: case 6: case 7: {
                const QString text = page.innerText(f);
                if (gbk(text).contains(yearsMarker))
                    company.Years = PageParser::years(text);
                break;
            }
            default:
                break;
            }
            ++spans;
            resetIdle();
        }
    }
    return company;
}

} // namespace

QList<DomCaptureRule> PageParser::captureRules(bool pageText)
{
    QList<DomCaptureRule> rules;
    for (const char *cls : {"r3", "r4", "r5", "r6", "r7", "r8"})
        rules.append({QString::fromLatin1(cls), {}, {}, {}, true, false});
    rules.append({QStringLiteral("r10"), {}, {}, {}, false, true});
    rules.append({QString(), kSpanTag, kSupplierTag, kSupplierClass, true, false});
    if (pageText)
        rules.append({QString(), QStringLiteral("BODY"), {}, {}, true, false});
    return rules;
}

std::optional<QString> PageParser::pageText(const DomSnapshot &page)
{
    for (int i = 0; i < page.size(); ++i) {
        if (page.tagName(i) == QLatin1String("BODY"))
            return page.element(i).text >= 0 ? std::optional<QString>(page.innerText(i)) : std::nullopt;
    }
    return std::nullopt;
}

DomFollowRule PageParser::followRule(const QString &linkText)
{
    return {linkText, kBlockClass, QStringLiteral("UL")};
}

QByteArray PageParser::chatId(const QString &innerHtml)
{
    const int p = int(innerHtml.indexOf(kChatMarker)) + 1;
    const QByteArray w = gbk(copy1(innerHtml, p + 18, 10));
    const int c = int(w.indexOf(',')) + 1;
    return c < 5 ? QByteArray() : copy1(w, 3, c - 4);
}

QByteArray PageParser::userName(const QByteArray &href)
{
    const int p = int(href.indexOf('.')) + 1;
    return p <= 8 ? QByteArray() : copy1(href, 8, p - 8);
}

QByteArray PageParser::years(const QString &innerText)
{
    const int colon = int(innerText.indexOf(QChar(0xFF1A))) + 1;
    const int bracket = int(innerText.indexOf(QLatin1Char(']'))) + 1;
    return gbk(copy1(innerText, colon + 1, bracket - colon - 1));
}

bool PageParser::parse(const DomSnapshot &page, CompanyBatch &companies, StockBatch &stocks,
                       const std::function<void()> &resetIdle, Fields *fields)
{
    bool found = false;
    const int count = page.size();
    for (int b = 0; b < count; ++b) {
        if (page.className(b) != kBlockClass || gbk(page.tagName(b)).toUpper() != "UL")
            continue;
        // Markup deeper than the engine nests (512 levels) reaches a block
        // with its cells already moved out of it, so it reads as empty.
        resetIdle();
        TStock stock;
        // A block has no supplier record of its own until a supplier item
        // is met; a chat cell before that has no record to write to.
        std::optional<THcompany> supplier;
        bool quantity = false;
        found = true;
        const int end = page.descendantsEnd(b);
        for (int d = b + 1; d < end; ++d) {
            const QString &cls = page.className(d);
            if (cls == kSupplierClass && page.tagName(d) == kSupplierTag) {
                supplier = readSupplier(page, d, resetIdle);
                continue;
            }
            switch (cellOf(cls)) {
            case Cell::Model: stock.Pmodel = gbk(page.innerText(d)); break;
            case Cell::Maker: stock.Pproductor = gbk(page.innerText(d)); break;
            case Cell::DateCode: stock.ProductDate = gbk(page.innerText(d)); break;
            case Cell::Package: stock.PPackage = gbk(page.innerText(d)); break;
            case Cell::Remark: stock.Remark = gbk(page.innerText(d)); break;
            case Cell::Quantity: {
                const QByteArray text = gbk(page.innerText(d));
                qint32 value = 0;
                if (IsInteger(text) && convertToInt32(text, &value)) {
                    stock.Pquantity = value;
                    quantity = true;
                }
                break;
            }
            case Cell::Chat:
                if (supplier) {
                    supplier->ChatId = chatId(page.innerHTML(d));
                    stock.Username = supplier->Username;
                }
                break;
            case Cell::None:
                break;
            }
        }
        resetIdle();
        if (fields) {
            ++fields->blocks;
            fields->supplierLinks += Gbk::isBlank(stock.Username) ? 0 : 1;
            fields->models += Gbk::isBlank(stock.Pmodel) ? 0 : 1;
            fields->quantities += quantity ? 1 : 0;
        }
        companies.append(supplier ? std::move(*supplier) : THcompany());
        stocks.append(std::move(stock));
    }
    return found;
}
