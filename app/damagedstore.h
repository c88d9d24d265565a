#pragma once

#include <QDateTime>
#include <QString>

class DbError;

// A store file that the engine cannot read as a database (another kind of
// file, or one whose pages are broken): the user keeps it, under another
// name beside it, and may have a new store made in its place.
namespace DamagedStore {

// Whether the failure to open a store file means the file itself is no
// usable database, so that opening it again cannot help. A locked file, one
// the user may not read or write, or a missing folder is not damage: those
// files are left alone.
bool isDamage(const DbError &failure);

// The name the file at `path` is kept under: "<path>.damaged-<date>-<time>",
// with a number after it when that name is taken.
QString asideName(const QString &path, const QDateTime &now = QDateTime::currentDateTime());

// Renames the store file at `path` to asideName(path), with its write-ahead
// log and shared memory files ("-wal", "-shm") under the same new name, so
// that the kept file still opens with everything that was written to it, and
// a new store at `path` never picks up the old log. Returns the new name.
// Nothing is deleted; raises DbError, naming the file, when it cannot be
// renamed (the file then stays where it was).
QString setAside(const QString &path, const QDateTime &now = QDateTime::currentDateTime());

} // namespace DamagedStore
