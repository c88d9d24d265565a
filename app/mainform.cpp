#include "mainform.h"

#include "statuspanel.h"

#include "adfeedclient.h"
#include "applicationsetup.h"
#include "bannerlabel.h"
#include "bannerlink.h"
#include "browsermenuactions.h"
#include "database.h"
#include "gbktext.h"
#include "harvestbrowser.h"
#include "harvestprogressview.h"
#include "cycleprogress.h"
#include "harvestsession.h"
#include "listdefinition.h"
#include "listgrid.h"
#include "pagedlistmodel.h"
#include "livesearchstrip.h"
#include "noticepopup.h"
#include "controlplaces.h"
#include "searchoptions.h"
#include "seenwithinchoice.h"
#include "startupnavigation.h"
#include "usersettings.h"
#include "webbrowser.h"
#include "windowlayout.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEngineProfile>

namespace {

constexpr int kClientWidth = 1116;
constexpr int kClientHeight = 484;
constexpr int kToolBarHeight = 60;
constexpr int kToolButtonWidth = 67;
constexpr int kToolButtonHeight = 51;
constexpr int kStripHeight = 60;
// The status panels' widths, and the most each asks for a longer text:
// the bar shares out what the window has, cutting a text that does not fit.
constexpr int kStatusNoteWidth = 300;
constexpr int kStatusNoteWidest = 600;
constexpr int kCyclePanelWidth = 118;
constexpr int kCyclePanelWidest = 420;
constexpr int kSloganPanelWidth = 200;

// The lists start with the first rows of each table, in stored order.
constexpr int kStartRows = 200;


QFont pixelFont(const QString &family, int pixelSize)
{
    QFont font(family);
    font.setPixelSize(pixelSize);
    return font;
}

// The strip above a tab's contents; its controls belong to the tab's feature.
QWidget *makeStrip(const char *name, QWidget *tab)
{
    auto *strip = new QWidget(tab);
    strip->setObjectName(QLatin1String(name));
    strip->setFixedHeight(kStripHeight);
    return strip;
}

} // namespace

TMainForm::TMainForm(const AppSettings &settings, MainFormHooks hooks, QWidget *parent)
    : QMainWindow(parent), m_settings(settings), m_hooks(std::move(hooks)), m_liveSearch(settings.searchHostSuffix)
{
    registerAppResources();
    if (!m_hooks.showError) {
        m_hooks.showError = [this](const QString &text) { QMessageBox::critical(this, windowTitle(), text); };
    }
    if (!m_hooks.showPrompt) {
        m_hooks.showPrompt = [this](const QString &text) {
            QMessageBox box(QMessageBox::NoIcon, QStringLiteral("提示"), text, QMessageBox::Ok, this);
            box.exec();
        };
    }
    setDefaultListHooks();

    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Zorvex"));
    setFont(pixelFont(QStringLiteral("宋体"), 12));
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);
    setAutoFillBackground(true);

    ADOConnection1 = std::make_unique<Database>();
    ADOQuery1 = std::make_unique<DbQuery>(*ADOConnection1);
    qryprovider = std::make_unique<PagedListModel>(*ADOConnection1, ListDefinition::suppliers());
    qrystock = std::make_unique<PagedListModel>(*ADOConnection1, ListDefinition::stock());
    m_webProfile = new QWebEngineProfile(this);
    m_webProfile->setObjectName(QStringLiteral("webProfile"));

    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    auto *layout = new QVBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    createToolBar(client);
    createPages(client);
    layout->addWidget(ToolBar1);
    layout->addWidget(PageControl1, 1);
    setCentralWidget(client);
    createStatusBar();
    createHarvestBrowser(client);
    createTimers();
    createPromotions();

    resize(kClientWidth, kClientHeight);
    restoreLayout();
    FormCreate();
}

TMainForm::~TMainForm()
{
    // The grids outlive the lists they show; let go of them first.
    DBGridEh1->view()->setModel(nullptr);
    stockgrid->view()->setModel(nullptr);
    // The browsers' pages go before the profile they share, and the harvest
    // before its browser.
    m_harvest = nullptr;
    m_session.reset();
    delete wb1;
    wb1 = nullptr;
    delete mybrowser;
    mybrowser = nullptr;
}

void TMainForm::createToolBar(QWidget *client)
{
    for (int i = 0; i < 4; ++i)
        ImageList1.append(QIcon(QStringLiteral(":/zorvex/icons/%1.png").arg(i)));

    ToolBar1 = new QWidget(client);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setFixedHeight(kToolBarHeight);
    ToolBar1->setAutoFillBackground(true);

    auto button = [this](const char *name, const QString &caption, int picture, int x) {
        auto *b = new QToolButton(ToolBar1);
        b->setObjectName(QLatin1String(name));
        b->setText(caption);
        b->setIcon(ImageList1.value(picture));
        b->setIconSize(QSize(32, 32));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setGeometry(x, 0, kToolButtonWidth, kToolButtonHeight);
        return b;
    };
    auto separator = [this](const char *name, int x) {
        auto *s = new QFrame(ToolBar1);
        s->setObjectName(QLatin1String(name));
        s->setFrameShape(QFrame::VLine);
        s->setFrameShadow(QFrame::Sunken);
        s->setGeometry(x, 0, 8, kToolButtonHeight);
        return s;
    };

    // The harvest keeps "开始" pressed (setDown) while it runs.
    ToolButton1 = button("ToolButton1", QStringLiteral("开始"), 0, 0);
    ToolButton1->setToolTip(QStringLiteral("从网站上搜索库存保存至数据库"));
    ToolButton2 = button("ToolButton2", QStringLiteral("停止"), 1, 67);
    ToolButton3 = button("ToolButton3", QStringLiteral("导出库存"), 2, 134);
    ToolButton4 = button("ToolButton4", QStringLiteral("导出供应商"), 2, 201);
    ToolButton5 = button("ToolButton5", QStringLiteral("联系我们"), 3, 268);

    // Holds the apostrophe that the batch saver blanks out of phone texts.
    charedt = new QLineEdit(ToolBar1);
    charedt->setObjectName(QStringLiteral("charedt"));
    charedt->setGeometry(335, 0, 10, kToolButtonHeight);
    charedt->setText(QStringLiteral("'"));
    charedt->hide();

    ToolButton7 = separator("ToolButton7", 345);
    imgbigad1 = new BannerLabel(ToolBar1);
    imgbigad1->setObjectName(QStringLiteral("imgbigad1"));
    imgbigad1->move(353, 0);
    imgbigad1->setPicture(QPixmap(QStringLiteral(":/zorvex/banner1.jpg")));
    ToolButton6 = separator("ToolButton6", 623);
    imgbigad2 = new BannerLabel(ToolBar1);
    imgbigad2->setObjectName(QStringLiteral("imgbigad2"));
    imgbigad2->move(631, 0);
    imgbigad2->setPicture(QPixmap(QStringLiteral(":/zorvex/banner2.jpg")));

    // Right of the banners: what the harvest has done since "开始".
    harvestProgress = new QLabel(ToolBar1);
    harvestProgress->setObjectName(QStringLiteral("harvestProgress"));
    harvestProgress->setGeometry(909, 4, kClientWidth - 909 - 4, kToolBarHeight - 8);
    harvestProgress->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    harvestProgress->setWordWrap(true);

    connect(ToolButton1, &QToolButton::clicked, this, &TMainForm::ToolButton1Click);
    connect(ToolButton2, &QToolButton::clicked, this, &TMainForm::ToolButton2Click);
    connect(ToolButton3, &QToolButton::clicked, this, &TMainForm::ToolButton3Click);
    connect(ToolButton4, &QToolButton::clicked, this, &TMainForm::ToolButton4Click);
    connect(ToolButton5, &QToolButton::clicked, this, &TMainForm::ToolButton5Click);
    connect(imgbigad1, &BannerLabel::clicked, this, &TMainForm::imgbigad1Click);
    connect(imgbigad2, &BannerLabel::clicked, this, &TMainForm::imgbigad2Click);
}

void TMainForm::createPages(QWidget *client)
{
    PageControl1 = new QTabWidget(client);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));

    auto page = [this](const char *name, const QString &caption) {
        auto *tab = new QWidget;
        tab->setObjectName(QLatin1String(name));
        auto *layout = new QVBoxLayout(tab);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        PageControl1->addTab(tab, caption);
        return tab;
    };
    TabSheet1 = page("TabSheet1", QStringLiteral("供应商列表"));
    TabSheet2 = page("TabSheet2", QStringLiteral("库存列表"));
    TabSheet3 = page("TabSheet3", QStringLiteral("实时在线查找库存"));

    Panel3 = makeStrip("Panel3", TabSheet1);
    TabSheet1->layout()->addWidget(Panel3);
    createSupplierTab();

    Panel4 = makeStrip("Panel4", TabSheet2);
    TabSheet2->layout()->addWidget(Panel4);
    createStockTab();

    createLiveSearchPage();

    PageControl1->setCurrentIndex(0);
}

void TMainForm::createLiveSearchPage()
{
    Panel5 = new LiveSearchStrip(TabSheet3);
    // The visible browser shares the harvest browser's engine profile (its
    // cookies), but keeps options of its own.
    mybrowser = new WebBrowser(m_webProfile, TabSheet3);
    mybrowser->setObjectName(QStringLiteral("mybrowser"));
    mybrowser->setDownloadOptions(kSearchStartOptions);
    // The tab is the user's browser: result pages open their details in a
    // new window, which shows here.
    mybrowser->setOpensNewWindowsHere(true);
    // Its menu's "保存页面" writes into the export folder; goes with it.
    BrowserMenuActions::Hooks pageHooks;
    pageHooks.folder = [this] {
        return m_hooks.exportFolder.isEmpty() ? m_settings.exportFolderPath() : m_hooks.exportFolder;
    };
    pageHooks.saved = [this](const QString &path) {
        showStatusNote(QStringLiteral("页面已保存到 %1").arg(QDir::toNativeSeparators(path)), path);
    };
    pageHooks.failed = [this](const QString &text) { m_hooks.showError(text); };
    new BrowserMenuActions(mybrowser, std::move(pageHooks), mybrowser);
    TabSheet3->layout()->addWidget(Panel5);
    TabSheet3->layout()->addWidget(mybrowser);

    connect(Panel5->btnnetso, &QPushButton::clicked, this, &TMainForm::btnnetsoClick);
    connect(Panel5, &LiveSearchStrip::keyDown, this, &TMainForm::edtkeyKeyDown);
    connect(Panel5->cbbWebtype, &QComboBox::activated, this, &TMainForm::cbbWebtypeChange);
    for (QCheckBox *box : {Panel5->chknotamimal, Panel5->chknotpicture, Panel5->chkdontscript})
        connect(box, &QCheckBox::clicked, this, &TMainForm::chknotamimalClick);
}

void TMainForm::createStatusBar()
{
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setFixedHeight(19);
    StatusBar1->setSizeGripEnabled(false);
    StatusBar1->setFont(pixelFont(QStringLiteral("新宋体"), 13));
    QPalette red = StatusBar1->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    StatusBar1->setPalette(red);

    auto panel = [this](const char *name, int width, int widest, const QString &text, int stretch) {
        auto *label = new StatusPanel(text, width, widest, StatusBar1);
        label->setObjectName(QLatin1String(name));
        StatusBar1->addWidget(label, stretch);
    };
    // The last panel takes the room the others leave, so its text is not
    // cut at 200.
    panel("StatusPanel1", kStatusNoteWidth, kStatusNoteWidest, QString(), 0);
    // Beside the note that tells why: shown while the site may want a check.
    btnsitepage = new QToolButton(StatusBar1);
    btnsitepage->setObjectName(QStringLiteral("btnsitepage"));
    btnsitepage->setText(QStringLiteral("查看网站页面"));
    btnsitepage->setToolTip(QStringLiteral("在“实时在线查找库存”页打开网站给出的页面，以便完成网站的验证"));
    StatusBar1->addWidget(btnsitepage);
    btnsitepage->hide();
    panel("StatusPanel2", kCyclePanelWidth, kCyclePanelWidest, QString(), 0);
    btnharvestsettings = new QToolButton(StatusBar1);
    btnharvestsettings->setObjectName(QStringLiteral("btnharvestsettings"));
    btnharvestsettings->setText(QStringLiteral("采集设置"));
    btnharvestsettings->setToolTip(QStringLiteral("页面加载间隔，检查网站是否要求验证"));
    btnmodelqueue = new QToolButton(StatusBar1);
    btnmodelqueue->setObjectName(QStringLiteral("btnmodelqueue"));
    btnmodelqueue->setText(QStringLiteral("型号队列"));
    btnmodelqueue->setToolTip(QStringLiteral("查看每个型号本轮的采集状态，添加、删除型号或移到最前"));
    btnharvesters = new QToolButton(StatusBar1);
    btnharvesters->setObjectName(QStringLiteral("btnharvesters"));
    btnharvesters->setText(QStringLiteral("采集机"));
    btnharvesters->setToolTip(QStringLiteral("正在进行的采集，每个一行，带它所在电脑的名字，各自最后一页来自多久以前"));
    btnharvesters->hide(); // until a team store is open
    // The buttons go beside the harvest's progress, at the left: the right
    // end of the status bar is where the notice comes up over a maximized
    // window, or one that reaches the screen's bottom-right corner.
    StatusBar1->addWidget(btnharvesters);
    StatusBar1->addWidget(btnmodelqueue);
    StatusBar1->addWidget(btnharvestsettings);
    panel("StatusPanel3", kSloganPanelWidth, kSloganPanelWidth,
          QStringLiteral("凡购买或推荐购买《Quillet》的用户，均可获得《Zorvex》定制版"), 1);
    setStatusBar(StatusBar1);
    connect(btnsitepage, &QToolButton::clicked, this, &TMainForm::btnsitepageClick);
    connect(btnharvestsettings, &QToolButton::clicked, this, &TMainForm::btnharvestsettingsClick);
    connect(btnmodelqueue, &QToolButton::clicked, this, &TMainForm::btnmodelqueueClick);
    connect(btnharvesters, &QToolButton::clicked, this, &TMainForm::btnharvestersClick);
}

void TMainForm::createHarvestBrowser(QWidget *client)
{
    // The harvest browser must keep loading and running scripts like a
    // shown page, so it is not hidden but kept under the page control.
    wb1 = new WebBrowser(m_webProfile, client);
    wb1->setObjectName(QStringLiteral("wb1"));
    wb1->setGeometry(24, 124, 25, 17);
    configureHarvestBrowser(*wb1);
    wb1->lower();

    connect(wb1, &WebBrowser::navigateComplete, this, &TMainForm::wb1NavigateComplete2);
    connect(wb1, &WebBrowser::progressChange, this, &TMainForm::wb1ProgressChange);
    connect(wb1, &WebBrowser::scriptError, this, &TMainForm::wb1ScriptError);
    connect(wb1, &WebBrowser::documentComplete, this, &TMainForm::wb1DocumentComplete);
}

void TMainForm::createTimers()
{
    auto timer = [this](const char *name, int interval, bool running) {
        auto *t = new QTimer(this);
        t->setObjectName(QLatin1String(name));
        t->setInterval(interval);
        if (running)
            t->start();
        return t;
    };
    Stocktimer = timer("Stocktimer", 1000, false);
    adtimer = timer("adtimer", 6000, true);
    Timer1 = timer("Timer1", 80000, true);
    connect(Stocktimer, &QTimer::timeout, this, &TMainForm::StocktimerTimer);
    connect(adtimer, &QTimer::timeout, this, &TMainForm::adtimerTimer);
    connect(Timer1, &QTimer::timeout, this, &TMainForm::Timer1Timer);
}

void TMainForm::createPromotions()
{
    IdHTTP1 = new QNetworkAccessManager(this);
    AdFeedOptions feed;
    feed.makerUrl = m_settings.makerUrl;
    feed.pictureFolder = m_settings.programFolderPath();
    m_adFeed = std::make_unique<AdFeedClient>(IdHTTP1, feed);
    connect(m_adFeed.get(), &AdFeedClient::bannerReplaced, this, &TMainForm::showBanner);
    connect(m_adFeed.get(), &AdFeedClient::bannersFinished, adtimer, &QTimer::stop);
    // Replaced in one step: the popup sees the old text or the whole new one.
    connect(m_adFeed.get(), &AdFeedClient::noticeArrived, this, [this](const QByteArray &text) { noticetext = text; });

    m_noticePopup = std::make_unique<NoticePopup>(
        [this](const QString &target) { m_hooks.pageOpener.open(target); },
        m_settings.makerAddress(QStringLiteral("/strong/9.html")));
    m_noticePopup->setControlPlaces([this] { return ControlPlaces::of(*this); });

    // The live-search browser's first page waits for the maker's start-up
    // page to be answered, for at most this long.
    m_startupPage = new StartupNavigation(*mybrowser, 15000, this);
}

void TMainForm::showBanner(int banner, const QImage &picture, const QString &link)
{
    BannerLabel *image = banner == 1 ? imgbigad1 : imgbigad2;
    image->setPicture(QPixmap::fromImage(picture));
    (banner == 1 ? adlink1 : adlink2) = Gbk::fromUnicode(link);
}

void TMainForm::openBannerLink(const QByteArray &link)
{
    const QUrl target = BannerLink::clickTarget(link);
    if (!target.isEmpty())
        m_hooks.pageOpener.openWebAddress(target);
}

TPopupForm *TMainForm::popupForm() const
{
    return m_noticePopup->PopupForm();
}

void TMainForm::FormCreate()
{
    // A failing step is reported and ends the start-up; the window still
    // opens, with empty lists when the database could not be connected.
    try {
        ADOConnection1->close();
        connectDatabase();
        cmplist = std::make_unique<CompanyBatch>();
        stocklist = std::make_unique<StockBatch>();
        createHarvest();
        adlink1 = Gbk::fromUnicode(m_settings.makerAddress(QStringLiteral("/service/")));
        adlink2 = adlink1;
        m_startupPage->start(m_settings.makerAddress(QStringLiteral("/tools/GetIP.asp")));
        qryprovider->open(ListStatements::firstRows(kStartRows));
        openStockList(ListStatements::firstRows(kStartRows));
        m_startupPage->thenShow(QStringLiteral("about:blank"));
    } catch (const DbError &e) {
        m_hooks.showError(e.text());
    } catch (const DomError &e) {
        m_hooks.showError(e.text());
    }
}

// Where the store, the banner pictures and the exports are.

// The status text names the store the window could not use, so that the
// empty lists are not taken for an empty store.

void TMainForm::showStatusNote(const QString &text, const QString &toolTip, StatusNote kind)
{
    m_statusNote = kind;
    // A longer note takes room from the last panel, up to a limit, and is
    // cut where the window has less.
    if (auto *panel = StatusBar1->findChild<StatusPanel *>(QStringLiteral("StatusPanel1")))
        panel->setNote(text, toolTip);
}

void TMainForm::FormClose()
{
    ToolButton2Click();
    // Values typed into a new row of a grid reach their table.
    for (ListGrid *grid : {DBGridEh1, stockgrid}) {
        if (grid)
            grid->finishNewRow();
    }
}

void TMainForm::showEvent(QShowEvent *event)
{
    if (!m_centred) {
        m_centred = true;
        if (QScreen *s = screen())
            move(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, frameGeometry().size(), s->availableGeometry())
                     .topLeft());
    }
    QMainWindow::showEvent(event);
}

void TMainForm::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    if (m_noticePopup)
        m_noticePopup->keepControlsClear();
}

void TMainForm::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    if (m_noticePopup)
        m_noticePopup->keepControlsClear();
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    FormClose();
    // A window never shown has no place of its own to keep.
    if (isVisible())
        saveLayout();
    QMainWindow::closeEvent(event);
}

void TMainForm::restoreLayout()
{
    QSettings store(userSettings());
    const WindowLayout layout = WindowLayout::load(store);
    if (layout.size)
        resize(*layout.size);
    QList<QRect> screens;
    for (const QScreen *s : QGuiApplication::screens())
        screens << s->availableGeometry();
    // Otherwise centred when first shown.
    if (layout.position && WindowLayout::isReachable(*layout.position, size(), screens)) {
        move(*layout.position);
        m_centred = true;
    }
    if (layout.maximized)
        setWindowState(windowState() | Qt::WindowMaximized);
    for (ListGrid *grid : {DBGridEh1, stockgrid}) {
        const QString name = grid->view()->objectName();
        grid->setColumnWidths(WindowLayout::loadColumnWidths(store, name, grid->list()->columnCount()));
    }
    m_seenWithin->setKeptDays(SeenWithinChoice::load(store));
}

void TMainForm::saveLayout()
{
    QSettings store(userSettings());
    WindowLayout layout;
    layout.maximized = isMaximized();
    // The place and size it has again when no longer maximized.
    const QRect normal = layout.maximized ? normalGeometry() : geometry();
    if (normal.isValid()) {
        layout.position = normal.topLeft() - (geometry().topLeft() - frameGeometry().topLeft());
        layout.size = normal.size();
    }
    layout.save(store);
    for (ListGrid *grid : {DBGridEh1, stockgrid})
        WindowLayout::saveColumnWidths(store, grid->view()->objectName(), grid->columnWidths());
    SeenWithinChoice::save(store, m_seenWithin->keptDays());
}

void TMainForm::ToolButton5Click()
{
    m_hooks.pageOpener.open(m_settings.makerAddress(QStringLiteral("/conact.html")));
}

void TMainForm::imgbigad1Click()
{
    openBannerLink(adlink1);
}

void TMainForm::imgbigad2Click()
{
    openBannerLink(adlink2);
}

void TMainForm::adtimerTimer()
{
    // A tick that falls due while the last one still downloads is skipped.
    m_adFeed->tick();
}

void TMainForm::Timer1Timer()
{
    m_noticePopup->show(noticetext);
}

// The engine loads pages in its own process, so the window keeps handling
// its events while a page loads: nothing to pump here.
void TMainForm::wb1NavigateComplete2(const QUrl & /*url*/) {}

void TMainForm::wb1ProgressChange(int /*progress*/, int /*progressMax*/) {}

// The browser layer never shows a script-error dialog.
void TMainForm::wb1ScriptError(const QString & /*message*/, int /*line*/, const QString & /*sourceUrl*/) {}

void TMainForm::wb1DocumentComplete(const QUrl &url, bool ok, const LoadOutcome &load)
{
    // The hidden browser also finishes loading pages before the store is
    // ready (a failed start-up): there is nothing to harvest them into.
    if (m_harvest)
        m_harvest->documentComplete(url, ok, load);
}

void TMainForm::btnnetsoClick()
{
    const LiveSearch::Outcome outcome = m_liveSearch.search(Panel5->keyText(), Panel5->siteIndex());
    switch (outcome.action) {
    case LiveSearch::Outcome::Action::KeyTooShort:
        m_hooks.showPrompt(QString::fromUtf8(LiveSearch::kTooShortText));
        break;
    case LiveSearch::Outcome::Action::Load:
        // The site's check may have let scripts run: a search goes by the
        // boxes.
        chknotamimalClick();
        try {
            mybrowser->navigate(outcome.address);
        } catch (const DomError &e) {
            m_hooks.showError(e.text());
        }
        break;
    case LiveSearch::Outcome::Action::NoSite:
        break;
    }
}

void TMainForm::edtkeyKeyDown(int key)
{
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        btnnetsoClick();
}

void TMainForm::cbbWebtypeChange()
{
    if (LiveSearch::searchesOnSiteChange(Panel5->keyText()))
        btnnetsoClick();
}

void TMainForm::chknotamimalClick()
{
    for (int options : searchOptionSteps(mybrowser->downloadOptions(), Panel5->optionBoxes()))
        mybrowser->setDownloadOptions(options);
}
