#pragma once

#include "democatalog.h"
#include "demooptions.h"
#include "localhttpserver.h"

#include <QHash>
#include <QObject>
#include <QPair>
#include <QString>

// A stand-in for the harvested IC trading site on 127.0.0.1, reached as
// http://hqew.localhost:PORT. It serves every model's result pages, made
// up on demand, and lets a test ask for exactly the blocks a page showed.
class DemoSite : public QObject
{
    Q_OBJECT

public:
    using Options = DemoSiteOptions;

    explicit DemoSite(const Options &options = Options(), QObject *parent = nullptr);

    // Listens on 127.0.0.1; port 0 picks a free one. False when the port is taken.
    bool listen(quint16 port = 0);
    quint16 port() const;
    QString errorString() const;

    // "http://hqew.localhost:PORT"
    QString baseUrl() const;
    // The full address of a model's result page, the model percent-encoded.
    QString pageUrl(const QString &model, int page = 1) const;

    const Options &options() const { return m_catalog.options(); }
    int pageCount(const QString &model) const;
    // The blocks of a result page, as served; none past the model's last page.
    QList<DemoBlock> blocksFor(const QString &model, int page) const;

    // The answer to one request target (path and query). Served through the
    // socket, and callable directly to measure page generation alone.
    HttpResponse respond(const QByteArray &target);

    // How often the page (model, page) was served.
    int hits(const QString &model, int page) const;
    // Result and no-result pages served in all.
    int pagesServed() const { return m_pagesServed; }

signals:
    void pageServed(const QString &model, int page);

private:
    DemoCatalog m_catalog;
    LocalHttpServer *m_server;
    QHash<QPair<QString, int>, int> m_hits;
    int m_pagesServed = 0;
};
