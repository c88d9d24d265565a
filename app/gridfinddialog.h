#pragma once

#include <QDialog>
#include <QModelIndex>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The find dialog of a grid: a text, then "查找下一个" / "查找上一个" from
// the grid's current cell. The search itself is the grid's (`Finder`).
class GridFindDialog : public QDialog
{
    Q_OBJECT

public:
    // Returns the cell found after the current one (with `fromEnd`, from the
    // list's first row, or its last going back), an invalid index when there
    // is none; raises DbError when the list cannot be searched.
    using Finder = std::function<QModelIndex(const QString &text, bool forward, bool fromEnd)>;
    using Found = std::function<void(const QModelIndex &cell)>;

    GridFindDialog(Finder finder, Found found, QWidget *parent);

    QString text() const;
    void setText(const QString &text);
    QString status() const;

    // Whether a search that meets the list's end goes on from its other end.
    bool wraps() const;
    void setWraps(bool on);

public slots:
    // False when nothing (more) was found: the status says so.
    bool findNext() { return find(true); }
    bool findPrevious() { return find(false); }

protected:
    // Each time the box opens, typing goes to the text, all of it selected:
    // Return then searches instead of pressing the button last used.
    void showEvent(QShowEvent *event) override;

private:
    bool find(bool forward);

    Finder m_finder;
    Found m_found;
    QLineEdit *m_text;
    QCheckBox *m_wrap;
    QLabel *m_status;
    QPushButton *m_next;
    QPushButton *m_previous;
};
