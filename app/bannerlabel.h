#pragma once

#include <QLabel>

// A banner picture on the tool bar: takes the size of the picture it holds
// and reports a click.
class BannerLabel : public QLabel
{
    Q_OBJECT

public:
    explicit BannerLabel(QWidget *parent = nullptr);

    void setPicture(const QPixmap &picture);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
};
