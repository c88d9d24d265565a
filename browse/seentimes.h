#pragma once

#include "liststatements.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>

class Database;

// The times a harvest last met each supplier and stock line (LastSeen), as
// the lists show them and as the stock tab narrows its list by them.
namespace SeenTimes {

// The field of the lists that holds the time.
QString lastSeenField();

// A stored time in the user's local time ("2026-12-15 16:30"), or "未知"
// for a row no harvest has met since the store kept times.
QString shownText(const QVariant &stored);

// The stock tab's choice "只显示 … 天内见到的", in the order it offers:
// 0 for every row, else a number of days.
QList<int> dayChoices();
// A number of days kept in the settings, or 0 for one that is not offered.
int checkedDays(int days);

// `condition` narrowed to the rows last seen within `days` days before
// `now` (UTC); unchanged for 0 days or on a store that keeps no times. A
// row without a time is not seen within any number of days.
ListCondition seenWithin(const ListStatements &sql, const Database &db, const ListCondition &condition, int days,
                         const QDateTime &now);

} // namespace SeenTimes
