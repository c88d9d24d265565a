#pragma once

#include <QString>

// Where the store lives: the SQLite file "h.db3" of one PC, or a PostgreSQL
// database that a team's PCs share. A PostgreSQL location never holds a
// password: the client library finds it in PGPASSWORD or ~/.pgpass.
struct StoreLocation
{
    enum class Engine { SQLite, PostgreSQL };

    Engine engine = Engine::SQLite;
    QString path;     // SQLite: the database file
    QString user;     // PostgreSQL: role name
    QString host;     // PostgreSQL: host name or address
    int port = -1;    // PostgreSQL: -1 for the client library's default
    QString database; // PostgreSQL: database name

    static StoreLocation file(const QString &path);

    // Reads "postgresql://USER@HOST[:PORT]/DBNAME". On failure returns false
    // and says why in `error`; the text never repeats a password.
    static bool parseUrl(const QString &text, StoreLocation *location, QString *error);

    bool isPostgres() const { return engine == Engine::PostgreSQL; }
    // The location for messages: the file's absolute path, or the address
    // without any password.
    QString displayName() const;
};
