#include "demosite.h"

#include "demoaddress.h"
#include "demopage.h"

DemoSite::DemoSite(const Options &options, QObject *parent)
    : QObject(parent)
    , m_catalog(options)
    , m_server(new LocalHttpServer([this](const QByteArray &target) { return respond(target); }, this))
{
}

bool DemoSite::listen(quint16 port)
{
    return m_server->listen(port);
}

quint16 DemoSite::port() const
{
    return m_server->port();
}

QString DemoSite::errorString() const
{
    return m_server->errorString();
}

QString DemoSite::baseUrl() const
{
    return QStringLiteral("http://hqew.localhost:") + QString::number(port());
}

QString DemoSite::pageUrl(const QString &model, int page) const
{
    return baseUrl() + QString::fromLatin1(DemoAddress::pagePath(model, page));
}

int DemoSite::pageCount(const QString &model) const
{
    return m_catalog.pageCount(model);
}

QList<DemoBlock> DemoSite::blocksFor(const QString &model, int page) const
{
    return m_catalog.blocksFor(model, page, port());
}

HttpResponse DemoSite::respond(const QByteArray &target)
{
    HttpResponse response;
    const DemoPageRequest request = DemoAddress::parse(target);
    if (!request.valid) {
        response.status = 404;
        response.body = DemoPage::notFoundPage();
        return response;
    }

    const int pages = pageCount(request.model);
    if (request.page <= pages) {
        DemoPage::ResultPage content;
        content.model = request.model;
        content.page = request.page;
        content.pageCount = pages;
        content.blocksPerPage = options().blocksPerPage;
        content.nextOnLastPage = !options().lastPageWithoutNext;
        content.blocks = blocksFor(request.model, request.page);
        response.body = DemoPage::resultPage(content);
    } else {
        response.body = DemoPage::noResultPage(request.model);
    }
    ++m_hits[qMakePair(request.model, request.page)];
    ++m_pagesServed;
    emit pageServed(request.model, request.page);
    return response;
}

int DemoSite::hits(const QString &model, int page) const
{
    return m_hits.value(qMakePair(model, page));
}
