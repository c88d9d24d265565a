#pragma once

#include <QHash>
#include <QWidget>

class QTableView;

// The footer row under a grid: one cell under each visible column, kept in
// line with the columns as they are resized, moved or scrolled. A cell
// shows a fixed text or nothing.
class GridFooter : public QWidget
{
    Q_OBJECT

public:
    explicit GridFooter(QTableView *view, QWidget *parent = nullptr);

    void setCellText(int column, const QString &text, Qt::Alignment alignment = Qt::AlignLeft);
    QString cellText(int column) const { return m_cells.value(column).text; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    struct Cell
    {
        QString text;
        Qt::Alignment alignment = Qt::AlignLeft;
    };

    QTableView *m_view;
    QHash<int, Cell> m_cells;
};
