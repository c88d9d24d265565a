#pragma once

#include "appsettings.h"
#include "harvestactivity.h"
#include "harvestpause.h"
#include "livesearch.h"
#include "liststatements.h"
#include "loadoutcome.h"
#include "records.h"
#include "webpageopener.h"

#include <QByteArray>
#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class AdFeedClient;
class CycleProgressWatch;
struct CycleProgress;
class BannerLabel;
class Database;
class DbQuery;
class HarvestController;
class HarvestPool;
class HarvestProgressView;
class HarvestSession;
class NoticePopup;
class QNetworkAccessManager;
class StartupNavigation;
class TPopupForm;
class QLabel;
struct HarvestPause;
struct PageReport;
class LiveSearchStrip;
class HarvestersDialog;
class ModelQueueDialog;
class QFrame;
class QImage;
class QLineEdit;
class QStatusBar;
class QTabWidget;
class QTableView;
class QTimer;
class QToolButton;
class QUrl;
class QWebEngineProfile;
class WebBrowser;
// The supplier and stock tabs and their exports.
class LabeledEdit;
class ListExport;
class ListGrid;
class PagedListModel;
class SeenWithinChoice;
class QAction;
class QMenu;
class QPushButton;

// What the main window hands to the outside world, replaceable for tests.
struct MainFormHooks
{
    // Shows an error that ended a handler; default: a critical message box.
    std::function<void(const QString &text)> showError;
    // Opens the contact page and other targets for the user.
    WebPageOpener pageOpener;
    // Shows one of the program's own messages under the caption "提示", with
    // only an OK button; default: such a message box owned by the window.
    std::function<void(const QString &text)> showPrompt;

    // The supplier and stock tabs and their exports.
    // Asks OK or Cancel in a box captioned "提示"; true for OK.
    std::function<bool(const QString &text)> confirm;
    // Shows a plain message with an OK button.
    std::function<void(const QString &text)> showMessage;
    // Opens an exported file with the desktop's program for it.
    std::function<void(const QString &path)> openFile;
    // Where the exports are written; empty: the settings' export folder.
    QString exportFolder;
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
    const HarvestPool *harvest() const { return m_harvest; }
    const CompanyBatch *companyBatch() const { return cmplist.get(); }
    const StockBatch *stockBatch() const { return stocklist.get(); }
    QByteArray adLink1() const { return adlink1; }
    QByteArray adLink2() const { return adlink2; }
    QByteArray noticeText() const { return noticetext; }
    // The notice popup now open; null while there is none.
    TPopupForm *popupForm() const;

public slots:
    // Tool bar.
    void ToolButton1Click();
    void ToolButton2Click();
    void ToolButton3Click();
    void ToolButton4Click();
    void ToolButton5Click();
    void imgbigad1Click();
    void imgbigad2Click();

    // The status bar: the site's page for its check, and the harvest's
    // settings.
    void btnsitepageClick();
    void btnharvestsettingsClick();
    // "型号队列": the queue with each model's state, edited while the
    // harvest runs.
    void btnmodelqueueClick();
    // "采集机", on a team store: the harvests working on it and whether
    // each one still brings pages.
    void btnharvestersClick();

    // Timers.
    void StocktimerTimer();
    void adtimerTimer();
    void Timer1Timer();

    // The harvest browser's page events.
    void wb1NavigateComplete2(const QUrl &url);
    void wb1ProgressChange(int progress, int progressMax);
    void wb1ScriptError(const QString &message, int line, const QString &sourceUrl);
    void wb1DocumentComplete(const QUrl &url, bool ok, const LoadOutcome &load);

    // Live search tab.
    void btnnetsoClick();
    void edtkeyKeyDown(int key);
    void cbbWebtypeChange();
    void chknotamimalClick();

    // The supplier and stock tabs.
    void lbledtcmpnameKeyDown(int key, Qt::KeyboardModifiers shift);
    void lbledtmodelKeyDown(int key, Qt::KeyboardModifiers shift);
    void btncompanyqryClick();
    void btnstockqryClick();
    void DBGridEh1DblClick();
    void DBGridEh1TitleBtnClick(int aCol);
    void stockgridDblClick();
    void stockgridTitleBtnClick(int aCol);
    // Set up the context menus as they open; false keeps a menu closed.
    bool pmproviderPopup();
    bool pmStockPopup();
    void deleteitemClick();
    void deletestockClick();
    void lookProviderStockClick();
    void LookProviderBystockClick();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    // The window moved or took another size under the notice: it makes room.
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void createToolBar(QWidget *client);
    void createPages(QWidget *client);
    void createStatusBar();
    void createHarvestBrowser(QWidget *client);
    void createLiveSearchPage();
    void createTimers();
    void createHarvest();
    void showHarvestProgress();
    // Where the harvest's cycle stands, in the second status panel.
    void showCycleProgress(const CycleProgress &progress);
    // The harvest started (true) or stopped: the tool buttons and the
    // progress show which.
    void showHarvestRunning(bool running);
    // The site pushing back: the pause shows in the progress label and the
    // first status panel, with the offer of the site's page when a person
    // may have to pass its check there.
    void harvestPaused(const HarvestPause &pause);
    void harvestResumed(qint64 pausedMs);
    void hideSitePageOffer();
    void showSitePagePrompt(const QString &toolTip);
    // Promotions: the banner feed, the notice popup and the start-up visit
    // to the maker's server.
    void createPromotions();
    void showBanner(int banner, const QImage &picture, const QString &link);
    void openBannerLink(const QByteArray &link);

    // The supplier and stock tabs and their exports.
    void setDefaultListHooks();
    void createSupplierTab();
    void createStockTab();
    void sortList(PagedListModel &list, ListGrid *grid, int column);
    bool setUpListMenu(PagedListModel &list, QAction *deleteItem, QAction *lookItem);
    void deleteCurrentRow(PagedListModel &list, ListGrid *grid, const QString &question);
    int currentRow(ListGrid *grid) const;
    void crossNavigate(PagedListModel &from, ListGrid *fromGrid, PagedListModel &to, int toPage);
    // Opens the stock list on `rows` as narrowed by "只显示 … 天内见到的";
    // raises DbError.
    void openStockList(const ListCondition &rows);
    void seenWithinChosen();
    void exportList(PagedListModel &list, ListGrid *grid, const ListExport &layout);

    void FormCreate();
    // Opens "h.db3" in the working directory, or the user's own store (made
    // on the first start). A file that is no database any more is kept under
    // another name and a new store made in its place, when the user agrees.
    void connectDatabase();
    QString storePlacesText() const;
    void showStoreTrouble();
    // What the first status panel tells: a note that stays true (the
    // store, a file written), the hint to press "开始" on a new store, which
    // goes once a harvest starts, or the harvest's wait, which goes when it
    // stops.
    enum class StatusNote { Lasting, StartHint, Pause };
    // The first status panel's text, for where the program keeps its files.
    void showStatusNote(const QString &text, const QString &toolTip, StatusNote kind = StatusNote::Lasting);
    // The store's own note, shown when a passing one is over; empty for a
    // program run from its folder.
    void showStoreNote();
    // The wait as it stands now, counted down each second.
    void showPause();
    HarvestActivity harvestActivity() const;
    void refreshCycleProgress();
    void FormClose();
    // The window's place and size and the grids' column widths, as the
    // user left them (see WindowLayout).
    void restoreLayout();
    void saveLayout();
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
    std::unique_ptr<PagedListModel> qryprovider;
    std::unique_ptr<PagedListModel> qrystock;

    // The harvest on the window's connection, scratch query and batches.
    std::unique_ptr<HarvestSession> m_session;
    HarvestPool *m_harvest = nullptr;
    std::unique_ptr<HarvestProgressView> m_progress;
    std::unique_ptr<CycleProgressWatch> m_cycle;
    bool m_harvestStarted = false;
    // The site's wait while the harvest runs, and its clock.
    std::optional<HarvestPause> m_pause;
    QTimer *m_pauseCountdown = nullptr;
    StatusNote m_statusNote = StatusNote::Lasting;
    QString m_storeNote;
    QString m_storeNoteTip;
    // The site's page that "查看网站页面" shows; empty while not offered.
    QString m_sitePageAddress;
    // It was shown: the status bar keeps saying what to do there while the
    // harvest, waiting, asks the site again.
    bool m_sitePageShown = false;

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
    // The supplier and stock tabs.
    LabeledEdit *lbledtcmpname = nullptr;
    LabeledEdit *lbledtphone = nullptr;
    LabeledEdit *lbledtmobile = nullptr;
    LabeledEdit *lbledtaddress = nullptr;
    QPushButton *btncompanyqry = nullptr;
    QLabel *Image1 = nullptr;
    ListGrid *DBGridEh1 = nullptr;
    QMenu *pmprovider = nullptr;
    QAction *deleteitem = nullptr;
    QAction *N1 = nullptr;
    QAction *lookProviderStock = nullptr;
    LabeledEdit *lbledtmodel = nullptr;
    LabeledEdit *lbledtproduct = nullptr;
    LabeledEdit *lbledtpihao = nullptr;
    LabeledEdit *lbledtpackage = nullptr;
    QPushButton *btnstockqry = nullptr;
    QLabel *Image2 = nullptr;
    SeenWithinChoice *m_seenWithin = nullptr;
    // The stock list's rows before the choice narrows them: the boxes', a
    // supplier's, or the start-up listing.
    ListCondition m_stockRows;
    ListGrid *stockgrid = nullptr;
    QMenu *pmStock = nullptr;
    QAction *deletestock = nullptr;
    QAction *N3 = nullptr;
    QAction *LookProviderBystock = nullptr;

    // Live search tab: its strip above the visible browser.
    LiveSearch m_liveSearch;
    LiveSearchStrip *Panel5 = nullptr;
    WebBrowser *mybrowser = nullptr;

    QStatusBar *StatusBar1 = nullptr;
    QToolButton *btnsitepage = nullptr;        // "查看网站页面", while the site may want a check
    QToolButton *btnharvestsettings = nullptr; // "采集设置"
    QToolButton *btnmodelqueue = nullptr;      // "型号队列"
    QPointer<ModelQueueDialog> m_queueDialog;  // while open
    QToolButton *btnharvesters = nullptr;      // "采集机", on a team store
    QPointer<HarvestersDialog> m_harvestersDialog; // while open
    WebBrowser *wb1 = nullptr;
    // The engine profile both browsers share, off the record: a check the
    // user passes on the site in the live search tab lets the harvest in
    // too. Made before the browsers, and released after them.
    QWebEngineProfile *m_webProfile = nullptr;

    QTimer *Stocktimer = nullptr;
    QTimer *adtimer = nullptr;
    QTimer *Timer1 = nullptr;

    // Promotions.
    QNetworkAccessManager *IdHTTP1 = nullptr;
    std::unique_ptr<AdFeedClient> m_adFeed;
    std::unique_ptr<NoticePopup> m_noticePopup;
    StartupNavigation *m_startupPage = nullptr;
};
