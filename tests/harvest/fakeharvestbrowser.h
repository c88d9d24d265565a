#pragma once

#include "harvestbrowser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// A browser that records what the controller asks of it and answers page
// reads when the test says so.
class FakeBrowser : public HarvestBrowser
{
public:
    QStringList navigations;
    QList<QPair<int, QString>> clicks;
    QUrl shown;
    QList<WebBrowser::SnapshotCallback> pendingReads;
    bool failNavigation = false;
    int freshRenderers = 0;
    int cancelledClicks = 0;

    void navigate(const QString &address) override
    {
        if (failNavigation)
            throw DomError(QStringLiteral("navigation refused"));
        navigations << address;
        shown = QUrl(address);
    }
    void navigateInFreshRenderer(const QString &address) override
    {
        navigate(address);
        ++freshRenderers;
    }
    void cancelPendingClicks() override { ++cancelledClicks; }
    // Whether the load or click asked last still waits for its turn.
    bool waitingForTurn = false;
    bool isWaitingForTurn() const override { return waitingForTurn; }
    QUrl documentUrl() const override { return shown; }
    void takeSnapshot(const QList<DomCaptureRule> &, WebBrowser::SnapshotCallback callback) override
    {
        pendingReads << callback;
        readsFollowing << false;
    }
    // Whether reads may click the link a follow rule names, as the real
    // browser's do; each read's rule is kept.
    bool followInRead = false;
    QList<bool> readsFollowing;
    QList<DomFollowRule> followRules;
    void takeSnapshotAndFollow(const QList<DomCaptureRule> &rules, const DomFollowRule &follow,
                               WebBrowser::SnapshotCallback callback) override
    {
        if (!followInRead) {
            HarvestBrowser::takeSnapshotAndFollow(rules, follow, std::move(callback));
            return;
        }
        pendingReads << callback;
        readsFollowing << true;
        followRules << follow;
    }
    QList<WebBrowser::ClickCallback> clickAnswers;
    void clickLink(int index, const QString &token, WebBrowser::ClickCallback done) override
    {
        clicks << qMakePair(index, token);
        clickAnswers << done;
    }

    // How the next completion ended, as complete() tells it.
    LoadOutcome outcome;
    // The page asked for last completes, as the engine's browser tells it.
    void complete(const QUrl &url, bool ok) { pageCompleted(url, ok, outcome); }

    // Header checks asked for, answered when the test says so.
    QList<QUrl> headerChecks;
    QList<HeaderCheck::Callback> pendingChecks;
    int cancelledChecks = 0;
    void checkHeaders(const QUrl &url, HeaderCheck::Callback callback) override
    {
        headerChecks << url;
        pendingChecks << callback;
    }
    void cancelHeaderCheck() override
    {
        ++cancelledChecks;
        pendingChecks.clear();
    }
    // Answers the oldest pending check with an HTTP status (0: no answer).
    void answerCheck(int status, const QByteArray &retryAfter = {}, const QUrl &location = {})
    {
        QVERIFY(!pendingChecks.isEmpty());
        HeaderCheckAnswer answer;
        answer.answered = status > 0;
        answer.status = status;
        answer.retryAfter = retryAfter;
        answer.location = location;
        if (!answer.answered)
            answer.errorText = QStringLiteral("Connection refused");
        pendingChecks.takeFirst()(answer);
    }

    QList<int> pageIntervals;
    void setPageInterval(int ms) override { pageIntervals << ms; }

    // Answers the oldest pending read with `page`.
    void answer(const DomSnapshot &page)
    {
        QVERIFY(!pendingReads.isEmpty());
        pendingReads.takeFirst()(page, QString());
    }
};

// Builds snapshots in the browser's compact form.
class PageBuilder
{
public:
    // One result block of a supplier `user` offering `model`; without
    // `shopLink` the supplier's link lacks the id it is known by, as after
    // a change of the site's markup.
    PageBuilder &block(const QString &user, const QString &model, const QString &chat = QStringLiteral("123456"),
                       bool shopLink = true)
    {
        const int start = count();
        add(QStringLiteral("UL"), QStringLiteral("ubox"), {}, {}, start + 6);
        add(QStringLiteral("LI"), QStringLiteral("r2"), {}, {}, start + 4);
        add(QStringLiteral("A"), {}, shopLink ? QStringLiteral("ic_n_1") : QStringLiteral("shop1"),
            QStringLiteral("http://%1.hqew.localhost/").arg(user), start + 3);
        add(QStringLiteral("SPAN"), {}, {}, {}, start + 4, QStringLiteral("公司") + user);
        add(QStringLiteral("LI"), QStringLiteral("r3"), {}, {}, start + 5, model);
        add(QStringLiteral("LI"), QStringLiteral("r10"), {}, {}, start + 6, {},
            QStringLiteral("<a href=\"javascript:HqmChat('%1','x','y')\">洽谈</a>").arg(chat));
        return *this;
    }
    // The document's own address (a page's by default).
    PageBuilder &at(const QString &url)
    {
        m_url = url;
        return *this;
    }
    PageBuilder &link(const QString &text, const QString &html, const QString &href = QString())
    {
        m_links << text << html;
        m_hrefs << href;
        return *this;
    }
    DomSnapshot build(const QString &token = QStringLiteral("page-1"), int followed = -1)
    {
        QJsonArray all{intern(QStringLiteral("HTML")), intern(QString()), intern(QString()), QJsonValue(),
                       count() + 1, QJsonValue(), QJsonValue()};
        for (const QJsonValue &v : m_elements) {
            // Shift every range by the root element in front.
            all.append(v);
        }
        for (int i = 1; i <= count(); ++i) {
            const int at = i * 7 + 4;
            all[at] = all[at].toInt() + 1;
        }
        QJsonObject root{{"url", m_url}, {"token", token},
                         {"s", QJsonArray::fromStringList(m_strings)}, {"e", all},
                         {"l", QJsonArray::fromStringList(m_links)}, {"h", QJsonArray::fromStringList(m_hrefs)},
                         {"f", followed}};
        return DomSnapshot::fromJson(QJsonDocument(root).toJson());
    }

private:
    int count() const { return int(m_elements.size() / 7); }
    void add(const QString &tag, const QString &cls, const QString &id, const QString &href, int end,
             const QString &text = {}, const QString &html = {})
    {
        m_elements << intern(tag) << intern(cls) << intern(id) << (href.isNull() ? QJsonValue() : QJsonValue(href))
                   << end
                   << (text.isNull() ? QJsonValue() : QJsonValue(text))
                   << (html.isNull() ? QJsonValue() : QJsonValue(html));
    }
    // Tag names, classes and ids go by their index in the string table.
    int intern(const QString &text)
    {
        const int at = int(m_strings.indexOf(text));
        if (at >= 0)
            return at;
        m_strings << text;
        return int(m_strings.size() - 1);
    }
    QJsonArray m_elements;
    QStringList m_strings;
    QStringList m_links;
    QStringList m_hrefs;
    QString m_url = QStringLiteral("http://hqew.localhost/ic/x.Html");
};
