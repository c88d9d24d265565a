#pragma once

#include "storelocation.h"

#include <QString>

// Where the program keeps the files it writes itself: the banner pictures
// "tmp1.jpg" and "tmp2.jpg", the exports "qzic.csv" and "qzCmp.csv", and the
// store "h.db3".
//
// A program run from a build folder (or any folder of its own that it may
// write) keeps them as it always has: the pictures and the exports beside the
// executable, "h.db3" in the working folder. An installed program must not
// write beside itself, so it keeps them in the user's folders of the desktop's
// conventions: the pictures in the application data folder, the exports in the
// documents folder, and "h.db3" in the application data folder unless the
// working folder holds one (a terminal started where a store is kept).
struct FilePlaces
{
    static constexpr const char *kStoreFileName = "h.db3";

    // True for the user's folders below.
    bool perUser = false;
    QString pictureFolder;
    QString exportFolder;
    // "h.db3" in the working folder, or the user's own store.
    StoreLocation store = StoreLocation::file(QLatin1String(kStoreFileName));
    // The store is the user's own one, which the program makes on its first
    // start (with the bundled model list) when it is missing.
    bool storeIsUsers = false;

    // True when the executable's folder is not the program's own writable
    // folder: one it may not write, one of the system's program folders
    // (/usr/bin, /usr/local/bin, ...), or the "bin" folder of a prefix the
    // program was installed into (its menu entry lies in "../share/applications").
    static bool isInstalledFolder(const QString &executableFolder);

    // The places for a program in `executableFolder` started in
    // `workingFolder`; the user's folders come from QStandardPaths (HOME and
    // XDG_* on Linux). Nothing is created here.
    static FilePlaces choose(const QString &executableFolder, const QString &workingFolder);

    // The user's folders themselves. A relative folder from the XDG_*
    // variables or from the desktop's "user-dirs.dirs" is not taken: the
    // default below the home folder is.
    static QString userDataFolder();
    static QString userDocumentsFolder();

    // The desktop's rules call a relative path in the XDG_* base folder
    // variables invalid, to be ignored; Qt takes it relative to the working
    // folder instead (its folders, its settings file, the browser engine's
    // processes). Removes such a variable from this process's environment,
    // and such entries from a list of folders (XDG_DATA_DIRS,
    // XDG_CONFIG_DIRS), so that the defaults apply. Called before anything
    // reads them; returns the names of the variables changed.
    static QStringList ignoreRelativeXdgFolders();
};
