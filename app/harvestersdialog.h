#pragma once

#include <QDialog>

class Database;
class QLabel;
class QTableWidget;
class QTimer;

// "采集机": the harvests working on the team store, one row each, with how
// long ago each one's last page came; a harvest without a page for more than
// five minutes is marked. Read again every few seconds while shown.
class HarvestersDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kRefreshMs = 5000;

    // `db` must stay open for the dialog's life.
    explicit HarvestersDialog(Database &db, QWidget *parent = nullptr);

    void refresh();
    QTableWidget *table() const { return m_table; }
    QString summary() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    Database &m_db;
    QLabel *m_summary = nullptr;
    QTableWidget *m_table = nullptr;
    QTimer *m_timer = nullptr;
};
