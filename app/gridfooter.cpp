#include "gridfooter.h"

#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionHeader>
#include <QTableView>

GridFooter::GridFooter(QTableView *view, QWidget *parent)
    : QWidget(parent), m_view(view)
{
    QHeaderView *header = view->horizontalHeader();
    auto repaint = [this] { update(); };
    connect(header, &QHeaderView::sectionResized, this, repaint);
    connect(header, &QHeaderView::sectionMoved, this, repaint);
    connect(header, &QHeaderView::geometriesChanged, this, repaint);
    connect(view->horizontalScrollBar(), &QScrollBar::valueChanged, this, repaint);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void GridFooter::setCellText(int column, const QString &text, Qt::Alignment alignment)
{
    m_cells[column] = Cell{text, alignment};
    update();
}

QSize GridFooter::sizeHint() const
{
    return QSize(100, fontMetrics().height() + 6);
}

void GridFooter::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette().button());
    QHeaderView *header = m_view->horizontalHeader();
    // Cells start where the view's rows start: after its frame and its
    // row indicator column.
    const int origin = m_view->viewport()->mapTo(parentWidget(), QPoint(0, 0)).x() - x();
    const int right = origin + m_view->viewport()->width();
    p.setClipRect(QRect(origin, 0, right - origin, height()));
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (header->isSectionHidden(logical))
            continue;
        const QRect cell(origin + header->sectionViewportPosition(logical), 0, header->sectionSize(logical), height());
        if (cell.right() < origin || cell.left() > right)
            continue;
        // Raised like the fixed cells of the grid.
        p.setPen(palette().color(QPalette::Light));
        p.drawLine(cell.topLeft(), cell.topRight());
        p.drawLine(cell.topLeft(), cell.bottomLeft());
        p.setPen(palette().color(QPalette::Dark));
        p.drawLine(cell.topRight(), cell.bottomRight());
        p.drawLine(cell.bottomLeft(), cell.bottomRight());
        const auto it = m_cells.constFind(logical);
        if (it == m_cells.constEnd() || it->text.isEmpty())
            continue;
        p.setPen(palette().color(QPalette::ButtonText));
        p.drawText(cell.adjusted(3, 0, -3, 0), int(it->alignment | Qt::AlignVCenter), it->text);
    }
}
