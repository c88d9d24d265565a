// The main window's harvest: starting and stopping it, what it shows while it
// runs, and the status bar's buttons about it.
#include "mainform.h"

#include "cycleprogress.h"
#include "database.h"
#include "gbktext.h"
#include "harvestersdialog.h"
#include "harvestprogressview.h"
#include "harvestsession.h"
#include "harvestsettings.h"
#include "harvestsettingsdialog.h"
#include "harvestwords.h"
#include "livesearchstrip.h"
#include "modelqueuedialog.h"
#include "pushbacktexts.h"
#include "searchoptions.h"
#include "statuspanel.h"
#include "usersettings.h"
#include "webbrowser.h"

#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

void TMainForm::createHarvest()
{
    HarvestSession::Parts parts;
    parts.scratch = ADOQuery1.get();
    parts.companies = cmplist.get();
    parts.stocks = stocklist.get();
    parts.apostrophe = [this] { return Gbk::fromUnicode(charedt->text()); };
    parts.reportError = [this](const QString &text) { m_hooks.showError(text); };
    parts.hearPages = false; // wb1DocumentComplete passes them on
    m_session = std::make_unique<HarvestSession>(*ADOConnection1, *wb1, m_settings.siteUrl, parts);
    m_harvest = &m_session->pool();
    {
        QSettings store(userSettings());
        HarvestSettings::load(store).applyTo(*m_harvest);
    }
    m_progress = std::make_unique<HarvestProgressView>();
    // A team store's lost or regained connection shows in the first status
    // panel, the store's address in its tool tip.
    ADOConnection1->setConnectionReporter(
        [this](const QString &text) { showStatusNote(text.section(QStringLiteral("："), 0, 0), text); });
    connect(m_harvest, &HarvestPool::startButtonPressed, this, &TMainForm::showHarvestRunning);
    connect(m_harvest, &HarvestPool::watchdogSwitchedOn, Stocktimer, qOverload<>(&QTimer::start));
    connect(m_harvest, &HarvestPool::pageHandled, this, [this](const PageReport &report) {
        m_progress->tally.add(report);
        showHarvestProgress();
    });
    connect(m_harvest, &HarvestPool::modelTaken, this, &TMainForm::showHarvestProgress);
    connect(m_harvest, &HarvestPool::pagesChanged, this, &TMainForm::showHarvestProgress);
    connect(m_harvest, &HarvestPool::modelGivenUp, this, [this](const QByteArray &model, const ModelGiveUp &why) {
        m_progress->modelGivenUp(model, why);
        showHarvestProgress();
    });
    connect(m_harvest, &HarvestPool::modelPassedOver, this, [this](const QByteArray &model) {
        m_progress->modelPassedOver(model);
        showHarvestProgress();
    });
    connect(m_harvest, &HarvestPool::paused, this, &TMainForm::harvestPaused);
    connect(m_harvest, &HarvestPool::resumed, this, &TMainForm::harvestResumed);
    // Where the cycle stands: at start, after each model done (the next one
    // is taken then) and once a minute, for the estimate and other PCs.
    m_cycle = std::make_unique<CycleProgressWatch>(*ADOConnection1);
    connect(m_cycle.get(), &CycleProgressWatch::read, this, &TMainForm::showCycleProgress);
    connect(m_harvest, &HarvestPool::modelTaken, m_cycle.get(), &CycleProgressWatch::modelDone);
    // The wait counts down in the progress label, the status bar and their
    // tool tips.
    m_pauseCountdown = new QTimer(this);
    m_pauseCountdown->setObjectName(QStringLiteral("pauseCountdown"));
    m_pauseCountdown->setInterval(1000);
    m_pauseCountdown->setTimerType(Qt::PreciseTimer);
    connect(m_pauseCountdown, &QTimer::timeout, this, &TMainForm::showPause);
    auto *everyMinute = new QTimer(this);
    everyMinute->setObjectName(QStringLiteral("cycleProgressTimer"));
    everyMinute->setInterval(60000);
    connect(everyMinute, &QTimer::timeout, m_cycle.get(), &CycleProgressWatch::request);
    everyMinute->start();
    m_cycle->request();
}

void TMainForm::showCycleProgress(const CycleProgress &progress)
{
    // The whole line where the bar has room; the last panel gives it.
    if (auto *panel = StatusBar1->findChild<StatusPanel *>(QStringLiteral("StatusPanel2"))) {
        CycleProgress shown = progress;
        shown.activity = harvestActivity();
        panel->setNote(shown.line());
    }
}

void TMainForm::refreshCycleProgress()
{
    if (m_cycle && m_cycle->progress())
        showCycleProgress(*m_cycle->progress());
}

HarvestActivity TMainForm::harvestActivity() const
{
    if (!m_harvestStarted)
        return HarvestActivity::Idle;
    if (stopFlag())
        return HarvestActivity::Stopped;
    return m_pause ? HarvestActivity::Paused : HarvestActivity::Running;
}

void TMainForm::showHarvestProgress()
{
    m_progress->setModels(m_harvest->modelsInProgress(), m_harvest->pagesPerSecond());
    harvestProgress->setText(m_progress->text());
    // The label is narrow: a long model name leaves the rate to the tool tip.
    if (harvestProgress->heightForWidth(harvestProgress->width()) > harvestProgress->height())
        harvestProgress->setText(m_progress->text(false));
    harvestProgress->setToolTip(m_progress->toolTip());
}

void TMainForm::showHarvestRunning(bool running)
{
    // The button in effect looks pressed: "开始" while the harvest runs,
    // "停止" once it has stopped; what each does when pressed stays.
    ToolButton1->setDown(running);
    ToolButton2->setDown(!running);
    m_progress->setRunning(running);
    m_cycle->forgetPace();
    if (running) {
        m_harvestStarted = true;
        if (m_statusNote == StatusNote::StartHint)
            showStoreNote();
    } else {
        // A stopped harvest waits for nothing: its wait goes with it, and
        // "开始" asks the site at once.
        m_pause.reset();
        m_pauseCountdown->stop();
        m_progress->resumed();
        if (m_statusNote == StatusNote::Pause)
            showStoreNote();
    }
    showHarvestProgress();
    refreshCycleProgress();
}

void TMainForm::harvestPaused(const HarvestPause &pause)
{
    m_cycle->forgetPace();
    m_pause = pause;
    m_sitePageAddress = PushBackTexts::verificationAddress(pause);
    btnsitepage->setVisible(!m_sitePageAddress.isEmpty());
    m_sitePageShown = m_sitePageShown && !m_sitePageAddress.isEmpty();
    if (m_sitePageShown)
        showSitePagePrompt(HarvestWords::briefPauseLine(pause));
    m_statusNote = StatusNote::Pause;
    showPause();
    m_pauseCountdown->start();
    refreshCycleProgress();
}

void TMainForm::showPause()
{
    // A wait left over from a harvest that stopped is not shown.
    if (!m_pause || stopFlag()) {
        m_pauseCountdown->stop();
        return;
    }
    const HarvestPause left = m_pause->leftAt(QDateTime::currentDateTime());
    m_progress->paused(left);
    showHarvestProgress();
    // The prompt of the site's check keeps its own tip; another note put
    // in meanwhile (an export) stays until the next wait.
    if (m_statusNote == StatusNote::Pause && !m_sitePageShown)
        showStatusNote(HarvestWords::briefPauseLine(left), HarvestWords::pauseDetails(left), StatusNote::Pause);
}

void TMainForm::harvestResumed(qint64 pausedMs)
{
    m_cycle->forgetPace();
    m_pause.reset();
    m_pauseCountdown->stop();
    m_progress->resumed();
    showHarvestProgress();
    showStatusNote(HarvestWords::resumedLine(pausedMs), QString());
    hideSitePageOffer();
    refreshCycleProgress();
}

void TMainForm::hideSitePageOffer()
{
    m_sitePageAddress.clear();
    m_sitePageShown = false;
    btnsitepage->hide();
}

void TMainForm::showSitePagePrompt(const QString &toolTip)
{
    showStatusNote(PushBackTexts::verificationPrompt(PageControl1->tabText(PageControl1->indexOf(TabSheet3))),
                   toolTip, StatusNote::Pause);
}

bool TMainForm::stopFlag() const
{
    return !m_harvest || m_harvest->isStopped();
}

void TMainForm::ToolButton1Click()
{
    if (!m_harvest) {
        m_hooks.showError(QStringLiteral("数据库未能打开，无法开始采集：请排除启动时报告的问题，再重新启动程序。"));
        return;
    }
    m_progress->restart();
    // Pressed again after a pause, the harvest asks the site at once; the
    // offer comes back if the site still wants its check.
    hideSitePageOffer();
    m_harvest->start();
    showHarvestProgress();
}

void TMainForm::ToolButton2Click()
{
    if (m_harvest)
        m_harvest->stop();
    else
        ToolButton1->setDown(false);
}

void TMainForm::btnsitepageClick()
{
    // Only a web page is ever loaded from what the site sent: the very text
    // checked is the one loaded.
    const QString address = m_sitePageAddress;
    if (!PushBackTexts::isWebAddress(address))
        return;
    // A check is passed by its scripts (a button, a slider): they run on the
    // page of the check and the pages it leads to, whatever "屏蔽脚本" says;
    // the next search of the tab goes by the boxes again.
    const bool scriptsBlocked = Panel5->optionBoxes().noScripts;
    const int boxOptions = mybrowser->downloadOptions();
    mybrowser->setDownloadOptions(boxOptions & ~WebBrowser::DontExecuteScripts);
    try {
        mybrowser->navigate(address);
    } catch (const DomError &e) {
        mybrowser->setDownloadOptions(boxOptions);
        m_hooks.showError(e.text());
        return;
    }
    PageControl1->setCurrentWidget(TabSheet3);
    m_sitePageShown = true;
    showSitePagePrompt(PushBackTexts::verificationHint(address, scriptsBlocked ? Panel5->chkdontscript->text() : QString()));
}

void TMainForm::btnharvestsettingsClick()
{
    QSettings store(userSettings());
    auto *dialog = new HarvestSettingsDialog(HarvestSettings::load(store), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        const HarvestSettings values = dialog->values();
        QSettings store(userSettings());
        values.save(store);
        if (m_harvest)
            values.applyTo(*m_harvest);
    });
    dialog->open();
}

void TMainForm::btnmodelqueueClick()
{
    if (!storeReady() || !ADOConnection1->isOpen()) {
        m_hooks.showError(QStringLiteral("数据库没有打开，无法查看型号队列"));
        return;
    }
    if (!m_queueDialog) {
        // The models the window's pages are on; none once it stopped.
        auto inHand = [this] {
            return m_harvest && !m_harvest->isStopped() ? m_harvest->modelsInProgress() : QList<QByteArray>();
        };
        m_queueDialog = new ModelQueueDialog(*ADOConnection1, inHand, this);
        m_queueDialog->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_queueDialog->show();
    m_queueDialog->raise();
    m_queueDialog->activateWindow();
}

void TMainForm::btnharvestersClick()
{
    if (!storeReady() || !ADOConnection1->isOpen()) {
        m_hooks.showError(QStringLiteral("数据库没有打开，无法查看采集机"));
        return;
    }
    if (!m_harvestersDialog) {
        m_harvestersDialog = new HarvestersDialog(*ADOConnection1, this);
        m_harvestersDialog->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_harvestersDialog->show();
    m_harvestersDialog->raise();
    m_harvestersDialog->activateWindow();
}

void TMainForm::StocktimerTimer()
{
    m_harvest->tick();
}
