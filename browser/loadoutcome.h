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
        // No whole answer: refused, dropped, reset, cut short (a body that
        // ends before its length or its last chunk, one that cannot be
        // unpacked), no such name, or not complete within the load's time
        // limit. Also where the engine shows what arrived of the document.
        ConnectionError,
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
    // With rendererGone: the browser ended the renderer itself, since it
    // held more memory than its budget allows (see RendererMemoryWatch).
    bool overMemoryBudget = false;
    // With ConnectionError: the load was still under way when its time
    // limit passed, and was stopped (see LoadTimeLimit).
    bool timedOut = false;
    int timeLimitMs = 0; // with timedOut: the limit that passed
};

Q_DECLARE_METATYPE(LoadOutcome)
