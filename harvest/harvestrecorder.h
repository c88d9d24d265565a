#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class Database;
class DbQuery;

// Notes where a harvest stands, in the store, off the pages' path: every
// page saved (its time and the rows it added) goes into hqpagelog, and the
// harvest keeps one row about itself in hqharvester (host, user, process,
// start, current model, pages and new rows since the start, when its last
// page came, and the line it shows while it waits). Both are written
// together every few seconds (on a team store with the claim's renewal),
// and at once when a wait begins or ends; the row goes at a clean end. A
// harvest that is killed stops writing: the others see it fall silent, and
// on a team store the one that takes its claim back removes its row (see
// ModelQueue); on a file store the next harvest of the PC does once the
// process is gone.
//
// A store without these tables is left alone. A failed write is tried again
// at the next round with what was gathered since; nothing of it stops the
// harvest.
class HarvestRecorder : public QObject
{
    Q_OBJECT

public:
    static constexpr int kWriteMs = 5000;
    // Page notes older than this go; --status reads the last hour.
    static constexpr int kKeepPageNotesDays = 3;
    // At most this many page notes wait for the store; older ones go first.
    static constexpr int kMaxWaiting = 10000;

    // `harvestId` is the name the harvest's claims go by.
    HarvestRecorder(Database &db, const QString &harvestId, QObject *parent = nullptr);
    ~HarvestRecorder() override;

    // Which models the harvest works on now (GBK), read at each write.
    void setModelsSource(std::function<QList<QByteArray>()> source) { m_models = std::move(source); }
    // The time of a page note on a file store; a team store uses the
    // server's clock. For tests.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

    // The harvest began: its row appears at the next write (at once here).
    void started();
    void pageSaved(int newRows);
    // The line the harvest shows while it waits ("采集暂停：…"); empty once it
    // goes on. Written at once.
    void setPause(const QString &line);
    // A clean end: what is gathered is written and the row goes.
    void finished();
    // Writes what is gathered now and renews the row.
    void write();

    bool isRunning() const { return m_running; }
    int waitingNotes() const { return int(m_waiting.size()); }
    // The last write's failure, empty when it went well.
    QString lastError() const { return m_lastError; }

    static QString hostName();
    static QString userName();

private:
    struct PageNote
    {
        QElapsedTimer since; // on a team store the server dates the note
        QDateTime at;        // on a file store, the clock's time
        int newRows = 0;
    };
    void writeNotes();
    void writeRow();
    void pruneNotes();
    void dropRowsOfEndedProcesses();
    QString modelsText() const;

    Database &m_db;
    std::unique_ptr<DbQuery> m_query;
    QString m_harvestId;
    QTimer m_timer;
    std::function<QList<QByteArray>()> m_models;
    std::function<QDateTime()> m_clock;
    QList<PageNote> m_waiting;
    bool m_running = false;
    qint64 m_pages = 0;
    qint64 m_newRows = 0;
    QElapsedTimer m_startedAt;
    QDateTime m_startedTime; // on a file store, by the clock
    QString m_pause;
    QElapsedTimer m_sinceLastPage; // invalid until the first page
    QElapsedTimer m_sincePrune;
    QString m_lastError;
};
