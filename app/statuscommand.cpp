#include "statuscommand.h"

#include "base64.h"
#include "cycleprogress.h"
#include "database.h"
#include "gbktext.h"
#include "harvesterlist.h"

#include <QFileInfo>

namespace {

QString localTime(const QDateTime &utc)
{
    return utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The model finished last in any cycle, and when.
struct Finished
{
    QString model;
    QDateTime at;
};

std::optional<Finished> lastFinished(Database &db)
{
    DbQuery q(db);
    // Of models finished in the same second, the one later in the queue.
    q.setStatement(QStringLiteral("select Pmodel, LastRun from hqmodel where LastRun is not null order by LastRun "
                                  "desc, %1 desc limit 1")
                       .arg(db.rowKey()));
    q.open();
    if (!q.hasRow())
        return std::nullopt;
    Finished f;
    const QString stored = q.fieldText(0);
    try {
        f.model = Gbk::toUnicode(Base64::decode(stored.toLatin1()));
    } catch (const Base64::DecodeError &) {
        f.model = stored;
    }
    f.at = Database::timeFromValue(q.value(1));
    return f;
}

QString lastHourLine(Database &db, const QDateTime &now)
{
    if (!db.hasHarvestRecords())
        return QStringLiteral("最近一小时：本数据库不记录采集的页数");
    DbQuery q(db);
    q.setStatement(QStringLiteral("select count(*), coalesce(sum(NewRows), 0) from hqpagelog where At >= ?"));
    q.open({db.timeValue(now.addSecs(-3600))});
    return QStringLiteral("最近一小时：保存 %1 页，新增 %2 行").arg(q.value(0).toLongLong()).arg(q.value(1).toLongLong());
}

} // namespace

namespace StatusCommand {

QStringList lines(Database &db, const QDateTime &now)
{
    QStringList result{QStringLiteral("数据库：%1").arg(db.location().displayName())};
    CycleProgressReader reader(db);
    reader.setClock([now] { return now; });
    CycleProgress progress = reader.read();
    // An estimate only while a harvest brings pages; a store that keeps no
    // rows of its harvests cannot tell, and is read as before.
    if (db.hasHarvestRecords())
        progress.activity = HarvesterList::activity(HarvesterList::read(db));
    result << progress.line();
    if (!progress.timesRecorded) {
        result << QStringLiteral("本数据库不记录采集时间：没有预计完成时间、本轮开始时间和最近采完的型号");
        if (!db.seenTimesAdvice().isEmpty())
            result << db.seenTimesAdvice().split(u'\n');
    } else {
        // The cycle began when its first model was finished: the earliest
        // time among the models marked in it.
        const QDateTime began = reader.cycleBegan();
        result << (began.isValid() ? QStringLiteral("本轮开始：%1（本轮第一个采完的型号）").arg(localTime(began))
                                   : QStringLiteral("本轮开始：本轮还没有采完的型号"));
        const std::optional<Finished> last = lastFinished(db);
        result << (last ? QStringLiteral("最近采完的型号：%1（%2）").arg(last->model, localTime(last->at))
                        : QStringLiteral("最近采完的型号：还没有"));
    }
    result << lastHourLine(db, now);
    // The harvests working on the store, as each one's row tells: a wait
    // with its reason.
    result << HarvesterList::statusLines(db);
    return result;
}

int run(const StoreLocation &store, QTextStream &out, QTextStream &err)
{
    if (!store.isPostgres() && !QFileInfo::exists(store.path)) {
        err << "zorvex: 没有数据库 " << store.displayName() << "：--status 只读取已有的数据库（新建请用 zorvex --init-db）"
            << Qt::endl;
        return 1;
    }
    try {
        Database db;
        db.open(store);
        for (const QString &line : lines(db, QDateTime::currentDateTimeUtc()))
            out << line << Qt::endl;
    } catch (const DbError &e) {
        err << "zorvex: 无法读取数据库 " << store.displayName() << "：" << e.text() << Qt::endl;
        return 1;
    }
    return 0;
}

} // namespace StatusCommand
