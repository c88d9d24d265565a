#pragma once

#include "demoaddress.h"
#include "democatalog.h"
#include "demooptions.h"
#include "demorefusal.h"
#include "demorequest.h"
#include "localhttpserver.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

class QTimer;

// A stand-in for the harvested IC trading site on 127.0.0.1, reached as
// http://hqew.localhost:PORT. It serves every model's result pages, made
// up on demand, and lets a test ask for exactly the blocks a page showed.
// Pages it does not have (Options::missingPages) answer 404 or 410.
//
// Like the real site it can defend itself: while a refusal mode is on, every
// request under /ic/ is turned away (see DemoRefusal). /verify serves the
// verification page at any time. Two control paths work from outside while
// it runs and are neither refused nor counted:
//   /demo/refuse?mode=M[&retry-after=N][&for=S]  switches the mode (DemoControl)
//   /demo/requests                              "requests N\nrefused M\n" so far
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

    // The answer to one request target (path and query). Served through the
    // socket, and callable directly to measure page generation alone.
    HttpResponse respond(const QByteArray &target);

    // How often the page (model, page) was served, or answered as missing
    // (Options::missingPages).
    int hits(const QString &model, int page) const;
    // Result and no-result pages served in all; a refused request serves
    // none, and neither does a missing page.
    int pagesServed() const { return m_pagesServed; }

    // Turns result-page requests away as `refusal` says, from now on; with
    // forMs > 0 the site serves again by itself that long after this call.
    // Each call replaces the one before, its time limit too.
    void setRefusal(const DemoRefusal &refusal, int forMs = 0);
    // What is refused now.
    DemoRefusal refusal() const;
    // How long it has left to run; 0 when it runs until switched.
    int refusalLeftMs() const;

    // Milliseconds since the site was made: the clock of DemoRequest::atMs.
    qint64 clockMs() const { return m_clock.elapsed(); }
    // The requests for result pages (refused or not) and for the verification
    // page, in order of arrival; the most recent 100000 of them.
    QList<DemoRequest> requests() const { return m_requests; }
    // How many of those arrived at fromMs or later (and before toMs).
    int requestsSince(qint64 fromMs) const;
    int requestsBetween(qint64 fromMs, qint64 toMs) const;
    // Requests under /ic/ in all, and how many of them were refused.
    int resultRequests() const { return m_resultRequests; }
    int refusedRequests() const { return m_refusedRequests; }

signals:
    // A page address answered as hits() counts it: with the page's results,
    // as the page past the last, or as missing.
    void pageServed(const QString &model, int page);
    // The refusal mode changed: switched, or ended by its time limit.
    void refusalChanged();

private:
    HttpResponse refusedResponse(const DemoRefusal &refusal, const QByteArray &target) const;
    HttpResponse pageResponse(const DemoPageRequest &request, DemoRequest &logged);
    HttpResponse controlResponse(const QByteArray &query);
    // Ends a refusal whose time is up; true when it did.
    bool expireRefusal();
    void log(const DemoRequest &request);

    DemoCatalog m_catalog;
    LocalHttpServer *m_server;
    QHash<QPair<QString, int>, int> m_hits;
    int m_pagesServed = 0;

    QElapsedTimer m_clock;
    DemoRefusal m_refusal;
    qint64 m_refusalEndsAtMs = -1; // on m_clock; below 0: no time limit
    QTimer *m_refusalTimer;

    QList<DemoRequest> m_requests;
    int m_resultRequests = 0;
    int m_refusedRequests = 0;
};
