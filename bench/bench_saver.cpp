// Saving speed of page batches as the tables grow: 1,000 pages of 50 suppliers
// and 50 stock lines each (half new, half already stored) into an empty
// database, then into one holding 100,000 suppliers and 100,000 stock lines,
// then 1,000,000 stock lines. Goal: at least 20,000 records/s at every size,
// and the largest size within a factor 2 of the empty one. At the largest
// size, also batches of only stored records (drawn anywhere, and as whole
// pages of an earlier cycle) and of only new ones. Each run also gives the
// processor time it took (this process and its server session), which other
// work on the machine disturbs less than the clock's.
//
// With --postgres the same runs go to a team store on a PostgreSQL server
// that the benchmark starts for itself in a temporary folder (empty tables,
// then 100,000 suppliers and 1,000,000 stock lines), with every setting as
// Debian's postgresql-15 installs it: a 128 MB page cache and each commit
// flushed to disk. `--setting name=value` (repeatable) changes one for a
// comparison; `--no-flush` drops the flushes as the tests do; `--hold` keeps
// the server and its tables after the runs, until the input ends, for a look
// with psql.

#include "../tests/common/pgtestserver.h"
#include "batchsaver.h"
#include "database.h"
#include "gbktext.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <random>

#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int kPages = 1000;
constexpr int kPerBatch = 50;
constexpr qint64 kSuppliers = 100'000;
constexpr qint64 kNewBase = qint64(1) << 40; // keys of records first seen by the saver

quint64 mix(quint64 x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

QByteArray gbk(const QString &text) { return Gbk::fromUnicode(text); }

// Record `key` is the same every time it is made, so a duplicate of a stored
// record is made by making it again. Keys from kNewBase up name records that
// the prefill never stored.
THcompany supplier(qint64 key)
{
    const bool isNew = key >= kNewBase;
    const quint64 h = mix(quint64(key));
    THcompany c;
    c.ChatId = QByteArray::number(h % 900000 + 100000);
    c.Username = (isNew ? "n" : "s") + QByteArray::number(isNew ? key - kNewBase : key).rightJustified(7, '0');
    c.CmpName = gbk(QStringLiteral(u"深圳市%1电子有限公司").arg(h % 10000));
    c.Phone = "86-0755-" + QByteArray::number(80000000 + h % 10000000);
    c.Mobile = "139" + QByteArray::number(10000000 + (h >> 24) % 90000000);
    c.Address = gbk(QStringLiteral(u"深圳市福田区华强北路%1号").arg((h >> 8) % 500));
    c.Years = QByteArray::number((h >> 16) % 15 + 1);
    return c;
}

// The supplier a stored stock line names.
qint64 supplierKeyOf(qint64 stockKey)
{
    return qint64((mix(quint64(stockKey) ^ 0x5bd1e995ULL) >> 12) % kSuppliers);
}

TStock stockLine(qint64 key)
{
    static const char *const makers[] = {"TI", "ST", "ADI", "NXP", "ON", "MAXIM", "INFINEON", "MICROCHIP"};
    static const char *const dates[] = {"2019+", "2020+", "2021+", "2022+", "2023+", "21+", "22+", "23+"};
    static const char *const packages[] = {"SOP8", "DIP8", "QFN32", "SOT23", "TO220", "LQFP64", "SOP16"};
    const bool isNew = key >= kNewBase;
    const quint64 h = mix(quint64(key) ^ 0x5bd1e995ULL);
    TStock s;
    s.Pmodel = (isNew ? "N" : "M") + QByteArray::number((h >> 20) % 300000).rightJustified(6, '0');
    s.Pproductor = makers[h % 8];
    s.ProductDate = dates[(h >> 3) % 8];
    s.PPackage = packages[(h >> 6) % 7];
    s.Pquantity = qint32((h >> 40) % 100000);
    s.Remark = (h >> 9) % 2 ? gbk(QStringLiteral(u"原装现货")) : QByteArray();
    s.Username = "s" + QByteArray::number(supplierKeyOf(key)).rightJustified(7, '0');
    return s;
}

QVariantList companyValues(const THcompany &c)
{
    return {textValue(c.Username), textValue(c.CmpName), textValue(c.Phone), textValue(c.Mobile),
            textValue(c.Fax),      textValue(c.Address), textValue(c.PostCode), textValue(c.Years),
            textValue(c.QQ),       textValue(c.MSN)};
}

QVariantList stockValues(const TStock &s)
{
    return {textValue(s.Pmodel),   textValue(s.Pproductor), textValue(s.ProductDate), textValue(s.PPackage),
            QVariant(s.Pquantity), textValue(s.Remark),     textValue(s.Username)};
}

// Whether the store keeps seen times (the program of this version): the
// rows prefilled then carry them, as rows stored a month ago would.
bool hasSeenTimes(Database &db)
{
    DbQuery q(db);
    q.setStatement(db.isPostgres() ? QStringLiteral("select count(*) from information_schema.columns where "
                                                    "table_name = 'hq_product' and column_name = 'lastseen'")
                                   : QStringLiteral("select count(*) from pragma_table_info('Hq_Product') where "
                                                    "name = 'LastSeen'"));
    q.open();
    const bool has = q.value(0).toInt() > 0;
    q.close();
    return has;
}

// Stores rows [from, to) with multi-row inserts, 100 rows a statement and
// 50,000 a transaction.
template <typename MakeValues>
void prefill(Database &db, const QString &table, QString columns, int columnCount, qint64 from, qint64 to,
             MakeValues makeValues)
{
    QVariantList seen;
    if (hasSeenTimes(db)) {
        const QDateTime monthAgo = QDateTime::currentDateTimeUtc().addDays(-30);
        seen = {db.isPostgres() ? QVariant(monthAgo.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss+00")))
                                : QVariant(monthAgo.toSecsSinceEpoch())};
        seen << seen.first();
        columns += QStringLiteral(",FirstSeen,LastSeen");
        columnCount += 2;
    }
    constexpr int rowsPerStatement = 100;
    constexpr int rowsPerTransaction = 50'000;
    const QString group = QStringLiteral("(") + QStringLiteral("?,").repeated(columnCount - 1) + QStringLiteral("?)");
    auto statementFor = [&](int rows) {
        QStringList groups;
        for (int i = 0; i < rows; ++i)
            groups << group;
        return QStringLiteral("insert into %1(%2) values").arg(table, columns) + groups.join(u',');
    };
    DbQuery insert(db);
    qint64 next = from;
    while (next < to) {
        db.beginTransaction();
        const qint64 end = std::min(to, next + rowsPerTransaction);
        while (next < end) {
            const int rows = int(std::min<qint64>(rowsPerStatement, end - next));
            QVariantList values;
            values.reserve(rows * columnCount);
            for (int i = 0; i < rows; ++i)
                values << makeValues(next + i) << seen;
            // A server store keeps each row once; a rare repeat among the
            // made-up rows is skipped.
            insert.setStatement(statementFor(rows) + (db.isPostgres() ? QStringLiteral(" on conflict do nothing") : QString()));
            insert.execute(values);
            next += rows;
        }
        db.commit();
    }
}

// The keys the table already holds, to draw duplicates from.
struct KeyPool
{
    std::vector<qint64> keys;
    qint64 nextNew = kNewBase;
    qint64 prefilled = 0; // keys 0 to this were stored by the prefill

    qint64 takeNew()
    {
        keys.push_back(nextNew);
        return nextNew++;
    }
    qint64 drawStored(std::mt19937_64 &random) const
    {
        return keys[std::uniform_int_distribution<size_t>(0, keys.size() - 1)(random)];
    }
};

struct Pages
{
    std::vector<CompanyBatch> companies;
    std::vector<StockBatch> stocks;
};

// Which records of a batch are new: every other one (the others repeat a
// record already stored, or saved earlier in the same batch), all of them
// (a first cycle), or none (every cycle after the first, the usual case).
// PagesAgain: every record stored, as pages of an earlier cycle come again:
// a page's stock lines were stored together, its suppliers anywhere.
enum class Mix { Half, AllNew, AllStored, PagesAgain };

Pages makePages(KeyPool &supplierKeys, KeyPool &stockKeys, std::mt19937_64 &random, Mix mix = Mix::Half)
{
    Pages pages;
    for (int p = 0; p < kPages; ++p) {
        CompanyBatch companies;
        StockBatch stocks;
        if (mix == Mix::PagesAgain) {
            const qint64 first =
                std::uniform_int_distribution<qint64>(0, qint64(stockKeys.prefilled) - kPerBatch)(random);
            for (int i = 0; i < kPerBatch; ++i) {
                companies << supplier(supplierKeyOf(first + i));
                stocks << stockLine(first + i);
            }
            pages.companies.push_back(companies);
            pages.stocks.push_back(stocks);
            continue;
        }
        for (int i = 0; i < kPerBatch; ++i) {
            const bool isNew = mix == Mix::AllNew || (mix == Mix::Half && i % 2 == 0);
            companies << supplier(isNew ? supplierKeys.takeNew() : supplierKeys.drawStored(random));
            stocks << stockLine(isNew ? stockKeys.takeNew() : stockKeys.drawStored(random));
        }
        pages.companies.push_back(companies);
        pages.stocks.push_back(stocks);
    }
    return pages;
}

// Processor seconds of this process, and of the server's session for this
// connection (the server runs on this machine): a figure that other work on
// the machine disturbs far less than the time on the clock.
double processorSeconds(qint64 serverPid)
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    double seconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec
        + usage.ru_stime.tv_usec / 1e6;
    if (serverPid > 0) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(serverPid));
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray text = stat.readAll();
            // Fields after the command's closing parenthesis; utime and
            // stime are the 14th and 15th of the line.
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 12)
                seconds += (fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
        }
    }
    return seconds;
}

struct Measured
{
    double seconds = 0;
    double processor = 0;
};

Measured measure(BatchSaver &saver, Pages &pages, int &inserted, qint64 serverPid)
{
    QElapsedTimer timer;
    timer.start();
    const double processorBefore = processorSeconds(serverPid);
    inserted = 0;
    for (int p = 0; p < kPages; ++p) {
        inserted += saver.SaveCompanies(&pages.companies[p]);
        inserted += saver.SaveStocks(&pages.stocks[p]);
    }
    return {timer.nsecsElapsed() / 1e9, processorSeconds(serverPid) - processorBefore};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool onServer = args.contains(QStringLiteral("--postgres"));
    QStringList settings;
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--setting"))
            settings << args.at(i + 1);
    }
    const bool noFlush = args.contains(QStringLiteral("--no-flush"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromLatin1(Database::kFileName));
    PgTestServer server;
    Database db;
    if (onServer) {
        QString error;
        if (!server.start(&error, settings,
                          noFlush ? PgTestServer::Profile::Tests : PgTestServer::Profile::AsInstalled)) {
            std::fprintf(stderr, "cannot start a PostgreSQL server: %s\n", qPrintable(error));
            return 1;
        }
        db.create(server.location(server.createDatabase()));
        std::printf("PostgreSQL team store (%s%s)\n", noFlush ? "no flush to disk" : "settings as installed",
                    settings.isEmpty() ? "" : qPrintable(QStringLiteral(", ") + settings.join(QStringLiteral(", "))));
    } else {
        db.create(path);
        std::printf("SQLite file\n");
    }
    qint64 serverPid = 0;
    if (onServer) {
        DbQuery q(db);
        q.setStatement(QStringLiteral("select pg_backend_pid()"));
        q.open();
        serverPid = q.value(0).toLongLong();
        q.close();
    }
    DbQuery scratch(db);
    BatchSaver saver(db, scratch, [] { return QByteArray("'"); });

    const QString companyColumns =
        QStringLiteral("Username,CmpName,Phone,Mobile,Fax,Address,Postcode,Years,QQ,Msn");
    const QString stockColumns = QStringLiteral("Pmodel,PProductor,productDate,Ppackage,Pquantity,Remark,Username");

    KeyPool supplierKeys, stockKeys;
    std::mt19937_64 random(42);
    qint64 suppliersStored = 0, linesStored = 0;
    double emptyRate = 0, lastRate = 0;

    std::printf("%-38s %10s %10s %12s\n", "tables before the run", "records", "seconds", "records/s");
    struct Size { qint64 suppliers, lines; };
    const QList<Size> sizes = onServer ? QList<Size>{{0, 0}, {kSuppliers, 1'000'000}}
                                       : QList<Size>{{0, 0}, {kSuppliers, 100'000}, {kSuppliers, 1'000'000}};
    for (const Size &size : sizes) {
        QElapsedTimer fillTimer;
        fillTimer.start();
        prefill(db, QStringLiteral("Hq_Company"), companyColumns, 10, suppliersStored, size.suppliers,
                [](qint64 key) { return companyValues(supplier(key)); });
        prefill(db, QStringLiteral("Hq_Product"), stockColumns, 7, linesStored, size.lines,
                [](qint64 key) { return stockValues(stockLine(key)); });
        for (qint64 key = suppliersStored; key < size.suppliers; ++key)
            supplierKeys.keys.push_back(key);
        for (qint64 key = linesStored; key < size.lines; ++key)
            stockKeys.keys.push_back(key);
        suppliersStored = size.suppliers;
        linesStored = size.lines;
        supplierKeys.prefilled = suppliersStored;
        stockKeys.prefilled = linesStored;
        const double fillSeconds = fillTimer.nsecsElapsed() / 1e9;

        Pages pages = makePages(supplierKeys, stockKeys, random);
        int inserted = 0;
        const Measured m = measure(saver, pages, inserted, serverPid);
        const double seconds = m.seconds;
        const int records = kPages * kPerBatch * 2;
        const double rate = records / seconds;
        if (emptyRate == 0)
            emptyRate = rate;
        const QString label = QStringLiteral("%1 suppliers, %2 stock lines").arg(size.suppliers).arg(size.lines);
        std::printf("%-38s %10d %10.3f %12.0f   (%d rows inserted, prefill %.1f s, processor %.3f s)\n",
                    qPrintable(label), records, seconds, rate, inserted, fillSeconds, m.processor);
        if (inserted != kPages * kPerBatch)
            std::printf("  unexpected: %d rows inserted where %d records were new\n", inserted, kPages * kPerBatch);
        // A log that keeps growing while the file does not means it is never
        // written back.
        if (!onServer)
            std::printf("  database file %.0f MB, write-ahead log %.0f MB\n", QFileInfo(path).size() / 1e6,
                    QFileInfo(path + QStringLiteral("-wal")).size() / 1e6);
        std::fflush(stdout);
        lastRate = rate;
    }
    // At the largest size, batches of only stored records (drawn anywhere,
    // and as whole pages of an earlier cycle) and of only new ones: the cost
    // of a duplicate and of a new row each on its own.
    const struct { Mix mix; const char *label; int newRecords; } kMixes[] = {
        {Mix::AllStored, "every record already stored", 0},
        {Mix::PagesAgain, "every record stored, pages seen again", 0},
        {Mix::AllNew, "every record new", kPages * kPerBatch * 2},
    };
    auto run = [&](const char *label, Pages &pages, int newRecords) {
        int inserted = 0;
        const Measured took = measure(saver, pages, inserted, serverPid);
        const int records = kPages * kPerBatch * 2;
        std::printf("%-38s %10d %10.3f %12.0f   (%d rows inserted, processor %.3f s)\n", label, records,
                    took.seconds, records / took.seconds, inserted, took.processor);
        if (inserted != newRecords)
            std::printf("  unexpected: %d rows inserted where %d records were new\n", inserted, newRecords);
        std::fflush(stdout);
    };
    for (const auto &m : kMixes) {
        Pages pages = makePages(supplierKeys, stockKeys, random, m.mix);
        Pages again = pages;
        run(m.label, pages, m.newRecords);
        // The same pages once more at once: a cycle shorter than the time
        // a row seen keeps (the queue's usual pace), where a program that
        // keeps seen times writes nothing again.
        if (m.mix == Mix::PagesAgain)
            run("the same pages again within the hour", again, 0);
    }
    std::printf("largest / empty: %.2f of the empty-table rate (goal: at least 0.50)\n", lastRate / emptyRate);
    if (onServer && args.contains(QStringLiteral("--hold"))) {
        std::printf("server on port %d, database %s; waiting for end of input\n", server.port(),
                    qPrintable(db.location().database));
        std::fflush(stdout);
        char line[64];
        while (std::fgets(line, sizeof line, stdin)) {
        }
    }
    return 0;
}
