// The supplier and stock lists at the scale of weeks of harvesting:
// 1,000,000 stock lines and 200,000 suppliers.
//
//   open       the unfiltered stock list until its first screen and its exact
//              count are ready                              goal < 0.3 s
//              (on a team store, also how long a jump far down the list
//              takes right after opening, and how long the rest of the
//              list's keys take to copy while the program is idle)
//   scroll     a screen of rows at a random place in it     goal < 0.05 s
//   sort       the list by Pmodel, until its first screen   goal < 2 s
//              (and by 最后见到, the harvest's last sight)
//   filter     a filter that matches 1% of the rows          goal < 0.5 s
//              (and the stock tab's "只显示 7 天内见到的", alone and with
//              that filter; the prefill's last sights spread over 60 days,
//              a tenth of the rows never seen)
//   export     every row to qzic.csv                         goal >= 500,000 rows/s
//   memory     peak resident memory during the export        goal < 400 MB
//   export+    the export while another connection saves a harvest's pages,
//              and that harvest's pace against saving alone  goal < 4 s, >= 0.9
//   harvest+   open, sort and filter again while another connection saves a
//              harvest's pages                              the same goals
//   window     in the main window: "搜" with empty boxes on the stock tab, then
//              "导出库存", until the complete file is there   goal < 4 s
//   harvest    saving pages while the user scrolls an open list, against
//              saving while nobody does                      goal >= 0.9
//
// Usage: bench_lists [--no-window] [--keep DIR] [--postgres]. Works in a
// temporary folder (about 250 MB of disk) for a minute or two; --keep makes
// the database in DIR, or uses the one made there before. --postgres runs
// every figure again on a team store, on a PostgreSQL server the benchmark
// starts for itself with every setting as Debian installs it (filled anew on
// each run, a few minutes more), and prints both stores side by side.

#include "batchsaver.h"
#include "database.h"
#include "gbktext.h"
#include "listexport.h"
#include "mainform.h"
#include "pagedlistmodel.h"
#include "seentimes.h"

#include "../tests/common/pgtestserver.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <thread>

#include <sys/resource.h>

namespace {

constexpr qint64 kStockLines = 1'000'000;
constexpr qint64 kSuppliers = 200'000;
constexpr int kScreenRows = 30;

quint64 mix(quint64 x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

QVariantList supplierValues(qint64 key)
{
    const quint64 h = mix(quint64(key));
    return {textValue(QStringLiteral("s%1").arg(key, 7, 10, QLatin1Char('0'))),
            textValue(QStringLiteral(u"深圳市%1电子有限公司").arg(h % 100000)),
            textValue(QStringLiteral("86-0755-%1").arg(80000000 + h % 10000000)),
            textValue(QStringLiteral("139%1****").arg(1000 + (h >> 24) % 9000)),
            textValue(QString()),
            textValue(QStringLiteral(u"深圳市福田区华强北路%1号").arg((h >> 8) % 500)),
            textValue(QString()),
            textValue(QStringLiteral(u"%1年").arg((h >> 16) % 15 + 1)),
            textValue(QString()),
            textValue(QString())};
}

// One line in a hundred comes from the maker ZILOG: the 1% filter.
QVariantList stockValues(qint64 key)
{
    static const char *const makers[] = {"TI", "ST", "ADI", "NXP", "ON", "MAXIM", "INFINEON", "MICROCHIP"};
    static const char *const dates[] = {"2019+", "2020+", "2021+", "2022+", "2023+", "21+", "22+", "23+"};
    static const char *const packages[] = {"SOP8", "DIP8", "QFN32", "SOT23", "TO220", "LQFP64", "SOP16"};
    const quint64 h = mix(quint64(key) ^ 0x5bd1e995ULL);
    return {textValue(QStringLiteral("M%1").arg((h >> 20) % 300000, 6, 10, QLatin1Char('0'))),
            textValue(QString::fromLatin1(key % 100 == 0 ? "ZILOG" : makers[h % 8])),
            textValue(QString::fromLatin1(dates[(h >> 3) % 8])),
            textValue(QString::fromLatin1(packages[(h >> 6) % 7])),
            QVariant(int((h >> 40) % 100000)),
            textValue((h >> 9) % 2 ? QStringLiteral(u"原装现货") : QString()),
            textValue(QStringLiteral("s%1").arg(qint64((h >> 12) % kSuppliers), 7, 10, QLatin1Char('0')))};
}

// When a harvest last saw a made-up row: within the 60 days before the
// benchmark's fixed moment, or (one row in ten) never.
const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-12-15T12:00:00Z"), Qt::ISODate);

QVariant lastSeen(const Database &db, qint64 key)
{
    const quint64 h = mix(quint64(key) ^ 0x2545f491ULL);
    if (h % 10 == 0)
        return QVariant(QMetaType(QMetaType::QString));
    return db.timeValue(kNow.addSecs(-qint64((h >> 8) % (60 * 86400))));
}

// Rows [0, count) with multi-row inserts in one transaction. A team store
// keeps each stock line once: a rare repeat among the made-up rows is
// skipped there.
template <typename MakeValues>
void prefill(Database &db, const QString &table, const QString &columns, int columnCount, qint64 count,
             MakeValues makeValues)
{
    constexpr int rowsPerStatement = 500;
    const QString group = QStringLiteral("(") + QStringLiteral("?,").repeated(columnCount) + QStringLiteral("?)");
    QStringList groups;
    for (int i = 0; i < rowsPerStatement; ++i)
        groups << group;
    DbQuery insert(db);
    insert.setStatement(QStringLiteral("insert into %1(%2) values").arg(table, columns) + groups.join(u',')
                        + (db.isPostgres() ? QStringLiteral(" on conflict do nothing") : QString()));
    db.beginTransaction();
    for (qint64 next = 0; next < count; next += rowsPerStatement) {
        QVariantList values;
        values.reserve(rowsPerStatement * columnCount);
        for (int i = 0; i < rowsPerStatement; ++i)
            values << makeValues(next + i) << lastSeen(db, next + i);
        insert.execute(values);
    }
    db.commit();
    insert.close();
    if (db.isPostgres())
        db.run(QStringLiteral("analyze ") + table);
}

double seconds(const QElapsedTimer &t)
{
    return t.nsecsElapsed() / 1e9;
}

// Reads a screen of rows as the grid paints them.
void readScreen(const PagedListModel &list, int firstRow)
{
    for (int r = firstRow; r < std::min(firstRow + kScreenRows, list.rowCount()); ++r) {
        for (int c = 0; c < list.columnCount(); ++c)
            list.data(list.index(r, c));
    }
}

// Processor time of this thread, which is where the engine works.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Peak resident memory since the last reset, in MB.
double peakMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

qint64 countLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    qint64 lines = 0;
    while (!f.atEnd())
        lines += f.read(1 << 20).count('\n');
    return lines;
}

// One store's figures, printed as they come and side by side at the end.
struct Figure
{
    QString what;
    double value = 0;
    QString unit;
    QString goal;
    bool met = false;
};
using Figures = QList<Figure>;

// A figure without a goal (`goal` empty) is printed without a verdict.
void report(Figures &figures, const char *what, double figure, const char *unit, const char *goal, bool met)
{
    std::printf("%-58s %12.3f %-6s %-12s %s\n", what, figure, unit, goal, !*goal ? "" : met ? "ok" : "MISSED");
    std::fflush(stdout);
    figures << Figure{QString::fromUtf8(what), figure, QString::fromLatin1(unit), QString::fromLatin1(goal), met};
}

qint64 largestKey(Database &db, const QString &table)
{
    DbQuery q(db);
    q.setStatement(QStringLiteral("select max(%1) from %2").arg(db.rowKey(), table));
    q.open();
    return q.value(0).toLongLong();
}

// A page as the harvest finds it: 50 suppliers and 50 stock lines, every
// other one new (from `nextKey` on), the others already stored.
void makePage(qint64 &nextKey, std::mt19937 &random, CompanyBatch *companies, StockBatch *lines)
{
    for (int i = 0; i < 50; ++i) {
        const qint64 key = i % 2 ? nextKey++ : std::uniform_int_distribution<qint64>(0, kSuppliers - 1)(random);
        const QVariantList c = supplierValues(key);
        THcompany company;
        company.Username = Gbk::fromUnicode(c.at(0).toString());
        company.CmpName = Gbk::fromUnicode(c.at(1).toString());
        company.Phone = Gbk::fromUnicode(c.at(2).toString());
        *companies << company;
        const QVariantList s = stockValues(key);
        TStock line;
        line.Pmodel = Gbk::fromUnicode(s.at(0).toString());
        line.Pproductor = Gbk::fromUnicode(s.at(1).toString());
        line.Pquantity = s.at(4).toInt();
        line.Username = Gbk::fromUnicode(s.at(6).toString());
        *lines << line;
    }
}

// Saves made-up harvest pages through a BatchSaver, as the harvest does, and
// keeps the pace of the saves alone (records a second of saving).
class PageSaves
{
public:
    PageSaves(Database &db, qint64 firstKey)
        : m_scratch(db), m_saver(db, m_scratch, [] { return QByteArray("'"); }), m_nextKey(firstKey),
          m_random(quint32(firstKey))
    {
    }

    void saveOne()
    {
        CompanyBatch companies;
        StockBatch lines;
        makePage(m_nextKey, m_random, &companies, &lines);
        QElapsedTimer t;
        t.start();
        m_records += m_saver.SaveCompanies(&companies);
        m_records += m_saver.SaveStocks(&lines);
        m_saving += seconds(t);
    }
    // The pace since the last call, and a fresh count from here on.
    double takePace()
    {
        const double pace = m_records / m_saving;
        m_records = 0;
        m_saving = 0;
        return pace;
    }

private:
    DbQuery m_scratch;
    BatchSaver m_saver;
    qint64 m_nextKey;
    std::mt19937 m_random;
    qint64 m_records = 0;
    double m_saving = 0;
};

// A harvest on a connection of its own, as another desk's harvest saves to
// the store: saves `pages` pages, or pages until `stop` is set (and at least
// one). Records per second of saving.
double harvestPages(const StoreLocation &where, qint64 firstKey, int pages, const std::atomic<bool> *stop)
{
    Database db(QStringLiteral("harvest"));
    db.open(where);
    PageSaves saves(db, firstKey);
    for (int p = 0; stop ? (p == 0 || !stop->load()) : p < pages; ++p)
        saves.saveOne();
    return saves.takePace();
}

Figures measure(QApplication &app, const StoreLocation &where, const QDir &dir, bool window)
{
    Figures figures;
    // Not the main window's connection name: the window closes its own.
    Database db(QStringLiteral("bench"));
    db.open(where);
    const qint64 lastStockKey = largestKey(db, QStringLiteral("Hq_Product"));
    const qint64 lastSupplierKey = largestKey(db, QStringLiteral("Hq_Company"));
    PagedListModel stock(db, ListDefinition::stock());
    stock.open(ListStatements::everyRow());
    const int stored = stock.recordCount();
    stock.close();
    std::mt19937 random(7);

    // Seconds until the first screen of the list: opened unfiltered (and
    // counted), sorted by Pmodel right after opening (with the program's
    // own processor time), opened on a filter that matches 1% of the rows.
    const auto openRuns = [&](bool checkCount) {
        std::vector<double> runs;
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer t;
            t.start();
            stock.open(ListStatements::everyRow());
            const int count = stock.recordCount();
            readScreen(stock, 0);
            runs.push_back(seconds(t));
            if (checkCount && count != stored)
                std::printf("unexpected count %d\n", count);
        }
        return median(runs);
    };
    const auto sortRuns = [&](double *cpuSpent, const QString &field = QStringLiteral("Pmodel")) {
        std::vector<double> runs, cpu;
        for (int i = 0; i < 3; ++i) {
            stock.open(ListStatements::everyRow());
            QElapsedTimer t;
            t.start();
            const double cpuStart = cpuSeconds();
            stock.sortBy(field, i % 2 == 0);
            readScreen(stock, 0);
            runs.push_back(seconds(t));
            cpu.push_back(cpuSeconds() - cpuStart);
        }
        if (cpuSpent)
            *cpuSpent = median(cpu);
        return median(runs);
    };
    // The 1% filter, with the stock tab's choice of days (0: 全部).
    const auto filterRuns = [&](int *found, int days = 0, const QString &maker = QStringLiteral("ZILOG")) {
        std::vector<double> runs;
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer t;
            t.start();
            stock.open(SeenTimes::seenWithin(stock.statements(), db,
                                             stock.statements().likeFilter({{QStringLiteral("Pproductor"), maker}}),
                                             days, kNow));
            *found = stock.recordCount();
            readScreen(stock, 0);
            runs.push_back(seconds(t));
        }
        return median(runs);
    };

    {
        const double open = openRuns(true);
        report(figures, "open unfiltered stock list: first screen + count", open, "s", "< 0.3", open < 0.3);
    }
    {
        // A team store copies the rest of the list's keys while the program
        // is idle, or as far as a jump down the list needs them at once.
        stock.open(ListStatements::everyRow());
        QElapsedTimer t;
        t.start();
        readScreen(stock, stock.rowCount() * 3 / 4);
        report(figures, "  a jump 3/4 down right after opening: one screen", seconds(t), "s", "", true);
        stock.open(ListStatements::everyRow());
        t.restart();
        while (!stock.isFilled() && t.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        report(figures, "  the rest of the list's keys copied while idle", seconds(t), "s", "", true);
    }
    {
        std::vector<double> runs;
        for (int i = 0; i < 200; ++i) {
            const int row = std::uniform_int_distribution<int>(0, stock.rowCount() - kScreenRows)(random);
            QElapsedTimer t;
            t.start();
            readScreen(stock, row);
            runs.push_back(seconds(t));
        }
        const double worst = *std::max_element(runs.begin(), runs.end());
        report(figures, "scroll to a random row: one screen (median)", median(runs), "s", "< 0.05",
               median(runs) < 0.05);
        report(figures, "scroll to a random row: one screen (slowest of 200)", worst, "s", "< 0.05", worst < 0.05);
    }
    {
        double cpu = 0;
        const double sort = sortRuns(&cpu);
        report(figures, "sort by Pmodel: until the first screen", sort, "s", "< 2", sort < 2);
        report(figures, "  the same, processor time of the program", cpu, "s", "< 2", cpu < 2);
    }
    {
        double cpu = 0;
        const double sort = sortRuns(&cpu, SeenTimes::lastSeenField());
        report(figures, "sort by 最后见到: until the first screen", sort, "s", "< 2", sort < 2);
        report(figures, "  the same, processor time of the program", cpu, "s", "< 2", cpu < 2);
    }
    {
        int found = 0;
        const double filter = filterRuns(&found);
        std::printf("(the 1%% filter finds %d rows)\n", found);
        report(figures, "filter matching 1% of rows: first screen + count", filter, "s", "< 0.5", filter < 0.5);
    }
    {
        int found = 0;
        const double within = filterRuns(&found, 7, QString());
        std::printf("(seen within 7 days: %d rows)\n", found);
        report(figures, "只显示 7 天内见到的: first screen + count", within, "s", "< 0.5", within < 0.5);
        const double both = filterRuns(&found, 7);
        std::printf("(the 1%% filter within 7 days: %d rows)\n", found);
        report(figures, "1% filter and 7 天内见到的: first screen + count", both, "s", "< 0.5", both < 0.5);
    }
    const QString path = dir.filePath(QStringLiteral("qzic.csv"));
    {
        stock.open(ListStatements::everyRow());
        resetPeak();
        QElapsedTimer t;
        t.start();
        const double cpuStart = cpuSeconds();
        ListExport::stock().write(stock, path);
        const double s = seconds(t);
        const double cpuRate = stored / (cpuSeconds() - cpuStart);
        const double rate = stored / s;
        const double peak = peakMb();
        report(figures, "export all rows (rows/s)", rate, "rows/s", ">= 500000", rate >= 500'000);
        report(figures, "  the same, by processor time of the program", cpuRate, "rows/s", ">= 500000",
               cpuRate >= 500'000);
        report(figures, "peak resident memory during the export", peak, "MB", "< 400", peak >= 0 && peak < 400);
        if (countLines(path) != stored + 1)
            std::printf("unexpected line count %lld\n", countLines(path));
        QFile::remove(path);
    }
    {
        // The rows seen within 7 days, latest first, as the stock tab shows
        // and exports them.
        stock.open(SeenTimes::seenWithin(stock.statements(), db, ListStatements::everyRow(), 7, kNow));
        const int rows = stock.recordCount();
        QElapsedTimer t;
        t.start();
        stock.sortBy(SeenTimes::lastSeenField(), true);
        readScreen(stock, 0);
        const double sorted = seconds(t);
        t.restart();
        ListExport::stock().write(stock, path);
        const double rate = rows / seconds(t);
        report(figures, "7 天内见到的 sorted by 最后见到: first screen", sorted, "s", "< 2", sorted < 2);
        report(figures, "  then exported (rows/s)", rate, "rows/s", ">= 500000", rate >= 500'000);
        if (countLines(path) != rows + 1)
            std::printf("unexpected line count %lld\n", countLines(path));
        QFile::remove(path);
    }
    {
        // Another desk's harvest saves pages while this one exports; its
        // pace is compared with saving while nobody exports. Rounds of both
        // alternate, so a change in the machine's load meets both; the
        // medians are compared.
        std::vector<double> quiet, busy, runs;
        for (int round = 0; round < 3; ++round) {
            quiet.push_back(harvestPages(where, kStockLines * (20 + 2 * round), 100, nullptr));
            stock.open(ListStatements::everyRow());
            std::atomic<bool> stop{false};
            double during = 0;
            std::thread harvest([&] { during = harvestPages(where, kStockLines * (21 + 2 * round), 0, &stop); });
            QElapsedTimer t;
            t.start();
            ListExport::stock().write(stock, path);
            runs.push_back(seconds(t));
            stop = true;
            harvest.join();
            busy.push_back(during);
        }
        const double s = median(runs);
        const double alone = median(quiet);
        const double during = median(busy);
        std::printf("(saving: %.0f records/s alone, %.0f while the list is exported)\n", alone, during);
        report(figures, "export all rows while a harvest saves (s)", s, "s", "< 4", s < 4);
        report(figures, "harvest pace while a list is exported / without", during / alone, "", ">= 0.9",
               during / alone >= 0.9);
        QFile::remove(path);
    }

    {
        // The same lists while another desk's harvest saves to the store.
        std::atomic<bool> stop{false};
        std::thread harvest([&] { harvestPages(where, kStockLines * 40, 0, &stop); });
        const double open = openRuns(false);
        const double sort = sortRuns(nullptr);
        int found = 0;
        const double filter = filterRuns(&found);
        const double sortSeen = sortRuns(nullptr, SeenTimes::lastSeenField());
        const double filterSeen = filterRuns(&found, 7);
        stop = true;
        harvest.join();
        report(figures, "while a harvest saves: open, first screen + count", open, "s", "< 0.3", open < 0.3);
        report(figures, "while a harvest saves: sort by Pmodel", sort, "s", "< 2", sort < 2);
        report(figures, "while a harvest saves: filter matching 1%", filter, "s", "< 0.5", filter < 0.5);
        report(figures, "while a harvest saves: sort by 最后见到", sortSeen, "s", "< 2", sortSeen < 2);
        report(figures, "while a harvest saves: 1% filter and 7 days", filterSeen, "s", "< 0.5", filterSeen < 0.5);
    }

    if (window) {
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
        AppSettings settings;
        settings.siteUrl = QStringLiteral("http://hqew.localhost:9");
        settings.makerUrl = QStringLiteral("http://maker.localhost:9");
        settings.store = where;
        MainFormHooks hooks;
        hooks.showError = [](const QString &text) { std::printf("error: %s\n", qPrintable(text)); };
        hooks.showMessage = [](const QString &text) { std::printf("message: %s\n", qPrintable(text)); };
        hooks.openFile = [](const QString &) {};
        hooks.exportFolder = dir.path();
        {
            TMainForm w(settings, hooks);
            w.show();
            app.processEvents();
            w.findChild<QTabWidget *>(QStringLiteral("PageControl1"))->setCurrentIndex(1);
            app.processEvents();
            resetPeak();
            QElapsedTimer t;
            t.start();
            w.findChild<QPushButton *>(QStringLiteral("btnstockqry"))->click();
            app.processEvents();
            w.findChild<QToolButton *>(QStringLiteral("ToolButton3"))->click();
            const double s = seconds(t);
            const double peak = peakMb();
            const qint64 lines = countLines(path);
            std::printf("(the window's file has %lld lines)\n", lines);
            report(figures, "window: 搜 with empty boxes, then 导出库存", s, "s", "< 4", s < 4 && lines >= stored + 1);
            report(figures, "window: peak resident memory meanwhile", peak, "MB", "< 400", peak >= 0 && peak < 400);
            QFile::remove(path);
        }
        QDir::setCurrent(previous);
    }

    {
        // The harvest saves pages while the user scrolls an open list.
        PageSaves saves(db, kStockLines * 10);
        auto savePages = [&](int pages, bool scrolling) {
            for (int p = 0; p < pages; ++p) {
                saves.saveOne();
                if (scrolling)
                    readScreen(stock, std::uniform_int_distribution<int>(0, stock.rowCount() - kScreenRows)(random));
            }
            return saves.takePace();
        };
        // The list is opened and sorted once, before the rounds: those read
        // the whole table. Rounds with and without scrolling alternate, so a
        // change in the machine's load meets both; the medians are compared.
        stock.open(ListStatements::everyRow());
        stock.sortBy(QStringLiteral("Pmodel"), true);
        savePages(100, false); // warm the caches again
        std::vector<double> quiet, scrolled;
        for (int round = 0; round < 6; ++round) {
            quiet.push_back(savePages(60, false));
            scrolled.push_back(savePages(60, true));
        }
        const double closed = median(quiet);
        const double open = median(scrolled);
        stock.close();
        std::printf("(saving: %.0f records/s while nobody scrolls, %.0f while a user scrolls the open list)\n", closed,
                    open);
        report(figures, "harvest pace while a list is scrolled / without", open / closed, "", ">= 0.9",
               open / closed >= 0.9);
    }
    // The saved rows go again, so that a kept database stays as made.
    DbQuery cleanup(db);
    cleanup.setStatement(QStringLiteral("delete from Hq_Product where %1 > ?").arg(db.rowKey()));
    cleanup.execute({lastStockKey});
    cleanup.setStatement(QStringLiteral("delete from Hq_Company where %1 > ?").arg(db.rowKey()));
    cleanup.execute({lastSupplierKey});
    return figures;
}

// Makes the two tables of a new store.
void prepare(const StoreLocation &where)
{
    QElapsedTimer fill;
    fill.start();
    Database db(QStringLiteral("fill"));
    db.create(where);
    prefill(db, QStringLiteral("Hq_Company"),
            QStringLiteral("Username,CmpName,Phone,Mobile,Fax,Address,Postcode,Years,QQ,Msn,LastSeen"), 10, kSuppliers,
            supplierValues);
    prefill(db, QStringLiteral("Hq_Product"),
            QStringLiteral("Pmodel,PProductor,productDate,Ppackage,Pquantity,Remark,Username,LastSeen"), 7, kStockLines,
            stockValues);
    std::printf("prepared %lld stock lines and %lld suppliers in %.1f s\n", kStockLines, kSuppliers, seconds(fill));
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool window = !args.contains(QStringLiteral("--no-window"));
    const bool onServer = args.contains(QStringLiteral("--postgres"));
    const int keep = args.indexOf(QStringLiteral("--keep"));
    QTemporaryDir temporary;
    QDir dir(keep > 0 && keep + 1 < args.size() ? args.at(keep + 1) : temporary.path());
    QDir().mkpath(dir.path());
    const QString dbPath = dir.filePath(QString::fromLatin1(Database::kFileName));

    std::printf("h.db3\n");
    if (!QFile::exists(dbPath))
        prepare(StoreLocation::file(dbPath));
    std::printf("%-58s %12s %-6s %-12s\n", "what", "figure", "", "goal");
    QList<Figures> stores{measure(app, StoreLocation::file(dbPath), dir, window)};

    PgTestServer server;
    if (onServer) {
        std::printf("\nteam store (PostgreSQL, settings as installed)\n");
        QString error;
        if (!server.start(&error, {}, PgTestServer::Profile::AsInstalled)) {
            std::fprintf(stderr, "cannot start a PostgreSQL server: %s\n", qPrintable(error));
            return 1;
        }
        const StoreLocation team = server.location(server.createDatabase());
        prepare(team);
        std::printf("%-58s %12s %-6s %-12s\n", "what", "figure", "", "goal");
        stores << measure(app, team, dir, window);

        std::printf("\n%-58s %16s %16s   %s\n", "side by side", "h.db3", "team store", "goal");
        for (int i = 0; i < stores.at(0).size() && i < stores.at(1).size(); ++i) {
            const Figure &a = stores.at(0).at(i);
            const Figure &b = stores.at(1).at(i);
            const auto verdict = [](const Figure &f) { return f.goal.isEmpty() ? "" : f.met ? "ok" : "!!"; };
            std::printf("%-58s %12.3f %-3s %12.3f %-3s   %s %s\n", qPrintable(a.what), a.value, verdict(a), b.value,
                        verdict(b), qPrintable(a.goal), qPrintable(a.unit));
        }
    }
    return 0;
}
