#pragma once

#include <QString>

// How the demo site turns result-page requests away, the ways a real site
// defends itself against a harvest: the harvest has to pause and go on.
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
    // "401", "403", "drop", "redirect", "verify" or "off".
    static QString modeName(Mode mode);
    // False for a name that is none of those.
    static bool modeFromName(const QString &name, Mode *mode);
    // Whether the mode answers with a status that can carry Retry-After.
    static bool takesRetryAfter(Mode mode) { return mode == TooManyRequests || mode == Unavailable; }

    // "429, Retry-After 5", "drop", "off": for logs and the control path's answer.
    QString describe() const;
};
