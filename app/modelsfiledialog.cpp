#include "modelsfiledialog.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLocale>
#include <QTreeView>

namespace {

// Sizes in units of 1024, named as a Chinese Windows names them.
QString sizeText(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 字节").arg(bytes);
    static const char *const kUnits[] = {"KB", "MB", "GB", "TB"};
    double size = double(bytes) / 1024;
    int unit = 0;
    while (size >= 1024 && unit < 3) {
        size /= 1024;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(QLocale().toString(size, 'f', 2), QLatin1String(kUnits[unit]));
}

} // namespace

QString FileListDelegate::shownText(const QModelIndex &index) const
{
    QStyleOptionViewItem option;
    initStyleOption(&option, index);
    return option.text;
}

void FileListDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    const auto *files = qobject_cast<const QFileSystemModel *>(index.model());
    if (!files)
        return;
    // The model's columns: name, size, kind, time modified.
    if (index.column() == 1 && !files->isDir(index))
        option->text = sizeText(files->size(index));
    else if (index.column() == 3)
        option->text = QLocale().toString(files->lastModified(index), QLocale::ShortFormat);
}

QString chooseModelsFile(QWidget *parent)
{
    QFileDialog dialog(parent, QStringLiteral("导入型号文件"));
    dialog.setObjectName(QStringLiteral("modelsFileDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilters({QStringLiteral("文本文件 (*.txt)"), QStringLiteral("所有文件 (*)")});
    dialog.setItemDelegate(new FileListDelegate(&dialog));
    // Room for the kinds of file ("纯文本文档") and the times beside the
    // names, which take what is left.
    dialog.resize(dialog.sizeHint().expandedTo(QSize(760, 480)));
    if (auto *details = dialog.findChild<QTreeView *>(QStringLiteral("treeView"))) {
        QHeaderView *header = details->header();
        const QFontMetrics metrics = details->fontMetrics();
        header->setStretchLastSection(false);
        header->resizeSection(1, metrics.horizontalAdvance(QStringLiteral("999.99 MB")) + 16);
        header->resizeSection(2, metrics.horizontalAdvance(QStringLiteral("纯文本文档文档")) + 16);
        header->resizeSection(3, metrics.horizontalAdvance(QStringLiteral("2027/12/31 23:59")) + 16);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}
