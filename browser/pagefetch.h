#pragma once

#include "domsnapshot.h"
#include "loadoutcome.h"

#include <QString>
#include <QUrl>

// One top-level page as the harvest's browser fetched it: how its load
// ended and, once read, its document. It is made when the load completes,
// filled in by the read, and passed on as it is: nothing asks the browser
// about it afterwards.
struct PageFetch
{
    LoadOutcome load;          // the addresses, how the load ended, the status
    bool documentShown = true; // a document of the address is shown (not the engine's error page)
    // The read of the document, once it was made: its snapshot, or why it
    // could not be read.
    bool read = false;
    DomSnapshot page;
    QString readError;
    // Where the time went, in microseconds: from the request (a navigation
    // or a click) to the completion, and reading the document.
    qint64 loadUs = 0;
    qint64 readUs = 0;

    // The address the page ended at.
    QUrl url() const { return load.finalUrl; }
    // The address asked for, or where it ended when that is not known.
    QUrl requested() const { return load.requestedUrl.isValid() ? load.requestedUrl : load.finalUrl; }

    // A completion as the browser reports it.
    static PageFetch completed(const QUrl &url, bool ok, const LoadOutcome &load)
    {
        PageFetch fetch;
        fetch.load = load;
        if (!fetch.load.finalUrl.isValid())
            fetch.load.finalUrl = url;
        fetch.documentShown = ok;
        return fetch;
    }
};
