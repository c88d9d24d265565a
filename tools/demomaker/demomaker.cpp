#include "demomaker.h"

#include "gbktext.h"

#include <QBuffer>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

DemoMaker::DemoMaker(QObject *parent)
    : QObject(parent)
{
    m_pictures[0] = bannerPicture(1);
    m_pictures[1] = bannerPicture(2);
    m_server = new LocalHttpServer([this](const QByteArray &target) { return respond(target); }, this);
    connect(m_server, &LocalHttpServer::requestServed, this, &DemoMaker::requestServed);
}

bool DemoMaker::listen(quint16 port)
{
    return m_server->listen(port);
}

QString DemoMaker::errorString() const
{
    return m_server->errorString();
}

QString DemoMaker::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server->port());
}

QByteArray DemoMaker::noticeText()
{
    return Gbk::fromUnicode(QStringLiteral("【演示公告】本周新到现货：LM358、NE555、AMS1117-3.3，欢迎来电询价。\r\n"
                                           "点击此处查看本周特价详情。"));
}

QByteArray DemoMaker::bannerPicture(int banner)
{
    QImage image(270, 60, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient fill(0, 0, 270, 0);
    fill.setColorAt(0, banner == 1 ? QColor(200, 30, 30) : QColor(20, 90, 190));
    fill.setColorAt(1, banner == 1 ? QColor(250, 150, 40) : QColor(40, 180, 170));
    p.fillRect(image.rect(), fill);
    QFont font;
    font.setPixelSize(22);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(image.rect(), Qt::AlignCenter,
               banner == 1 ? QStringLiteral("演示广告一 · 现货特价") : QStringLiteral("演示广告二 · 原装正品"));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes;
}

HttpResponse DemoMaker::respond(const QByteArray &target) const
{
    const QByteArray path = target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
    const QByteArray base = baseUrl().toLatin1();
    HttpResponse r;
    if (path == "/tools/QZAD.xml") {
        r.contentType = "text/xml; charset=utf-8";
        r.body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ads>\n"
                 "  <ad><Imgurl>" + base + "/ads/banner1.jpg</Imgurl><LinkUrl>" + base + "/ads/1.html</LinkUrl></ad>\n"
                 "  <ad><Imgurl>" + base + "/ads/banner2.jpg</Imgurl><LinkUrl>" + base + "/ads/2.html</LinkUrl></ad>\n"
                 "</ads>\n";
    } else if (path == "/ads/banner1.jpg" || path == "/ads/banner2.jpg") {
        r.contentType = "image/jpeg";
        r.body = m_pictures[path == "/ads/banner1.jpg" ? 0 : 1];
    } else if (path == "/Tools/Zorvpop.txt") {
        r.contentType = "text/plain; charset=gbk";
        r.body = noticeText();
    } else if (path == "/tools/GetIP.asp") {
        r.body = "<html><body>127.0.0.1</body></html>";
    } else if (path == "/favicon.ico") {
        r.status = 404;
        r.body = "not found";
    } else {
        r.body = "<html><head><title>Zorvex</title></head><body><h1>Zorvex "
                 + QStringLiteral("演示页面").toUtf8() + "</h1><p>" + path.toPercentEncoding("/") + "</p></body></html>";
    }
    return r;
}
