#pragma once

#include "liststatements.h"

#include <QSqlQuery>
#include <QString>
#include <QVariantList>

class QSqlError;

// Running a list's statements on the store's connection, with the list's own
// sentences for what goes wrong.
namespace ListSql {

// Said when the program runs without a database.
QString noDatabaseText();

// The list's own sentence first, then the engine's text.
QString engineText(const QSqlError &error);

// Why a new row typed into a list's grid was not stored, for the user:
// what rule of its table it broke and what to do, with `values` in the
// order of the definition's fields. `error` is what run() raised.
QString refusedRowText(const DbError &error, const ListDefinition &definition, const QVariantList &values);

// Runs one statement, read forward only; raises DbError. The caller lets
// the query go out of scope (or finishes it) as soon as it has read what it
// needs.
QSqlQuery run(Database &db, const SqlStatement &statement);
QSqlQuery run(Database &db, const QString &text);

} // namespace ListSql
