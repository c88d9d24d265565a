#pragma once

#include "localhttpserver.h"
#include "mainform.h"

#include <QStringList>

// What the window tests put where the desktop would be: error boxes are
// collected instead of shown, and pages open without leaving the test.
namespace WindowHooks {

// Error boxes go to `errors`; every page opens at once.
inline MainFormHooks collectingErrors(QStringList *errors)
{
    MainFormHooks h;
    h.showError = [errors](const QString &text) { *errors << text; };
    h.pageOpener = WebPageOpener([](const QString &) { return true; }, [](const QString &) { return true; });
    return h;
}

// The same, but the desktop opener fails, so each opened target shows in
// `opened` twice: "desktop X", then "browser X".
inline MainFormHooks recordingOpened(QStringList *errors, QStringList *opened)
{
    MainFormHooks h = collectingErrors(errors);
    h.pageOpener = WebPageOpener(
        [opened](const QString &target) {
            *opened << "desktop " + target;
            return false;
        },
        [opened](const QString &target) {
            *opened << "browser " + target;
            return true;
        });
    return h;
}

// A maker's server that answers every request with a plain page, listening
// on a free port of 127.0.0.1; null when it cannot listen.
inline LocalHttpServer *plainMaker(QObject *parent)
{
    auto *server = new LocalHttpServer(
        [](const QByteArray &) {
            HttpResponse r;
            r.body = "<html><body>ok</body></html>";
            return r;
        },
        parent);
    if (!server->listen()) {
        delete server;
        return nullptr;
    }
    return server;
}

} // namespace WindowHooks
