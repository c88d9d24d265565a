// zorvex-demosite: serves the demo IC trading site on 127.0.0.1 until
// SIGINT or SIGTERM. The first line on stdout is the site's base address.

#include "democontrol.h"
#include "demosite.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

// Only async-signal-safe work here: the event loop picks the byte up.
void onStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

bool readNumber(const QString &text, qint64 low, qint64 high, qint64 &value)
{
    bool ok = false;
    value = text.toLongLong(&ok);
    return ok && value >= low && value <= high;
}

int usageError(const QCommandLineParser &parser, const QString &message)
{
    std::fprintf(stderr, "zorvex-demosite: %s\n\n%s", qPrintable(message), qPrintable(parser.helpText()));
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zorvex-demosite"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Serves a demo IC trading site on 127.0.0.1, reached as http://hqew.localhost:PORT.\n"
        "Prints that address as the first line, then serves until SIGINT or SIGTERM.\n"
        "\n"
        "While it runs, result pages (/ic/...) can be refused as a defending site does:\n"
        "  GET /demo/refuse?mode=M[&retry-after=N][&for=S]\n"
        "M is 429, 503, 401, 403, drop (close without an answer), redirect (302 to /verify),\n"
        "verify (the verification page in place), soft (200, the site's layout, no results\n"
        "and no no-results text: a site silently giving nothing), cookie (the verification\n"
        "page until its button \"通过验证\", a script's, sets the cookie demo_passed=1), a broken answer\n"
        "(below) or off; retry-after (seconds) goes with 429 and 503; for=S ends it by\n"
        "itself after S seconds. For example:\n"
        "  wget -qO- 'http://127.0.0.1:PORT/demo/refuse?mode=429&retry-after=5&for=30'\n"
        "A rate limit works beside it (a refusal switched on comes first):\n"
        "  GET /demo/limit?requests=N&seconds=S[&answer=A][&retry-after=N], or /demo/limit?off\n"
        "answers A (soft unless given; 429, 503, drop, verify or redirect) once N result-page\n"
        "requests, served or not, came in the last S seconds.\n"
        "Broken answers, as refusal modes or for single pages (--broken-page):\n"
        "  hang     never answers; the connection stays open\n"
        "  half     the whole page's Content-Length, half the page, then silence\n"
        "  endless  chunked: half the page, then a small chunk every 500 ms for ever\n"
        "  reset    the headers and half the page, then a TCP reset\n"
        "  junk     200 with 50 MB of junk text\n"
        "  bomb     200, gzip-encoded, unpacking to 1 GB\n"
        "  heap     the page with a script that fills the script heap\n"
        "  blocks   the page with 20000 result blocks\n"
        "GET /demo/requests answers \"requests N\", \"refused N\" and \"limited N\" (result-page\n"
        "requests so far; the limited ones are refused too).\n"
        "Each change of the refusal and of the rate limit is logged on stderr."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on; 0 picks a free one."),
                                        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption pagesOption(QStringLiteral("pages"), QStringLiteral("Result pages per model."),
                                         QStringLiteral("N"), QStringLiteral("3"));
    const QCommandLineOption blocksOption(QStringLiteral("blocks"), QStringLiteral("Result blocks per page."),
                                          QStringLiteral("N"), QStringLiteral("20"));
    const QCommandLineOption lastOption(QStringLiteral("last-page-without-next"),
                                        QStringLiteral("The last result page has no \"next page\" link."));
    const QCommandLineOption seedOption(QStringLiteral("seed"), QStringLiteral("Seed of the made-up content."),
                                        QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption modelPagesOption(QStringLiteral("model-pages"),
                                              QStringLiteral("Result pages of one model (repeatable)."),
                                              QStringLiteral("MODEL=N"));
    const QCommandLineOption refuseOption(QStringLiteral("refuse"),
                                          QStringLiteral("Refuse result pages from the start, as /demo/refuse does."),
                                          QStringLiteral("M[,retry-after=N][,for=S]"));
    const QCommandLineOption missingOption(
        QStringLiteral("missing-page"),
        QStringLiteral("Page N of a model answers 404, or the STATUS given (404 or 410), as a page the site does "
                       "not have; N=1 is the model's first page (repeatable)."),
        QStringLiteral("MODEL=N[:STATUS]"));
    const QCommandLineOption limitOption(
        QStringLiteral("rate-limit"),
        QStringLiteral("Limit result pages from the start, as /demo/limit does: N requests in S seconds."),
        QStringLiteral("N/S[,answer=A][,retry-after=N]"));
    const QCommandLineOption brokenOption(
        QStringLiteral("broken-page"),
        QStringLiteral("Page N of a model is answered broken as KIND says (hang, half, endless, reset, junk, bomb, "
                       "heap or blocks); N=1 is the model's first page (repeatable)."),
        QStringLiteral("MODEL=N:KIND"));
    const QCommandLineOption delayOption(QStringLiteral("delay"),
                                         QStringLiteral("Answer each result page this many milliseconds late."),
                                         QStringLiteral("MS"), QStringLiteral("0"));
    parser.addOptions({portOption, pagesOption, blocksOption, lastOption, seedOption, modelPagesOption, missingOption,
                       brokenOption, refuseOption, limitOption, delayOption});

    if (!parser.parse(app.arguments()))
        return usageError(parser, parser.errorText());
    if (parser.isSet(helpOption)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError(parser, QStringLiteral("unexpected argument: ") + parser.positionalArguments().first());

    DemoSite::Options options;
    qint64 port = 0, pages = 0, blocks = 0;
    if (!readNumber(parser.value(portOption), 0, 65535, port))
        return usageError(parser, QStringLiteral("--port takes a number from 0 to 65535"));
    if (!readNumber(parser.value(pagesOption), 0, 100000, pages))
        return usageError(parser, QStringLiteral("--pages takes a number from 0 to 100000"));
    if (!readNumber(parser.value(blocksOption), 1, 10000, blocks))
        return usageError(parser, QStringLiteral("--blocks takes a number from 1 to 10000"));
    qint64 delay = 0;
    if (!readNumber(parser.value(delayOption), 0, 60000, delay))
        return usageError(parser, QStringLiteral("--delay takes a number from 0 to 60000"));
    options.answerDelayMs = int(delay);
    bool seedOk = false;
    options.seed = parser.value(seedOption).toULongLong(&seedOk);
    if (!seedOk)
        return usageError(parser, QStringLiteral("--seed takes a whole number of 0 or more"));
    for (const QString &entry : parser.values(modelPagesOption)) {
        const qsizetype equals = entry.lastIndexOf(u'=');
        qint64 count = 0;
        if (equals < 0 || !readNumber(entry.mid(equals + 1), 0, 100000, count))
            return usageError(parser, QStringLiteral("--model-pages takes MODEL=N, N from 0 to 100000: ") + entry);
        options.pagesForModel.insert(entry.left(equals), int(count));
    }
    for (const QString &entry : parser.values(missingOption)) {
        const qsizetype equals = entry.lastIndexOf(u'=');
        const QString value = equals < 0 ? QString() : entry.mid(equals + 1);
        const qsizetype colon = value.indexOf(u':');
        qint64 page = 0, status = 404;
        if (equals < 0 || !readNumber(value.left(colon), 1, 1000000, page)
            || (colon >= 0 && (!readNumber(value.mid(colon + 1), 404, 410, status) || (status != 404 && status != 410))))
            return usageError(parser,
                              QStringLiteral("--missing-page takes MODEL=N[:STATUS], N from 1 to 1000000, STATUS "
                                             "404 or 410: ")
                                  + entry);
        options.missingPages.insert(qMakePair(entry.left(equals), int(page)), int(status));
    }
    const QString brokenUsage = QStringLiteral(
        "--broken-page takes MODEL=N:KIND, N from 1 to 1000000, KIND hang, half, endless, reset, junk, bomb, heap or "
        "blocks: ");
    for (const QString &entry : parser.values(brokenOption)) {
        const qsizetype equals = entry.lastIndexOf(u'=');
        const QString value = equals < 0 ? QString() : entry.mid(equals + 1);
        const qsizetype colon = value.indexOf(u':');
        qint64 page = 0;
        DemoRefusal::Mode kind = DemoRefusal::None;
        if (equals < 0 || colon < 0 || !readNumber(value.left(colon), 1, 1000000, page)
            || !DemoRefusal::modeFromName(value.mid(colon + 1), &kind) || !DemoRefusal::isBroken(kind))
            return usageError(parser, brokenUsage + entry);
        const auto key = qMakePair(entry.left(equals), int(page));
        // The one would hide the other.
        if (options.missingPages.contains(key))
            return usageError(parser, QStringLiteral("--broken-page: the page is a --missing-page too: ") + entry);
        options.brokenPages.insert(key, kind);
    }
    DemoRefusalSwitch refuse;
    if (parser.isSet(refuseOption)) {
        QString error;
        if (!DemoControl::parseOption(parser.value(refuseOption), &refuse, &error))
            return usageError(parser, QStringLiteral("--refuse: ") + error);
    }
    DemoRateLimit limit;
    if (parser.isSet(limitOption)) {
        QString error;
        if (!DemoControl::parseLimitOption(parser.value(limitOption), &limit, &error))
            return usageError(parser, QStringLiteral("--rate-limit: ") + error);
    }
    options.pagesPerModel = int(pages);
    options.blocksPerPage = int(blocks);
    options.lastPageWithoutNext = parser.isSet(lastOption);

    DemoSite site(options);
    if (!site.listen(quint16(port))) {
        std::fprintf(stderr, "zorvex-demosite: cannot listen on 127.0.0.1:%lld: %s\n", port,
                     qPrintable(site.errorString()));
        return 1;
    }

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) {
        std::perror("zorvex-demosite: socketpair");
        return 1;
    }
    QSocketNotifier stopNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    // Whoever switches it from outside sees here that it took effect, and when it ends.
    QObject::connect(&site, &DemoSite::refusalChanged, &site, [&site] {
        const QString now = DemoControl::describe({site.refusal(), site.refusalLeftMs()});
        std::fprintf(stderr, "zorvex-demosite: %s\n", qPrintable(now));
    });
    QObject::connect(&site, &DemoSite::rateLimitChanged, &site, [&site] {
        std::fprintf(stderr, "zorvex-demosite: %s\n", qPrintable(site.rateLimit().describe()));
    });
    // So that whoever watches sees the limit bite, and let go.
    QObject::connect(&site, &DemoSite::limitingChanged, &site, [&site](bool limiting) {
        if (limiting)
            std::fprintf(stderr, "zorvex-demosite: over the rate limit, answering %s\n",
                         qPrintable(site.rateLimit().answer.describe()));
        else
            std::fprintf(stderr, "zorvex-demosite: within the rate limit again, serving\n");
    });
    if (refuse.refusal.mode != DemoRefusal::None)
        site.setRefusal(refuse.refusal, refuse.forMs);
    if (limit.isOn())
        site.setRateLimit(limit);

    std::printf("%s\n", qPrintable(site.baseUrl()));
    std::fflush(stdout);
    return app.exec();
}
