// zorvex-demomaker: serves the maker's demo web server on 127.0.0.1 until
// killed. The first line on stdout is its base address, for --maker-url;
// each request is logged on stderr.

#include "demomaker.h"

#include <QCommandLineParser>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    // The banner pictures are drawn without a screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zorvex-demomaker"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Serves a demo of the maker's web server (banner feed, pictures, notice) on 127.0.0.1.\n"
        "Prints its base address as the first line, then serves until killed."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on; 0 picks a free one."),
                                        QStringLiteral("N"), QStringLiteral("0"));
    parser.addOption(portOption);
    parser.process(app);
    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "zorvex-demomaker: --port: not a port number\n");
        return 2;
    }

    DemoMaker maker;
    if (!maker.listen(quint16(port))) {
        std::fprintf(stderr, "zorvex-demomaker: %s\n", qPrintable(maker.errorString()));
        return 1;
    }
    // Each request on stderr, so that a run shows what the program asked for.
    QObject::connect(&maker, &DemoMaker::requestServed, [](const QByteArray &target) {
        std::fprintf(stderr, "GET %s\n", target.constData());
    });
    std::printf("%s\n", qPrintable(maker.baseUrl()));
    std::fflush(stdout);
    return app.exec();
}
