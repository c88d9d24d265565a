#include "databaseinit.h"

#include "applicationsetup.h"
#include "base64.h"
#include "database.h"
#include "gbktext.h"

#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace DatabaseInit {

namespace {

// The connection used only while a new file is filled.
const QString kConnectionName = QStringLiteral("zorvex-init");

// Removes a file this run created, with the engine's side files.
void removeDatabaseFiles(const QString &path)
{
    QFile::remove(path);
    QFile::remove(path + QLatin1String("-wal"));
    QFile::remove(path + QLatin1String("-shm"));
    QFile::remove(path + QLatin1String("-journal"));
}

} // namespace

QStringList parseModelList(const QByteArray &text)
{
    QStringList models;
    const QString all = QString::fromUtf8(text);
    for (const QString &line : all.split(QLatin1Char('\n'))) {
        QString model = Gbk::trimmed(line);
        if (model.startsWith(QChar(0xFEFF))) // a byte order mark on the first line
            model = Gbk::trimmed(model.mid(1));
        if (!model.isEmpty())
            models.append(model);
    }
    return models;
}

QStringList bundledModels()
{
    registerAppResources();
    QFile file(QStringLiteral(":/zorvex/models.txt"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("The bundled model list is missing from the resources");
    return parseModelList(file.readAll());
}

void createDatabase(const StoreLocation &location, const QStringList &models)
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
                    throw DbError(
                        QStringLiteral("model %1 (%2) was refused: %3").arg(i + 1).arg(models.at(i), e.text()));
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

int run(const StoreLocation &location, const QString &modelsFile, QTextStream &out, QTextStream &err)
{
    QStringList models;
    if (modelsFile.isEmpty()) {
        models = bundledModels();
    } else {
        QFile file(modelsFile);
        if (!file.open(QIODevice::ReadOnly)) {
            err << "zorvex: cannot read the models file " << modelsFile << ": " << file.errorString() << Qt::endl;
            return 2;
        }
        models = parseModelList(file.readAll());
        if (models.isEmpty()) {
            err << "zorvex: the models file " << modelsFile << " holds no model" << Qt::endl;
            return 2;
        }
    }

    if (!location.isPostgres() && QFileInfo::exists(location.path)) {
        err << "zorvex: " << location.displayName()
            << " already exists; it is left as it is. Remove it or use another folder." << Qt::endl;
        return 2;
    }
    try {
        createDatabase(location, models);
    } catch (const StoreExistsError &e) {
        err << "zorvex: " << e.text() << ". Use an empty database." << Qt::endl;
        return 2;
    } catch (const DbError &e) {
        if (location.isPostgres())
            err << "zorvex: the store was not created: " << e.text() << Qt::endl;
        else
            err << "zorvex: " << location.path << " was not created: " << e.text() << Qt::endl;
        return 1;
    }
    out << "Created " << (location.isPostgres() ? QStringLiteral("the store in ") + location.displayName()
                                                : location.displayName())
        << " with " << models.size() << " models." << Qt::endl;
    return 0;
}

} // namespace DatabaseInit
