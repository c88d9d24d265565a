#pragma once

#include <QString>

// How the demo site turns result-page requests away, the ways a real site
// defends itself against a harvest: the harvest has to pause and go on. The
// broken kinds (isBroken()) answer instead the ways a failing server or
// network breaks an answer: the harvest has to notice and not get stuck.
struct DemoRefusal
{
    enum Mode {
        None,            // pages are served
        TooManyRequests, // 429
        Unavailable,     // 503, as during maintenance
        Drop,            // the connection is closed without an answer
        Redirect,        // 302 to the verification page
        VerifyInPlace,   // the verification page at the page's own address
        Unauthorized,    // 401, as for a visitor who has to sign in
        Forbidden,       // 403, as for an address the site has blocked
        Soft,            // 200 in the site's layout with no result block and without its
                         // no-results text: a site that silently stops giving data
        Cookie,          // the verification page in place, until the visitor carries the
                         // cookie demo_passed=1 that passing the check sets
        // Broken answers, kept together from Hang to Blocks (isBroken()).
        Hang,            // the request is read and never answered; the connection stays open
        Half,            // the whole page's Content-Length, half the page, then silence
        Endless,         // chunked: the page's first half, then a small chunk every 500 ms for ever
        Reset,           // the headers and half the page, then a TCP reset
        Junk,            // 200 text/html: 50 MB of junk text
        Bomb,            // 200 text/html, gzip-encoded, unpacking to 1 GB
        Heap,            // the page with a script that allocates until the script heap is full
        Blocks,          // the page with 20,000 result blocks
    };

    Mode mode = None;
    // Sent as "Retry-After: N" with 429 and 503; below 0: no such header.
    int retryAfterSeconds = -1;

    bool operator==(const DemoRefusal &other) const
    {
        return mode == other.mode && retryAfterSeconds == other.retryAfterSeconds;
    }
    bool operator!=(const DemoRefusal &other) const { return !(*this == other); }

    // The mode's name on the control path and the command line: "429", "503",
    // "401", "403", "drop", "redirect", "verify", "soft", "cookie", the broken
    // kinds "hang", "half", "endless", "reset", "junk", "bomb", "heap",
    // "blocks", or "off".
    static QString modeName(Mode mode);
    // False for a name that is none of those.
    static bool modeFromName(const QString &name, Mode *mode);
    // All the names, as a usage line lists them: "429, 503, …, blocks or off".
    static QString modeNames();
    // Whether the mode answers with a status that can carry Retry-After.
    static bool takesRetryAfter(Mode mode) { return mode == TooManyRequests || mode == Unavailable; }
    // Whether the mode is a broken answer (hang to blocks) rather than a turning away.
    static bool isBroken(Mode mode) { return mode >= Hang && mode <= Blocks; }

    // "429, Retry-After 5", "drop", "off": for logs and the control path's answer.
    QString describe() const;
};
