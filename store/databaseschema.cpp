// The tables of a store, as each engine makes them.
#include "database.h"

namespace {

// The columns of the three tables with their sizes in characters (0: a
// 32-bit integer column, -1: a plain integer flag, kTime: a date-time in
// UTC).
struct Column
{
    const char *name;
    int size;
};
constexpr int kTime = -2;
// The seen times come last, after the columns every version has had.
const Column kCompanyColumns[] = {{"Username", 20}, {"CmpName", 100},   {"Phone", 100},      {"Mobile", 50},
                                  {"Fax", 50},      {"Address", 255},   {"PostCode", 6},     {"Years", 10},
                                  {"QQ", 20},       {"MSN", 50},        {"FirstSeen", kTime}, {"LastSeen", kTime}};
const Column kStockColumns[] = {{"Pmodel", 30},   {"Pproductor", 30}, {"ProductDate", 20},  {"PPackage", 20},
                                {"Pquantity", 0}, {"Remark", 50},     {"Username", 20},     {"FirstSeen", kTime},
                                {"LastSeen", kTime}};
const Column kQueueColumns[] = {{"Pmodel", Database::kQueueTextSize}, {"Runed", -1}};
// A team store's queue has its sequence and claim columns before it.
const Column kQueueTimeColumns[] = {{"LastRun", kTime}};

// Text column with its size in characters; letter case is ignored when the
// column is compared (= and like), as the program's look-ups expect. On
// PostgreSQL the citext type gives that, and char_length() counts the whole
// text (a server text holds no NUL; see DbQuery::run). SQLite's length()
// stops at a NUL character, so there a value holding one must also fit in
// bytes, which never undercount its characters.
QString textColumn(Database::Engine engine, const char *name, int size)
{
    if (engine == Database::Engine::PostgreSQL)
        return QStringLiteral("%1 citext check(char_length(%1) <= %2)").arg(QLatin1String(name)).arg(size);
    return QStringLiteral("%1 text collate nocase check(length(%1) <= %2 and (instr(%1, char(0)) = 0 "
                          "or length(cast(%1 as blob)) <= %2))")
        .arg(QLatin1String(name))
        .arg(size);
}

QString integerColumn(Database::Engine engine, const char *name, bool checked)
{
    if (engine == Database::Engine::PostgreSQL || !checked)
        return QStringLiteral("%1 integer").arg(QLatin1String(name));
    return QStringLiteral("%1 integer check(%1 is null or (typeof(%1) = 'integer' and %1 between -2147483648 and "
                          "2147483647))")
        .arg(QLatin1String(name));
}

// A date-time in UTC: on SQLite whole seconds since 1970 (see
// Database::timeValue()).
QString timeColumn(Database::Engine engine, const char *name)
{
    return QStringLiteral("%1 %2").arg(QLatin1String(name), engine == Database::Engine::PostgreSQL
                                                                 ? QStringLiteral("timestamptz")
                                                                 : QStringLiteral("integer"));
}

QString columnDefinition(Database::Engine engine, const Column &c)
{
    if (c.size == kTime)
        return timeColumn(engine, c.name);
    return c.size > 0 ? textColumn(engine, c.name, c.size) : integerColumn(engine, c.name, c.size == 0);
}

template <std::size_t N>
QString createTable(Database::Engine engine, const char *table, const Column (&columns)[N], const QString &extra = {},
                    const QList<Column> &after = {})
{
    QStringList parts;
    for (const Column &c : columns)
        parts << columnDefinition(engine, c);
    if (!extra.isEmpty())
        parts << extra;
    for (const Column &c : after)
        parts << columnDefinition(engine, c);
    return QStringLiteral("create table %1(%2)").arg(QLatin1String(table), parts.join(QStringLiteral(", ")));
}

// A text column's key in a unique index of a server store. Two citext
// values are equal when their lower-case forms (the database's own lower(),
// which citext itself uses) are equal byte for byte: the key keeps that
// form and compares it byte for byte, so it holds the same rows apart and
// together as the column does. Indexed as citext, every comparison in the
// index lower-cases both sides again: inserts into the index of a million
// stock lines were much slower, and building it took six times as long.
QString foldedKey(const QString &column)
{
    return QStringLiteral("(lower(%1::text) collate \"C\")").arg(column);
}

// PostgreSQL keeps no insertion order of its own: each table numbers its
// rows as they come, and the lists and the queue follow that number.
const QString kSequenceColumn = QStringLiteral("Seq bigint generated always as identity");

QStringList harvestTableStatements(Database::Engine engine)
{
    QStringList statements;
    for (const Database::HarvestTable &table : Database::harvestTables(engine))
        statements << table.statements;
    return statements;
}

} // namespace

QStringList Database::schemaStatements(Engine engine)
{
    if (engine == Engine::PostgreSQL) {
        return QStringList{
            QStringLiteral("create extension if not exists citext"),
            createTable(engine, "Hq_Company", kCompanyColumns, kSequenceColumn),
            createTable(engine, "Hq_Product", kStockColumns, kSequenceColumn),
            // A claim hands a model to one harvest at a time; a claim not
            // renewed in time lapses, so a lost harvest loses no model.
            createTable(engine, "hqmodel", kQueueColumns,
                        kSequenceColumn + QStringLiteral(", ClaimedBy text, ClaimedUntil timestamptz"),
                        {std::begin(kQueueTimeColumns), std::end(kQueueTimeColumns)}),
            // Several harvests save at once: the engine itself keeps each
            // supplier and each stock line once, and inserts skip what is
            // there (Remark takes no part, as in the look-up of one PC).
            QStringLiteral("create unique index Hq_Company_Username on Hq_Company(%1)")
                .arg(foldedKey(QStringLiteral("Username"))),
            QStringLiteral("create unique index Hq_Product_Offer on Hq_Product(%1, Pquantity)")
                .arg(QStringList{foldedKey(QStringLiteral("Username")), foldedKey(QStringLiteral("Pmodel")),
                                 foldedKey(QStringLiteral("Pproductor")), foldedKey(QStringLiteral("ProductDate")),
                                 foldedKey(QStringLiteral("PPackage"))}
                         .join(QStringLiteral(", "))),
            QStringLiteral("create index Hq_Company_Seq on Hq_Company(Seq)"),
            QStringLiteral("create index Hq_Product_Seq on Hq_Product(Seq)"),
            QStringLiteral("create index hqmodel_Runed on hqmodel(Runed, Seq)"),
            QStringLiteral("create index hqmodel_Pmodel on hqmodel(Pmodel)"),
            Database::lastRunIndexStatement(engine),
        } + harvestTableStatements(engine);
    }
    return QStringList{
        createTable(engine, "Hq_Company", kCompanyColumns),
        createTable(engine, "Hq_Product", kStockColumns),
        createTable(engine, "hqmodel", kQueueColumns, {},
                    {std::begin(kQueueTimeColumns), std::end(kQueueTimeColumns)}),
        // The duplicate tests of the batch saver look suppliers up by user
        // name, and stock lines by supplier and model; the other compared
        // columns are read from the few rows found. A narrower index keeps
        // inserts into a table of millions of rows fast.
        QStringLiteral("create index Hq_Company_Username on Hq_Company(Username)"),
        QStringLiteral("create index Hq_Product_Offer on Hq_Product(Username, Pmodel)"),
        // The queue takes the first unmarked row and marks rows by their text.
        QStringLiteral("create index hqmodel_Runed on hqmodel(Runed)"),
        QStringLiteral("create index hqmodel_Pmodel on hqmodel(Pmodel)"),
        Database::lastRunIndexStatement(engine),
    } + harvestTableStatements(engine);
}

// Where the cycle stands is read from the models finished last: the marked
// rows in the order of their LastRun (and of their key, for the same time).
QString Database::lastRunIndexStatement(Engine engine)
{
    if (engine == Engine::PostgreSQL)
        return QStringLiteral("create index if not exists hqmodel_LastRun on hqmodel(Runed, LastRun, Seq)");
    return QStringLiteral("create index if not exists hqmodel_LastRun on hqmodel(Runed, LastRun)");
}

QList<Database::HarvestTable> Database::harvestTables(Engine engine)
{
    const bool server = engine == Engine::PostgreSQL;
    const QString create = server ? QStringLiteral("create table if not exists ") : QStringLiteral("create table ");
    const QString index = server ? QStringLiteral("create index if not exists ") : QStringLiteral("create index ");
    // One row for every page a harvest saved: when, and how many rows it
    // added. Harvests drop the rows older than a few days.
    QList<HarvestTable> tables{
        {QStringLiteral("hqpagelog"),
         {create + QStringLiteral("hqpagelog(%1, NewRows integer)").arg(timeColumn(engine, "At")),
          index + QStringLiteral("hqpagelog_At on hqpagelog(At)")}},
    };
    // One row for every harvest working on the store, kept up to date every
    // few seconds (on a team store with its claim); `Harvest` is the name
    // its claims go by, `Pause` the line it shows while it waits.
    const QString bigint = server ? QStringLiteral("bigint") : QStringLiteral("integer");
    tables.append({QStringLiteral("hqharvester"),
                   {create + QStringLiteral("hqharvester(Harvest text primary key, Host text, UserName text, "
                                            "Pid %1, %2, Model text, Pages %1, NewRows %1, %3, %4, Pause text)")
                                 .arg(bigint, timeColumn(engine, "Started"), timeColumn(engine, "LastPage"),
                                      timeColumn(engine, "Heartbeat"))}});
    return tables;
}

QList<Database::SeenTimeColumn> Database::seenTimeColumns()
{
    QList<SeenTimeColumn> columns;
    for (const char *table : {"Hq_Company", "Hq_Product"}) {
        for (const char *column : {"FirstSeen", "LastSeen"})
            columns.append({QLatin1String(table), QLatin1String(column)});
    }
    columns.append({QStringLiteral("hqmodel"), QStringLiteral("LastRun")});
    return columns;
}

QString Database::addColumnStatement(Engine engine, const SeenTimeColumn &column)
{
    // A server store may be upgraded by several harvests at once.
    return QStringLiteral("alter table %1 add column %2%3")
        .arg(column.table, engine == Engine::PostgreSQL ? QStringLiteral("if not exists ") : QString(),
             timeColumn(engine, column.column.toLatin1().constData()));
}
