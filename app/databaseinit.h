#pragma once

#include "storelocation.h"

#include <QString>
#include <QStringList>

class QTextStream;

// Creates the sample database that `zorvex --init-db` delivers: "h.db3" with
// the three tables and a filled model queue.
namespace DatabaseInit {

// The list that comes with the program.
QStringList bundledModels();

// Creates the store at `location` and stores `models` in the queue, each as
// the Base64 of its GBK text and not yet run, in the same transaction. An
// existing store is refused (StoreExistsError) and left as it is; when
// storing fails, nothing is left behind and DbError tells which model was
// refused. A file is made complete under a hidden name in the same folder
// and then moved to its place, never over a file that appeared there
// meanwhile (StoreExistsError): nobody sees a half-made store, and a crash
// leaves none. Such hidden files that a program of this host left when it
// died are removed.
void createDatabase(const StoreLocation &location, const QStringList &models);
inline void createDatabase(const QString &path, const QStringList &models)
{
    createDatabase(StoreLocation::file(path), models);
}

// Gives the complete store file `aside` (no connection open on it) the name
// `path` in the same folder, unless a file appeared at `path` meanwhile: that
// one is kept and StoreExistsError raised. Raises DbError when it cannot be
// moved. `aside` is gone afterwards in any case.
void moveIntoPlace(const QString &aside, const QString &path);

// The user's own store at the program's first start: when nothing is at
// `path`, makes its folder and the store with the bundled model list, and
// returns the number of models queued; returns 0 when a store is there
// already (also one another start made meanwhile: a start that finds
// another making it waits for it). Raises DbError, with the file's path,
// when it cannot be made; nothing is left behind then.
int createIfMissing(const QString &path);

// The whole --init-db run: reads `modelsFile` (or takes the bundled list
// when it is empty), creates the store at `location` and reports on `out` or
// `err`. Returns the process exit status: 0 on success, 2 for a store that
// already exists or a models file that cannot be used, 1 when the engine or
// the server fails.
int run(const StoreLocation &location, const QString &modelsFile, QTextStream &out, QTextStream &err);

} // namespace DatabaseInit
