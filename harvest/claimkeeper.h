#pragma once

#include "database.h"
#include "modelqueue.h"

#include <QObject>
#include <QTimer>

// Keeps a harvest's claim on its model alive on a team store for as long as
// the harvest lives, and gives it up at a clean end. A harvest that crashes
// or loses its network stops renewing, and its claim's lock goes with its
// connection: another harvest takes the model.
class ClaimKeeper : public QObject
{
    Q_OBJECT

public:
    static constexpr int kRenewMs = ModelQueue::kRenewSeconds * 1000;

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
            // The server is gone: so is the claim's lock.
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
