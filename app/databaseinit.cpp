#include "databaseinit.h"

#include "applicationsetup.h"
#include "base64.h"
#include "database.h"
#include "gbktext.h"
#include "modellist.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTextStream>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace DatabaseInit {

namespace {

// The connection used only while a new file is filled.
const QString kConnectionName = QStringLiteral("zorvex-init");

// How long a start waits for another one that is making the user's store.
// Making it takes well under a second; the lock of a holder that hangs
// counts as stale after 30 s.
constexpr int kMakingLockWaitMs = 40000;

// The engine's side files of a database file.
const char *const kSideFileSuffixes[] = {"-wal", "-shm", "-journal"};

// Removes a file this run created, with the engine's side files.
void removeDatabaseFiles(const QString &path)
{
    QFile::remove(path);
    for (const char *suffix : kSideFileSuffixes)
        QFile::remove(path + QLatin1String(suffix));
}

// A new store file is made under another name in its own folder and moved
// to its place only when complete, so that nobody ever opens a half-made
// store, and a crash leaves no store behind. The name is hidden and holds the
// host, the process and a random part, so that two programs never make
// theirs under the same name and a leftover's maker can be told:
// ".h.db3.making-HOST-PID-RANDOM".
QString asideName(const QString &path)
{
    const QFileInfo info(path);
    return info.dir().filePath(QLatin1Char('.') + info.fileName() + QLatin1String(".making-")
                               + QSysInfo::machineHostName() + QLatin1Char('-')
                               + QString::number(QCoreApplication::applicationPid()) + QLatin1Char('-')
                               + QStringLiteral("%1").arg(QRandomGenerator::global()->generate64(), 16, 16,
                                                          QLatin1Char('0')));
}

// Removes the files a program of this host left when it ended (crashed,
// killed) while it made a store for `path`. A file whose maker still runs,
// or whose maker is on another host (a shared home folder), is left alone.
void removeLeftAsideFiles(const QString &path)
{
    const QFileInfo info(path);
    const QRegularExpression pattern(QStringLiteral("^\\.%1\\.making-(.*)-(\\d+)-[0-9a-f]{16}(-wal|-shm|-journal)?$")
                                         .arg(QRegularExpression::escape(info.fileName())));
    const QString host = QSysInfo::machineHostName();
    const QStringList names = info.dir().entryList({QLatin1Char('.') + info.fileName() + QLatin1String(".making-*")},
                                                   QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QRegularExpressionMatch match = pattern.match(name);
        if (!match.hasMatch() || match.captured(1) != host)
            continue;
        bool ok = false;
        const qint64 pid = match.captured(2).toLongLong(&ok);
        if (!ok || pid <= 0 || pid > std::numeric_limits<pid_t>::max())
            continue;
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue;
        QFile::remove(info.dir().filePath(name));
    }
}

// Writes a file's data through to the disk; false when that failed.
bool syncToDisk(const QString &path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

} // namespace

QStringList bundledModels()
{
    registerAppResources();
    QFile file(QStringLiteral(":/zorvex/models.txt"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("The bundled model list is missing from the resources");
    return ModelList::parse(file.readAll());
}

namespace {

// Lays out the store at `location` with `models` queued, in one transaction.
// A file it made is removed when that fails.
void fillStore(const StoreLocation &location, const QStringList &models)
{
    bool created = false;
    try {
        Database db(kConnectionName);
        // Outlives the transaction, so that its statement is released only
        // after a failed one has been undone.
        DbQuery insert(db);
        db.create(location, [&] {
            created = true;
            insert.setStatement(QStringLiteral("insert into hqmodel(Pmodel, Runed) values(?, 0)"));
            for (int i = 0; i < models.size(); ++i) {
                const QByteArray encoded = Base64::encode(Gbk::fromUnicode(models.at(i)));
                try {
                    insert.execute({textValue(QString::fromLatin1(encoded))});
                } catch (const DbError &e) {
                    throw DbError(QStringLiteral("第 %1 个型号（%2）未能写入：%3")
                                      .arg(i + 1)
                                      .arg(ModelList::lineExcerpt(models.at(i)), e.text()));
                }
            }
            insert.close();
        });
    } catch (const DbError &) {
        // Only a file made here is removed; an existing one was refused
        // before anything was written. A server database was rolled back.
        if (created && !location.isPostgres())
            removeDatabaseFiles(location.path);
        throw;
    }
}

} // namespace

void moveIntoPlace(const QString &aside, const QString &path)
{
    const auto fail = [&](const QString &why) {
        removeDatabaseFiles(aside);
        throw DbError(QStringLiteral("无法把新建的数据库放到 %1：%2").arg(path, why));
    };
    // The engine folds its log into the file when the last connection
    // closes; a log still there holds rows the file lacks.
    if (QFileInfo(aside + QLatin1String("-wal")).size() > 0)
        fail(QStringLiteral("数据库日志未能写回"));
    if (!syncToDisk(aside, O_RDONLY))
        fail(qt_error_string(errno));
    const QByteArray from = QFile::encodeName(aside);
    const QByteArray to = QFile::encodeName(path);
    // Never replaces an existing file, unlike rename(): a store another
    // program made meanwhile stays as it is. A file system without that
    // kind of rename gets a second name for the file (which refuses an
    // existing one as well) and loses the first.
    int moved = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
        moved = ::link(from.constData(), to.constData());
        if (moved == 0)
            ::unlink(from.constData());
    }
    if (moved != 0) {
        if (errno == EEXIST) {
            removeDatabaseFiles(aside);
            throw StoreExistsError(QStringLiteral("%1 已经存在，保持原样").arg(path));
        }
        fail(qt_error_string(errno));
    }
    removeDatabaseFiles(aside); // side files the engine may have left empty
    // The new name itself reaches the disk.
    syncToDisk(QFileInfo(path).absolutePath(), O_RDONLY | O_DIRECTORY);
}

void createDatabase(const StoreLocation &location, const QStringList &models)
{
    if (location.isPostgres()) {
        fillStore(location, models);
        return;
    }
    if (QFileInfo::exists(location.path))
        throw StoreExistsError(QStringLiteral("%1 已经存在，保持原样").arg(location.path));
    removeLeftAsideFiles(location.path);
    const QString aside = asideName(location.path);
    try {
        fillStore(StoreLocation::file(aside), models);
    } catch (const StoreExistsError &e) {
        // Not this run's file, and no store at `location` either.
        throw DbError(e.text());
    } catch (const DbError &) {
        removeDatabaseFiles(aside);
        throw;
    }
    moveIntoPlace(aside, location.path);
}

int createIfMissing(const QString &path)
{
    if (QFileInfo::exists(path))
        return 0;
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw DbError(QStringLiteral("无法创建文件夹 %1，数据库 %2 无法建立。").arg(folder, path));
    // A second program starting at the same moment (the window and the
    // harvest service at login) waits here until the first has made the
    // store, and then opens it. Without the lock (it cannot be had in time,
    // or the folder takes none) making the store is still safe, only done
    // twice. A lock whose holder has died is taken over.
    QLockFile lock(QDir(folder).filePath(QStringLiteral(".") + QFileInfo(path).fileName() + QStringLiteral(".lock")));
    lock.tryLock(kMakingLockWaitMs);
    if (QFileInfo::exists(path))
        return 0;
    const QStringList models = bundledModels();
    try {
        createDatabase(path, models);
    } catch (const StoreExistsError &) {
        return 0;
    } catch (const DbError &e) {
        throw DbError(QStringLiteral("未能创建数据库 %1：%2").arg(path, e.text()));
    }
    return int(models.size());
}

int run(const StoreLocation &location, const QString &modelsFile, QTextStream &out, QTextStream &err)
{
    QStringList models;
    if (modelsFile.isEmpty()) {
        models = bundledModels();
    } else {
        QString error;
        if (!ModelList::readFile(modelsFile, &models, &error)) {
            err << "zorvex: " << error << Qt::endl;
            return 2;
        }
    }

    if (!location.isPostgres() && QFileInfo::exists(location.path)) {
        err << "zorvex: " << location.displayName() << " 已经存在，保持原样。请先删除它，或换一个文件夹。"
            << Qt::endl;
        return 2;
    }
    try {
        createDatabase(location, models);
    } catch (const StoreExistsError &e) {
        err << "zorvex: " << e.text() << Qt::endl;
        return 2;
    } catch (const DbError &e) {
        if (location.isPostgres())
            err << "zorvex: 未能创建数据库中的表：" << e.text() << Qt::endl;
        else
            err << "zorvex: 未能创建 " << location.path << "：" << e.text() << Qt::endl;
        return 1;
    }
    if (location.isPostgres())
        out << "已在 " << location.displayName() << " 中创建数据表";
    else
        out << "已创建 " << location.displayName();
    out << "，型号队列共 " << models.size() << " 个型号。" << Qt::endl;
    return 0;
}

} // namespace DatabaseInit
