#pragma once

#include "demorefusal.h"

#include <QString>
#include <QtGlobal>

#include <deque>

// A rate limit as a real site keeps one beside its refusal switch: once
// `requests` result-page requests fall in the last `seconds` (a sliding
// window), a further one is answered with `answer`. Every request counts,
// served or turned away, as a real site counts them: a client that keeps
// asking faster than the limit stays limited.
struct DemoRateLimit
{
    int requests = 0; // 0: no limit
    int seconds = 0;
    DemoRefusal answer{DemoRefusal::Soft, -1};

    bool isOn() const { return requests > 0; }
    // Whether `mode` can answer a request over the limit: soft, 429, 503,
    // drop, verify or redirect.
    static bool canAnswer(DemoRefusal::Mode mode);

    bool operator==(const DemoRateLimit &other) const
    {
        return requests == other.requests && seconds == other.seconds && answer == other.answer;
    }
    bool operator!=(const DemoRateLimit &other) const { return !(*this == other); }

    // "limiting to 5 requests in 10 s, then soft", "limiting nothing": for
    // logs and the control path's answer.
    QString describe() const;
};

// The sliding window a rate limit counts in.
class DemoRateWindow
{
public:
    // Counts afresh under `limit`; with no limit nothing is ever over it.
    void reset(const DemoRateLimit &limit);
    // Counts a request arriving at `atMs` (never before the one counted last)
    // and says whether it is over the limit: whether `requests` others
    // arrived less than `seconds` before it.
    bool arrive(qint64 atMs);

private:
    int m_requests = 0;
    qint64 m_windowMs = 0;
    // The arrival times of the latest `m_requests` requests, oldest first:
    // enough to decide, however many came before.
    std::deque<qint64> m_arrivals;
};
