#include "modelwalk.h"

#include "gbktext.h"
#include "harvestfailure.h"
#include "siterefusal.h"

#include <QCryptographicHash>

ModelWalk::ModelWalk(ModelQueue &queue, const QString &siteUrl) : m_queue(queue), m_siteUrl(siteUrl) {}

QString ModelWalk::modelPageAddress(const QString &siteUrl, const QByteArray &model)
{
    // Percent-encoding keeps a model holding "#", "?", "%", "/" or a blank
    // on its own page instead of naming another address.
    QString base = siteUrl;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QStringLiteral("/ic/")
        + QString::fromLatin1(QUrl::toPercentEncoding(Gbk::toUnicode(model))) + QStringLiteral(".Html");
}

bool ModelWalk::isFirstPage(const QUrl &address) const
{
    const QString first = firstPageAddress();
    return address.toString(QUrl::FullyEncoded) == first
        || SiteRefusal::comparable(address) == SiteRefusal::comparable(QUrl(first, QUrl::TolerantMode));
}

void ModelWalk::forgetPages()
{
    m_marked = false;
    m_seenPages.clear();
    m_walk.clear();
    m_reloads = 0;
}

bool ModelWalk::takeNext()
{
    m_model = m_queue.NextModel();
    forgetPages();
    // While the queue waits for other harvests no model was taken.
    if (m_queue.isWaiting())
        return false;
    if (m_model.isEmpty())
        throw EmptyQueue();
    return true;
}

void ModelWalk::leave()
{
    m_model.clear();
    forgetPages();
}

QByteArray ModelWalk::fingerprint(const CompanyBatch &companies, qsizetype companiesFrom, const StockBatch &stocks,
                                  qsizetype stocksFrom)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    auto field = [&hash](const QByteArray &value) {
        const qint32 size = qint32(value.size());
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(&size), sizeof size));
        hash.addData(value);
    };
    for (qsizetype i = companiesFrom; i < companies.size(); ++i) {
        const THcompany &c = companies.at(i);
        for (const QByteArray *f : {&c.ChatId, &c.Username, &c.CmpName, &c.Phone, &c.Mobile, &c.Address, &c.Years,
                                    &c.Web})
            field(*f);
    }
    for (qsizetype i = stocksFrom; i < stocks.size(); ++i) {
        const TStock &t = stocks.at(i);
        for (const QByteArray *f : {&t.Pmodel, &t.Pproductor, &t.ProductDate, &t.PPackage, &t.Remark, &t.Username})
            field(*f);
        field(QByteArray::number(t.Pquantity));
    }
    return hash.result();
}

bool ModelWalk::pageRead(const QByteArray &fingerprint)
{
    const bool repeated = m_walk.contains(fingerprint);
    m_walk.insert(fingerprint);
    if (!m_seenPages.contains(fingerprint)) {
        m_seenPages.insert(fingerprint);
        m_reloads = 0;
    }
    return repeated;
}

void ModelWalk::reloading()
{
    ++m_reloads;
    m_walk.clear();
}

bool ModelWalk::beginPassOverTrial(bool siteWide)
{
    const std::optional<qint64> row = m_queue.handedRow();
    if (!row)
        return false;
    const ModelQueue::Handed trial{*row, m_model};
    m_queue.passOver(trial.row);
    try {
        takeNext();
    } catch (...) {
        m_queue.takeBack(trial.row);
        throw;
    }
    if (m_model == trial.model) {
        m_queue.takeBack(trial.row);
        return false;
    }
    m_trial = trial;
    m_trialTakesBack = siteWide;
    return true;
}

void ModelWalk::trialFailed()
{
    if (m_trial && m_trial->model != m_model) {
        m_queue.takeBack(m_trial->row);
        m_trial.reset();
    }
}

std::optional<QByteArray> ModelWalk::trialAnswered()
{
    // The model in hand came: whatever failed it before was not its own.
    if (const std::optional<qint64> row = m_queue.handedRow())
        m_lastTries.remove(*row);
    if (!m_trial)
        return std::nullopt;
    const ModelQueue::Handed trial = *std::exchange(m_trial, std::nullopt);
    if (m_trialTakesBack) {
        m_queue.takeBack(trial.row);
        return std::nullopt;
    }
    if (!m_lastTries.contains(trial.row)) {
        // The site answers the next model, but that tells only that it
        // answers now: after a wait that every model would have met (a
        // check that cleared, a connection back) the model's own pages may
        // come as well. It is due again at once, and passed over only when
        // its page is refused once more while the site answers others.
        m_lastTries.insert(trial.row);
        m_queue.takeBack(trial.row);
        return std::nullopt;
    }
    m_lastTries.remove(trial.row);
    return trial.model;
}

bool ModelWalk::onLastTry() const
{
    const std::optional<qint64> row = m_queue.handedRow();
    return row && m_lastTries.contains(*row);
}

void ModelWalk::putBack(const QList<ModelQueue::Handed> &run)
{
    m_queue.putBack(run.mid(0, run.size() - 1));
}

void ModelWalk::markAgain(const QList<ModelQueue::Handed> &run)
{
    for (qsizetype i = 0; i + 1 < run.size(); ++i)
        m_queue.MarkModelRun(run.at(i).model);
}
