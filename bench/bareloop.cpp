#include "bareloop.h"

#include <QCoreApplication>
#include <QTextStream>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace {

// One round trip: count the blocks, then follow "下一页" as a click (not
// after the last page).
QString step(bool follow)
{
    return QStringLiteral("(function (follow) {"
                          "  var blocks = document.getElementsByClassName('r1').length;"
                          "  var links = document.links;"
                          "  for (var i = 0; i < links.length; i++)"
                          "    if (links[i].innerText.indexOf('下一页') >= 0) {"
                          "      if (follow) links[i].click();"
                          "      return blocks;"
                          "    }"
                          "  return -1;"
                          "})(%1)")
        .arg(follow ? QStringLiteral("true") : QStringLiteral("false"));
}

} // namespace

int runBareLoop(const QUrl &firstPage, int pages, const std::function<QString(bool follow)> &readScript)
{
    QTextStream out(stdout);
    QWebEngineProfile profile; // off the record, as the harvest's
    QWebEngineView view;
    auto *page = new QWebEnginePage(&profile, &view);
    view.setPage(page);
    page->settings()->setAttribute(QWebEngineSettings::AutoLoadImages, false);

    int handled = 0;
    QObject::connect(page, &QWebEnginePage::loadFinished, [&](bool ok) {
        if (!ok) {
            QTextStream(stderr) << "page " << handled + 1 << " failed to load" << Qt::endl;
            QCoreApplication::exit(1);
            return;
        }
        const bool follow = handled + 1 < pages;
        if (readScript) {
            page->runJavaScript(readScript(follow), [&](const QVariant &json) {
                ++handled;
                out << "page " << handled << ": " << json.toString().size() << " characters" << Qt::endl;
                if (handled == pages)
                    QCoreApplication::exit(0);
            });
            return;
        }
        page->runJavaScript(step(follow), [&](const QVariant &blocks) {
            ++handled;
            out << "page " << handled << ": " << blocks.toInt() << " blocks" << Qt::endl;
            if (handled == pages)
                QCoreApplication::exit(0);
            else if (blocks.toInt() < 0)
                QCoreApplication::exit(1);
        });
    });
    out << "start" << Qt::endl;
    page->load(firstPage);
    const int status = QCoreApplication::exec();
    delete page; // before its profile
    return status;
}
