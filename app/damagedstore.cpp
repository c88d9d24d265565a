#include "damagedstore.h"

#include "database.h"

#include <QFile>
#include <QFileInfo>

namespace DamagedStore {

namespace {

// SQLite's primary result codes for a file that is no database, or one
// whose contents are broken; its extended codes keep them in the low byte.
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteNotADatabase = 26;

const QStringList kCompanions = {QStringLiteral("-wal"), QStringLiteral("-shm")};

} // namespace

bool isDamage(const DbError &failure)
{
    bool numeric = false;
    const int code = failure.sqlState().toInt(&numeric);
    if (!numeric)
        return false;
    const int primary = code & 0xff;
    return primary == kSqliteCorrupt || primary == kSqliteNotADatabase;
}

QString asideName(const QString &path, const QDateTime &now)
{
    const QString base = path + QStringLiteral(".damaged-") + now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    auto taken = [](const QString &name) {
        if (QFileInfo::exists(name))
            return true;
        for (const QString &companion : kCompanions) {
            if (QFileInfo::exists(name + companion))
                return true;
        }
        return false;
    };
    QString name = base;
    for (int n = 2; taken(name); ++n)
        name = base + QLatin1Char('-') + QString::number(n);
    return name;
}

QString setAside(const QString &path, const QDateTime &now)
{
    const QString aside = asideName(path, now);
    // The log first: a store renamed without it would open without what was
    // last written, and the new store would find the old log at its name.
    QStringList moved;
    for (const QString &companion : kCompanions) {
        if (!QFileInfo::exists(path + companion))
            continue;
        QFile file(path + companion);
        if (!file.rename(aside + companion)) {
            const QString why = file.errorString();
            for (const QString &back : moved)
                QFile::rename(aside + back, path + back);
            throw DbError(QStringLiteral("无法把 %1 改名为 %2：%3").arg(path + companion, aside + companion, why));
        }
        moved << companion;
    }
    QFile store(path);
    if (!store.rename(aside)) {
        const QString why = store.errorString();
        for (const QString &back : moved)
            QFile::rename(aside + back, path + back);
        throw DbError(QStringLiteral("无法把 %1 改名为 %2：%3").arg(path, aside, why));
    }
    return aside;
}

} // namespace DamagedStore
