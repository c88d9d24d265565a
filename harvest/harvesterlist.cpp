#include "harvesterlist.h"

#include "harvestwords.h"

#include "database.h"


namespace {

// Ages by the server's clock on a team store; on a file store, by this
// PC's (the file store keeps whole seconds since 1970).
const QString kReadShared = QStringLiteral(
    "select Host, UserName, Pid, Started, Model, Pages, NewRows, "
    "floor(extract(epoch from now() - LastPage))::bigint, "
    "floor(extract(epoch from now() - coalesce(LastPage, Started)))::bigint, "
    "floor(extract(epoch from now() - Heartbeat))::bigint, Pause "
    "from hqharvester order by Started, Harvest");
const QString kReadLocal = QStringLiteral(
    "select Host, UserName, Pid, Started, Model, Pages, NewRows, ? - LastPage, ? - coalesce(LastPage, Started), "
    "? - Heartbeat, Pause from hqharvester order by Started, Harvest");

// Columns a terminal gives a character: two for the wide ones (Chinese).
int displayWidth(const QString &text)
{
    int width = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool wide = (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0xA4CF) || (u >= 0xAC00 && u <= 0xD7A3)
            || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFE30 && u <= 0xFE4F) || (u >= 0xFF00 && u <= 0xFF60)
            || (u >= 0xFFE0 && u <= 0xFFE6);
        if (!c.isLowSurrogate())
            width += wide ? 2 : 1;
    }
    return width;
}

QString padded(const QString &text, int width)
{
    return text + QString(qMax(0, width - displayWidth(text)), u' ');
}

// A cell of the terminal's table holds one line: no control characters
// from a row that any harvest of the team could have written.
QString oneLine(QString text)
{
    for (QChar &c : text) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    }
    return text;
}

} // namespace

namespace HarvesterList {

QList<HarvesterInfo> read(Database &db)
{
    DbQuery q(db);
    if (db.isPostgres()) {
        q.setStatement(kReadShared);
        q.open();
    } else {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        q.setStatement(kReadLocal);
        q.open({now, now, now});
    }
    QList<HarvesterInfo> list;
    for (bool row = q.hasRow(); row; row = q.next()) {
        HarvesterInfo h;
        h.host = q.fieldText(0);
        h.user = q.fieldText(1);
        h.pid = q.value(2).toLongLong();
        h.started = Database::timeFromValue(q.value(3));
        h.model = q.fieldText(4);
        h.pages = q.value(5).toLongLong();
        h.newRows = q.value(6).toLongLong();
        if (!q.value(7).isNull())
            h.lastPageAgo = qMax<qint64>(0, q.value(7).toLongLong());
        h.quietSeconds = qMax<qint64>(0, q.value(8).toLongLong());
        // A wait told by a harvest that stopped writing is not its state.
        h.current = !q.value(9).isNull() && q.value(9).toLongLong() <= kCurrentSeconds;
        if (h.current)
            h.pause = q.fieldText(10);
        list << h;
    }
    q.close();
    return list;
}

QString stateText(const HarvesterInfo &h)
{
    if (!h.pause.isEmpty())
        return oneLine(h.pause);
    return isSilent(h) ? QStringLiteral("超过 5 分钟没有新页面") : QStringLiteral("正常");
}

HarvestActivity activity(const QList<HarvesterInfo> &harvesters)
{
    if (harvesters.isEmpty())
        return HarvestActivity::None;
    bool waiting = false;
    for (const HarvesterInfo &h : harvesters) {
        if (!h.pause.isEmpty())
            waiting = true;
        else if (h.current && !isSilent(h))
            return HarvestActivity::Running;
    }
    return waiting ? HarvestActivity::Paused : HarvestActivity::Silent;
}

QStringList columnTitles()
{
    return {QStringLiteral("主机"),     QStringLiteral("用户"), QStringLiteral("进程"),
            QStringLiteral("开始于"),   QStringLiteral("当前型号"), QStringLiteral("页数"),
            QStringLiteral("新增行数"), QStringLiteral("最后一页"), QStringLiteral("状态")};
}

QStringList cells(const HarvesterInfo &h)
{
    return {oneLine(h.host),
            oneLine(h.user),
            QString::number(h.pid),
            h.started.isValid() ? h.started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                                : QStringLiteral("未知"),
            oneLine(h.model),
            QString::number(h.pages),
            QString::number(h.newRows),
            h.lastPageAgo ? HarvestWords::duration(*h.lastPageAgo * 1000, HarvestWords::Precision::Ago) : QStringLiteral("还没有"),
            stateText(h)};
}

QString summaryLine(int harvests, int silent)
{
    if (harvests == 0)
        return QStringLiteral("没有正在采集的电脑");
    const QString running = QStringLiteral("%1 个采集正在进行").arg(harvests);
    if (silent == 0)
        return running;
    return running + QStringLiteral("，其中 %1 个超过 5 分钟没有新页面").arg(silent);
}

QStringList statusLines(Database &db)
{
    if (!db.hasHarvestRecords())
        return {QStringLiteral("采集机：数据库没有记录采集机的表")};
    const QList<HarvesterInfo> harvesters = read(db);
    if (harvesters.isEmpty())
        return {QStringLiteral("采集机：没有正在采集的电脑")};
    QList<QStringList> table{columnTitles()};
    for (const HarvesterInfo &h : harvesters)
        table << cells(h);
    QList<int> widths(table.first().size(), 0);
    for (const QStringList &row : table) {
        for (int i = 0; i < row.size(); ++i)
            widths[i] = qMax(widths[i], displayWidth(row.at(i)));
    }
    QStringList lines{QStringLiteral("采集机（%1 个采集）：").arg(harvesters.size())};
    for (const QStringList &row : table) {
        QStringList parts;
        for (int i = 0; i < row.size(); ++i)
            parts << (i + 1 < row.size() ? padded(row.at(i), widths[i]) : row.at(i));
        lines << parts.join(QStringLiteral("  "));
    }
    return lines;
}

} // namespace HarvesterList
