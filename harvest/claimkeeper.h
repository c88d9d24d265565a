#pragma once

#include "database.h"
#include "modelqueue.h"

#include <QObject>
#include <QTimer>

// Keeps a harvest's claim on its model alive on a team store for as long as
// the harvest lives, and gives it up at a clean end. A harvest that crashes
// or loses its network stops renewing, and the claim lapses.
class ClaimKeeper : public QObject
{
    Q_OBJECT

public:
    static constexpr int kRenewMs = ModelQueue::kClaimSeconds * 1000 / 5;

    explicit ClaimKeeper(ModelQueue &queue, QObject *parent = nullptr)
        : QObject(parent), m_queue(queue)
    {
        m_timer.setInterval(kRenewMs);
        connect(&m_timer, &QTimer::timeout, this, &ClaimKeeper::renew);
        m_timer.start();
    }

    ~ClaimKeeper() override
    {
        try {
            m_queue.releaseClaim();
        } catch (const DbError &) {
            // The server is gone: the claim lapses by itself.
        }
    }

    void renew()
    {
        try {
            m_queue.renewClaim();
        } catch (const DbError &) {
            // Tried again at the next round, on a new connection if need be.
        }
    }

private:
    ModelQueue &m_queue;
    QTimer m_timer;
};
