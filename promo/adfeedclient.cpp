#include "adfeedclient.h"

#include <QDir>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>

namespace {

// The program fetches pictures and the notice with a plain HTTP client that
// speaks nothing else; a feed cannot point it at local files.
bool isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

} // namespace

AdFeedClient::AdFeedClient(QNetworkAccessManager *network, AdFeedOptions options, QObject *parent)
    : QObject(parent), m_network(network), m_options(std::move(options))
{
}

AdFeedClient::~AdFeedClient()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

QString AdFeedClient::picturePath(int banner) const
{
    return QDir(m_options.pictureFolder).filePath(QStringLiteral("tmp%1.jpg").arg(banner));
}

bool AdFeedClient::tick()
{
    if (m_busy || m_bannersDone)
        return false;
    m_busy = true;
    m_lastError.clear();
    m_choice = BannerChoice();
    get(QUrl(m_options.makerUrl + QLatin1String(kFeedPath)), false, [this](const QByteArray &body) {
        QList<AdFeedEntry> entries;
        QString error;
        if (!AdFeed::readEntries(body, &entries, &error)) {
            fail(QStringLiteral("feed: %1").arg(error));
            return;
        }
        m_choice = AdFeed::chooseBanners(entries);
        fetchBanner(1);
    });
    return true;
}

void AdFeedClient::fetchBanner(int banner)
{
    if (banner > 2) {
        m_bannersDone = true;
        emit bannersFinished();
        fetchNotice();
        return;
    }
    const QString &address = banner == 1 ? m_choice.picture1 : m_choice.picture2;
    if (address.isEmpty()) {
        fetchBanner(banner + 1);
        return;
    }
    const QUrl url(address, QUrl::TolerantMode);
    if (!isWebAddress(url)) {
        fail(QStringLiteral("banner %1: not an http or https address: %2").arg(banner).arg(address));
        return;
    }
    get(url, true, [this, banner](const QByteArray &body) { storeBanner(banner, body); });
}

void AdFeedClient::storeBanner(int banner, const QByteArray &body)
{
    // The picture is stored first, whatever it holds, and then read back as
    // a JPEG; anything else ends the tick with the file in place.
    const QString path = picturePath(banner);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size() || !file.commit()) {
        fail(QStringLiteral("banner %1: cannot write %2: %3").arg(banner).arg(path, file.errorString()));
        return;
    }
    QImageReader reader(path, "jpeg");
    QImage picture;
    if (!reader.read(&picture)) {
        fail(QStringLiteral("banner %1: not a JPEG picture: %2").arg(banner).arg(reader.errorString()));
        return;
    }
    emit bannerReplaced(banner, picture, banner == 1 ? m_choice.link1 : m_choice.link2);
    fetchBanner(banner + 1);
}

void AdFeedClient::fetchNotice()
{
    get(QUrl(m_options.makerUrl + QLatin1String(kNoticePath)), true, [this](const QByteArray &body) {
        emit noticeArrived(body);
        finish();
    });
}

void AdFeedClient::get(const QUrl &url, bool clientHeaders, BodyHandler done)
{
    QNetworkRequest request(url);
    if (clientHeaders) {
        // What the maker's server has always seen from the program.
        request.setRawHeader("Accept", "text/html, */*");
        request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray("Mozilla/3.0 (compatible; Indy Library)"));
    }
    QNetworkReply *reply = m_network->get(request);
    m_reply = reply;

    auto *limit = new QTimer(reply);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, reply, [reply] { reply->abort(); });
    limit->start(m_options.timeLimitMs);

    connect(reply, &QNetworkReply::finished, this, [this, reply, limit, done = std::move(done)] {
        limit->stop();
        m_reply = nullptr;
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            const QString why = reply->error() == QNetworkReply::OperationCanceledError
                ? QStringLiteral("no answer within %1 ms").arg(m_options.timeLimitMs)
                : reply->errorString();
            fail(QStringLiteral("%1: %2").arg(reply->url().toString(), why));
            return;
        }
        done(reply->readAll());
    });
}

void AdFeedClient::fail(const QString &error)
{
    m_busy = false;
    m_lastError = error;
    emit tickFinished(false);
}

void AdFeedClient::finish()
{
    m_busy = false;
    emit tickFinished(true);
}
