#pragma once

#include "demoaddress.h"
#include "democatalog.h"
#include "demooptions.h"
#include "demoratelimit.h"
#include "demorefusal.h"
#include "demorequest.h"
#include "localhttpserver.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>

class QTimer;

// A stand-in for the harvested IC trading site on 127.0.0.1, reached as
// http://hqew.localhost:PORT. It serves every model's result pages, made
// up on demand, and lets a test ask for exactly the blocks a page showed.
// Pages it does not have (Options::missingPages) answer 404 or 410; pages
// it answers broken (Options::brokenPages) break as DemoRefusal says.
//
// Like the real site it can defend itself: while a refusal mode is on, every
// request under /ic/ is turned away or answered broken (see DemoRefusal);
// beside it a rate limit (DemoRateLimit) turns away what comes too fast.
// /verify serves the verification page at any time, and /verify/pass?back=P
// passes it: 302 to P (a path on this site, else /) with the cookie
// demo_passed=1 that the "cookie" mode asks for. Three control paths work
// from outside while it runs and are neither refused nor counted:
//   /demo/refuse?mode=M[&retry-after=N][&for=S]  switches the mode (DemoControl)
//   /demo/limit?requests=N&seconds=S[&answer=A][&retry-after=N], /demo/limit?off
//                                               sets the rate limit (DemoControl)
//   /demo/requests                              "requests N\nrefused M\nlimited K\n" so far
class DemoSite : public QObject
{
    Q_OBJECT

public:
    using Options = DemoSiteOptions;

    explicit DemoSite(const Options &options = Options(), QObject *parent = nullptr);

    // Listens on 127.0.0.1; port 0 picks a free one. False when the port is taken.
    bool listen(quint16 port = 0);
    quint16 port() const;
    QString errorString() const;

    // "http://hqew.localhost:PORT"
    QString baseUrl() const;
    // The full address of a model's result page, the model percent-encoded.
    QString pageUrl(const QString &model, int page = 1) const;

    const Options &options() const { return m_catalog.options(); }
    int pageCount(const QString &model) const;
    // The blocks of a result page, as served; none past the model's last page.
    QList<DemoBlock> blocksFor(const QString &model, int page) const;
    // The same page holding `perPage` blocks, its usual ones first: the
    // "blocks" broken page holds DemoBroken::ManyBlocks of them.
    QList<DemoBlock> blocksFor(const QString &model, int page, int perPage) const;

    // The answer to one request (its target and its headers: the cookie
    // the "cookie" mode asks for). Served through the socket, and callable
    // directly to measure page generation alone.
    HttpResponse respond(const HttpRequest &request);
    // The answer to a request target (path and query) without headers.
    HttpResponse respond(const QByteArray &target);

    // How often the page (model, page) was served, or answered as missing
    // (Options::missingPages) or broken (Options::brokenPages).
    int hits(const QString &model, int page) const;
    // Result and no-result pages served in all; a refused request serves
    // none, and neither does a missing or a broken page.
    int pagesServed() const { return m_pagesServed; }

    // Turns result-page requests away as `refusal` says, from now on; with
    // forMs > 0 the site serves again by itself that long after this call.
    // Each call replaces the one before, its time limit too.
    void setRefusal(const DemoRefusal &refusal, int forMs = 0);
    // What is refused now.
    DemoRefusal refusal() const;
    // How long it has left to run; 0 when it runs until switched.
    int refusalLeftMs() const;

    // Turns away the result-page requests over `limit` from now on, counting
    // afresh; a limit that is not on (DemoRateLimit()) lets all through. The
    // refusal switch, when on, comes first.
    void setRateLimit(const DemoRateLimit &limit);
    DemoRateLimit rateLimit() const { return m_limit; }

    // Milliseconds since the site was made: the clock of DemoRequest::atMs,
    // of the rate limit and of the refusal's time limit.
    qint64 clockMs() const { return m_clock ? m_clock() : m_sinceMade.elapsed(); }
    // Takes the time from `clock` from now on (milliseconds, never going
    // back), so that a test moves the clock on instead of waiting; an empty
    // function goes back to the real one. A refusal's time limit is still
    // watched by a timer, which reads this clock when it fires.
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }
    // The requests for result pages (refused or not), for the verification
    // page and for passing it, in order of arrival; the most recent 100000
    // of them.
    QList<DemoRequest> requests() const { return m_requests; }
    // How many of those arrived at fromMs or later (and before toMs).
    int requestsSince(qint64 fromMs) const;
    int requestsBetween(qint64 fromMs, qint64 toMs) const;
    // Requests under /ic/ in all, how many of them were refused (by the
    // refusal switch or the rate limit), and how many by the rate limit.
    int resultRequests() const { return m_resultRequests; }
    int refusedRequests() const { return m_refusedRequests; }
    int limitedRequests() const { return m_limitedRequests; }

signals:
    // A page address answered as hits() counts it: with the page's results,
    // as the page past the last, as missing or broken.
    void pageServed(const QString &model, int page);
    // The refusal mode changed: switched, or ended by its time limit.
    void refusalChanged();
    // The rate limit was set or taken away.
    void rateLimitChanged();
    // A request was limited after one that was not (true), or the other way round.
    void limitingChanged(bool limiting);

private:
    HttpResponse resultResponse(const HttpRequest &request, DemoRequest &logged, DemoPageRequest &served);
    HttpResponse refusedResponse(const DemoRefusal &refusal, const QByteArray &target) const;
    HttpResponse pageResponse(const DemoPageRequest &request, DemoRequest &logged);
    // What the site has at an address, counting nothing; `perPage` as blocksFor() takes it.
    HttpResponse pageContent(const DemoPageRequest &request, int perPage, DemoRequest::Answer *answer) const;
    HttpResponse brokenResponse(DemoRefusal::Mode kind, const DemoPageRequest &request) const;
    HttpResponse controlResponse(const QByteArray &query);
    HttpResponse limitControlResponse(const QByteArray &query);
    // Ends a refusal whose time is up; true when it did.
    bool expireRefusal();
    void log(const DemoRequest &request);

    DemoCatalog m_catalog;
    LocalHttpServer *m_server;
    QHash<QPair<QString, int>, int> m_hits;
    int m_pagesServed = 0;

    QElapsedTimer m_sinceMade;
    std::function<qint64()> m_clock; // empty: m_sinceMade
    DemoRefusal m_refusal;
    qint64 m_refusalEndsAtMs = -1; // on clockMs(); below 0: no time limit
    QTimer *m_refusalTimer;

    DemoRateLimit m_limit;
    DemoRateWindow m_rateWindow;
    bool m_limiting = false; // the last request the limit decided on was over it

    QList<DemoRequest> m_requests;
    int m_resultRequests = 0;
    int m_refusedRequests = 0;
    int m_limitedRequests = 0;
};
