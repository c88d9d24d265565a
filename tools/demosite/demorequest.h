#pragma once

#include "demorefusal.h"

#include <QByteArray>
#include <QtGlobal>

// One request the demo site received for a result page or its verification
// page, kept so that a test can count what its own case asked for.
struct DemoRequest
{
    enum class Answer {
        ResultPage,       // a page with result blocks
        NoResultPage,     // past the model's last page
        NotFound,         // a target under /ic/ that is no result page address
        MissingPage,      // a result page the site does not have: 404 or 410 (DemoSiteOptions::missingPages)
        VerificationPage, // /verify, asked for directly
        Refused,          // turned away by the refusal mode below
    };

    // Milliseconds since the site was made, on the site's clock (DemoSite::clockMs()).
    qint64 atMs = 0;
    // Path and query as sent, still encoded.
    QByteArray target;
    Answer answer = Answer::NotFound;
    // The mode that refused it; None unless answer is Refused.
    DemoRefusal::Mode refusal = DemoRefusal::None;
    // The status answered; 0 when the connection was dropped without one.
    int status = 0;

    bool refused() const { return answer == Answer::Refused; }
};
