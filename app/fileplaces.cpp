#include "fileplaces.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// The folders the system keeps programs in; nothing else belongs there.
const char *const kSystemProgramFolders[] = {
    "/usr/bin", "/usr/local/bin", "/bin", "/usr/sbin", "/usr/local/sbin", "/sbin", "/usr/games", "/usr/local/games",
};

// The base folder variables of the desktop's rules that name one folder,
// and those that list several, separated by ":".
const char *const kXdgFolderVariables[] = {
    "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR",
};
const char *const kXdgFolderListVariables[] = {"XDG_DATA_DIRS", "XDG_CONFIG_DIRS"};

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
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (QDir::isRelativePath(data))
        data = QDir::home().filePath(QStringLiteral(".local/share"));
    // The application data folder of a program named "zorvex", whatever name
    // the running process has (a test's, say).
    return QDir(data).filePath(QStringLiteral("zorvex"));
}

QString FilePlaces::userDocumentsFolder()
{
    // "user-dirs.dirs" names a folder as "$HOME/..." or by its absolute
    // path; Qt passes any other value on as it is.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QDir::isRelativePath(documents) ? QDir::home().filePath(QStringLiteral("Documents")) : documents;
}

QStringList FilePlaces::ignoreRelativeXdgFolders()
{
    QStringList changed;
    for (const char *name : kXdgFolderVariables) {
        const QByteArray value = qgetenv(name);
        if (!value.isEmpty() && !value.startsWith('/')) {
            qunsetenv(name);
            changed << QLatin1String(name);
        }
    }
    for (const char *name : kXdgFolderListVariables) {
        if (!qEnvironmentVariableIsSet(name))
            continue;
        const QByteArray value = qgetenv(name);
        QByteArrayList kept = value.split(':');
        kept.removeIf([](const QByteArray &folder) { return !folder.startsWith('/'); });
        if (kept.join(':') == value)
            continue;
        if (kept.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, kept.join(':'));
        changed << QLatin1String(name);
    }
    return changed;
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
