#include "adspacepicture.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>

QPixmap adSpacePicture()
{
    QPixmap picture(270, 60);
    QPainter p(&picture);
    QLinearGradient fill(0, 0, 0, 60);
    fill.setColorAt(0, QColor(0xfd, 0xf6, 0xe3));
    fill.setColorAt(1, QColor(0xf0, 0xe2, 0xb8));
    p.fillRect(picture.rect(), fill);
    p.setPen(QColor(0xc8, 0xa8, 0x50));
    p.drawRect(picture.rect().adjusted(0, 0, -1, -1));
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(20);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(0x9a, 0x4b, 0x00));
    p.drawText(picture.rect().adjusted(0, 4, 0, -22), Qt::AlignCenter, QStringLiteral("广告位招租"));
    font.setPixelSize(12);
    font.setBold(false);
    p.setFont(font);
    p.drawText(picture.rect().adjusted(0, 34, 0, -4), Qt::AlignCenter, QStringLiteral("欢迎联系我们投放广告"));
    return picture;
}
