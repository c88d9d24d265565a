#pragma once

#include "modelqueue.h"
#include "records.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

// One harvest page's walk through the queue: the model in hand
// (`curmodel`), the chain of its result pages by "下一页" and the pages met
// on it, its marks, the reloads it took without a new page, and a model
// passed over on trial while the next one is tried. It loads nothing: the
// controller asks it what is due and loads that.
class ModelWalk
{
public:
    // Reloads of a model without a new page of it before it is given up.
    static constexpr int kGiveUpReloads = 5;

    ModelWalk(ModelQueue &queue, const QString &siteUrl);

    // The site's base, "/ic/", the model as one percent-encoded path
    // segment, and ".Html".
    static QString modelPageAddress(const QString &siteUrl, const QByteArray &model);
    QString firstPageAddress() const { return modelPageAddress(m_siteUrl, m_model); }
    // Whether `address` is the current model's first page.
    bool isFirstPage(const QUrl &address) const;

    QByteArray model() const { return m_model; }
    ModelQueue &queue() { return m_queue; }
    // The rest of the cycle is in other harvests' hands: no model is this
    // page's.
    bool queueWaits() const { return m_queue.isWaiting(); }
    bool claimLost() const { return m_queue.claimLost(); }

    // Takes the next model from the queue; false while the queue waits
    // for other harvests. Raises EmptyQueue when it holds none, DbError.
    bool takeNext();
    // The model is done with: marked as run, once (raises DbError). A
    // mark asked for again after the store failed on the next step is not
    // made twice.
    void markRun()
    {
        if (!m_marked)
            m_queue.MarkModelRun(m_model);
        m_marked = true;
    }
    // The page leaves the harvest: it holds no model any more. The queue's
    // letGo() then gives the model back, for another page to take.
    void leave();

    // A page by the records it gave, from the batches' rows at `companiesFrom`
    // and `stocksFrom` on: a page that shows the same offers again (a
    // "下一页" pointing to itself, a reloaded first page) gives the same.
    static QByteArray fingerprint(const CompanyBatch &companies, qsizetype companiesFrom, const StockBatch &stocks,
                                  qsizetype stocksFrom);
    // A page of results of the model was read. True when it was met
    // before in this walk: its "下一页" leads round in a circle.
    bool pageRead(const QByteArray &fingerprint);
    // The model's first page is loaded again (the watchdog's reload).
    void reloading();
    // The model held the harvest through its reloads without a new page.
    bool giveUpDue() const { return m_reloads >= kGiveUpReloads; }

    // The model's own pages may be what fails: passed over on trial, and
    // the next one taken. False when no other model came (the model is
    // taken back, or the queue waits); raises what takeNext() raises, with
    // the model taken back. `siteWide` for a refusal that is the site's,
    // not the model's: once another model shows results the model is asked
    // again in its turn.
    bool beginPassOverTrial(bool siteWide);
    bool onTrial() const { return m_trial.has_value(); }
    // The model tried in its place fails as well: the site fails every
    // model, and nobody is passed over.
    void trialFailed();
    // A page came as asked. The model on trial is passed over (it is given
    // back for the caller to tell) only on its last try: the first time the
    // next model comes in its place it is due again at once, for one more
    // try (see onLastTry()). A trial that only looked for a site that shows
    // results again passes nobody over.
    std::optional<QByteArray> trialAnswered();
    // The model in hand was passed over on trial once and came back for
    // one more try: a refusal of its page now tries the next model at once.
    bool onLastTry() const;
    // The models of a suspicious run are due again (all but the last, which
    // is not marked yet); raises DbError.
    void putBack(const QList<ModelQueue::Handed> &run);
    // They were what they seemed after all: marked as run again (all but the
    // last, marked by the walk); raises DbError.
    void markAgain(const QList<ModelQueue::Handed> &run);
    ModelQueue::Handed handed() const { return {m_queue.handedRow().value_or(-1), m_model}; }

private:
    void forgetPages();

    ModelQueue &m_queue;
    QString m_siteUrl;
    QByteArray m_model; // curmodel
    // Pages of the current model by their records: every one seen, and
    // those of the walk since the model's first page was last loaded. A
    // "下一页" that leads back into the walk is not followed again, and only
    // a page never seen counts as progress against giving the model up.
    QSet<QByteArray> m_seenPages;
    QSet<QByteArray> m_walk;
    int m_reloads = 0; // reloads since the model's last new page
    bool m_marked = false;
    std::optional<ModelQueue::Handed> m_trial;
    bool m_trialTakesBack = false;
    // Rows of models on their last try (see trialAnswered()).
    QSet<qint64> m_lastTries;
};
