#include "demosite.h"

#include "demoaddress.h"
#include "demobroken.h"
#include "democontrol.h"
#include "demopage.h"

#include <QTimer>

#include <algorithm>
#include <limits>

namespace {

const QByteArray ResultPrefix = "/ic/";
const QByteArray VerifyPath = "/verify";
const QByteArray VerifyPassPath = "/verify/pass";
const QByteArray RefusePath = "/demo/refuse";
const QByteArray LimitPath = "/demo/limit";
const QByteArray CountsPath = "/demo/requests";
// What passing the verification sets, and what the "cookie" mode asks for.
const QByteArray PassedCookie = "demo_passed=1";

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

bool carriesPassedCookie(const HttpRequest &request)
{
    for (const QByteArray &cookie : request.header("Cookie").split(';')) {
        if (cookie.trimmed() == PassedCookie)
            return true;
    }
    return false;
}

// Only a path on this site: a "//" or "/\\" would be another host to a
// browser, and a blank or a line end would break the Location line.
bool isSitePath(const QByteArray &path)
{
    if (!path.startsWith('/') || path.startsWith("//") || path.startsWith("/\\"))
        return false;
    return std::all_of(path.cbegin(), path.cend(), [](char c) { return c > 0x20 && c < 0x7f; });
}

} // namespace

DemoSite::DemoSite(const Options &options, QObject *parent)
    : QObject(parent)
    , m_catalog(options)
    , m_server(new LocalHttpServer([this](const HttpRequest &request) { return respond(request); }, this))
    , m_refusalTimer(new QTimer(this))
{
    m_sinceMade.start();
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

QList<DemoBlock> DemoSite::blocksFor(const QString &model, int page, int perPage) const
{
    return m_catalog.blocksFor(model, page, port(), perPage);
}

HttpResponse DemoSite::respond(const QByteArray &target)
{
    HttpRequest request;
    request.method = "GET";
    request.target = target;
    return respond(request);
}

HttpResponse DemoSite::respond(const HttpRequest &request)
{
    const QByteArray &target = request.target;
    const qsizetype queryStart = target.indexOf('?');
    const QByteArray path = queryStart < 0 ? target : target.left(queryStart);
    const QByteArray query = queryStart < 0 ? QByteArray() : target.mid(queryStart + 1);

    if (path == RefusePath)
        return controlResponse(query);
    if (path == LimitPath)
        return limitControlResponse(query);
    if (path == CountsPath) {
        return plainText(200, QStringLiteral("requests %1\nrefused %2\nlimited %3\n")
                                  .arg(m_resultRequests)
                                  .arg(m_refusedRequests)
                                  .arg(m_limitedRequests));
    }

    HttpResponse response;
    if (path != VerifyPath && path != VerifyPassPath && !path.startsWith(ResultPrefix)) {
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
    } else if (path == VerifyPassPath) {
        logged.answer = DemoRequest::Answer::VerificationPassed;
        const QByteArray back = queryValue(query, "back");
        response.status = 302;
        response.location = isSitePath(back) ? back : QByteArray("/");
        response.headers.append("Set-Cookie: " + PassedCookie + "; Path=/");
    } else {
        response = resultResponse(request, logged, served);
    }
    const bool answered = response.delivery != HttpResponse::Dropped && response.delivery != HttpResponse::Held;
    logged.status = answered ? response.status : 0;
    log(logged);
    if (served.valid)
        emit pageServed(served.model, served.page);
    return response;
}

HttpResponse DemoSite::resultResponse(const HttpRequest &request, DemoRequest &logged, DemoPageRequest &served)
{
    ++m_resultRequests;
    expireRefusal();
    // Every result-page request counts toward the limit, however it is answered.
    const bool overLimit = m_rateWindow.arrive(logged.atMs);
    const bool passed = m_refusal.mode == DemoRefusal::Cookie && carriesPassedCookie(request);
    if (m_refusal.mode != DemoRefusal::None && !passed) {
        ++m_refusedRequests;
        logged.answer = DemoRequest::Answer::Refused;
        logged.refusal = m_refusal.mode;
        return refusedResponse(m_refusal, request.target);
    }
    if (m_limit.isOn() && overLimit != m_limiting) {
        m_limiting = overLimit;
        emit limitingChanged(overLimit);
    }
    if (overLimit) {
        ++m_refusedRequests;
        ++m_limitedRequests;
        logged.answer = DemoRequest::Answer::Refused;
        logged.refusal = m_limit.answer.mode;
        logged.limited = true;
        return refusedResponse(m_limit.answer, request.target);
    }
    served = DemoAddress::parse(request.target);
    HttpResponse response = pageResponse(served, logged);
    response.delayMs = options().answerDelayMs;
    return response;
}

HttpResponse DemoSite::pageResponse(const DemoPageRequest &request, DemoRequest &logged)
{
    const auto key = qMakePair(request.model, request.page);
    const auto broken = options().brokenPages.constFind(key);
    // A page the site does not have cannot be broken either.
    if (request.valid && broken != options().brokenPages.cend() && !options().missingPages.contains(key)) {
        // Answered, though broken: a hit and no page served.
        logged.answer = DemoRequest::Answer::BrokenPage;
        logged.refusal = *broken;
        ++m_hits[key];
        return brokenResponse(*broken, request);
    }
    HttpResponse response = pageContent(request, 0, &logged.answer);
    if (logged.answer == DemoRequest::Answer::NotFound)
        return response;
    ++m_hits[key];
    // A missing page is answered, though with no page: a hit and no page served.
    if (logged.answer != DemoRequest::Answer::MissingPage)
        ++m_pagesServed;
    return response;
}

HttpResponse DemoSite::pageContent(const DemoPageRequest &request, int perPage, DemoRequest::Answer *answer) const
{
    HttpResponse response;
    if (!request.valid) {
        *answer = DemoRequest::Answer::NotFound;
        response.status = 404;
        response.body = DemoPage::notFoundPage();
        return response;
    }

    const auto key = qMakePair(request.model, request.page);
    if (const auto missing = options().missingPages.constFind(key); missing != options().missingPages.cend()) {
        *answer = DemoRequest::Answer::MissingPage;
        response.status = *missing;
        response.body = *missing == 410 ? DemoPage::gonePage() : DemoPage::notFoundPage();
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
        content.blocks = blocksFor(request.model, request.page, perPage);
        response.body = DemoPage::resultPage(content);
        *answer = DemoRequest::Answer::ResultPage;
    } else {
        response.body = DemoPage::noResultPage(request.model);
        *answer = DemoRequest::Answer::NoResultPage;
    }
    return response;
}

HttpResponse DemoSite::brokenResponse(DemoRefusal::Mode kind, const DemoPageRequest &request) const
{
    DemoRequest::Answer answer;
    HttpResponse response = pageContent(request, kind == DemoRefusal::Blocks ? DemoBroken::ManyBlocks : 0, &answer);
    DemoBroken::breakAnswer(kind, response);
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
        response.delivery = HttpResponse::Dropped;
        break;
    case DemoRefusal::Redirect:
        response.status = 302;
        response.location = VerifyPath + "?from=" + target.toPercentEncoding();
        break;
    case DemoRefusal::VerifyInPlace:
    case DemoRefusal::Cookie: // for a visitor without the cookie: the check in place
        response.body = DemoPage::verificationPage(target);
        break;
    case DemoRefusal::Soft:
        response.body = DemoPage::softBlockPage(DemoAddress::parse(target).model);
        break;
    case DemoRefusal::Hang:
    case DemoRefusal::Half:
    case DemoRefusal::Endless:
    case DemoRefusal::Reset:
    case DemoRefusal::Junk:
    case DemoRefusal::Bomb:
    case DemoRefusal::Heap:
    case DemoRefusal::Blocks:
        // What the site has there, broken: the mode counts as a refusal all the same.
        return brokenResponse(refusal.mode, DemoAddress::parse(target));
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
                                             "usage: /demo/refuse?mode=%3[&retry-after=SECONDS][&for=SECONDS]\n"
                                             "unchanged: %2\n")
                                  .arg(error, DemoControl::describe({refusal(), 0}),
                                       DemoRefusal::modeNames().replace(QStringLiteral(", "), QStringLiteral("|"))
                                           .replace(QStringLiteral(" or "), QStringLiteral("|"))));
    }
    setRefusal(change.refusal, change.forMs);
    return plainText(200, DemoControl::describe(change) + u'\n');
}

HttpResponse DemoSite::limitControlResponse(const QByteArray &query)
{
    DemoRateLimit limit;
    QString error;
    if (!DemoControl::parseLimitQuery(query, &limit, &error)) {
        return plainText(400, QStringLiteral("bad limit query: %1\n"
                                             "usage: /demo/limit?requests=N&seconds=S"
                                             "[&answer=soft|429|503|drop|verify|redirect][&retry-after=SECONDS]"
                                             " or /demo/limit?off\n"
                                             "unchanged: %2\n")
                                  .arg(error, m_limit.describe()));
    }
    setRateLimit(limit);
    return plainText(200, limit.describe() + u'\n');
}

void DemoSite::setRateLimit(const DemoRateLimit &limit)
{
    m_limit = limit;
    m_rateWindow.reset(limit);
    m_limiting = false;
    emit rateLimitChanged();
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
