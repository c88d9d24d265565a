#pragma once

#include "demorefusal.h"

#include <QByteArray>
#include <QtGlobal>

// One request the demo site received for a result page or its verification
// page, kept so that a test can count what its own case asked for.
struct DemoRequest
{
    enum class Answer {
        ResultPage,         // a page with result blocks
        NoResultPage,       // past the model's last page
        NotFound,           // a target under /ic/ that is no result page address
        MissingPage,        // a result page the site does not have: 404 or 410 (DemoSiteOptions::missingPages)
        VerificationPage,   // /verify, asked for directly
        Refused,            // turned away by the refusal mode below, or by the rate limit (limited)
        BrokenPage,         // a page answered broken as the mode below says (DemoSiteOptions::brokenPages)
        VerificationPassed, // /verify/pass: the check passed, its cookie set
    };

    // Milliseconds since the site was made, on the site's clock (DemoSite::clockMs()).
    qint64 atMs = 0;
    // Path and query as sent, still encoded.
    QByteArray target;
    Answer answer = Answer::NotFound;
    // The mode that refused it, the refusal switch's or the rate limit's
    // answer, or the kind a broken page was answered with; None unless
    // answer is Refused or BrokenPage.
    DemoRefusal::Mode refusal = DemoRefusal::None;
    // Turned away by the rate limit (and so refused too).
    bool limited = false;
    // The status answered; 0 when the connection was dropped without one.
    int status = 0;

    bool refused() const { return answer == Answer::Refused; }
};
