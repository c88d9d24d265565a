#pragma once

#include "adfeed.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

// Where the banner feed comes from and where its pictures go.
struct AdFeedOptions
{
    // Base address of the maker's web server; the feed and the notice text
    // are paths below it.
    QString makerUrl;
    // The folder that receives "tmp1.jpg" and "tmp2.jpg" (the program's own
    // folder in the program, a scratch folder in tests).
    QString pictureFolder;
    // The longest any one request may take, from sending to the last byte.
    int timeLimitMs = 20000;
};

// One attempt ("tick") at the maker's promotions, without blocking: fetch the
// banner feed, download and store the banner pictures, then the notice text.
// A tick that fails before the banners are done leaves everything it already
// handed out in place and may be repeated; once the banners are done no
// tick runs again, whatever becomes of the notice text. Failures are only
// reported through tickFinished(false) and lastError().
//
// Every answer is read as it arrives against a limit that fits its kind; an
// answer over its limit fails like an unreachable server and nothing of it is
// kept or written. Pictures are stored and decoded away from the window's
// thread.
class AdFeedClient : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *kFeedPath = "/tools/QZAD.xml";
    static constexpr const char *kNoticePath = "/Tools/Zorvpop.txt";

    // The most bytes an answer may bring, by kind.
    static constexpr qint64 kFeedLimitBytes = 256 * 1024;
    static constexpr qint64 kNoticeLimitBytes = 256 * 1024;
    static constexpr qint64 kPictureLimitBytes = 4 * 1024 * 1024;
    // The most a banner picture may take once decoded, at 4 bytes a pixel:
    // 16 million pixels, 4096 x 4096 for instance. A larger picture is never
    // shown, so its address is not fetched again in this run.
    static constexpr int kPictureLimitMegabytes = 64;

    AdFeedClient(QNetworkAccessManager *network, AdFeedOptions options, QObject *parent = nullptr);
    ~AdFeedClient() override;

    // Starts a tick. False, and nothing happens, while an earlier tick is
    // still downloading or once the banners are done.
    bool tick();

    bool isBusy() const { return m_busy; }
    bool bannersDone() const { return m_bannersDone; }
    // Why the last tick failed; empty after a tick that went through.
    QString lastError() const { return m_lastError; }
    // The most bytes of one answer held at once so far.
    qint64 peakBytesHeld() const { return m_peakBytesHeld; }

    // "tmp1.jpg" or "tmp2.jpg" in the picture folder.
    QString picturePath(int banner) const;

signals:
    // Banner 1 or 2 got a new picture (already stored in its file) and link.
    void bannerReplaced(int banner, const QImage &picture, const QString &link);
    // The banner phase went through: no further tick will run.
    void bannersFinished();
    // The notice text, its bytes exactly as the server sent them.
    void noticeArrived(const QByteArray &text);
    // The tick has ended; `ok` is false when it stopped at a failure.
    void tickFinished(bool ok);

private:
    using BodyHandler = std::function<void(const QByteArray &body)>;

    // GET `url` with the time limit, reading at most `limitBytes`; `done`
    // gets the body of a successful answer, a failure ends the tick.
    void get(const QUrl &url, bool clientHeaders, qint64 limitBytes, BodyHandler done);
    void fetchBanner(int banner);
    void storeBanner(int banner, const QString &address, const QByteArray &body);
    void fetchNotice();
    void fail(const QString &error);
    void finish();

    QNetworkAccessManager *m_network;
    AdFeedOptions m_options;
    BannerChoice m_choice;
    QNetworkReply *m_reply = nullptr;
    // The answer being read, and whether it went over its limit.
    QByteArray m_body;
    bool m_overLimit = false;
    qint64 m_peakBytesHeld = 0;
    // Picture addresses whose pictures are too large to show.
    QSet<QString> m_refusedPictures;
    bool m_busy = false;
    bool m_bannersDone = false;
    QString m_lastError;
};
