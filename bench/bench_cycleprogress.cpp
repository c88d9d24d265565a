// Reading where the cycle stands from a queue of 200,000 models, half of
// them finished with their times (and the other half holding the times of
// the cycle before): the counts with the pace and estimate, as the window
// and the headless harvest read them after every model, and the cycle's
// beginning, which only `zorvex --status` reads. The models finished last
// are found through the index on the marked rows' LastRun; a running
// harvest reads at most once every twenty times a read's cost (see
// CycleProgressWatch). Goal: under 100 ms each.
//
// Usage: bench_cycleprogress [--postgres]. --postgres starts a PostgreSQL
// server of its own, as bench_lists does.

#include "base64.h"
#include "cycleprogress.h"
#include "database.h"

#include "../tests/common/pgtestserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kModels = 200'000;
constexpr int kRuns = 15;

void prefill(Database &db)
{
    constexpr int rowsPerStatement = 200;
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-2);
    DbQuery insert(db);
    db.beginTransaction();
    for (int from = 0; from < kModels; from += rowsPerStatement) {
        QStringList groups;
        QVariantList values;
        for (int i = from; i < from + rowsPerStatement; ++i) {
            groups << QStringLiteral("(?,?,?)");
            // The first half is this cycle's, finished a second apart; the
            // second half holds the times of the cycle before.
            const bool done = i < kModels / 2;
            values << textValue(Base64::encode("MODEL-" + QByteArray::number(i))) << QVariant(done ? 1 : 0)
                   << db.timeValue(start.addSecs(done ? kModels + i : i));
        }
        insert.setStatement(QStringLiteral("insert into hqmodel(Pmodel,Runed,LastRun) values") + groups.join(u','));
        insert.execute(values);
    }
    db.commit();
    if (db.isPostgres())
        db.run(QStringLiteral("analyze"));
}

double medianMs(std::vector<double> runs)
{
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool onServer = app.arguments().contains(QStringLiteral("--postgres"));
    QTemporaryDir dir;
    PgTestServer server;
    StoreLocation where = StoreLocation::file(dir.filePath(QString::fromLatin1(Database::kFileName)));
    if (onServer) {
        QString error;
        if (!server.start(&error, {}, PgTestServer::Profile::AsInstalled)) {
            std::printf("cannot start PostgreSQL: %s\n", qPrintable(error));
            return 1;
        }
        where = server.location(server.createDatabase());
    }
    Database db;
    db.create(where);
    prefill(db);
    CycleProgressReader reader(db);
    DbQuery mark(db);
    mark.setStatement(QStringLiteral("update hqmodel set Runed=1, LastRun=? where ") + db.rowKey()
                      + QStringLiteral("=?"));

    std::vector<double> progressRuns, beganRuns;
    QString line;
    for (int run = 0; run < kRuns; ++run) {
        // A model finished, as the harvest marks it.
        mark.execute({db.timeValue(QDateTime::currentDateTimeUtc()), kModels / 2 + 1 + run});
        QElapsedTimer t;
        t.start();
        line = reader.read().line();
        progressRuns.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        reader.cycleBegan();
        beganRuns.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("%s, %d models: %s\n", onServer ? "PostgreSQL" : "SQLite", kModels, qPrintable(line));
    std::printf("counts, pace and estimate: %8.2f ms (median of %d; goal < 100 ms)\n", medianMs(progressRuns), kRuns);
    std::printf("cycle's beginning:         %8.2f ms (median of %d; goal < 100 ms)\n", medianMs(beganRuns), kRuns);
    return 0;
}
