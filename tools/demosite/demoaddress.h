#pragma once

#include <QByteArray>
#include <QString>

// What a request target asks of the demo site.
struct DemoPageRequest
{
    bool valid = false; // false: the site answers with its 404 page
    QString model;
    int page = 1;
};

// The site's result page addresses: "/ic/<model>.Html" for a model's first
// page and "/ic/<model>.Html?page=N" for the later ones, the model being one
// UTF-8 percent-encoded path segment.
namespace DemoAddress {

// Reads a request target as a browser sends it. The suffix may be written in
// any letter case; a raw "/" inside the model, a model that is no UTF-8 or a
// page number that is not a whole number from 1 to 1000000 make the request
// invalid.
DemoPageRequest parse(const QByteArray &target);

// The path (and query) of a model's result page; page 1 carries no query.
QByteArray pagePath(const QString &model, int page = 1);

} // namespace DemoAddress
