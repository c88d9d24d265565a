#pragma once

#include "demoblock.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The demo site's HTML pages, UTF-8 encoded, in the layout of the harvested
// site's stock search: a header, the result blocks (class "ubox"), a pager
// with "上一页", the page numbers and "下一页", and a footer.
namespace DemoPage {

struct ResultPage
{
    QString model;
    int page = 1;
    int pageCount = 1;
    int blocksPerPage = 0;
    // Whether the last result page links "下一页" to the page after it.
    bool nextOnLastPage = true;
    QList<DemoBlock> blocks;
};

QByteArray resultPage(const ResultPage &content);

// The page after a model's last result page: a "没有找到相关库存" message,
// no result block and no "下一页" link.
QByteArray noResultPage(const QString &model);

// What a site shows once it silently stops giving data: a result page's
// head, search box and "…的现货库存" heading, and no result block, no pager
// and no "没有找到相关库存" either, which only the real no-results page says.
QByteArray softBlockPage(const QString &model);

QByteArray notFoundPage();
// A page the site had and has taken off (410).
QByteArray gonePage();

// The short pages of a site that turns requests away: too many requests (429),
// maintenance (503), signing in first (401) and a blocked visitor (403).
QByteArray tooManyRequestsPage();
QByteArray unavailablePage();
QByteArray signInPage();
QByteArray forbiddenPage();

// The site's security check, "请完成安全验证" with a small form: no result
// block and no "下一页" link, so a harvest reading it finds nothing to follow.
// `from` is the request target the check stands in front of; its button
// "通过验证" passes the check (to verificationPassPath()), by its script
// only, as real checks do: a browser that runs no scripts cannot pass it.
QByteArray verificationPage(const QByteArray &from);

// "/verify/pass?back=<from, percent-encoded>": where "通过验证" leads.
QByteArray verificationPassPath(const QByteArray &from);

} // namespace DemoPage
