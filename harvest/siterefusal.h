#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>

// Why the site gave no result page for an address: a refusal is never "a
// page without results", and the harvest waits before it asks again.
struct SiteRefusal
{
    enum Kind {
        HttpStatus,   // the site answered with a status of 400 or more
        Unreachable,  // no whole answer: refused, dropped, cut short, timed out, name not found
        Unusable,     // an answer that is no result page to read: a body over the size cap
        Redirected,   // sent to another address, without result blocks
        Suspected,    // result pages without blocks where the site had results to show
        EmptyCycle,   // a whole cycle of the queue without a page of results
        ChangedPage,  // result blocks without the fields the harvest reads
    };
    // The site shows pages without results where it should show results: the
    // wait stands while the page asked again still has none.
    bool standsWithoutResults() const { return kind == Suspected || kind == EmptyCycle; }

    Kind kind = HttpStatus;
    int status = 0;                      // for HttpStatus
    std::optional<qint64> retryAfterMs;  // the site's own wait, where it named one
    QUrl address;                        // the address to try again
    QUrl shownUrl;                       // where the site's answer ended (a verification page, say)
    QString detail;                      // said after the reason, in brackets; may be empty
    // For Suspected: the first page of a model that showed results before,
    // asked after each wait instead of `address`: whether the site gives
    // data again, told by a page that has it. Empty: `address` is asked.
    QUrl probe;

    // What an HTTP status of 400 or more says.
    enum class StatusClass {
        Missing,   // 404, 410: the page is not there, for good
        Transient, // 408, 425, 429, 5xx, and any other status: not now
        Blocking,  // 401, 403, 407: not this visitor
    };
    static StatusClass statusClass(int status);

    // A site that counts its visitor's requests turned one away without
    // naming a wait: too many (429), or too busy for now (503).
    bool countsRequests() const
    {
        return kind == HttpStatus && (status == 429 || status == 503) && !retryAfterMs;
    }

    // Whether a person may have to pass a check on the site: it sent the
    // harvest elsewhere, showed a page that looks like one, or answered
    // that this visitor is not let in (401, 403, 407).
    bool mayWantVerification() const;

    // An address as the harvest compares two: letter case, the scheme, the
    // port and a leading "www." aside (a site moving its pages to https or
    // to its www host still answers with the page asked for).
    static QString comparable(const QUrl &url);
    // Whether a load that set out for `requested` ended at another address.
    static bool endedElsewhere(const QUrl &requested, const QUrl &final);
};

namespace RetryAfter {

// The longest wait the harvest takes from a site.
constexpr qint64 kLongestMs = 30 * 60 * 1000;

// A Retry-After header's value as a wait from `now`: a number of seconds or
// an HTTP date, at most kLongestMs; a date gone by is no wait. Nothing for a
// value that is neither.
std::optional<qint64> parse(const QByteArray &value, const QDateTime &now);

} // namespace RetryAfter
