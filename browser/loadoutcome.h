#pragma once

#include <QMetaType>
#include <QString>
#include <QUrl>

// How a top-level load ended, beside documentComplete's `ok`: the harvest
// tells a site that refuses it (an error status, a dropped connection, a
// redirect elsewhere) from a page that merely has no results.
struct LoadOutcome
{
    enum Kind {
        Loaded,          // a document came, with a status below 400
        HttpError,       // the server answered 400 or more, its body or the engine's page shown
        ConnectionError, // no answer: refused, dropped, timed out, or no such name
        // Given up by the engine before a document came: the answer was a
        // download or had no content, or a script of the page navigating
        // the moment a link's own navigation started ended both.
        Aborted,
        OtherError,      // anything else: a certificate, a renderer that ended, ...
    };
    Kind kind = Loaded;
    int httpStatus = 0;    // the answer's status where the engine tells it; 0: unknown
    QUrl requestedUrl;     // the address the load set out for, before any redirect
    QUrl finalUrl;         // the address it ended at
    QString errorText;     // the engine's text for a failure, empty otherwise
    // The page's renderer process ended (a crash, a kill) before the load
    // or the read of its document was done: the address is worth loading
    // again in a new one (kind is OtherError).
    bool rendererGone = false;
};

Q_DECLARE_METATYPE(LoadOutcome)
