// One whole cycle of a 100,000-model queue: NextModel and MarkModelRun for
// every model, as the harvest does after each model's last page, then the
// call that finds the cycle over and starts the next one. Goal: under 10 s
// in all, with the same cost per call for the last models as for the first.

#include "base64.h"
#include "database.h"
#include "gbktext.h"
#include "modelqueue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int kModels = 100'000;
constexpr int kSegment = 10'000;

// Mostly plain models, some with Chinese text, as the delivered queue holds.
QByteArray model(int i)
{
    if (i % 10 == 0)
        return Gbk::fromUnicode(QStringLiteral(u"贴片电阻-%1K").arg(i));
    return "MODEL-" + QByteArray::number(i).rightJustified(6, '0');
}

void prefill(Database &db)
{
    constexpr int rowsPerStatement = 200;
    DbQuery insert(db);
    db.beginTransaction();
    for (int from = 0; from < kModels; from += rowsPerStatement) {
        const int rows = std::min(rowsPerStatement, kModels - from);
        QStringList groups;
        QVariantList values;
        for (int i = 0; i < rows; ++i) {
            groups << QStringLiteral("(?,?)");
            values << textValue(Base64::encode(model(from + i))) << QVariant(0);
        }
        insert.setStatement(QStringLiteral("insert into hqmodel(Pmodel,Runed) values") + groups.join(u','));
        insert.execute(values);
    }
    db.commit();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    Database db;
    db.create(dir.filePath(QString::fromLatin1(Database::kFileName)));
    prefill(db);
    DbQuery scratch(db);
    ModelQueue queue(scratch);

    std::printf("%-18s %10s %14s\n", "models", "seconds", "us per model");
    QElapsedTimer total, segment;
    total.start();
    segment.start();
    int outOfOrder = 0;
    for (int i = 0; i < kModels; ++i) {
        const QByteArray next = queue.NextModel();
        if (next != model(i))
            ++outOfOrder;
        queue.MarkModelRun(next);
        if ((i + 1) % kSegment == 0) {
            const double seconds = segment.nsecsElapsed() / 1e9;
            std::printf("%7d to %7d %10.3f %14.1f\n", i + 1 - kSegment, i + 1, seconds, seconds * 1e6 / kSegment);
            std::fflush(stdout);
            segment.restart();
        }
    }
    const double cycleSeconds = total.nsecsElapsed() / 1e9;

    QElapsedTimer reset;
    reset.start();
    const QByteArray first = queue.NextModel();
    const double resetSeconds = reset.nsecsElapsed() / 1e9;

    std::printf("whole cycle: %.3f s (goal: under 10 s); new cycle (reset of every flag): %.3f s\n", cycleSeconds,
                resetSeconds);
    if (outOfOrder || first != model(0))
        std::printf("unexpected: %d models out of order, new cycle began with \"%s\"\n", outOfOrder,
                    first.constData());
    return 0;
}
