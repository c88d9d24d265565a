#include "modelsfiledialog.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLocale>
#include <QStyledItemDelegate>
#include <QTreeView>

namespace {

// Qt's file list words a file's size and its time by the machine's locale,
// not the program's: under LANG=C "14 bytes" and "4 Jan 2027 08:17:42".
// This delegate shows them as a Chinese Windows does: "14 字节", "4.88 KB",
// "2027/1/4 08:17".
class ChineseFileItemDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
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

private:
    static QString sizeText(qint64 bytes)
    {
        if (bytes < 1024)
            return QStringLiteral("%1 字节").arg(bytes);
        return QLocale().formattedDataSize(bytes, 2, QLocale::DataSizeTraditionalFormat);
    }
};

} // namespace

QString chooseModelsFile(QWidget *parent)
{
    QFileDialog dialog(parent, QStringLiteral("导入型号文件"));
    dialog.setObjectName(QStringLiteral("modelsFileDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilters({QStringLiteral("文本文件 (*.txt)"), QStringLiteral("所有文件 (*)")});
    dialog.setItemDelegate(new ChineseFileItemDelegate(&dialog));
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
