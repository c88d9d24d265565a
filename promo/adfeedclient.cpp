#include "adfeedclient.h"

#include <QBuffer>
#include <QDir>
#include <QFutureWatcher>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// The network layer keeps no more than this of an answer unread; the rest
// waits in the connection until it is read.
constexpr qint64 kReadChunkBytes = 64 * 1024;

// The program fetches pictures and the notice with a plain HTTP client that
// speaks nothing else; a feed cannot point it at local files.
bool isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

// What became of a banner picture once stored and read.
struct StoredPicture
{
    enum class Outcome { Shown, NotWritten, NotAPicture, TooLarge };
    Outcome outcome = Outcome::Shown;
    QImage image;
    QString error;
};

// Runs on a worker thread. The picture is stored first, whatever it holds,
// and then read as a JPEG; a picture whose header names more pixels than the
// limit allows is not decoded at all.
StoredPicture storePicture(const QString &path, const QByteArray &body)
{
    StoredPicture r;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size() || !file.commit()) {
        r.outcome = StoredPicture::Outcome::NotWritten;
        r.error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return r;
    }
    QBuffer buffer;
    buffer.setData(body);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setAllocationLimit(AdFeedClient::kPictureLimitMegabytes);
    const QSize size = reader.size();
    constexpr qint64 limit = qint64(AdFeedClient::kPictureLimitMegabytes) * 1024 * 1024;
    if (size.isValid() && qint64(size.width()) * size.height() * 4 > limit) {
        r.outcome = StoredPicture::Outcome::TooLarge;
        r.error = QStringLiteral("%1 x %2 pixels is more than a banner may have").arg(size.width()).arg(size.height());
        return r;
    }
    if (!reader.read(&r.image)) {
        r.outcome = StoredPicture::Outcome::NotAPicture;
        r.error = QStringLiteral("not a JPEG picture: %1").arg(reader.errorString());
    }
    return r;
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
    get(QUrl(m_options.makerUrl + QLatin1String(kFeedPath)), false, kFeedLimitBytes, [this](const QByteArray &body) {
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
    // A picture already found too large leaves its banner as it is.
    if (address.isEmpty() || m_refusedPictures.contains(address)) {
        fetchBanner(banner + 1);
        return;
    }
    const QUrl url(address, QUrl::TolerantMode);
    if (!isWebAddress(url)) {
        fail(QStringLiteral("banner %1: not an http or https address: %2").arg(banner).arg(address));
        return;
    }
    get(url, true, kPictureLimitBytes,
        [this, banner, address](const QByteArray &body) { storeBanner(banner, address, body); });
}

void AdFeedClient::storeBanner(int banner, const QString &address, const QByteArray &body)
{
    auto *stored = new QFutureWatcher<StoredPicture>(this);
    connect(stored, &QFutureWatcher<StoredPicture>::finished, this, [this, stored, banner, address] {
        stored->deleteLater();
        const StoredPicture r = stored->result();
        switch (r.outcome) {
        case StoredPicture::Outcome::NotWritten:
        case StoredPicture::Outcome::NotAPicture:
            fail(QStringLiteral("banner %1: %2").arg(banner).arg(r.error));
            return;
        case StoredPicture::Outcome::TooLarge:
            // It would be refused the same way at every tick.
            m_refusedPictures.insert(address);
            break;
        case StoredPicture::Outcome::Shown:
            emit bannerReplaced(banner, r.image, banner == 1 ? m_choice.link1 : m_choice.link2);
            break;
        }
        fetchBanner(banner + 1);
    });
    stored->setFuture(QtConcurrent::run(storePicture, picturePath(banner), body));
}

void AdFeedClient::fetchNotice()
{
    get(QUrl(m_options.makerUrl + QLatin1String(kNoticePath)), true, kNoticeLimitBytes,
        [this](const QByteArray &body) {
            emit noticeArrived(body);
            finish();
        });
}

void AdFeedClient::get(const QUrl &url, bool clientHeaders, qint64 limitBytes, BodyHandler done)
{
    QNetworkRequest request(url);
    if (clientHeaders) {
        // What the maker's server has always seen from the program.
        request.setRawHeader("Accept", "text/html, */*");
        request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray("Mozilla/3.0 (compatible; Indy Library)"));
    }
    QNetworkReply *reply = m_network->get(request);
    reply->setReadBufferSize(kReadChunkBytes);
    m_reply = reply;
    m_body.clear();
    m_overLimit = false;

    auto *limit = new QTimer(reply);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, reply, [reply] { reply->abort(); });
    limit->start(m_options.timeLimitMs);

    // Takes what has arrived; false, with nothing kept, once the answer is
    // over its limit.
    auto take = [this, reply, limitBytes] {
        if (m_overLimit || m_body.size() + reply->bytesAvailable() > limitBytes) {
            m_overLimit = true;
            m_body.clear();
            return false;
        }
        m_body += reply->readAll();
        m_peakBytesHeld = qMax(m_peakBytesHeld, qint64(m_body.size()));
        return true;
    };
    // An answer over its limit is dropped at once; aborting finishes the reply.
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply, limitBytes] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (!m_overLimit && length.isValid() && length.toLongLong() > limitBytes) {
            m_overLimit = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::readyRead, this, [reply, take] {
        if (!take())
            reply->abort();
    });

    connect(reply, &QNetworkReply::finished, this, [this, reply, limit, limitBytes, take, done = std::move(done)] {
        limit->stop();
        m_reply = nullptr;
        reply->deleteLater();
        if (reply->error() == QNetworkReply::NoError)
            take();
        QByteArray body = std::exchange(m_body, QByteArray());
        if (m_overLimit) {
            fail(QStringLiteral("%1: more than %2 bytes").arg(reply->url().toString()).arg(limitBytes));
            return;
        }
        if (reply->error() != QNetworkReply::NoError) {
            const QString why = reply->error() == QNetworkReply::OperationCanceledError
                ? QStringLiteral("no answer within %1 ms").arg(m_options.timeLimitMs)
                : reply->errorString();
            fail(QStringLiteral("%1: %2").arg(reply->url().toString(), why));
            return;
        }
        done(body);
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
