#pragma once

#include "storelocation.h"

#include <QDateTime>
#include <QStringList>
#include <QTextStream>

class Database;

// `zorvex --status`: where the harvest stands, read from the store without
// starting anything (no browser, no harvest, nothing written beyond what
// opening a store does).
namespace StatusCommand {

// The lines for an open store, `now` in UTC: the store, the cycle's
// progress and estimate, when the cycle began and the model finished last
// (local time), the pages of the last hour and, on a team store, the
// harvesters. Engine errors (DbError) reach the caller.
QStringList lines(Database &db, const QDateTime &now);

// Prints the lines; a store that is missing or cannot be read is an error
// on `err` and status 1.
int run(const StoreLocation &store, QTextStream &out, QTextStream &err);

} // namespace StatusCommand
