#pragma once

#include "pagedlistmodel.h"
#include "sortmarkers.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class GridFindDialog;
class GridFooter;
class QKeyEvent;
class QMenu;
class QTableView;

// A data grid over one list: column titles that sort (with their markers),
// a footer row with a fixed text and the list's row count, editing in
// place, a find dialog (Ctrl+F; F3 and Shift+F3 find again), a context
// menu, double clicks and Ctrl+Delete. The list's own work is the handlers'; the grid
// reports title clicks, double clicks and menu openings.
//
// Insert adds a new row at the current one, Down on the last row one after
// it. Its values reach the table when the row is left (or the list is
// sorted, searched, opened again, or its menu opens); a new row left
// unchanged is dropped, also when the grid loses the focus.
class ListGrid : public QWidget
{
    Q_OBJECT

public:
    // `name` names the table view inside, which is the grid proper.
    explicit ListGrid(const QString &name, QWidget *parent = nullptr);

    QTableView *view() const { return m_view; }
    GridFooter *footer() const { return m_footer; }
    PagedListModel *list() const { return m_list; }
    void setList(PagedListModel *list);

    // By column of the list, in its order; a width below 1 leaves its
    // column as it is.
    void setColumnWidths(const QList<int> &widths);
    // By column of the list; 0 for a hidden one.
    QList<int> columnWidths() const;
    void setColumnHidden(int column, bool hidden);
    void setTitleButtons(const QList<bool> &buttons);
    // The footer shows `text` right-aligned under `textColumn` and the
    // list's row count under `countColumn`.
    void setFooter(int textColumn, const QString &text, int countColumn);

    // The menu opens on a right click when `aboutToPopup` says so (it sets
    // up the menu's items and returns false when the menu must not open).
    void setPopupMenu(QMenu *menu, std::function<bool()> aboutToPopup);
    // Asks to open the menu at a point of the rows' area, as a right click.
    void requestPopup(const QPoint &viewportPos);

    SortMarkers::Marker marker(int column) const { return m_markers.marker(column); }
    const SortMarkers &markers() const { return m_markers; }
    // Called by a title handler whose sort failed: the markers stay.
    void rejectTitleClick() { m_titleRejected = true; }
    // A click on a column title as the user makes it.
    void clickTitle(int column, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

    GridFindDialog *findDialog();
    void showFindDialog();

    // Finishes the list's new row, with the text of an open editor.
    void finishNewRow();
    // Makes the last row current, in the current column (the first visible
    // one when there is none), and scrolls to it.
    void goToLastRow();

signals:
    // A click on a title with a title button; the marker is read before it
    // advances.
    void titleBtnClick(int column);
    void dblClick();
    // Ctrl+Delete on a grid with rows: the grid's own way to delete a row.
    void deleteKey();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class GridView;

    void showMarkers();
    void showCount();
    QList<int> searchableColumns() const;
    QModelIndex find(const QString &text, bool forward, bool fromEnd);
    // Insert and Down on the last row; true when the key was taken.
    bool rowKey(QKeyEvent *event);
    void addRow(int row);
    int firstVisibleColumn() const;

    GridView *m_grid;
    QTableView *m_view;
    GridFooter *m_footer;
    // Watched: the window releases its lists before its grids, and focus
    // moves while the grids go.
    QPointer<PagedListModel> m_list;
    SortMarkers m_markers;
    QList<bool> m_titleButtons;
    bool m_titleRejected = false;
    Qt::KeyboardModifiers m_titleModifiers;
    int m_countColumn = -1;
    QMenu *m_menu = nullptr;
    std::function<bool()> m_aboutToPopup;
    GridFindDialog *m_findDialog = nullptr;
    QByteArray m_headerState;
    bool m_addingRow = false;
};
