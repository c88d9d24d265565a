#pragma once

#include "localhttpserver.h"

#include <QByteArray>
#include <QObject>
#include <QString>

// The maker's web server on 127.0.0.1 for demonstrations: a banner feed with
// two entries, their 270 x 60 JPEG pictures, a notice text in GBK, the
// start-up page, and a plain page for every other path (the service,
// contact and notice pages and the banners' targets). Needs a
// QGuiApplication, since the pictures are drawn with text.
class DemoMaker : public QObject
{
    Q_OBJECT

public:
    explicit DemoMaker(QObject *parent = nullptr);

    // Listens on 127.0.0.1; port 0 picks a free one.
    bool listen(quint16 port = 0);
    QString errorString() const;
    // "http://127.0.0.1:PORT"
    QString baseUrl() const;

    HttpResponse respond(const QByteArray &target) const;

    // The notice text as served.
    static QByteArray noticeText();
    static QByteArray bannerPicture(int banner);

signals:
    void requestServed(const QByteArray &target);

private:
    LocalHttpServer *m_server;
    QByteArray m_pictures[2];
};
