/*
 * Turns the harvest's reports, pauses and failures into the Chinese lines shown to the user. The
 * functions keep no state: each takes plain values or a report and returns a text. Larger lines
 * are put together from smaller ones, so a change to duration() or refusalReason() shows in each
 * pause line built on them. Model names arrive as GBK bytes and are decoded where they enter a
 * line. Some functions return an empty text when there is nothing to say, which callers have to
 * expect.
 */
#include "harvestwords.h"

#include "gbktext.h"
#include "harvestfailure.h"
#include "harvestpause.h"
#include "modelgiveup.h"
#include "pagereport.h"
#include "siterefusal.h"

#include <QStringList>

namespace HarvestWords {

// Seconds rounds up, for waits and limits, while Minutes and Ago round down. A negative time
// counts as 0.
QString duration(qint64 ms, Precision precision)
{
    ms = qMax<qint64>(0, ms);
    switch (precision) {
    case Precision::Seconds: {
        // Rounding up keeps a wait from showing 0 while some of it is left: 1 ms gives 1 秒, 59001
        // ms gives 60 seconds and so 1 分钟, and 61001 ms gives 1 分 2 秒.
        const qint64 seconds = (ms + 999) / 1000;
        if (seconds < 60)
            return QStringLiteral("%1 秒").arg(seconds);
        if (seconds % 60 == 0)
            return QStringLiteral("%1 分钟").arg(seconds / 60);
        return QStringLiteral("%1 分 %2 秒").arg(seconds / 60).arg(seconds % 60);
    }
    case Precision::Minutes: {
        const qint64 minutes = ms / 60000;
        const qint64 hours = minutes / 60;
        const qint64 days = hours / 24;
        // At most two units are named and a zero second one is left out: 90 minutes give 1 小时 30
        // 分, 120 give 2 小时. From a day on the minutes are dropped, so 26 hours 40 minutes give 1 天
        // 2 小时.
        if (minutes < 1)
            return QStringLiteral("不到 1 分");
        if (hours < 1)
            return QStringLiteral("%1 分").arg(minutes);
        if (days < 1) {
            const qint64 m = minutes % 60;
            return m ? QStringLiteral("%1 小时 %2 分").arg(hours).arg(m) : QStringLiteral("%1 小时").arg(hours);
        }
        const qint64 h = hours % 24;
        return h ? QStringLiteral("%1 天 %2 小时").arg(days).arg(h) : QStringLiteral("%1 天").arg(days);
    }
    case Precision::Ago: {
        // A single unit, rounded down: 7199 seconds are still 1 小时前.
        const qint64 seconds = ms / 1000;
        if (seconds < 60)
            return QStringLiteral("%1 秒前").arg(seconds);
        if (seconds < 3600)
            return QStringLiteral("%1 分钟前").arg(seconds / 60);
        if (seconds < 86400)
            return QStringLiteral("%1 小时前").arg(seconds / 3600);
        return QStringLiteral("%1 天前").arg(seconds / 86400);
    }
    }
    return QString();
}

QString statusMeaning(int status)
{
    switch (status) {
    case 400: return QStringLiteral("请求无效");
    case 401: return QStringLiteral("需要登录");
    case 403: return QStringLiteral("拒绝访问");
    case 404: return QStringLiteral("页面不存在");
    case 407: return QStringLiteral("需要代理登录");
    case 408: return QStringLiteral("请求超时");
    case 410: return QStringLiteral("页面已删除");
    case 429: return QStringLiteral("请求过多");
    case 500: return QStringLiteral("服务器内部错误");
    case 502: return QStringLiteral("网关错误");
    case 503: return QStringLiteral("服务暂不可用");
    case 504: return QStringLiteral("网关超时");
    default:
        // A code without words of its own is told by its range: 507 reads as a server error, 451
        // as a refused request.
        return status >= 500 ? QStringLiteral("服务器出错") : QStringLiteral("请求被拒绝");
    }
}

// The first five kinds name the cause and get the detail in brackets when there is one. The last
// two return early, because there the detail is the second half of the sentence.
QString refusalReason(const SiteRefusal &refusal)
{
    QString text;
    switch (refusal.kind) {
    case SiteRefusal::HttpStatus:
        text = QStringLiteral("网站返回 %1（%2）").arg(refusal.status).arg(statusMeaning(refusal.status));
        break;
    case SiteRefusal::Unreachable:
        text = QStringLiteral("无法连接网站");
        break;
    case SiteRefusal::Unusable:
        text = QStringLiteral("网站的回应无法使用");
        break;
    case SiteRefusal::Redirected:
        text = QStringLiteral("网站要求验证");
        break;
    case SiteRefusal::Suspected:
        text = QStringLiteral("网站可能要求验证或已改版");
        break;
    case SiteRefusal::EmptyCycle:
        return QStringLiteral("整轮没有采到任何结果：%1").arg(refusal.detail);
    case SiteRefusal::ChangedPage:
        return QStringLiteral("网站可能已改版：%1").arg(refusal.detail);
    }
    if (!refusal.detail.isEmpty())
        text += QStringLiteral("（%1）").arg(refusal.detail);
    return text;
}

// Looks for parts of the engine's error names, whatever their case, and the first match wins:
// ERR_CONNECTION_TIMED_OUT gives 连接超时. An unknown text gives an empty one, not the engine's own
// words.
QString connectionDetail(const QString &engineText)
{
    const QString text = engineText.toUpper();
    if (text.contains(QLatin1String("REFUSED")))
        return QStringLiteral("连接被拒绝");
    if (text.contains(QLatin1String("TIMED_OUT")) || text.contains(QLatin1String("TIMEOUT")))
        return QStringLiteral("连接超时");
    if (text.contains(QLatin1String("NAME_NOT_RESOLVED")) || text.contains(QLatin1String("NAME_RESOLUTION")))
        return QStringLiteral("找不到网站的地址");
    if (text.contains(QLatin1String("RESET")) || text.contains(QLatin1String("CLOSED"))
        || text.contains(QLatin1String("EMPTY_RESPONSE")) || text.contains(QLatin1String("ABORTED")))
        return QStringLiteral("连接被断开");
    if (text.contains(QLatin1String("INTERNET_DISCONNECTED")) || text.contains(QLatin1String("NETWORK_CHANGED")))
        return QStringLiteral("网络已断开");
    if (text.contains(QLatin1String("CONTENT_LENGTH_MISMATCH")) || text.contains(QLatin1String("INCOMPLETE_CHUNKED")))
        return QStringLiteral("回应不完整");
    if (text.contains(QLatin1String("CONTENT_DECODING")))
        return QStringLiteral("回应无法解压");
    if (text.contains(QLatin1String("INVALID_CHUNKED")) || text.contains(QLatin1String("INVALID_RESPONSE"))
        || text.contains(QLatin1String("INVALID_HTTP_RESPONSE")) || text.contains(QLatin1String("HEADERS_TRUNCATED")))
        return QStringLiteral("回应格式有误");
    return QString();
}

QString loadTimedOutDetail(int limitMs)
{
    return QStringLiteral("页面没有在 %1内加载完成").arg(duration(limitMs));
}

namespace {

// Bytes as a user reads them, in whole MB from 1 MB up.
QString sizeText(qint64 bytes)
{
    // MB are rounded down and KB up, so that even one byte shows as 1 KB. One byte short of 1 MB
    // reads 1024 KB.
    if (bytes >= 1024 * 1024)
        return QStringLiteral("%1 MB").arg(bytes / (1024 * 1024));
    return QStringLiteral("%1 KB").arg((bytes + 1023) / 1024);
}

// Why a model was given up, in the brackets of the notice.
QString givenUpCause(const ModelGiveUp &why)
{
    // What `times` counts depends on the reason: renderer ends, renderer processes over the
    // budget, or reloads. Stalled leaves the switch for the last line.
    switch (why.reason) {
    case ModelGiveUp::Stalled:
        break;
    case ModelGiveUp::RendererEnded:
        return QStringLiteral("页面的渲染进程 %1 次意外结束").arg(why.times);
    case ModelGiveUp::OverMemoryBudget:
        return QStringLiteral("页面在 %1 个渲染进程中都超出了内存限额").arg(why.times);
    }
    return QStringLiteral("重新加载 %1 次仍没有新的页面").arg(why.times);
}

} // namespace

QString pageTooLargeDetail(qint64 bytes, qint64 capBytes)
{
    // The cap comes first in the sentence, the reverse of the parameters' order.
    return QStringLiteral("页面超过 %1（实际 %2），没有读取").arg(sizeText(capBytes), sizeText(bytes));
}

// User info, query and fragment are left out, which keeps sign-in data and long parameters off the
// line. More than 80 characters are cut to 79 and an ellipsis, so the result never exceeds 80.
QString whereTo(const QUrl &url)
{
    QString text = url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    if (text.size() > 80)
        text = text.left(79) + QChar(0x2026);
    return text;
}

QString redirectDetail(const QUrl &url)
{
    return QStringLiteral("页面被转到 %1").arg(whereTo(url));
}

// The two grounds rest on different counts: Improbable compares the empty run with the models this
// harvest has seen, the other with the models of the run that the store holds stock of. Each
// sentence uses only the counts of its own ground.
QString suspicionDetail(const EmptyRunWatch::Suspicion &suspicion)
{
    const int models = suspicion.firstPages;
    if (suspicion.ground == EmptyRunWatch::Suspicion::Improbable)
        return QStringLiteral("最近 %1 个型号的首页都没有结果，而本次采集的 %2 个型号中只有 %3 个没有结果；"
                              "这些型号已重新记为未采集")
            .arg(models)
            .arg(suspicion.modelsSeen)
            .arg(suspicion.modelsWithout);
    return QStringLiteral("最近 %1 个型号的首页都没有结果，库存中却有其中 %2 个型号的货；这些型号已重新记为未采集")
        .arg(models)
        .arg(suspicion.holding);
}

QString noResultsTextMissing(const QString &text)
{
    return QStringLiteral("页面上既没有结果，也没有“%1”").arg(text);
}

QString changedPageDetail(const FieldWatch::Change &change)
{
    QString field;
    switch (change.field) {
    case FieldWatch::SupplierLink: field = QStringLiteral("供应商链接"); break;
    case FieldWatch::Model: field = QStringLiteral("型号"); break;
    case FieldWatch::Quantity: field = QStringLiteral("数量"); break;
    }
    // `usual` is a share from 0 to 1 and is shown as a whole percentage: 20 blocks, 3 having the
    // field and a usual share of 0.95 read as 20, 3 and 95%.
    return QStringLiteral("结果块缺少%1（本页 %2 个结果块中有 %3 个有，通常 %4%）；本页未保存")
        .arg(field)
        .arg(change.blocks)
        .arg(change.having)
        .arg(qRound(change.usual * 100));
}

QString emptyCycleDetail(int models)
{
    return QStringLiteral("%1 个型号的首页都没有结果；网站可能不再给出数据，稍后再试").arg(models);
}

// The time of day is printed as retryAt carries it, with no change of time zone here. The three
// texts go into one arg() call, so a percent sign followed by a digit in the reason isn't taken
// for a place to fill.
QString pauseLine(const HarvestPause &pause)
{
    // A wait counted down to its end: the site is being asked.
    QString text = pause.waitMs > 0
        ? QStringLiteral("采集暂停：%1；%2 再试（%3后）")
              .arg(refusalReason(pause.refusal), pause.retryAt.time().toString(QStringLiteral("HH:mm:ss")),
                   duration(pause.waitMs))
        : QStringLiteral("采集暂停：%1；正在再试").arg(refusalReason(pause.refusal));
    // A pause without a model leaves this part out, so the line doesn't end in an empty label.
    if (!Gbk::isBlank(pause.model))
        text += QStringLiteral("，型号：%1").arg(Gbk::toUnicode(pause.model));
    return text;
}

QString briefPauseLine(const HarvestPause &pause)
{
    // The detail is cleared on a copy; the caller's pause keeps it for pauseDetails().
    HarvestPause brief = pause;
    brief.refusal.detail.clear();
    return pauseLine(brief);
}

// Gives what briefPauseLine() leaves out, one line for each thing known, or an empty text when
// nothing is. Unlike whereTo() it keeps the addresses' queries.
QString pauseDetails(const HarvestPause &pause)
{
    QStringList lines;
    if (!pause.refusal.detail.isEmpty())
        lines << pause.refusal.detail;
    const QUrl &asked = pause.refusal.address;
    const QUrl &shown = pause.refusal.shownUrl;
    if (!asked.isEmpty())
        lines << QStringLiteral("请求的地址：%1").arg(asked.toDisplayString());
    // The page shown is named only when it differs from the one asked for, as after a redirect.
    if (!shown.isEmpty() && shown != asked)
        lines << QStringLiteral("网站给出的页面：%1").arg(shown.toDisplayString());
    return lines.join(QLatin1Char('\n'));
}

// Names the time of the next try and not the time left, so the text doesn't age while it stands.
// It doesn't look at waitMs, as pauseLine() does.
QString pauseLines(const HarvestPause &pause)
{
    SiteRefusal bare = pause.refusal;
    bare.detail.clear();
    return QStringLiteral("采集暂停，%1 再试\n%2")
        .arg(pause.retryAt.time().toString(QStringLiteral("HH:mm:ss")), refusalReason(bare));
}

QString resumedLine(qint64 pausedMs)
{
    return QStringLiteral("采集继续：网站已恢复应答（暂停了 %1）").arg(duration(pausedMs));
}

// Joins the two texts below, which can also be shown apart; a change to either shows here.
QString passedOverLine(const QByteArray &model)
{
    return QStringLiteral("%1（%2）").arg(passedOverBrief(model), passedOverReason());
}

QString passedOverBrief(const QByteArray &model)
{
    return QStringLiteral("本轮跳过型号：%1").arg(Gbk::toUnicode(model));
}

// A model passed over isn't recorded as harvested, while givenUpReason() tells of one that is: the
// two must not be swapped.
QString passedOverReason()
{
    return QStringLiteral("页面多次未能加载，而其他型号可以加载；未记为采集过");
}

QString modelLine(const QByteArray &model)
{
    return QStringLiteral("采集型号：%1").arg(Gbk::toUnicode(model));
}

QString modelsLine(const QList<QByteArray> &models)
{
    // value(0) gives an empty name for an empty list, where first() would not be allowed. With
    // more models the number counts the named one too: three models read as the first 等 3 个.
    if (models.size() <= 1)
        return modelLine(models.value(0));
    return QStringLiteral("%1 等 %2 个").arg(modelLine(models.first())).arg(models.size());
}

QString modelsUnderWayLine(const QList<QByteArray> &models)
{
    QStringList names;
    for (const QByteArray &model : models)
        names << Gbk::toUnicode(model);
    return QStringLiteral("同时采集的型号：%1").arg(names.join(QStringLiteral("、")));
}

// No pace gives an empty text, so a caller can leave the part out. Otherwise one decimal is shown:
// 1.26 gives 每秒 1.3 页.
QString rateLine(double pagesPerSecond)
{
    if (pagesPerSecond <= 0)
        return QString();
    return QStringLiteral("每秒 %1 页").arg(pagesPerSecond, 0, 'f', 1);
}

QString stoppedLine()
{
    return QStringLiteral("已停止");
}

QString givenUpNotice(const QByteArray &model, const ModelGiveUp &why)
{
    return QStringLiteral("放弃型号：%1（%2），转到下一个型号").arg(Gbk::toUnicode(model), givenUpCause(why));
}

QString givenUpLine(const QByteArray &model)
{
    return QStringLiteral("已放弃型号：%1").arg(Gbk::toUnicode(model));
}

// Uses the same cause as givenUpNotice() but without the model's name, for a place that shows the
// name itself, and adds that the model counts as harvested.
QString givenUpReason(const ModelGiveUp &why)
{
    return QStringLiteral("%1，已记为采集过，转到下一个型号").arg(givenUpCause(why));
}

QString loadedAgainLine(const QUrl &url)
{
    return QStringLiteral("页面的渲染进程意外结束，已在新的渲染进程中重新加载：%1").arg(url.toString(QUrl::FullyEncoded));
}

QString pageLine(int number, const PageReport &r)
{
    QString text = QStringLiteral("第 %1 页  型号：%2  地址：%3  结果块：%4  新增供应商：%5  新增库存：%6")
                       .arg(number)
                       .arg(Gbk::toUnicode(r.model), r.url.toString(QUrl::FullyEncoded))
                       .arg(r.blocks)
                       .arg(r.suppliersStored)
                       .arg(r.stocksStored);
    if (r.rowsRefused > 0)
        text += QStringLiteral("  未能保存：%1").arg(r.rowsRefused);
    // Asked before `loaded`, so that a page the site doesn't have is told with its status and not
    // as a failed load.
    if (r.gone)
        text += QStringLiteral("  （网站没有这个页面：%1）").arg(r.httpStatus);
    else if (!r.loaded)
        text += QStringLiteral("  （页面未能加载）");
    // Several pages at once: how many models are under way, and the pace.
    if (r.modelsUnderWay > 1 || r.pagesAtOnce > 1)
        text += QStringLiteral("  同时采集型号：%1").arg(r.modelsUnderWay);
    // The pace is printed even when it is 0.0, unlike in rateLine().
    text += QStringLiteral("  每秒页数：%1").arg(QString::number(r.pagesPerSecond, 'f', 1));
    return text;
}

// Refused records are mentioned only when there are some, so an ordinary harvest shows three
// numbers.
QString tallyLine(int pages, int suppliers, int stocks, int refused)
{
    QString text = QStringLiteral("页数 %1  供应商 %2  库存 %3").arg(pages).arg(suppliers).arg(stocks);
    if (refused > 0)
        text += QStringLiteral("  未能保存 %1").arg(refused);
    return text;
}

// PageError's detail is already a whole sentence and goes out as it is, NothingToHarvest needs
// none, and None gives an empty text.
QString failure(const HarvestFailure &f)
{
    switch (f.kind) {
    case HarvestFailure::None:
        return QString();
    case HarvestFailure::StoreUnusable:
        return QStringLiteral("数据库无法使用，采集已停止：%1").arg(f.detail);
    case HarvestFailure::StoreError:
        return QStringLiteral("采集时数据库出错：%1").arg(f.detail);
    case HarvestFailure::PageError:
        return f.detail;
    case HarvestFailure::UndecodableModel:
        return QStringLiteral("型号队列中的型号无法解码（不是 Base64 文本）：%1").arg(f.detail);
    case HarvestFailure::NothingToHarvest:
        return QStringLiteral("型号队列（hqmodel 表）中没有可采集的型号，采集已停止：请先在表中加入型号");
    }
    // Only a kind outside the cases above comes here, and its detail is shown alone.
    return f.detail;
}

} // namespace HarvestWords
