#include "listgrid.h"

#include "gridfinddialog.h"
#include "gridfooter.h"
#include "pagedlistmodel.h"

#include <algorithm>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QShortcut>
#include <QTableView>
#include <QVBoxLayout>

namespace {

constexpr int kRowHeight = 18;
constexpr int kIndicatorWidth = 12;

} // namespace

// The table with its column lines running on to the bottom of the grid,
// below the last row too. Keys go to the grid first (see ListGrid::rowKey()).
class ListGrid::GridView : public QTableView
{
public:
    GridView(ListGrid *grid)
        : QTableView(grid), m_grid(grid)
    {
    }

    // Hands the text of an open editor to its cell and closes the editor.
    void finishEditing()
    {
        if (state() != EditingState)
            return;
        QWidget *editor = QApplication::focusWidget();
        if (!editor || !viewport()->isAncestorOf(editor))
            editor = indexWidget(currentIndex());
        if (!editor || !viewport()->isAncestorOf(editor))
            return;
        commitData(editor);
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }

protected:
    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override
    {
        if (!QTableView::edit(index, trigger, event))
            return false;
        // A right click in the editor asks for the grid's menu, not the
        // editor's own, whose "删除" would only clear the text.
        if (QWidget *editor = indexWidget(index))
            editor->setContextMenuPolicy(Qt::NoContextMenu);
        return true;
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        if (m_grid->rowKey(event)) {
            event->accept();
            return;
        }
        QTableView::keyPressEvent(event);
    }

    void paintEvent(QPaintEvent *event) override
    {
        QTableView::paintEvent(event);
        if (!showGrid() || !model())
            return;
        const int rows = model()->rowCount();
        const int top = rows == 0 ? 0 : rowViewportPosition(rows - 1) + rowHeight(rows - 1);
        if (top >= viewport()->height())
            return;
        QPainter p(viewport());
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        p.setPen(QColor::fromRgba(
            uint(style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this))));
        const QHeaderView *titles = horizontalHeader();
        for (int visual = 0; visual < titles->count(); ++visual) {
            const int logical = titles->logicalIndex(visual);
            if (titles->isSectionHidden(logical))
                continue;
            const int x = columnViewportPosition(logical) + columnWidth(logical) - 1;
            p.drawLine(x, top, x, viewport()->height());
        }
    }

private:
    ListGrid *m_grid;
};

ListGrid::ListGrid(const QString &name, QWidget *parent)
    : QWidget(parent), m_grid(new GridView(this)), m_view(m_grid)
{
    setObjectName(name + QStringLiteral("Frame"));
    m_view->setObjectName(name);
    m_footer = new GridFooter(m_view, this);
    m_footer->setObjectName(name + QStringLiteral("Footer"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_footer);

    // One current cell, highlighted; moving it clears the selection.
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setSelectionBehavior(QAbstractItemView::SelectItems);
    // Editing starts by typing, F2 or a click on the current cell; a double
    // click belongs to the grid's own action.
    m_view->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed
                            | QAbstractItemView::SelectedClicked);
    m_view->setTabKeyNavigation(true);
    m_view->setWordWrap(false);
    m_view->setCornerButtonEnabled(false);

    QHeaderView *rows = m_view->verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(kRowHeight);
    rows->setMinimumWidth(kIndicatorWidth);
    rows->setMaximumWidth(kIndicatorWidth);

    QHeaderView *titles = m_view->horizontalHeader();
    titles->setSectionsMovable(true);
    titles->setSectionsClickable(true);
    titles->setHighlightSections(false);
    titles->setStretchLastSection(false);
    titles->setSortIndicatorShown(true);
    titles->setSortIndicator(-1, Qt::DescendingOrder);
    titles->viewport()->installEventFilter(this);
    connect(titles, &QHeaderView::sectionClicked, this,
            [this](int column) { clickTitle(column, m_titleModifiers); });

    m_view->viewport()->installEventFilter(this);
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_view, &QWidget::customContextMenuRequested, this, &ListGrid::requestPopup);

    auto *find = new QShortcut(QKeySequence::Find, m_view, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, &ListGrid::showFindDialog);
    auto *next = new QShortcut(QKeySequence(Qt::Key_F3), m_view, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    // Found nothing more, F3 brings up the dialog, whose status says so.
    connect(next, &QShortcut::activated, this, [this] {
        if (!m_findDialog || m_findDialog->text().isEmpty() || !m_findDialog->findNext())
            showFindDialog();
    });
    auto *remove = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete), m_view, nullptr, nullptr,
                                 Qt::WidgetWithChildrenShortcut);
    connect(remove, &QShortcut::activated, this, [this] {
        if (m_view->model() && m_view->model()->rowCount() > 0)
            emit deleteKey();
    });
    auto *previous = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), m_view, nullptr, nullptr,
                                   Qt::WidgetWithChildrenShortcut);
    connect(previous, &QShortcut::activated, this, [this] {
        if (!m_findDialog || m_findDialog->text().isEmpty() || !m_findDialog->findPrevious())
            showFindDialog();
    });

    // A new row nothing was typed into goes when the grid loses the focus;
    // one with values stays until its row is left.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) {
        const auto inGrid = [this](QWidget *w) { return w && (w == m_view || m_view->isAncestorOf(w)); };
        if (m_list && inGrid(old) && now && !inGrid(now) && m_list->newRow() >= 0 && !m_list->newRowChanged())
            m_list->cancelNewRow();
    });
}

bool ListGrid::rowKey(QKeyEvent *event)
{
    if (!m_list || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    const int rows = m_list->rowCount();
    const QModelIndex current = m_view->currentIndex();
    if (event->key() == Qt::Key_Insert) {
        m_grid->finishEditing();
        addRow(current.isValid() ? current.row() : 0);
        return true;
    }
    // Down on the last row (or in an empty grid) adds a row after it;
    // not while that row is a new one nothing was typed into.
    if (event->key() == Qt::Key_Down && (rows == 0 || (current.isValid() && current.row() == rows - 1))) {
        m_grid->finishEditing();
        if (m_list->newRow() == rows - 1 && rows > 0 && !m_list->newRowChanged())
            return true;
        addRow(m_list->rowCount());
        return true;
    }
    return false;
}

void ListGrid::addRow(int row)
{
    const QModelIndex current = m_view->currentIndex();
    const int column = current.isValid() ? current.column() : firstVisibleColumn();
    // The list finishes a new row there is before it adds this one; the
    // current cell moves to the new row only afterwards.
    m_addingRow = true;
    // A new row its table refused stays instead, for its correction: the
    // current cell goes back to it.
    if (m_list->addNewRow(row) || m_list->newRow() >= 0) {
        const QModelIndex at = m_list->index(m_list->newRow(), column);
        m_view->setCurrentIndex(at);
        m_view->scrollTo(at);
    }
    m_addingRow = false;
}

int ListGrid::firstVisibleColumn() const
{
    const QHeaderView *titles = m_view->horizontalHeader();
    for (int visual = 0; visual < titles->count(); ++visual) {
        const int logical = titles->logicalIndex(visual);
        if (!titles->isSectionHidden(logical))
            return logical;
    }
    return 0;
}

void ListGrid::goToLastRow()
{
    const int rows = m_view->model() ? m_view->model()->rowCount() : 0;
    if (rows <= 0)
        return;
    const QModelIndex current = m_view->currentIndex();
    const QModelIndex last =
        m_view->model()->index(rows - 1, current.isValid() ? current.column() : firstVisibleColumn());
    m_view->setCurrentIndex(last);
    m_view->scrollTo(last);
}

void ListGrid::finishNewRow()
{
    if (!m_list || m_list->newRow() < 0)
        return;
    m_grid->finishEditing();
    m_list->finishNewRow();
}

void ListGrid::setList(PagedListModel *list)
{
    m_list = list;
    m_view->setModel(list);
    // Reopening the list shows its rows unsorted: no marker stays. The
    // columns keep their widths, order and hidden state.
    connect(list, &QAbstractItemModel::modelAboutToBeReset, this,
            [this] { m_headerState = m_view->horizontalHeader()->saveState(); });
    connect(list, &QAbstractItemModel::modelReset, this, [this] {
        if (!m_headerState.isEmpty())
            m_view->horizontalHeader()->restoreState(m_headerState);
        m_markers.clear();
        showMarkers();
        showCount();
    });
    connect(list, &QAbstractItemModel::rowsRemoved, this, &ListGrid::showCount);
    connect(list, &QAbstractItemModel::rowsInserted, this, &ListGrid::showCount);
    // Leaving a new row finishes it: stored when something was typed into
    // it, dropped when not.
    connect(m_view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current, const QModelIndex &previous) {
                if (m_addingRow || !m_list || m_list->newRow() < 0 || !previous.isValid())
                    return;
                if (previous.row() == m_list->newRow() && current.row() != previous.row())
                    m_list->finishNewRow();
            });
    connect(list, &QAbstractItemModel::layoutChanged, this, &ListGrid::showCount);
    // The row indicator widens to show its "未保存" while a new row the
    // table refused waits for its correction.
    const auto fitIndicator = [this] {
        QHeaderView *rows = m_view->verticalHeader();
        const QString mark =
            m_list && m_list->newRow() >= 0 ? m_list->headerData(m_list->newRow(), Qt::Vertical).toString() : QString();
        const int width = mark.isEmpty() ? kIndicatorWidth
                                         : std::max(kIndicatorWidth, rows->fontMetrics().horizontalAdvance(mark) + 8);
        rows->setMinimumWidth(width);
        rows->setMaximumWidth(width);
    };
    connect(list, &QAbstractItemModel::headerDataChanged, this, fitIndicator);
    connect(list, &QAbstractItemModel::rowsRemoved, this, fitIndicator);
    connect(list, &QAbstractItemModel::modelReset, this, fitIndicator);
    connect(list, &QAbstractItemModel::layoutChanged, this, fitIndicator);
    showCount();
}

void ListGrid::setColumnWidths(const QList<int> &widths)
{
    for (int i = 0; i < widths.size(); ++i) {
        if (widths.at(i) > 0)
            m_view->setColumnWidth(i, widths.at(i));
    }
}

QList<int> ListGrid::columnWidths() const
{
    QList<int> widths;
    const int columns = m_view->model() ? m_view->model()->columnCount() : 0;
    for (int i = 0; i < columns; ++i)
        widths << (m_view->isColumnHidden(i) ? 0 : m_view->columnWidth(i));
    return widths;
}

void ListGrid::setColumnHidden(int column, bool hidden)
{
    m_view->setColumnHidden(column, hidden);
}

void ListGrid::setTitleButtons(const QList<bool> &buttons)
{
    m_titleButtons = buttons;
}

void ListGrid::setFooter(int textColumn, const QString &text, int countColumn)
{
    m_footer->setCellText(textColumn, text, Qt::AlignRight);
    m_countColumn = countColumn;
    showCount();
}

void ListGrid::showCount()
{
    if (m_countColumn < 0)
        return;
    const bool open = m_list && m_list->isActive();
    m_footer->setCellText(m_countColumn, open ? QString::number(m_list->rowCount()) : QString());
}

void ListGrid::clickTitle(int column, Qt::KeyboardModifiers modifiers)
{
    if (column < 0 || column >= m_titleButtons.size() || !m_titleButtons.at(column)) {
        showMarkers();
        return;
    }
    finishNewRow();
    m_titleRejected = false;
    emit titleBtnClick(column);
    if (!m_titleRejected)
        m_markers.advance(column, modifiers.testFlag(Qt::ControlModifier));
    showMarkers();
}

void ListGrid::showMarkers()
{
    // The header draws its down glyph for Qt::AscendingOrder and its up
    // glyph for Qt::DescendingOrder; the markers are glyphs.
    QHeaderView *titles = m_view->horizontalHeader();
    switch (m_markers.marker(m_markers.markedColumn())) {
    case SortMarkers::Down:
        titles->setSortIndicator(m_markers.markedColumn(), Qt::AscendingOrder);
        break;
    case SortMarkers::Up:
        titles->setSortIndicator(m_markers.markedColumn(), Qt::DescendingOrder);
        break;
    case SortMarkers::None:
        titles->setSortIndicator(-1, Qt::DescendingOrder);
        break;
    }
}

void ListGrid::setPopupMenu(QMenu *menu, std::function<bool()> aboutToPopup)
{
    m_menu = menu;
    m_aboutToPopup = std::move(aboutToPopup);
}

void ListGrid::requestPopup(const QPoint &viewportPos)
{
    if (!m_menu)
        return;
    // The cell being edited is left first, as a click elsewhere leaves it.
    m_grid->finishEditing();
    finishNewRow();
    if (m_aboutToPopup && !m_aboutToPopup())
        return;
    m_menu->popup(m_view->viewport()->mapToGlobal(viewportPos));
}

bool ListGrid::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view->horizontalHeader()->viewport()
        && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease)) {
        m_titleModifiers = static_cast<QMouseEvent *>(event)->modifiers();
    } else if (watched == m_view->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            finishNewRow();
            emit dblClick();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QList<int> ListGrid::searchableColumns() const
{
    QList<int> columns;
    const QHeaderView *titles = m_view->horizontalHeader();
    for (int visual = 0; visual < titles->count(); ++visual) {
        const int logical = titles->logicalIndex(visual);
        if (!titles->isSectionHidden(logical) && m_list && !m_list->fieldOfColumn(logical).isEmpty())
            columns << logical;
    }
    return columns;
}

QModelIndex ListGrid::find(const QString &text, bool forward, bool fromEnd)
{
    if (!m_list)
        return QModelIndex();
    finishNewRow();
    return m_list->findText(text, fromEnd ? QModelIndex() : m_view->currentIndex(), searchableColumns(), forward);
}

GridFindDialog *ListGrid::findDialog()
{
    if (!m_findDialog) {
        m_findDialog = new GridFindDialog([this](const QString &text, bool forward, bool fromEnd) {
                                              return find(text, forward, fromEnd);
                                          },
                                          [this](const QModelIndex &cell) {
                                              m_view->setCurrentIndex(cell);
                                              m_view->scrollTo(cell);
                                          },
                                          this);
    }
    return m_findDialog;
}

void ListGrid::showFindDialog()
{
    GridFindDialog *dialog = findDialog();
    const QModelIndex current = m_view->currentIndex();
    if (dialog->text().isEmpty() && current.isValid())
        dialog->setText(current.data().toString());
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}
