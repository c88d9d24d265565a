#include "browsermenuactions.h"

#include "webbrowser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QWebEngineDownloadRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>

namespace {

// Tries before giving up on a free name: far more than a folder holds of one page.
constexpr int kMostTries = 1000;

bool isWebAddress(const QUrl &url)
{
    return (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) && !url.host().isEmpty();
}

} // namespace

BrowserMenuActions::BrowserMenuActions(WebBrowser *browser, Hooks hooks, QObject *parent)
    : QObject(parent), m_browser(browser), m_hooks(std::move(hooks))
{
    // The profile is shared with the harvest browser: only this browser's
    // saves are taken, and other downloads stay refused as before.
    connect(browser->page()->profile(), &QWebEngineProfile::downloadRequested, this,
            &BrowserMenuActions::downloadRequested);
    // The engine asks for a new tab for the source, which the browser
    // refuses (it opens web pages only).
    connect(browser->page(), &QWebEnginePage::newWindowRequested, this, &BrowserMenuActions::newWindowRequested);
}

QString BrowserMenuActions::baseName(const QString &title, const QUrl &url)
{
    QString name = title.left(kLongestName * 4);
    name.replace(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f/\\\\:*?\"<>|]")), QStringLiteral(" "));
    name = name.simplified().left(kLongestName).trimmed();
    // A file name holds at most 255 bytes, with room kept for " (N).html".
    while (name.toUtf8().size() > kLongestNameBytes)
        name.chop(name.size() > 1 && name.back().isLowSurrogate() ? 2 : 1);
    // Not a hidden file, nor one ending in a dot.
    while (name.startsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char('.')))
        name = (name.startsWith(QLatin1Char('.')) ? name.mid(1) : name.chopped(1)).trimmed();
    if (name.isEmpty())
        name = url.host().left(kLongestName);
    if (name.isEmpty())
        name = QStringLiteral("页面");
    return name;
}

QString BrowserMenuActions::claimFile(const QString &folder, const QString &name, QString *error)
{
    const QDir dir(folder);
    for (int i = 1; i <= kMostTries; ++i) {
        const QString fileName = i == 1 ? name + QStringLiteral(".html") : QStringLiteral("%1 (%2).html").arg(name).arg(i);
        QFile file(dir.filePath(fileName));
        if (file.exists())
            continue;
        // Made at once and only when new: two saves never share a name.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return file.fileName();
        if (file.exists())
            continue;
        *error = file.errorString();
        return QString();
    }
    *error = QStringLiteral("已有太多同名文件");
    return QString();
}

void BrowserMenuActions::downloadRequested(QWebEngineDownloadRequest *download)
{
    if (download->page() != m_browser->page() || !download->isSavePageDownload())
        return;
    const QString folder = QDir(m_hooks.folder()).absolutePath();
    QDir().mkpath(folder);
    QString error;
    const QString path = claimFile(folder, baseName(m_browser->title(), m_browser->url()), &error);
    if (path.isEmpty()) {
        download->cancel();
        m_hooks.failed(QStringLiteral("无法把页面保存到 %1：%2").arg(QDir::toNativeSeparators(folder), error));
        return;
    }
    download->setSavePageFormat(QWebEngineDownloadRequest::SingleHtmlSaveFormat);
    download->setDownloadDirectory(folder);
    download->setDownloadFileName(QFileInfo(path).fileName());
    QPointer<QWebEngineDownloadRequest> watched(download);
    connect(download, &QWebEngineDownloadRequest::stateChanged, this,
            [this, watched, path](QWebEngineDownloadRequest::DownloadState state) {
                if (!watched)
                    return;
                if (state == QWebEngineDownloadRequest::DownloadCompleted) {
                    m_hooks.saved(path);
                } else if (state == QWebEngineDownloadRequest::DownloadInterrupted
                           || state == QWebEngineDownloadRequest::DownloadCancelled) {
                    // The name taken for it goes again when nothing was written.
                    if (QFileInfo(path).size() == 0)
                        QFile::remove(path);
                    const QString why = state == QWebEngineDownloadRequest::DownloadCancelled
                                            ? QStringLiteral("保存被取消")
                                            : watched->interruptReasonString();
                    m_hooks.failed(QStringLiteral("无法把页面保存到 %1：%2").arg(QDir::toNativeSeparators(path), why));
                }
            });
    download->accept();
}

void BrowserMenuActions::newWindowRequested(QWebEngineNewWindowRequest &request)
{
    if (request.requestedUrl().scheme() != QLatin1String("view-source"))
        return;
    // The source of the page shown, and only of a web page.
    const QUrl shown = m_browser->url();
    if (!isWebAddress(shown))
        return;
    m_browser->navigate(QStringLiteral("view-source:") + shown.toString());
}
