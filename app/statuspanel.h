#pragma once

#include <QLabel>
#include <QString>

// A panel of the status bar whose text never widens the window: it asks for
// room for its whole text, between its least and its most width, and takes
// less when the bar has less. A text that does not fit is cut with "…", and
// the whole text then heads the panel's tool tip, above the details.
class StatusPanel : public QLabel
{
    Q_OBJECT

public:
    StatusPanel(const QString &text, int leastWidth, int mostWidth, QWidget *parent = nullptr);

    // The text and what the tool tip tells besides it.
    void setNote(const QString &text, const QString &details = QString());
    QString details() const { return m_details; }
    // The text as it is drawn now: cut to the panel's width.
    QString shownText() const;
    bool isCut() const { return shownText() != text(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateTip();

    int m_least;
    int m_most;
    QString m_details;
};
