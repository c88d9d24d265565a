#pragma once

#include "database.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// Edits of a store's model queue by hand, while harvests may run: lists the
// queue with each model's state in this cycle, adds models at its end,
// removes models and moves models to its front. Works on h.db3 and on a team
// store alike.
//
// A harvest keeps what it holds: no edit touches a row a harvest has in
// hand (the current model of a page of this program, a team store's claim
// that has not lapsed), nor the marks of rows not edited, and no edit
// begins a new cycle. On a team store each edit takes the same turn on the
// queue as a harvest that picks its next model, so none picks a row the
// edit is changing. Each edit is one transaction: it is done whole or not
// at all.
class QueueEdits
{
public:
    enum class State {
        Due,        // not harvested yet in this cycle
        InProgress, // a harvest has it in hand now
        Done,       // harvested in this cycle
        Unreadable, // the stored text is no Base64: a harvest stops there
    };
    struct Entry
    {
        qint64 row = 0;    // rowid in h.db3, Seq on a team store
        QString model;     // the model as text; the stored text when unreadable
        State state = State::Due;
    };
    struct Added
    {
        int added = 0;
        int skipped = 0; // already in the queue (or twice in the list)
    };
    struct Moved
    {
        int moved = 0;
        int leftInProgress = 0; // in a harvest's hands: left where they are
    };
    // The models the harvest of this program has in hand now (GBK), one per
    // page; none while it is stopped.
    using InHand = std::function<QList<QByteArray>()>;

    explicit QueueEdits(Database &db, InHand inHand = {});
    QueueEdits(const QueueEdits &) = delete;
    QueueEdits &operator=(const QueueEdits &) = delete;

    // The whole queue in its order.
    QList<Entry> list();
    // Adds `models` (texts, one model each; blanks are left out) at the end
    // of the queue, due in this cycle. A model the queue holds already, or
    // one earlier in `models`, is skipped: the same model letter case aside
    // ("lm358" is "LM358"), or a stored text that is the same letter case
    // aside (the queue marks such rows together). Rows the queue holds are
    // never changed: a queue that holds two spellings of a model keeps both.
    Added add(const QStringList &models);
    // How add() tells models apart: trimmed, letter case folded.
    static QString modelKey(const QString &model);
    // Removes the rows; rows gone meanwhile count for nothing. When one of
    // them is in a harvest's hands, nothing is removed and
    // QueueEditRefused says which.
    int remove(const QList<qint64> &rows);
    // Moves the rows, in their queue order, before every other row and
    // makes them due: they are the next models harvested. Rows in a
    // harvest's hands stay where they are.
    Moved moveToFront(const QList<qint64> &rows);

    static QString stateText(State state);
    // "已向型号队列添加 3 个型号，1 个已在队列中，没有重复添加。"
    static QString addedText(const Added &added);
    static QString removedText(int removed);
    static QString movedText(const Moved &moved);

private:
    struct Row
    {
        qint64 row = 0;
        QString text;  // as stored
        QString model; // decoded; the text when unreadable
        State state = State::Due;
    };
    // The rows among `keys` that exist, in queue order; all of them when
    // `keys` is null.
    QList<Row> rows(const QList<qint64> *keys);
    // The stored texts of the models in hand, lower case.
    QStringList inHandTexts() const;
    // Runs `edit` in one transaction, on a team store in the queue's turn.
    template <typename Edit>
    auto inTurn(Edit edit) -> decltype(edit());

    Database &m_db;
    DbQuery m_query;
    InHand m_inHand;
};

// An edit that would take a model from a harvest's hands; nothing changed.
class QueueEditRefused : public DbError
{
public:
    using DbError::DbError;
};
