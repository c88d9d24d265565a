#pragma once

#include <QObject>
#include <QPoint>

class QComboBox;
class QLabel;
class QSettings;
class QWidget;

// The stock tab's "只显示 [全部|1|7|30] 天内见到的": whether the stock list
// holds every row or only those a harvest saw within so many days. The
// user's choice is kept in the settings with the window's layout (load(),
// save()). On a store that keeps no seen times it is disabled, says why,
// and narrows nothing.
class SeenWithinChoice : public QObject
{
    Q_OBJECT

public:
    // Builds the two labels and the box on `panel`, the box's top left at
    // `boxAt`, showing "全部".
    SeenWithinChoice(QWidget *panel, const QPoint &boxAt);

    QComboBox *comboBox() const { return m_box; }
    // The number of days the list is narrowed to; 0 for every row, and
    // while the choice is unavailable.
    int days() const;
    // The user's choice, whether available or not.
    int keptDays() const { return m_days; }
    void setKeptDays(int days);

    // Available, or not with the reason shown as the box's tip. The user's
    // choice stays kept either way and shows again once available.
    void setAvailable(bool available, const QString &why = QString());

    static int load(QSettings &store);
    static void save(QSettings &store, int days);

signals:
    // The user chose another number of days.
    void chosen(int days);

private:
    void show(int days);

    QLabel *m_before;
    QComboBox *m_box;
    QLabel *m_after;
    int m_days = 0;
    bool m_available = true;
};
