// The main window's supplier and stock tabs and the two exports: the
// controls of both tabs and the thin handlers that hand the work to the
// lists (PagedListModel) and the exports (ListExport).

#include "mainform.h"

#include "csvwriter.h"
#include "database.h"
#include "gridfooter.h"
#include "labelededit.h"
#include "listexport.h"
#include "listgrid.h"
#include "listsql.h"
#include "pagedlistmodel.h"
#include "seentimes.h"
#include "seenwithinchoice.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QUrl>

namespace {

constexpr int kBoxTop = 16;
constexpr int kBoxWidth = 118;
constexpr int kBoxHeight = 20;
constexpr int kButtonLeft = 704;
constexpr int kButtonTop = 11;
constexpr int kButtonWidth = 66;
constexpr int kButtonHeight = 25;
constexpr int kAdSpaceLeft = 808;
// "只显示 … 天内见到的" goes under the first box, its label under theirs.
constexpr int kChoiceTop = 39;
// "最后见到": room for "2026-12-15 16:30".
constexpr int kSeenWidth = 110;
constexpr int kSupplierPage = 0;
constexpr int kStockPage = 1;

QFont songFont(int pixelSize)
{
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(pixelSize);
    return font;
}

// Opening and sorting a list of a million rows, or exporting it, takes a
// moment.
class WaitCursor
{
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

bool isEnter(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

void TMainForm::setDefaultListHooks()
{
    if (!m_hooks.confirm) {
        m_hooks.confirm = [this](const QString &text) {
            QMessageBox box(QMessageBox::NoIcon, QStringLiteral("提示"), text, QMessageBox::Ok | QMessageBox::Cancel,
                            this);
            box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
            box.button(QMessageBox::Cancel)->setText(QStringLiteral("取消"));
            return box.exec() == QMessageBox::Ok;
        };
    }
    if (!m_hooks.showMessage) {
        m_hooks.showMessage = [this](const QString &text) {
            QMessageBox box(QMessageBox::NoIcon, windowTitle(), text, QMessageBox::Ok, this);
            box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
            box.exec();
        };
    }
    if (!m_hooks.openFile)
        m_hooks.openFile = [](const QString &path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
}

void TMainForm::createSupplierTab()
{
    auto box = [this](const char *name, const QString &label, int left) {
        auto *edit = new LabeledEdit(label, QRect(left, kBoxTop, kBoxWidth, kBoxHeight), Panel3);
        edit->setObjectName(QLatin1String(name));
        connect(edit, &LabeledEdit::keyDown, this, &TMainForm::lbledtcmpnameKeyDown);
        return edit;
    };
    lbledtcmpname = box("lbledtcmpname", QStringLiteral("公司名："), 72);
    lbledtphone = box("lbledtphone", QStringLiteral("电话："), 240);
    lbledtmobile = box("lbledtmobile", QStringLiteral("手机："), 406);
    lbledtaddress = box("lbledtaddress", QStringLiteral("地址："), 575);
    btncompanyqry = new QPushButton(QStringLiteral("搜"), Panel3);
    btncompanyqry->setObjectName(QStringLiteral("btncompanyqry"));
    btncompanyqry->setGeometry(kButtonLeft, kButtonTop, kButtonWidth, kButtonHeight);
    btncompanyqry->setToolTip(QStringLiteral("搜索本地数据库中的供应商"));
    connect(btncompanyqry, &QPushButton::clicked, this, &TMainForm::btncompanyqryClick);
    QWidget::setTabOrder(lbledtcmpname, lbledtphone);
    QWidget::setTabOrder(lbledtphone, lbledtmobile);
    QWidget::setTabOrder(lbledtmobile, lbledtaddress);
    QWidget::setTabOrder(lbledtaddress, btncompanyqry);
    Image1 = new QLabel(Panel3);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(kAdSpaceLeft, 0, 270, 60);
    Image1->setPixmap(QPixmap(QStringLiteral(":/zorvex/adspace.jpg")));

    DBGridEh1 = new ListGrid(QStringLiteral("DBGridEh1"), TabSheet1);
    DBGridEh1->setList(qryprovider.get());
    DBGridEh1->view()->setFont(songFont(12));
    DBGridEh1->footer()->setFont(songFont(12));
    DBGridEh1->view()->horizontalHeader()->setFont(songFont(13));
    // 公司名 电话 手机 地址 年限 Web 用户名 最后见到; Web and 用户名 stay
    // hidden.
    DBGridEh1->setColumnWidths({236, 203, 88, 355, 54, 156, 60, kSeenWidth});
    DBGridEh1->setColumnHidden(5, true);
    DBGridEh1->setColumnHidden(6, true);
    DBGridEh1->setTitleButtons({true, true, true, true, true, true, false, true});
    DBGridEh1->setFooter(0, QStringLiteral("总数："), 1);
    TabSheet1->layout()->addWidget(DBGridEh1);
    connect(DBGridEh1, &ListGrid::titleBtnClick, this, &TMainForm::DBGridEh1TitleBtnClick);
    connect(DBGridEh1, &ListGrid::dblClick, this, &TMainForm::DBGridEh1DblClick);
    connect(DBGridEh1, &ListGrid::deleteKey, this, &TMainForm::deleteitemClick);

    pmprovider = new QMenu(DBGridEh1);
    pmprovider->setObjectName(QStringLiteral("pmprovider"));
    deleteitem = pmprovider->addAction(QStringLiteral("删除"));
    deleteitem->setObjectName(QStringLiteral("deleteitem"));
    N1 = pmprovider->addSeparator();
    lookProviderStock = pmprovider->addAction(QStringLiteral("查看该供应商库存"));
    lookProviderStock->setObjectName(QStringLiteral("lookProviderStock"));
    connect(deleteitem, &QAction::triggered, this, &TMainForm::deleteitemClick);
    connect(lookProviderStock, &QAction::triggered, this, &TMainForm::lookProviderStockClick);
    DBGridEh1->setPopupMenu(pmprovider, [this] { return pmproviderPopup(); });

    // Failures while the grid reads or writes rows; reported after the
    // paint or edit that met them.
    connect(qryprovider.get(), &PagedListModel::errorOccurred, this,
            [this](const QString &text) { m_hooks.showError(text); }, Qt::QueuedConnection);
}

void TMainForm::createStockTab()
{
    auto box = [this](const char *name, const QString &label, int left) {
        auto *edit = new LabeledEdit(label, QRect(left, kBoxTop, kBoxWidth, kBoxHeight), Panel4);
        edit->setObjectName(QLatin1String(name));
        connect(edit, &LabeledEdit::keyDown, this, &TMainForm::lbledtmodelKeyDown);
        return edit;
    };
    lbledtmodel = box("lbledtmodel", QStringLiteral("型号："), 72);
    lbledtproduct = box("lbledtproduct", QStringLiteral("厂商："), 240);
    lbledtpihao = box("lbledtpihao", QStringLiteral("批号："), 406);
    lbledtpackage = box("lbledtpackage", QStringLiteral("封装："), 575);
    btnstockqry = new QPushButton(QStringLiteral("搜"), Panel4);
    btnstockqry->setObjectName(QStringLiteral("btnstockqry"));
    btnstockqry->setGeometry(kButtonLeft, kButtonTop, kButtonWidth, kButtonHeight);
    btnstockqry->setToolTip(QStringLiteral("搜索本地数据库中的库存"));
    connect(btnstockqry, &QPushButton::clicked, this, &TMainForm::btnstockqryClick);
    QWidget::setTabOrder(lbledtmodel, lbledtproduct);
    QWidget::setTabOrder(lbledtproduct, lbledtpihao);
    QWidget::setTabOrder(lbledtpihao, lbledtpackage);
    QWidget::setTabOrder(lbledtpackage, btnstockqry);
    // Unavailable until a store that keeps seen times is open.
    m_seenWithin = new SeenWithinChoice(Panel4, QPoint(lbledtmodel->x(), kChoiceTop));
    m_seenWithin->setAvailable(false, ListSql::noDatabaseText());
    connect(m_seenWithin, &SeenWithinChoice::chosen, this, &TMainForm::seenWithinChosen);
    QWidget::setTabOrder(btnstockqry, m_seenWithin->comboBox());
    Image2 = new QLabel(Panel4);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setGeometry(kAdSpaceLeft, 0, 270, 60);
    Image2->setPixmap(QPixmap(QStringLiteral(":/zorvex/adspace.jpg")));

    stockgrid = new ListGrid(QStringLiteral("stockgrid"), TabSheet2);
    stockgrid->setList(qrystock.get());
    stockgrid->view()->setFont(songFont(12));
    stockgrid->footer()->setFont(songFont(12));
    stockgrid->view()->horizontalHeader()->setFont(songFont(12));
    // 型号 厂商 批号 封装 数量 备注 最后见到
    stockgrid->setColumnWidths({100, 80, 60, 100, 66, 288, kSeenWidth});
    stockgrid->setTitleButtons({true, true, true, true, true, true, true});
    stockgrid->setFooter(0, QStringLiteral("库存条数："), 1);
    TabSheet2->layout()->addWidget(stockgrid);
    connect(stockgrid, &ListGrid::titleBtnClick, this, &TMainForm::stockgridTitleBtnClick);
    connect(stockgrid, &ListGrid::dblClick, this, &TMainForm::stockgridDblClick);
    connect(stockgrid, &ListGrid::deleteKey, this, &TMainForm::deletestockClick);

    pmStock = new QMenu(stockgrid);
    pmStock->setObjectName(QStringLiteral("pmStock"));
    deletestock = pmStock->addAction(QStringLiteral("删除"));
    deletestock->setObjectName(QStringLiteral("deletestock"));
    N3 = pmStock->addSeparator();
    LookProviderBystock = pmStock->addAction(QStringLiteral("查看供应商信息"));
    LookProviderBystock->setObjectName(QStringLiteral("LookProviderBystock"));
    connect(deletestock, &QAction::triggered, this, &TMainForm::deletestockClick);
    connect(LookProviderBystock, &QAction::triggered, this, &TMainForm::LookProviderBystockClick);
    stockgrid->setPopupMenu(pmStock, [this] { return pmStockPopup(); });

    connect(qrystock.get(), &PagedListModel::errorOccurred, this,
            [this](const QString &text) { m_hooks.showError(text); }, Qt::QueuedConnection);
}

void TMainForm::lbledtcmpnameKeyDown(int key, Qt::KeyboardModifiers /*shift*/)
{
    if (isEnter(key))
        btncompanyqryClick();
}

void TMainForm::lbledtmodelKeyDown(int key, Qt::KeyboardModifiers /*shift*/)
{
    if (isEnter(key))
        btnstockqryClick();
}

void TMainForm::btncompanyqryClick()
{
    try {
        WaitCursor wait;
        qryprovider->open(qryprovider->statements().likeFilter({{QStringLiteral("CmpName"), lbledtcmpname->text()},
                                                                 {QStringLiteral("Phone"), lbledtphone->text()},
                                                                 {QStringLiteral("Mobile"), lbledtmobile->text()},
                                                                 {QStringLiteral("Address"), lbledtaddress->text()}}));
    } catch (const DbError &e) {
        m_hooks.showError(e.text());
    }
}

void TMainForm::btnstockqryClick()
{
    try {
        WaitCursor wait;
        openStockList(qrystock->statements().likeFilter({{QStringLiteral("Pmodel"), lbledtmodel->text()},
                                                          {QStringLiteral("Pproductor"), lbledtproduct->text()},
                                                          {QStringLiteral("ProductDate"), lbledtpihao->text()},
                                                          {QStringLiteral("PPackage"), lbledtpackage->text()}}));
    } catch (const DbError &e) {
        m_hooks.showError(e.text());
    }
}

void TMainForm::openStockList(const ListCondition &rows)
{
    m_stockRows = rows;
    if (!ADOConnection1->isOpen())
        m_seenWithin->setAvailable(false, ListSql::noDatabaseText());
    else if (!ADOConnection1->hasSeenTimes())
        m_seenWithin->setAvailable(false, QStringLiteral("这个数据库不记录见到时间，无法只显示最近见到的库存"
                                                         "（原因和办法见状态栏的提示）"));
    else
        m_seenWithin->setAvailable(true);
    qrystock->open(SeenTimes::seenWithin(qrystock->statements(), *ADOConnection1, rows, m_seenWithin->days(),
                                         QDateTime::currentDateTimeUtc()));
}

void TMainForm::seenWithinChosen()
{
    // The same rows as before, as the new choice narrows them.
    try {
        WaitCursor wait;
        openStockList(m_stockRows);
    } catch (const DbError &e) {
        m_hooks.showError(e.text());
    }
}

void TMainForm::DBGridEh1TitleBtnClick(int aCol)
{
    sortList(*qryprovider, DBGridEh1, aCol);
}

void TMainForm::stockgridTitleBtnClick(int aCol)
{
    sortList(*qrystock, stockgrid, aCol);
}

void TMainForm::sortList(PagedListModel &list, ListGrid *grid, int column)
{
    try {
        WaitCursor wait;
        const QString field = list.fieldOfColumn(column);
        if (field.isEmpty()) { // a column bound to no field has nothing to sort by
            list.recordCount();
            return;
        }
        list.sortBy(field, SortMarkers::sortsDescending(grid->marker(column)));
    } catch (const DbError &e) {
        grid->rejectTitleClick();
        m_hooks.showError(e.text());
    }
}

bool TMainForm::pmproviderPopup()
{
    return setUpListMenu(*qryprovider, deleteitem, lookProviderStock);
}

bool TMainForm::pmStockPopup()
{
    return setUpListMenu(*qrystock, deletestock, LookProviderBystock);
}

bool TMainForm::setUpListMenu(PagedListModel &list, QAction *deleteItem, QAction *lookItem)
{
    try {
        const bool rows = list.recordCount() > 0;
        deleteItem->setEnabled(rows);
        lookItem->setEnabled(rows);
        return true;
    } catch (const DbError &e) {
        m_hooks.showError(e.text());
        return false;
    }
}

int TMainForm::currentRow(ListGrid *grid) const
{
    // A list that has just opened stands on its first row.
    const QModelIndex current = grid->view()->currentIndex();
    return current.isValid() ? current.row() : 0;
}

void TMainForm::deleteitemClick()
{
    deleteCurrentRow(*qryprovider, DBGridEh1, QStringLiteral("确定要删除该供应商吗？"));
}

void TMainForm::deletestockClick()
{
    deleteCurrentRow(*qrystock, stockgrid, QStringLiteral("确定要删除该库存吗？"));
}

void TMainForm::deleteCurrentRow(PagedListModel &list, ListGrid *grid, const QString &question)
{
    if (!m_hooks.confirm(question))
        return;
    try {
        list.deleteRow(currentRow(grid));
    } catch (const DbError &e) {
        m_hooks.showError(e.text());
    }
}

void TMainForm::DBGridEh1DblClick()
{
    lookProviderStockClick();
}

void TMainForm::stockgridDblClick()
{
    LookProviderBystockClick();
}

void TMainForm::lookProviderStockClick()
{
    crossNavigate(*qryprovider, DBGridEh1, *qrystock, kStockPage);
}

void TMainForm::LookProviderBystockClick()
{
    crossNavigate(*qrystock, stockgrid, *qryprovider, kSupplierPage);
}

void TMainForm::crossNavigate(PagedListModel &from, ListGrid *fromGrid, PagedListModel &to, int toPage)
{
    try {
        // A list that failed to open has no current row to take a user
        // name from: that is reported, and nothing else opens.
        from.recordCount();
        const QString username = from.fieldText(currentRow(fromGrid), QStringLiteral("Username"));
        WaitCursor wait;
        const ListCondition rows = to.statements().byUser(username);
        if (&to == qrystock.get())
            openStockList(rows);
        else
            to.open(rows);
    } catch (const DbError &e) {
        m_hooks.showError(e.text());
        return;
    }
    PageControl1->setCurrentIndex(toPage);
}

void TMainForm::ToolButton3Click()
{
    exportList(*qrystock, stockgrid, ListExport::stock());
}

void TMainForm::ToolButton4Click()
{
    exportList(*qryprovider, DBGridEh1, ListExport::suppliers());
}

void TMainForm::exportList(PagedListModel &list, ListGrid *grid, const ListExport &layout)
{
    // What was typed into a new row is part of the list that is written.
    grid->finishNewRow();
    const QString folder = m_hooks.exportFolder.isEmpty() ? m_settings.exportFolderPath() : m_hooks.exportFolder;
    // The user's documents folder is made on the first export; a folder
    // that cannot be made is reported by the write.
    if (m_settings.perUserFolders)
        QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(layout.fileName());
    ListExport::Result result = ListExport::Result::NoData;
    try {
        WaitCursor wait;
        result = layout.write(list, path);
    } catch (const ExportError &e) {
        m_hooks.showError(e.text());
        return;
    } catch (const DbError &e) {
        m_hooks.showError(e.text());
        return;
    }
    if (result == ListExport::Result::NoData) {
        m_hooks.showMessage(layout.noDataText());
        return;
    }
    // The export walked the list to its end; the grid stands there too.
    grid->goToLastRow();
    if (m_settings.perUserFolders)
        showStatusNote(QStringLiteral("已导出到 %1").arg(QDir::toNativeSeparators(path)), path);
    m_hooks.openFile(path);
}
