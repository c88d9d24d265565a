#include "harvestcontroller.h"

#include "base64.h"
#include "batchsaver.h"
#include "database.h"
#include "gbktext.h"
#include "modelqueue.h"
#include "pageparser.h"

#include <QPointer>

namespace {

const QString kNextPage = QStringLiteral("下一页");

// Runs `step`, turning the program's own errors into their text.
template <typename Step>
QString attempt(Step step)
{
    try {
        step();
    } catch (const DbError &e) {
        return e.text();
    } catch (const DomError &e) {
        return e.text();
    } catch (const Base64::DecodeError &e) {
        return QString::fromStdString(e.what());
    }
    return QString();
}

} // namespace

HarvestController::HarvestController(HarvestBrowser &browser, ModelQueue &queue, BatchSaver &saver,
                                     CompanyBatch &companies, StockBatch &stocks, const QString &siteUrl,
                                     QObject *parent)
    : QObject(parent),
      m_browser(browser),
      m_queue(queue),
      m_saver(saver),
      m_companies(companies),
      m_stocks(stocks),
      m_siteUrl(siteUrl)
{
}

QString HarvestController::modelPageAddress(const QString &siteUrl, const QByteArray &model)
{
    // Percent-encoding keeps a model holding "#", "?", "%", "/" or a blank
    // on its own page instead of naming another address.
    QString base = siteUrl;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QStringLiteral("/ic/")
        + QString::fromLatin1(QUrl::toPercentEncoding(Gbk::toUnicode(model))) + QStringLiteral(".Html");
}

void HarvestController::fail(const QString &text)
{
    if (!text.isEmpty() && m_reportError)
        m_reportError(text);
}

void HarvestController::start()
{
    m_stopFlag = false;
    emit startButtonPressed(true);

    const QByteArray address = Gbk::fromUnicode(m_browser.documentUrl().toString()).toUpper();
    if (address.contains("HQEW")) {
        // Resume on the page shown: follow its "下一页" link, found by markup.
        QPointer<HarvestController> self(this);
        m_browser.takeSnapshot({}, [self](const DomSnapshot &page, const QString &error) {
            if (!self)
                return;
            if (!error.isEmpty()) {
                self->fail(error);
                return;
            }
            const QList<DomLink> &links = page.links();
            for (int i = 0; i < links.size(); ++i) {
                if (links.at(i).innerHTML.contains(kNextPage)) {
                    self->click(i, page.pageToken());
                    break;
                }
            }
        });
        return;
    }

    fail(attempt([this] {
        m_currentModel = m_queue.NextModel();
        loadCurrentModel(false);
        if (!m_watchdogOn) {
            m_watchdogOn = true;
            emit watchdogSwitchedOn();
        }
    }));
}

void HarvestController::stop()
{
    m_stopFlag = true;
    emit startButtonPressed(false);
}

void HarvestController::tick()
{
    if (m_stopFlag)
        return;
    ++m_idleTicks;
    if (m_idleTicks > kWatchdogLimit) {
        m_idleTicks = 0;
        attempt([this] { loadCurrentModel(); }); // a failed reload waits for the next round
    }
}

void HarvestController::loadCurrentModel(bool askQueueWhenWaiting)
{
    // On a team store the rest of the cycle may be in other harvests' hands:
    // nothing is loaded, and the watchdog's next round asks the queue again.
    if (m_queue.isWaiting()) {
        if (!askQueueWhenWaiting)
            return;
        m_currentModel = m_queue.NextModel();
        if (m_queue.isWaiting())
            return;
    }
    request(modelPageAddress(m_siteUrl, m_currentModel));
}

void HarvestController::request(const QString &address)
{
    m_browser.navigate(address);
    m_sinceRequest.start();
}

void HarvestController::click(int link, const QString &pageToken)
{
    m_browser.clickLink(link, pageToken);
    m_sinceRequest.start();
}

void HarvestController::documentComplete(const QUrl &url, bool ok)
{
    const quint64 generation = ++m_completions;
    const qint64 loadUs = m_sinceRequest.isValid() ? m_sinceRequest.nsecsElapsed() / 1000 : 0;
    ++m_pendingReads;
    QElapsedTimer reading;
    reading.start();
    QPointer<HarvestController> self(this);
    m_browser.takeSnapshot(PageParser::captureRules(),
                           [self, generation, url, ok, loadUs, reading](const DomSnapshot &page,
                                                                        const QString &error) {
                               if (!self)
                                   return;
                               --self->m_pendingReads;
                               self->handlePage(generation, url, ok, loadUs, reading, page, error);
                           });
}

void HarvestController::handlePage(quint64 generation, const QUrl &url, bool ok, qint64 loadUs,
                                   const QElapsedTimer &reading, const DomSnapshot &page, const QString &error)
{
    const qint64 snapshotUs = reading.nsecsElapsed() / 1000;
    // A newer page completed while this one was being read: the newer
    // completion reads the document now shown, so this one stands down.
    if (generation != m_completions)
        return;
    if (!error.isEmpty()) {
        fail(error);
        return;
    }

    PageReport report;
    report.model = m_currentModel;
    report.url = url;
    report.loaded = ok;
    report.loadUs = loadUs;
    report.snapshotUs = snapshotUs;
    bool found = false;
    const qsizetype before = m_companies.size();
    QElapsedTimer step;
    step.start();
    QString failure = attempt([&] {
        found = PageParser::parse(page, m_companies, m_stocks, [this] { m_idleTicks = 0; });
    });
    report.parseUs = step.nsecsElapsed() / 1000;
    report.blocks = int(m_companies.size() - before);
    if (failure.isEmpty()) {
        step.restart();
        failure = attempt([&] {
            report.suppliersStored = m_saver.SaveCompanies(&m_companies);
            report.stocksStored = m_saver.SaveStocks(&m_stocks);
        });
        report.saveUs = step.nsecsElapsed() / 1000;
    }
    if (!failure.isEmpty()) {
        // The page ends here; the watchdog brings the harvest back.
        fail(failure);
        return;
    }
    afterPage(found, page);
    emit pageHandled(report);
}

void HarvestController::afterPage(bool found, const DomSnapshot &page)
{
    if (m_stopFlag)
        return;
    if (found) {
        const QList<DomLink> &links = page.links();
        for (int i = 0; i < links.size(); ++i) {
            if (links.at(i).innerText.contains(kNextPage)) {
                click(i, page.pageToken());
                return;
            }
        }
        return; // the last page of the chain: the watchdog takes over
    }
    fail(attempt([this] {
        m_queue.MarkModelRun(m_currentModel);
        m_currentModel = m_queue.NextModel();
        loadCurrentModel(false);
    }));
}
