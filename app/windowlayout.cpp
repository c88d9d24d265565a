#include "windowlayout.h"

#include <QSettings>

namespace {

const QString kX = QStringLiteral("window/x");
const QString kY = QStringLiteral("window/y");
const QString kWidth = QStringLiteral("window/width");
const QString kHeight = QStringLiteral("window/height");
const QString kMaximized = QStringLiteral("window/maximized");

// The part of the title bar that must be on a screen.
constexpr int kGripWidth = 80;
constexpr int kGripHeight = 10;

QString columnsKey(const QString &grid)
{
    return QStringLiteral("grids/%1/columnWidths").arg(grid);
}

std::optional<int> readInt(QSettings &store, const QString &key)
{
    bool number = false;
    const int value = store.value(key).toInt(&number);
    return number ? std::optional<int>(value) : std::nullopt;
}

} // namespace

WindowLayout WindowLayout::load(QSettings &store)
{
    WindowLayout layout;
    const std::optional<int> x = readInt(store, kX);
    const std::optional<int> y = readInt(store, kY);
    const std::optional<int> width = readInt(store, kWidth);
    const std::optional<int> height = readInt(store, kHeight);
    if (x && y)
        layout.position = QPoint(*x, *y);
    if (width && height)
        layout.size = QSize(qBound(kSmallestSide, *width, kLargestSide), qBound(kSmallestSide, *height, kLargestSide));
    layout.maximized = readInt(store, kMaximized).value_or(0) == 1;
    return layout;
}

void WindowLayout::save(QSettings &store) const
{
    if (position) {
        store.setValue(kX, position->x());
        store.setValue(kY, position->y());
    }
    if (size) {
        store.setValue(kWidth, size->width());
        store.setValue(kHeight, size->height());
    }
    store.setValue(kMaximized, maximized ? 1 : 0);
}

bool WindowLayout::isReachable(const QPoint &position, const QSize &size, const QList<QRect> &screens)
{
    const QRect titleBar(position, QSize(size.width(), kGripHeight));
    for (const QRect &screen : screens) {
        const QRect shown = titleBar.intersected(screen);
        if (shown.width() >= qMin(kGripWidth, size.width()) && shown.height() >= kGripHeight)
            return true;
    }
    return false;
}

QList<int> WindowLayout::loadColumnWidths(QSettings &store, const QString &grid, int columns)
{
    // Read back as a list, or as one text when the file was edited by hand.
    QStringList saved = store.value(columnsKey(grid)).toStringList();
    if (saved.size() == 1)
        saved = saved.first().split(QLatin1Char(','));
    QList<int> widths;
    for (int column = 0; column < columns; ++column) {
        bool number = false;
        const int width = saved.value(column).trimmed().toInt(&number);
        widths << (number && width > 0 ? qMin(width, kWidestColumn) : 0);
    }
    return widths;
}

void WindowLayout::saveColumnWidths(QSettings &store, const QString &grid, const QList<int> &widths)
{
    QStringList texts;
    for (int width : widths)
        texts << QString::number(width);
    store.setValue(columnsKey(grid), texts);
}
