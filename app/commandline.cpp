#include "commandline.h"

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

} // namespace

QString usageText()
{
    return QStringLiteral(
        "Usage: zorvex [--database URL] [--site-url URL] [--maker-url URL]\n"
        "              [--search-host-suffix SUFFIX] [--init-db [--models FILE]]\n"
        "              [--harvest [--max-pages N]] [--help]\n"
        "\n"
        "Without --init-db or --harvest the main window opens; it uses h.db3 in the\n"
        "working directory, or the team store that --database names.\n"
        "\n"
        "  --database URL    a PostgreSQL team store, postgresql://USER@HOST[:PORT]/DBNAME;\n"
        "                    the password comes from PGPASSWORD or ~/.pgpass, never\n"
        "                    from the address\n"
        "  --site-url URL    base address of the harvested site (default %1)\n"
        "  --maker-url URL   base address of the maker's web server (default %2)\n"
        "  --search-host-suffix SUFFIX\n"
        "                    put SUFFIX after the host name of every live search\n"
        "                    site, e.g. \".localhost:8080\" for a local test server\n"
        "  --init-db         create h.db3 in the working directory (or the tables in\n"
        "                    the empty --database) with an empty supplier and stock\n"
        "                    table and a filled model queue; an existing store is\n"
        "                    never overwritten\n"
        "  --models FILE     with --init-db: the models, one per line (UTF-8), in\n"
        "                    queue order; default: the bundled list\n"
        "  --harvest         run the harvest without a window until it is stopped\n"
        "  --max-pages N     with --harvest: stop after N result pages (N >= 1)\n"
        "  --help            show this text\n")
        .arg(QLatin1String(AppSettings::kDefaultSiteUrl), QLatin1String(AppSettings::kDefaultMakerUrl));
}

ParsedCommandLine parseCommandLine(const QStringList &arguments)
{
    ParsedCommandLine result;
    CommandLine &cmd = result.command;
    bool initDb = false, harvest = false, help = false, modelsGiven = false, maxPagesGiven = false;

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
            || name == QLatin1String("--models") || name == QLatin1String("--max-pages")
            || name == QLatin1String("--database");
        if (takesValue && !hasInlineValue) {
            if (i + 1 >= arguments.size())
                return fail(QStringLiteral("%1 needs a value").arg(name));
            value = arguments.at(++i);
        } else if (!takesValue && hasInlineValue) {
            return fail(QStringLiteral("%1 takes no value").arg(name));
        }

        if (name == QLatin1String("--site-url")) {
            if (!parseBaseUrl(value, &cmd.settings.siteUrl))
                return fail(QStringLiteral("--site-url: not an http or https address: %1").arg(value));
        } else if (name == QLatin1String("--maker-url")) {
            if (!parseBaseUrl(value, &cmd.settings.makerUrl))
                return fail(QStringLiteral("--maker-url: not an http or https address: %1").arg(value));
        } else if (name == QLatin1String("--search-host-suffix")) {
            if (!parseHostSuffix(value))
                return fail(QStringLiteral("--search-host-suffix: not \".\" and a host name part: %1").arg(value));
            cmd.settings.searchHostSuffix = value;
        } else if (name == QLatin1String("--database")) {
            QString why;
            // The address is not repeated: it may hold a password.
            if (!StoreLocation::parseUrl(value, &cmd.settings.store, &why))
                return fail(QStringLiteral("--database: %1").arg(why));
        } else if (name == QLatin1String("--models")) {
            if (value.isEmpty())
                return fail(QStringLiteral("--models needs a file name"));
            cmd.modelsFile = value;
            modelsGiven = true;
        } else if (name == QLatin1String("--max-pages")) {
            bool isNumber = false;
            const int pages = value.toInt(&isNumber);
            if (!isNumber || pages < 1)
                return fail(QStringLiteral("--max-pages: not a whole number of at least 1: %1").arg(value));
            cmd.maxPages = pages;
            maxPagesGiven = true;
        } else if (name == QLatin1String("--init-db")) {
            initDb = true;
        } else if (name == QLatin1String("--harvest")) {
            harvest = true;
        } else if (name == QLatin1String("--help")) {
            help = true;
        } else {
            return fail(QStringLiteral("unknown argument: %1").arg(shown(arguments.at(i))));
        }
    }

    if (initDb && harvest)
        return fail(QStringLiteral("--init-db and --harvest cannot be combined"));
    if (modelsGiven && !initDb)
        return fail(QStringLiteral("--models needs --init-db"));
    if (maxPagesGiven && !harvest)
        return fail(QStringLiteral("--max-pages needs --harvest"));

    if (help)
        cmd.mode = CommandLine::Mode::Help;
    else if (initDb)
        cmd.mode = CommandLine::Mode::InitDb;
    else if (harvest)
        cmd.mode = CommandLine::Mode::Harvest;
    return result;
}
