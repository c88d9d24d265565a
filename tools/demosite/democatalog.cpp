#include "democatalog.h"

#include "demorandom.h"

#include <QtGlobal>

#include <iterator>

namespace {

// Keys that keep the generator streams of suppliers and stock lines apart.
constexpr quint64 SupplierStream = 0x5375707031ULL;
constexpr quint64 StockStream = 0x53746f636bULL;

// A hundred-odd suppliers share the whole site, so they recur across pages
// and models.
constexpr int SupplierPool = 120;

struct City
{
    const char *name;
    const char *areaCode;
    const char *district;
    const char *street;
};

const City Cities[] = {
    {"深圳市", "0755", "福田区", "华强北路"},
    {"深圳市", "0755", "福田区", "振华路"},
    {"上海市", "021", "黄浦区", "北京东路"},
    {"北京市", "010", "海淀区", "中关村大街"},
    {"广州市", "020", "越秀区", "海印电器城"},
    {"苏州市", "0512", "工业园区", "星湖街"},
    {"杭州市", "0571", "西湖区", "文三路"},
};
const char *const CompanyCores[] = {"华芯", "创芯", "鑫达", "科瑞", "恒达", "宏利", "明佳",
                                    "联创", "盛世", "金源", "优特", "亿配", "泰科", "中芯微"};
const char *const CompanyTrades[] = {"电子", "科技", "半导体", "微电子", "电子科技", "集成电路"};
const char *const CompanyForms[] = {"有限公司", "有限公司", "贸易有限公司", "实业有限公司", "商行"};
const char *const Buildings[] = {"赛格广场", "华强电子世界", "新亚洲电子市场", "远望数码城", "都会电子城", "国利大厦"};
const char *const Syllables[] = {"hua", "xin", "chuang", "da", "ke", "rui", "heng", "li", "ming", "jia", "lian",
                                 "tong", "yuan", "sheng", "jin", "you", "tai", "zhong", "wei", "xun", "bo"};
const char *const UserTags[] = {"", "", "dz", "ic", "kj"};
const char *const MobilePrefixes[] = {"13", "15", "18", "17", "19"};
const char *const OtherInfo[] = {"主营：运算放大器、电源管理", "[诚信认证]", "[现货商]", "[原厂代理]",
                                 "联系人：王先生", "联系人：李小姐"};
const char *const ModelSuffixes[] = {"", "", "", "DR", "N", "P", "-TR", "DT", "/NOPB"};
const char *const Makers[] = {"TI", "ST", "NXP", "ON", "ADI", "MICROCHIP", "INFINEON",
                              "RENESAS", "MAXIM", "TOSHIBA", "德州仪器", ""};
const char *const DateCodes[] = {"23+", "24+", "22+", "21+", "2024", "2023", "2245", "NEW", ""};
const char *const Packages[] = {"SOP-8", "DIP-8", "QFN-32", "SOT-23", "TSSOP-20", "LQFP-64", "SOP8", "BGA-256", ""};
const char *const Remarks[] = {"原装现货", "全新原装，假一罚十", "公司现货，可含税", "代理渠道，价格优势",
                               "原装'正品'，欢迎询价", "It's original", "欢迎来电咨询", ""};

QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

template <std::size_t N>
QStringList textList(const char *const (&items)[N])
{
    QStringList list;
    list.reserve(N);
    for (const char *item : items)
        list.append(text(item));
    return list;
}

// The word lists as QStrings, made once: picking from them then copies no text.
struct Pools
{
    QStringList modelSuffixes = textList(ModelSuffixes);
    QStringList makers = textList(Makers);
    QStringList dateCodes = textList(DateCodes);
    QStringList packages = textList(Packages);
    QStringList remarks = textList(Remarks);
};

const Pools &pools()
{
    static const Pools instance;
    return instance;
}

const QString &pick(DemoRandom &r, const QStringList &list)
{
    return list.at(r.below(int(list.size())));
}

// "12,500": the site's thousands separator, which is no whole number to a reader.
QString withThousandsSeparator(int value)
{
    QString digits = QString::number(value);
    for (int i = int(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(i, u',');
    return digits;
}

QString phoneFor(DemoRandom &r, const City &city)
{
    const QString area = text(city.areaCode);
    const QString number = area + u'-' + r.digits(8);
    const int kind = r.below(100);
    if (kind < 30)
        return QStringLiteral("86-") + number;
    if (kind < 45)
        return QStringLiteral("086-") + area.mid(1) + u'-' + number.mid(area.size() + 1);
    if (kind < 80)
        return number;
    if (kind < 92)
        return number + u' ' + area + u'-' + r.digits(8);
    return number + QStringLiteral("转") + r.digits(3);
}

QString mobileFor(DemoRandom &r)
{
    const int kind = r.below(100);
    if (kind < 80)
        return text(r.pick(MobilePrefixes)) + r.digits(9);
    if (kind < 90)
        return QString();
    return r.digits(r.between(3, 7));
}

QString quantityFor(DemoRandom &r)
{
    const int kind = r.below(100);
    if (kind < 45)
        return QString::number(r.between(1, 2000) * 50);
    if (kind < 55)
        return QString::number(r.between(1, 30) * 1000);
    if (kind < 65)
        return withThousandsSeparator(r.between(3, 199) * 500);
    if (kind < 73)
        return QString::number(r.between(1, 50)) + u'K';
    if (kind < 81)
        return QString();
    if (kind < 89)
        return u' ' + QString::number(r.between(1, 999));
    if (kind < 95)
        return QStringLiteral("现货");
    return QString::number(r.between(1, 9) * 1000) + u'+';
}

// JavaScript string contents inside single quotes.
QString jsQuoted(const QString &value)
{
    QString out = value;
    out.replace(u'\\', QStringLiteral("\\\\"));
    out.replace(u'\'', QStringLiteral("\\'"));
    return out;
}

} // namespace

DemoCatalog::DemoCatalog(const DemoSiteOptions &options)
    : m_options(options)
{
    m_suppliers.reserve(SupplierPool);
    for (int i = 0; i < SupplierPool; ++i)
        m_suppliers.append(makeSupplier(i));
}

int DemoCatalog::pageCount(const QString &model) const
{
    const auto overridden = m_options.pagesForModel.constFind(model);
    if (overridden != m_options.pagesForModel.constEnd())
        return qMax(0, overridden.value());
    if (model.trimmed().isEmpty() || model.contains(QLatin1String("NONE"), Qt::CaseInsensitive))
        return 0;
    return qMax(0, m_options.pagesPerModel);
}

QList<DemoBlock> DemoCatalog::blocksFor(const QString &model, int page, quint16 port, int perPage) const
{
    QList<DemoBlock> blocks;
    const int usual = qMax(0, m_options.blocksPerPage);
    const int count = perPage > 0 ? perPage : usual;
    if (page < 1 || page > pageCount(model) || usual == 0)
        return blocks;
    blocks.reserve(count);
    const quint64 modelKey = DemoRandom::hash(model.toUtf8());
    const QString portText = QString::number(port);
    for (int i = 0; i < count; ++i) {
        const qint64 position = qint64(page - 1) * usual + i;
        const StockLine line = stockLine(model, modelKey, position);
        const Supplier &who = m_suppliers.at(line.supplier);
        DemoBlock b;
        b.number = int(position + 1);
        b.username = who.username;
        b.shopUrl = QStringLiteral("http://") + who.username + QStringLiteral(".hqew.localhost:") + portText + u'/';
        b.chatId = who.chatId;
        b.company = who.company;
        b.phone = who.phone;
        b.mobile = who.mobile;
        b.address = who.address;
        b.laterSpans = who.laterSpans;
        b.years = who.years;
        b.model = line.model;
        b.maker = line.maker;
        b.date = line.date;
        b.quantity = line.quantity;
        b.package = line.package;
        b.remark = line.remark;
        b.chatLink = QStringLiteral("javascript:HqmChat('") + who.chatId + QStringLiteral("','") + who.username
            + QStringLiteral("','") + jsQuoted(line.model) + QStringLiteral("')");
        blocks.append(b);
    }
    return blocks;
}

DemoCatalog::Supplier DemoCatalog::makeSupplier(int index) const
{
    DemoRandom r(DemoRandom::mix(DemoRandom::mix(m_options.seed, SupplierStream), quint64(index)));
    Supplier s;

    // Letters, then the pool index: unique per supplier and at most 17 characters.
    s.username = text(r.pick(Syllables)) + text(r.pick(Syllables)) + text(r.pick(UserTags))
        + QString::number(index + 1);

    const int chatKind = r.below(100);
    if (chatKind < 80)
        s.chatId = r.digits(6);
    else if (chatKind < 90)
        s.chatId = r.digits(7);
    else
        s.chatId = QStringLiteral("0");

    const City &city = r.pick(Cities);
    s.company = text(city.name) + text(r.pick(CompanyCores)) + text(r.pick(CompanyTrades)) + text(r.pick(CompanyForms));
    s.phone = phoneFor(r, city);
    s.mobile = mobileFor(r);
    s.address = text(city.name) + text(city.district) + text(city.street) + QString::number(r.between(1, 1200))
        + QStringLiteral("号") + text(r.pick(Buildings)) + QString::number(r.between(1, 9)) + QStringLiteral("楼")
        + QString::number(r.between(1, 9)) + u'A' + r.digits(3) + QStringLiteral("室");

    // The membership span sits somewhere among spans 5 to 8; a few members
    // show none, and some pages leave its closing bracket off.
    // Up to three different notes first; the slot past the list is a QQ number.
    const int notes = int(std::size(OtherInfo)) + 1;
    const int before = r.below(4);
    const int firstNote = r.below(notes);
    for (int i = 0; i < before; ++i) {
        const int note = (firstNote + i) % notes;
        if (note < notes - 1)
            s.laterSpans.append(text(OtherInfo[note]));
        else
            s.laterSpans.append(QStringLiteral("QQ：") + r.digits(9));
    }
    const int yearsKind = r.below(100);
    const QString years = QString::number(r.between(1, 15));
    if (yearsKind < 80) {
        s.laterSpans.append(QStringLiteral("[会员年限：<b>") + years + QStringLiteral("</b>年]"));
        s.years = years + QStringLiteral("年");
    } else if (yearsKind < 92) {
        s.laterSpans.append(QStringLiteral("[会员年限：<b>") + years + QStringLiteral("</b>年"));
    }
    if (r.percent(25))
        s.laterSpans.append(QStringLiteral("[在线]"));
    return s;
}

quint64 DemoCatalog::positionState(quint64 modelKey, qint64 position) const
{
    return DemoRandom::mix(DemoRandom::mix(DemoRandom::mix(m_options.seed, StockStream), modelKey), quint64(position));
}

bool DemoCatalog::repeatsPrevious(quint64 modelKey, qint64 position) const
{
    // The stream's first draw decides; the rest belongs to freshStockLine.
    return position > 0 && DemoRandom(positionState(modelKey, position)).percent(6);
}

DemoCatalog::StockLine DemoCatalog::stockLine(const QString &model, quint64 modelKey, qint64 position) const
{
    // Now and then a supplier lists the same line twice in a row, sometimes
    // with another remark; across a page break the copy is on the next page.
    qint64 source = position;
    while (repeatsPrevious(modelKey, source))
        --source;
    StockLine line = freshStockLine(model, modelKey, source);
    if (source != position) {
        DemoRandom r(positionState(modelKey, position));
        r.next();
        if (r.percent(30))
            line.remark = pick(r, pools().remarks);
    }
    return line;
}

DemoCatalog::StockLine DemoCatalog::freshStockLine(const QString &model, quint64 modelKey, qint64 position) const
{
    DemoRandom r(positionState(modelKey, position));
    r.next(); // the repeat draw
    StockLine line;
    const Pools &p = pools();
    line.supplier = r.below(SupplierPool);
    line.model = model + pick(r, p.modelSuffixes);
    line.maker = pick(r, p.makers);
    line.date = pick(r, p.dateCodes);
    line.quantity = quantityFor(r);
    line.package = pick(r, p.packages);
    line.remark = pick(r, p.remarks);
    return line;
}
