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

    // Reads "postgresql://USER@HOST[:PORT]/DBNAME", whose names are plain:
    // letters, digits, "_", "-" and "." (no percent-encoding, no options).
    // On failure returns false and says why in `error`, which repeats
    // nothing of the address.
    static bool parseUrl(const QString &text, StoreLocation *location, QString *error);
    // A text that may hold an address, as it may be shown: an address is cut
    // after the plain characters that follow "://" (its user name, or its
    // host when it names no user), so that nothing typed after them (a
    // password, a connection keyword, in any spelling) is repeated.
    static QString shownAddress(const QString &text);

    bool isPostgres() const { return engine == Engine::PostgreSQL; }
    // The location for messages: the file's absolute path, or the address
    // without any password.
    QString displayName() const;
};
