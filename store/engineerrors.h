#pragma once

#include "database.h"

class QSqlError;

// How the store tells the engine's failures apart: their text for the user,
// and whether trying again can help. Used by the store's own classes, and by
// the lists for a row that a table refuses.
namespace EngineErrors {

// The engine's own text of a failure, without the driver's wrapping.
QString errorText(const QSqlError &error);

// Whether an engine's failure means the store itself cannot be used, so
// that trying again cannot help (see DbError::cannotHeal()). `atPrepare`: the
// statement could not even be prepared, which for the program's own fixed
// statements means the store lacks a table or column.
bool cannotHeal(const QString &sqlState, bool atPrepare);

// The failure as the store raises it, with the engine's code.
DbError engineError(const QSqlError &error, bool atPrepare = false);

// The store cannot be used as it is: `sqlState` says how.
DbError unusableStore(const QString &text, const QString &sqlState);

// A store on which one of the program's own statements cannot be prepared
// lacks a table or column the statement names: `error` says which.
DbError incompleteStore(const DbError &error);

// The rule of its table that a row broke when the engine refused it for
// its own values; None for any other failure (a lost connection, a busy or
// read-only store), where other values would not help.
enum class RowRule { None, Unique, Check, NotNull };
RowRule brokenRule(const QString &sqlState);

// SQLite's plain SQLITE_ERROR, whose extended forms add nothing.
bool isPlainSqliteError(const QString &sqlState);

} // namespace EngineErrors
