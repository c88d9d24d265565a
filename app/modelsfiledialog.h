#pragma once

#include <QString>
#include <QStyledItemDelegate>

class QWidget;

// The file dialog of "从文件导入…": Qt's own dialog on every desktop (a
// desktop's dialog would speak the machine's locale), with its sizes, dates
// and kinds of file in Chinese. Returns the chosen file, or an empty text
// when none was chosen.
QString chooseModelsFile(QWidget *parent);

// Qt's file list words a file's size and its time by the machine's locale,
// not the program's: under LANG=C "14 bytes" and "4 Jan 2027 08:17:42".
// This delegate of the dialog's lists shows them as a Chinese Windows does,
// "14 字节", "4.88 KB", "2027/1/4 08:17"; other cells as Qt words them.
class FileListDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The text a cell of the dialog's file list shows.
    QString shownText(const QModelIndex &index) const;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};
