#pragma once

#include "appsettings.h"
#include "records.h"
#include "webpageopener.h"

#include <QByteArray>
#include <QIcon>
#include <QList>
#include <QMainWindow>

#include <functional>
#include <memory>

class BannerLabel;
class Database;
class DbQuery;
class HarvestController;
class HarvestSession;
class QLabel;
struct HarvestTally;
struct PageReport;
class ListQueryModel;
class QFrame;
class QLineEdit;
class QStatusBar;
class QTabWidget;
class QTableView;
class QTimer;
class QToolButton;
class QUrl;
class WebBrowser;

// What the main window hands to the outside world, replaceable for tests.
struct MainFormHooks
{
    // Shows an error that ended a handler; default: a critical message box.
    std::function<void(const QString &text)> showError;
    // Opens the contact page and other targets for the user.
    WebPageOpener pageOpener;
};

// The program's one main window. It owns every component (database
// connection and queries, the two browsers, the timers) and the state the
// features share; the features' work is done by window-free classes.
class TMainForm : public QMainWindow
{
    Q_OBJECT

public:
    // Builds the window and runs the start-up (FormCreate) before it is
    // first shown; a failed start-up is reported through hooks.showError.
    explicit TMainForm(const AppSettings &settings, MainFormHooks hooks = {}, QWidget *parent = nullptr);
    ~TMainForm() override;

    const AppSettings &settings() const { return m_settings; }

    // Shared state, read-only from outside. Without a database there is no
    // harvest, and it counts as stopped.
    bool stopFlag() const;
    const HarvestController *harvest() const { return m_harvest; }
    const CompanyBatch *companyBatch() const { return cmplist.get(); }
    const StockBatch *stockBatch() const { return stocklist.get(); }
    QByteArray adLink1() const { return adlink1; }
    QByteArray adLink2() const { return adlink2; }

public slots:
    // Tool bar.
    void ToolButton1Click();
    void ToolButton2Click();
    void ToolButton3Click();
    void ToolButton4Click();
    void ToolButton5Click();
    void imgbigad1Click();
    void imgbigad2Click();

    // Timers.
    void StocktimerTimer();
    void adtimerTimer();
    void Timer1Timer();

    // The harvest browser's page events.
    void wb1NavigateComplete2(const QUrl &url);
    void wb1ProgressChange(int progress, int progressMax);
    void wb1ScriptError(const QString &message, int line, const QString &sourceUrl);
    void wb1DocumentComplete(const QUrl &url, bool ok);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void createToolBar(QWidget *client);
    void createPages(QWidget *client);
    void createStatusBar();
    void createHarvestBrowser(QWidget *client);
    void createTimers();
    void createHarvest();
    void showHarvestProgress();

    void FormCreate();
    // Opens "h.db3" in the working directory.
    void connectDatabase();
    void FormClose();
    // True once start-up has connected the database and made the batches;
    // nothing may touch either before.
    bool storeReady() const { return cmplist && stocklist; }

    AppSettings m_settings;
    MainFormHooks m_hooks;
    bool m_centred = false;

    // The harvest's own state (idleticks, curmodel, stopflag) lives in its
    // controller, made once the store is ready.
    std::unique_ptr<CompanyBatch> cmplist;
    std::unique_ptr<StockBatch> stocklist;
    QByteArray adlink1;
    QByteArray adlink2;
    QByteArray noticetext;

    // Declared before the queries on it, so that they are released first.
    std::unique_ptr<Database> ADOConnection1;
    std::unique_ptr<DbQuery> ADOQuery1;
    std::unique_ptr<ListQueryModel> qryprovider;
    std::unique_ptr<ListQueryModel> qrystock;

    // The harvest on the window's connection, scratch query and batches.
    std::unique_ptr<HarvestSession> m_session;
    HarvestController *m_harvest = nullptr;
    std::unique_ptr<HarvestTally> m_tally;

    QList<QIcon> ImageList1;
    QWidget *ToolBar1 = nullptr;
    QToolButton *ToolButton1 = nullptr;
    QToolButton *ToolButton2 = nullptr;
    QToolButton *ToolButton3 = nullptr;
    QToolButton *ToolButton4 = nullptr;
    QToolButton *ToolButton5 = nullptr;
    QLineEdit *charedt = nullptr;
    QFrame *ToolButton7 = nullptr;
    BannerLabel *imgbigad1 = nullptr;
    QFrame *ToolButton6 = nullptr;
    BannerLabel *imgbigad2 = nullptr;
    QLabel *harvestProgress = nullptr; // the running harvest's model and counts

    QTabWidget *PageControl1 = nullptr;
    QWidget *TabSheet1 = nullptr;
    QWidget *TabSheet2 = nullptr;
    QWidget *TabSheet3 = nullptr;
    QWidget *Panel3 = nullptr;
    QWidget *Panel4 = nullptr;
    QWidget *Panel5 = nullptr;
    QTableView *DBGridEh1 = nullptr;
    QTableView *stockgrid = nullptr;
    WebBrowser *mybrowser = nullptr;

    QStatusBar *StatusBar1 = nullptr;
    WebBrowser *wb1 = nullptr;

    QTimer *Stocktimer = nullptr;
    QTimer *adtimer = nullptr;
    QTimer *Timer1 = nullptr;
};
