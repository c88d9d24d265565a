#include "seentimes.h"

#include "database.h"

namespace SeenTimes {

QString lastSeenField()
{
    return QStringLiteral("LastSeen");
}

QString shownText(const QVariant &stored)
{
    const QDateTime time = Database::timeFromValue(stored);
    if (!time.isValid())
        return QStringLiteral("未知");
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QList<int> dayChoices()
{
    return {0, 1, 7, 30};
}

int checkedDays(int days)
{
    return dayChoices().contains(days) ? days : 0;
}

ListCondition seenWithin(const ListStatements &sql, const Database &db, const ListCondition &condition, int days,
                         const QDateTime &now)
{
    if (days <= 0 || !db.hasSeenTimes())
        return condition;
    return sql.atOrAfter(condition, lastSeenField(), db.timeValue(now.toUTC().addDays(-days)));
}

} // namespace SeenTimes
