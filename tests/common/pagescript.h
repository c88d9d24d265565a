#pragma once

#include "eventwait.h"

#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <memory>

// Runs `script` in a world of its own in `page` (it runs whatever the page's
// script setting is) and returns its value; an invalid value when no answer
// came within `timeoutMs`.
inline QVariant evaluateInPage(QWebEnginePage *page, const QString &script, int timeoutMs = 20000)
{
    // Shared with the callback, which may still come after a wait that
    // timed out.
    struct Answer
    {
        QVariant value;
        bool answered = false;
    };
    const auto answer = std::make_shared<Answer>();
    page->runJavaScript(script, QWebEngineScript::ApplicationWorld, [answer](const QVariant &v) {
        answer->value = v;
        answer->answered = true;
    });
    waitUntil([&] { return answer->answered; }, timeoutMs);
    return answer->value;
}
