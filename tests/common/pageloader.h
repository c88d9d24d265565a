#pragma once

#include "localhttpserver.h"
#include "webbrowser.h"

#include "eventwait.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

// Serves one fixture page at a time on loopback and loads it in a real
// browser, for tests that read what the engine makes of a page.
class FixturePages
{
public:
    FixturePages()
        : m_server([this](const QByteArray &) {
              HttpResponse r;
              r.body = m_page;
              return r;
          })
    {
        if (!m_server.listen())
            qFatal("no port for the fixture server");
    }

    // Loads `html` as http://hqew.localhost:PORT/ic/fixture.Html and returns
    // the snapshot taken with `rules`; an empty snapshot and a failed check
    // when the page does not load.
    DomSnapshot load(WebBrowser &browser, const QByteArray &html, const QList<DomCaptureRule> &rules)
    {
        m_page = html;
        QSignalSpy done(&browser, &WebBrowser::documentComplete);
        browser.navigate(url());
        if (!done.wait(20000)) {
            qWarning("fixture page did not load");
            return DomSnapshot();
        }
        // Shared with the callback, which may still come after a wait that
        // timed out.
        struct Answer
        {
            DomSnapshot snapshot;
            bool answered = false;
        };
        const auto answer = std::make_shared<Answer>();
        browser.takeSnapshot(rules, [answer](const DomSnapshot &s, const QString &error) {
            if (!error.isEmpty())
                qWarning("snapshot failed: %s", qPrintable(error));
            answer->snapshot = s;
            answer->answered = true;
        });
        if (!waitUntil([&] { return answer->answered; }, 20000))
            qWarning("no snapshot of the fixture page");
        return answer->snapshot;
    }

    QString url() const { return QStringLiteral("http://hqew.localhost:%1/ic/fixture.Html").arg(m_server.port()); }
    quint16 port() const { return m_server.port(); }

private:
    QByteArray m_page;
    LocalHttpServer m_server;
};
