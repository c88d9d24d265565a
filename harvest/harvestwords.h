#pragma once

#include "emptyrunwatch.h"
#include "fieldwatch.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

struct HarvestFailure;
struct ModelGiveUp;
struct HarvestPause;
struct PageReport;
struct SiteRefusal;

// Every line of the harvest a user reads, on the terminal, in the journal
// or in the window: the harvest itself deals in kinds, numbers and
// addresses, and only these put them into words.
namespace HarvestWords {

// How precisely a duration is told.
enum class Precision {
    Seconds,  // a wait: "4 秒", "2 分 5 秒", "10 分钟"
    Minutes,  // an estimate: "不到 1 分", "5 分", "1 小时 20 分", "2 天 3 小时"
    Ago,      // how long ago, in its largest unit: "12 秒前", "3 分钟前", "2 小时前", "1 天前"
};
// The one way the harvest tells a duration; a part of a second counts as
// a whole one where seconds are told.
QString duration(qint64 ms, Precision precision = Precision::Seconds);

// --- the site pushing back
// The Chinese meaning of an HTTP status the harvest may meet.
QString statusMeaning(int status);
// Why the site gave no result page, e.g. "网站返回 429（请求过多）".
QString refusalReason(const SiteRefusal &refusal);
// The engine's words for why no answer came, in the user's; empty when
// they say nothing the user could act on.
QString connectionDetail(const QString &engineText);
// "页面被转到 http://hqew.localhost/verify"
QString redirectDetail(const QUrl &url);
// Where a redirect led, short enough for one line.
QString whereTo(const QUrl &url);
// The run of first pages without results that made the site suspect.
QString suspicionDetail(const EmptyRunWatch::Suspicion &suspicion);
// A page without results that lacks the text of the site's own such page.
QString noResultsTextMissing(const QString &text);
// Which field the blocks of a page lack, against the usual share.
QString changedPageDetail(const FieldWatch::Change &change);
// Why the harvest waits after a whole cycle of `models` without results.
QString emptyCycleDetail(int models);
// "页面没有在 15 秒内加载完成"
QString loadTimedOutDetail(int limitMs);
// "页面超过 4 MB（实际 50 MB），没有读取"
QString pageTooLargeDetail(qint64 bytes, qint64 capBytes);
// "采集暂停：网站返回 429（请求过多）；12:00:04 再试（4 秒后），型号：LM358"
QString pauseLine(const HarvestPause &pause);
// The same without the reason's details, short enough for a status panel.
QString briefPauseLine(const HarvestPause &pause);
// The reason's details and the addresses, a line each: for a tool tip.
QString pauseDetails(const HarvestPause &pause);
// The pause in two short lines, for a narrow label: "采集暂停，12:00:04 再试"
// and the reason without its details.
QString pauseLines(const HarvestPause &pause);
// "采集继续：网站已恢复应答（暂停了 16 秒）"
QString resumedLine(qint64 pausedMs);
// "本轮跳过型号：M（页面多次未能加载，…；未记为采集过）", and its two parts:
// the line before the bracket and the reason in it.
QString passedOverLine(const QByteArray &model);
QString passedOverBrief(const QByteArray &model);
QString passedOverReason();

// --- models
// "采集型号：M"
QString modelLine(const QByteArray &model);
// "采集型号：M" with one model in progress; "采集型号：M 等 3 个" with several.
QString modelsLine(const QList<QByteArray> &models);
// "同时采集的型号：A、B、C"
QString modelsUnderWayLine(const QList<QByteArray> &models);
// "每秒 2.5 页"; empty while not known (0).
QString rateLine(double pagesPerSecond);
// "已停止"
QString stoppedLine();
// Given up (after as many reloads without a new page, or as many renderers
// lost to the page): the terminal's line, and the window's line with its
// reason.
QString givenUpNotice(const QByteArray &model, const ModelGiveUp &why);
QString givenUpLine(const QByteArray &model);
QString givenUpReason(const ModelGiveUp &why);
// A page whose renderer ended, loaded again in a new one.
QString loadedAgainLine(const QUrl &url);

// --- pages
// A handled page as the headless run prints it, its number in the run
// first; the pages at once and their pace are the report's own.
QString pageLine(int number, const PageReport &report);
// What a harvest stored since it was started: "页数 12  供应商 30  库存 240".
QString tallyLine(int pages, int suppliers, int stocks, int refused);
// What went wrong, in the user's words.
QString failure(const HarvestFailure &failure);

} // namespace HarvestWords
