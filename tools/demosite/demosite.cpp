#include "demosite.h"

#include "demoaddress.h"
#include "democontrol.h"
#include "demopage.h"

#include <QTimer>

#include <algorithm>
#include <limits>

namespace {

const QByteArray ResultPrefix = "/ic/";
const QByteArray VerifyPath = "/verify";
const QByteArray RefusePath = "/demo/refuse";
const QByteArray CountsPath = "/demo/requests";

// Enough for any test or manual run; a site left serving for days stays small.
constexpr int RequestsKept = 100000;

HttpResponse plainText(int status, const QString &text)
{
    HttpResponse response;
    response.status = status;
    response.contentType = "text/plain; charset=utf-8";
    response.body = text.toUtf8();
    return response;
}

// The value of `key` in a query, decoded; empty when it is not there.
QByteArray queryValue(const QByteArray &query, const QByteArray &key)
{
    for (const QByteArray &item : query.split('&')) {
        if (item.startsWith(key + '='))
            return QByteArray::fromPercentEncoding(item.mid(key.size() + 1));
    }
    return QByteArray();
}

} // namespace

DemoSite::DemoSite(const Options &options, QObject *parent)
    : QObject(parent)
    , m_catalog(options)
    , m_server(new LocalHttpServer([this](const QByteArray &target) { return respond(target); }, this))
    , m_refusalTimer(new QTimer(this))
{
    m_clock.start();
    m_refusalTimer->setSingleShot(true);
    m_refusalTimer->setTimerType(Qt::PreciseTimer);
    connect(m_refusalTimer, &QTimer::timeout, this, [this] {
        // The clock decides, so that an early tick cannot end it before its time.
        if (m_refusalEndsAtMs >= 0 && !expireRefusal())
            m_refusalTimer->start(int(qMax<qint64>(1, m_refusalEndsAtMs - clockMs())));
    });
}

bool DemoSite::listen(quint16 port)
{
    return m_server->listen(port);
}

quint16 DemoSite::port() const
{
    return m_server->port();
}

QString DemoSite::errorString() const
{
    return m_server->errorString();
}

QString DemoSite::baseUrl() const
{
    return QStringLiteral("http://hqew.localhost:") + QString::number(port());
}

QString DemoSite::pageUrl(const QString &model, int page) const
{
    return baseUrl() + QString::fromLatin1(DemoAddress::pagePath(model, page));
}

int DemoSite::pageCount(const QString &model) const
{
    return m_catalog.pageCount(model);
}

QList<DemoBlock> DemoSite::blocksFor(const QString &model, int page) const
{
    return m_catalog.blocksFor(model, page, port());
}

HttpResponse DemoSite::respond(const QByteArray &target)
{
    const qsizetype queryStart = target.indexOf('?');
    const QByteArray path = queryStart < 0 ? target : target.left(queryStart);
    const QByteArray query = queryStart < 0 ? QByteArray() : target.mid(queryStart + 1);

    if (path == RefusePath)
        return controlResponse(query);
    if (path == CountsPath)
        return plainText(200, QStringLiteral("requests %1\nrefused %2\n").arg(m_resultRequests).arg(m_refusedRequests));

    HttpResponse response;
    if (path != VerifyPath && !path.startsWith(ResultPrefix)) {
        // Not the site's pages: a browser's favicon request counts for nothing.
        response.status = 404;
        response.body = DemoPage::notFoundPage();
        return response;
    }

    DemoRequest logged;
    logged.atMs = clockMs();
    logged.target = target;
    DemoPageRequest served;
    if (path == VerifyPath) {
        logged.answer = DemoRequest::Answer::VerificationPage;
        response.body = DemoPage::verificationPage(queryValue(query, "from"));
    } else {
        ++m_resultRequests;
        expireRefusal();
        if (m_refusal.mode != DemoRefusal::None) {
            ++m_refusedRequests;
            logged.answer = DemoRequest::Answer::Refused;
            logged.refusal = m_refusal.mode;
            response = refusedResponse(m_refusal, target);
        } else {
            served = DemoAddress::parse(target);
            response = pageResponse(served, logged);
            response.delayMs = options().answerDelayMs;
        }
    }
    logged.status = response.drop ? 0 : response.status;
    log(logged);
    if (served.valid)
        emit pageServed(served.model, served.page);
    return response;
}

HttpResponse DemoSite::pageResponse(const DemoPageRequest &request, DemoRequest &logged)
{
    HttpResponse response;
    if (!request.valid) {
        logged.answer = DemoRequest::Answer::NotFound;
        response.status = 404;
        response.body = DemoPage::notFoundPage();
        return response;
    }

    const auto key = qMakePair(request.model, request.page);
    if (const auto missing = options().missingPages.constFind(key); missing != options().missingPages.cend()) {
        // Answered, though with no page: it counts as a hit and not as a page served.
        logged.answer = DemoRequest::Answer::MissingPage;
        response.status = *missing;
        response.body = *missing == 410 ? DemoPage::gonePage() : DemoPage::notFoundPage();
        ++m_hits[key];
        return response;
    }

    const int pages = pageCount(request.model);
    if (request.page <= pages) {
        DemoPage::ResultPage content;
        content.model = request.model;
        content.page = request.page;
        content.pageCount = pages;
        content.blocksPerPage = options().blocksPerPage;
        content.nextOnLastPage = !options().lastPageWithoutNext;
        content.blocks = blocksFor(request.model, request.page);
        response.body = DemoPage::resultPage(content);
        logged.answer = DemoRequest::Answer::ResultPage;
    } else {
        response.body = DemoPage::noResultPage(request.model);
        logged.answer = DemoRequest::Answer::NoResultPage;
    }
    ++m_hits[key];
    ++m_pagesServed;
    return response;
}

HttpResponse DemoSite::refusedResponse(const DemoRefusal &refusal, const QByteArray &target) const
{
    HttpResponse response;
    switch (refusal.mode) {
    case DemoRefusal::None:
        break;
    case DemoRefusal::TooManyRequests:
        response.status = 429;
        response.body = DemoPage::tooManyRequestsPage();
        break;
    case DemoRefusal::Unavailable:
        response.status = 503;
        response.body = DemoPage::unavailablePage();
        break;
    case DemoRefusal::Unauthorized:
        response.status = 401;
        response.body = DemoPage::signInPage();
        break;
    case DemoRefusal::Forbidden:
        response.status = 403;
        response.body = DemoPage::forbiddenPage();
        break;
    case DemoRefusal::Drop:
        response.drop = true;
        break;
    case DemoRefusal::Redirect:
        response.status = 302;
        response.location = VerifyPath + "?from=" + target.toPercentEncoding();
        break;
    case DemoRefusal::VerifyInPlace:
        response.body = DemoPage::verificationPage(target);
        break;
    }
    if (DemoRefusal::takesRetryAfter(refusal.mode) && refusal.retryAfterSeconds >= 0)
        response.headers.append("Retry-After: " + QByteArray::number(refusal.retryAfterSeconds));
    return response;
}

HttpResponse DemoSite::controlResponse(const QByteArray &query)
{
    DemoRefusalSwitch change;
    QString error;
    if (!DemoControl::parseQuery(query, &change, &error)) {
        return plainText(400, QStringLiteral("bad control query: %1\n"
                                             "usage: /demo/refuse?mode=429|503|401|403|drop|redirect|verify|off"
                                             "[&retry-after=SECONDS][&for=SECONDS]\n"
                                             "unchanged: %2\n")
                                  .arg(error, DemoControl::describe({refusal(), 0})));
    }
    setRefusal(change.refusal, change.forMs);
    return plainText(200, DemoControl::describe(change) + u'\n');
}

void DemoSite::setRefusal(const DemoRefusal &refusal, int forMs)
{
    m_refusal = refusal;
    if (refusal.mode != DemoRefusal::None && forMs > 0) {
        m_refusalEndsAtMs = clockMs() + forMs;
        m_refusalTimer->start(forMs);
    } else {
        m_refusalEndsAtMs = -1;
        m_refusalTimer->stop();
    }
    emit refusalChanged();
}

DemoRefusal DemoSite::refusal() const
{
    if (m_refusalEndsAtMs >= 0 && clockMs() >= m_refusalEndsAtMs)
        return DemoRefusal();
    return m_refusal;
}

int DemoSite::refusalLeftMs() const
{
    return m_refusalEndsAtMs < 0 ? 0 : int(qMax<qint64>(0, m_refusalEndsAtMs - clockMs()));
}

bool DemoSite::expireRefusal()
{
    if (m_refusalEndsAtMs < 0 || clockMs() < m_refusalEndsAtMs)
        return false;
    m_refusal = DemoRefusal();
    m_refusalEndsAtMs = -1;
    m_refusalTimer->stop();
    emit refusalChanged();
    return true;
}

void DemoSite::log(const DemoRequest &request)
{
    m_requests.append(request);
    if (m_requests.size() > RequestsKept + RequestsKept / 10)
        m_requests.remove(0, m_requests.size() - RequestsKept);
}

int DemoSite::requestsSince(qint64 fromMs) const
{
    return requestsBetween(fromMs, std::numeric_limits<qint64>::max());
}

int DemoSite::requestsBetween(qint64 fromMs, qint64 toMs) const
{
    // Arrival times never go down: the log is sorted by them.
    const auto arrivedBefore = [](qint64 ms) {
        return [ms](const DemoRequest &r) { return r.atMs < ms; };
    };
    const auto first = std::partition_point(m_requests.cbegin(), m_requests.cend(), arrivedBefore(fromMs));
    const auto end = std::partition_point(first, m_requests.cend(), arrivedBefore(toMs));
    return int(end - first);
}

int DemoSite::hits(const QString &model, int page) const
{
    return m_hits.value(qMakePair(model, page));
}
