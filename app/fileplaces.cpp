#include "fileplaces.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// The folders the system keeps programs in; nothing else belongs there.
const char *const kSystemProgramFolders[] = {
    "/usr/bin", "/usr/local/bin", "/bin", "/usr/sbin", "/usr/local/sbin", "/sbin", "/usr/games", "/usr/local/games",
};

QString canonicalOrClean(const QString &folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QDir(folder).absolutePath()) : canonical;
}

} // namespace

bool FilePlaces::isInstalledFolder(const QString &executableFolder)
{
    const QString folder = canonicalOrClean(executableFolder);
    for (const char *system : kSystemProgramFolders) {
        // /bin is often a link to /usr/bin: both sides are compared resolved.
        if (folder == QLatin1String(system) || folder == canonicalOrClean(QLatin1String(system)))
            return true;
    }
    const QFileInfo info(folder);
    if (!info.isDir() || !info.isWritable())
        return true;
    // An install prefix of the user's own (~/.local) or an unpacked package.
    return info.fileName() == QLatin1String("bin")
        && QFileInfo::exists(QDir(folder).filePath(QStringLiteral("../share/applications/zorvex.desktop")));
}

QString FilePlaces::userDataFolder()
{
    // The application data folder of a program named "zorvex", whatever name
    // the running process has (a test's, say).
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("zorvex"));
}

QString FilePlaces::userDocumentsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

FilePlaces FilePlaces::choose(const QString &executableFolder, const QString &workingFolder)
{
    FilePlaces places;
    if (!isInstalledFolder(executableFolder)) {
        places.pictureFolder = QDir(executableFolder).absolutePath();
        places.exportFolder = places.pictureFolder;
        return places;
    }
    places.perUser = true;
    places.pictureFolder = userDataFolder();
    places.exportFolder = userDocumentsFolder();
    if (!QFileInfo::exists(QDir(workingFolder).filePath(QLatin1String(kStoreFileName)))) {
        places.store = StoreLocation::file(QDir(places.pictureFolder).filePath(QLatin1String(kStoreFileName)));
        places.storeIsUsers = true;
    }
    return places;
}
