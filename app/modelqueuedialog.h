#pragma once

#include "queueedits.h"

#include <QDialog>

#include <functional>

class Database;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QTimer;
class QueueTableModel;

// "型号队列": the model queue of the window's store with each model's state
// in this cycle, and the edits a trader makes while the harvest runs: add
// models typed or pasted (one a line) or from a file read as --models
// reads it, remove the selected ones (after asking), move them to the front.
// The list follows the harvest while the dialog is shown.
class ModelQueueDialog : public QDialog
{
    Q_OBJECT

public:
    // What the dialog hands to the user, replaceable for tests.
    struct Hooks
    {
        // Asks Yes or No; true for Yes. Default: a question box.
        std::function<bool(const QString &text)> confirm;
        // Shows an error. Default: a warning box.
        std::function<void(const QString &text)> showError;
        // The models file to import; empty when none was chosen. Default:
        // a file dialog.
        std::function<QString()> chooseFile;
    };
    // How often the list is read while shown; a queue that takes long to
    // read is read less often (ten times the time it took).
    static constexpr int kRefreshMs = 2000;

    // `db` must stay open for the dialog's life; `inHand` names the models
    // the window's harvest holds now.
    ModelQueueDialog(Database &db, QueueEdits::InHand inHand, QWidget *parent = nullptr, Hooks hooks = {});
    ~ModelQueueDialog() override;

    // Reads the queue again, keeping the selection.
    void refresh();
    // The buttons' work.
    void addTyped();
    void importFile();
    void removeSelected();
    void moveSelectedToFront();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QList<qint64> selectedRows() const;
    void addModels(const QStringList &models);
    void report(const QString &text);

    Database &m_db;
    QueueEdits::InHand m_inHand;
    Hooks m_hooks;
    QueueTableModel *m_model;
    QTableView *m_table;
    QLabel *m_counts;
    QLabel *m_result;
    QPlainTextEdit *m_addBox;
    QPushButton *m_add;
    QPushButton *m_import;
    QPushButton *m_remove;
    QPushButton *m_toFront;
    QPushButton *m_close;
    QTimer *m_refresh;
};
