#include "commandline.h"

#include "harvestsettings.h"
#include "zorvexversion.h"

#include <QRegularExpression>
#include <QUrl>

namespace {

// A base address: an absolute http or https URL with a host. A trailing "/"
// is dropped, since every address is the base followed by a path that starts
// with "/".
bool parseBaseUrl(const QString &text, QString *base)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || url.host().isEmpty() || url.hasQuery() || url.hasFragment())
        return false;
    QString value = text;
    while (value.endsWith(QLatin1Char('/')))
        value.chop(1);
    *base = value;
    return true;
}

// A suffix for the live search sites' host names: "." and a host name part,
// optionally ":" and a port, e.g. ".localhost:8080".
bool parseHostSuffix(const QString &text)
{
    if (!text.startsWith(QLatin1Char('.')) || text.size() < 2)
        return false;
    const QUrl url(QLatin1String("http://www.example.com") + text, QUrl::StrictMode);
    return url.isValid() && url.path().isEmpty() && !url.hasQuery() && !url.hasFragment() && url.userInfo().isEmpty()
        && url.host() == (QLatin1String("www.example.com") + text.section(QLatin1Char(':'), 0, 0)).toLower();
}

// An argument as it may be echoed: a password in an address is masked.
QString shown(const QString &argument)
{
    static const QRegularExpression userInfo(QStringLiteral("(//[^/@:]*):[^/@]*@"));
    QString text = argument;
    return text.replace(userInfo, QStringLiteral("\\1:***@"));
}

// An address as it may be echoed when it names a user: without the user
// name and password.
QString withoutUserInfo(const QString &address)
{
    static const QRegularExpression userInfo(QStringLiteral("(://)[^/?#]*@"));
    QString text = address;
    return text.replace(userInfo, QStringLiteral("\\1"));
}

// True when an address names a user or a password ("user:secret@host"),
// however loosely it is written.
bool hasUserInfo(const QString &address)
{
    const QUrl url(address, QUrl::TolerantMode);
    if (!url.userInfo().isEmpty())
        return true;
    // "http://user:secret@" before anything that ends the authority.
    static const QRegularExpression authorityWithAt(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://[^/?#]*@"));
    return authorityWithAt.match(address.trimmed()).hasMatch();
}

} // namespace

QString usageText()
{
    return QStringLiteral(
        "用法：zorvex [--database 地址] [--site-url 网址] [--maker-url 网址]\n"
        "             [--search-host-suffix 后缀] [--init-db [--models 文件]]\n"
        "             [--add-models 文件]\n"
        "             [--harvest [--max-pages N] [--page-interval 毫秒] [--empty-run N]\n"
        "                        [--pages-at-once N] [--no-results-text 文字]]\n"
        "             [--status] [--help] [--version]\n"
        "\n"
        "不带 --init-db、--add-models、--harvest 或 --status 时打开主窗口；数据库是工作目录中的 h.db3，\n"
        "或 --database 指定的团队数据库。安装在系统中的程序在工作目录没有 h.db3 时\n"
        "使用用户自己的数据库（~/.local/share/zorvex/h.db3，第一次启动时自动创建），\n"
        "广告图片也放在那里，导出文件放在用户的文档文件夹中。\n"
        "\n"
        "  --database 地址    PostgreSQL 团队数据库，postgresql://用户@主机[:端口]/数据库名；\n"
        "                     密码取自 PGPASSWORD 或 ~/.pgpass，决不写在地址中\n"
        "  --site-url 网址    采集网站的基础网址，主机名须含有“hqew”（默认 %1）\n"
        "  --maker-url 网址   厂商网站的基础网址（默认 %2）\n"
        "  --search-host-suffix 后缀\n"
        "                     接在五个实时查找网站的主机名之后，例如“.localhost:8080”\n"
        "                     把查找送到本机的测试服务器\n"
        "  --init-db          在工作目录中创建 h.db3（或在 --database 指定的空数据库中\n"
        "                     建表）：空的供应商表和库存表，以及填好的型号队列；\n"
        "                     已有的数据库决不覆盖\n"
        "  --models 文件      与 --init-db 一起用：型号文件，每行一个型号（UTF-8），\n"
        "                     按队列顺序；默认用程序自带的型号表\n"
        "  --add-models 文件  把型号文件（与 --models 相同：每行一个型号，UTF-8）中的型号\n"
        "                     加到已有数据库的型号队列末尾，已在队列中的型号不重复添加；\n"
        "                     不新建数据库，可在采集进行时使用\n"
        "  --harvest          不开窗口采集，直到被停止\n"
        "  --max-pages N      与 --harvest 一起用：处理 N 个结果页后停止（N >= 1）\n"
        "  --page-interval 毫秒\n"
        "                     与 --harvest 一起用：两次加载页面之间至少相隔的时间\n"
        "                     （0 到 60000，默认 0）；网站拒绝时程序会自动再放慢\n"
        "  --empty-run N      与 --harvest 一起用：连续 N 个型号的首页没有结果、而库存中\n"
        "                     有其中多数型号的货时，视为网站要求验证而暂停（默认 10，\n"
        "                     0 表示不检查）\n"
        "  --pages-at-once N  与 --harvest 一起用：同时采集 N 个页面（1 到 8），各采各的型号；\n"
        "                     不给出时程序按每秒处理的页数自己在 1 到 4 之间调整\n"
        "  --no-results-text 文字\n"
        "                     与 --harvest 一起用：网站自己的“无结果”页面上的文字；页面既没有\n"
        "                     结果也没有这段文字时，视为网站要求验证或限制访问而暂停\n"
        "  --status           显示采集进度后退出，不启动采集：本轮已采和共有的型号数、预计\n"
        "                     完成时间、本轮开始时间、最近采完的型号、最近一小时保存的页数和\n"
        "                     新增行数，以及正在采集的电脑和各自的状态（暂停时写明原因）\n"
        "  --help             显示本说明\n"
        "  --version          显示版本号\n"
        "\n"
        "退出状态：0 正常结束（--harvest：收到 SIGTERM 或 SIGINT，或处理完 --max-pages 页）；\n"
        "1 未能完成（--harvest：数据库不能使用、没有型号队列等，采集未能开始或中途停止；\n"
        "--add-models、--status：数据库不存在或不能使用）；\n"
        "2 命令行有误（--init-db、--add-models：型号文件无法使用）。\n")
        .arg(QLatin1String(AppSettings::kDefaultSiteUrl), QLatin1String(AppSettings::kDefaultMakerUrl));
}

QString versionText()
{
    return QStringLiteral("zorvex ") + QLatin1String(kZorvexVersion);
}

ParsedCommandLine parseCommandLine(const QStringList &arguments)
{
    ParsedCommandLine result;
    CommandLine &cmd = result.command;
    bool initDb = false, harvest = false, help = false, version = false, modelsGiven = false, maxPagesGiven = false,
         addModels = false, status = false;
    QStringList harvestOnly; // options given that only a harvest without a window takes

    auto fail = [&result](const QString &error) {
        result.command = CommandLine();
        result.error = error;
        return result;
    };

    for (int i = 0; i < arguments.size(); ++i) {
        QString name = arguments.at(i);
        QString value;
        bool hasInlineValue = false;
        const int eq = name.indexOf(QLatin1Char('='));
        if (name.startsWith(QLatin1String("--")) && eq > 0) {
            value = name.mid(eq + 1);
            name.truncate(eq);
            hasInlineValue = true;
        }
        const bool takesValue = name == QLatin1String("--site-url") || name == QLatin1String("--maker-url")
            || name == QLatin1String("--search-host-suffix")
            || name == QLatin1String("--models") || name == QLatin1String("--add-models")
            || name == QLatin1String("--max-pages")
            || name == QLatin1String("--page-interval") || name == QLatin1String("--empty-run")
            || name == QLatin1String("--pages-at-once") || name == QLatin1String("--no-results-text")
            || name == QLatin1String("--database");
        if (takesValue && !hasInlineValue) {
            if (i + 1 >= arguments.size())
                return fail(QStringLiteral("%1 需要一个值").arg(name));
            value = arguments.at(++i);
        } else if (!takesValue && hasInlineValue) {
            return fail(QStringLiteral("%1 不带值").arg(name));
        }

        if (name == QLatin1String("--site-url") || name == QLatin1String("--maker-url")) {
            // Both sites are read without signing in: an address that carries
            // a user name or password is refused, and never echoed with them.
            if (hasUserInfo(value))
                return fail(QStringLiteral("%1：网址中不能含有用户名或密码：%2").arg(name, withoutUserInfo(value)));
        }
        if (name == QLatin1String("--site-url")) {
            if (!parseBaseUrl(value, &cmd.settings.siteUrl))
                return fail(QStringLiteral("--site-url：不是 http 或 https 网址：%1").arg(shown(value)));
            // The harvest knows a page of the site by "HQEW" in its address.
            if (!QUrl(cmd.settings.siteUrl).host().contains(QLatin1String("hqew"), Qt::CaseInsensitive))
                return fail(QStringLiteral("--site-url：网址的主机名必须含有“hqew”：%1").arg(shown(value)));
        } else if (name == QLatin1String("--maker-url")) {
            if (!parseBaseUrl(value, &cmd.settings.makerUrl))
                return fail(QStringLiteral("--maker-url：不是 http 或 https 网址：%1").arg(shown(value)));
        } else if (name == QLatin1String("--search-host-suffix")) {
            if (!parseHostSuffix(value))
                return fail(QStringLiteral("--search-host-suffix：不是“.”加主机名的一部分：%1").arg(value));
            cmd.settings.searchHostSuffix = value;
        } else if (name == QLatin1String("--database")) {
            QString why;
            // The address is shown only up to its user name: what follows
            // may hold a password. A value that is no address at all (a
            // list of connection keywords, say) is not shown.
            if (!StoreLocation::parseUrl(value, &cmd.settings.store, &why)) {
                if (!value.contains(QLatin1String("://")))
                    return fail(QStringLiteral("--database：%1").arg(why));
                return fail(QStringLiteral("--database %1：%2").arg(StoreLocation::shownAddress(value), why));
            }
        } else if (name == QLatin1String("--models")) {
            if (value.isEmpty())
                return fail(QStringLiteral("--models 需要一个文件名"));
            cmd.modelsFile = value;
            modelsGiven = true;
        } else if (name == QLatin1String("--add-models")) {
            if (value.isEmpty())
                return fail(QStringLiteral("--add-models 需要一个文件名"));
            cmd.addModelsFile = value;
            addModels = true;
        } else if (name == QLatin1String("--max-pages")) {
            bool isNumber = false;
            const int pages = value.toInt(&isNumber);
            if (!isNumber || pages < 1)
                return fail(QStringLiteral("--max-pages：不是不小于 1 的整数：%1").arg(value));
            cmd.maxPages = pages;
            maxPagesGiven = true;
        } else if (name == QLatin1String("--page-interval")) {
            bool isNumber = false;
            const int ms = value.toInt(&isNumber);
            if (!isNumber || ms < 0 || ms > HarvestSettings::kLongestPageInterval)
                return fail(QStringLiteral("--page-interval：不是 0 到 %1 之间的整数（毫秒）：%2")
                                .arg(HarvestSettings::kLongestPageInterval)
                                .arg(value));
            cmd.pageIntervalMs = ms;
            harvestOnly << name;
        } else if (name == QLatin1String("--empty-run")) {
            bool isNumber = false;
            const int models = value.toInt(&isNumber);
            if (!isNumber || models < 0 || models > HarvestSettings::kLargestEmptyRun)
                return fail(QStringLiteral("--empty-run：不是 0 到 %1 之间的整数：%2").arg(HarvestSettings::kLargestEmptyRun).arg(value));
            cmd.emptyRun = models;
            harvestOnly << name;
        } else if (name == QLatin1String("--pages-at-once")) {
            bool isNumber = false;
            const int pages = value.toInt(&isNumber);
            if (!isNumber || pages < 1 || pages > HarvestSettings::kMostPagesAtOnce)
                return fail(QStringLiteral("--pages-at-once：不是 1 到 %1 之间的整数：%2").arg(HarvestSettings::kMostPagesAtOnce).arg(value));
            cmd.pagesAtOnce = pages;
            harvestOnly << name;
        } else if (name == QLatin1String("--no-results-text")) {
            const QString text = HarvestSettings::boundedNoResultsText(value);
            if (text.isEmpty() || text.size() != value.trimmed().size())
                return fail(QStringLiteral("--no-results-text：需要 1 到 %1 个字的文字：%2")
                                .arg(HarvestSettings::kLongestNoResultsText)
                                .arg(value));
            cmd.noResultsText = text;
            harvestOnly << name;
        } else if (name == QLatin1String("--init-db")) {
            initDb = true;
        } else if (name == QLatin1String("--harvest")) {
            harvest = true;
        } else if (name == QLatin1String("--status")) {
            status = true;
        } else if (name == QLatin1String("--help")) {
            help = true;
        } else if (name == QLatin1String("--version")) {
            version = true;
        } else {
            return fail(QStringLiteral("无法识别的参数：%1").arg(StoreLocation::shownAddress(arguments.at(i))));
        }
    }

    if (initDb && harvest)
        return fail(QStringLiteral("--init-db 和 --harvest 不能同时使用"));
    if (addModels && (initDb || harvest))
        return fail(QStringLiteral("--add-models 不能与 %1 同时使用")
                        .arg(initDb ? QStringLiteral("--init-db") : QStringLiteral("--harvest")));
    if (status && (initDb || harvest || addModels))
        return fail(QStringLiteral("--status 不能与 %1 同时使用")
                        .arg(initDb ? QStringLiteral("--init-db")
                                    : harvest ? QStringLiteral("--harvest") : QStringLiteral("--add-models")));
    if (modelsGiven && !initDb)
        return fail(QStringLiteral("--models 只能与 --init-db 一起使用"));
    if (maxPagesGiven && !harvest)
        return fail(QStringLiteral("--max-pages 只能与 --harvest 一起使用"));
    if (!harvestOnly.isEmpty() && !harvest)
        return fail(QStringLiteral("%1 只能与 --harvest 一起使用").arg(harvestOnly.first()));

    if (help)
        cmd.mode = CommandLine::Mode::Help;
    else if (version)
        cmd.mode = CommandLine::Mode::Version;
    else if (initDb)
        cmd.mode = CommandLine::Mode::InitDb;
    else if (addModels)
        cmd.mode = CommandLine::Mode::AddModels;
    else if (harvest)
        cmd.mode = CommandLine::Mode::Harvest;
    else if (status)
        cmd.mode = CommandLine::Mode::Status;
    return result;
}
