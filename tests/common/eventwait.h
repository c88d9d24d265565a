#pragma once

#include <QEventLoop>
#include <QTimer>

#include <functional>

// Waiting that keeps the event loop running at full speed. The browser
// engine runs its own work through this thread's event loop, so waiting by
// sleeping between event batches (as QTest::qWait and qWaitFor do) makes
// every page load many times slower than in the program.
inline bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    return done();
}

// Runs the event loop for `ms` milliseconds.
inline void spinFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
