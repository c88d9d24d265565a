#include "bannerlabel.h"

#include <QMouseEvent>

BannerLabel::BannerLabel(QWidget *parent)
    : QLabel(parent)
{
    setCursor(Qt::PointingHandCursor);
}

void BannerLabel::setPicture(const QPixmap &picture)
{
    setPixmap(picture);
    resize(picture.size());
}

void BannerLabel::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QLabel::mouseReleaseEvent(event);
}
