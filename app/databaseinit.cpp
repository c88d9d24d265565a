#include "databaseinit.h"

#include "applicationsetup.h"
#include "base64.h"
#include "database.h"
#include "gbktext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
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

// At most 80 characters of a line, control characters shown as "?", so
// that a binary file sends nothing raw to the terminal.
QString lineExcerpt(const QString &line)
{
    QString excerpt = line.left(80);
    for (QChar &c : excerpt) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format
            || c == QChar::ReplacementCharacter)
            c = QLatin1Char('?');
    }
    return line.size() > 80 ? excerpt + QStringLiteral("…") : excerpt;
}

} // namespace

QStringList parseModelList(const QByteArray &text, QString *error)
{
    auto refuse = [error](const QString &why) {
        if (error)
            *error = why;
        return QStringList();
    };
    if (text.startsWith("\xFF\xFE") || text.startsWith("\xFE\xFF") || text.contains('\0'))
        return refuse(QStringLiteral("不是 UTF-8 文本（含有 NUL 字节，可能是 UTF-16 或二进制文件）"));

    QStringList models;
    const QList<QByteArray> lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        QStringDecoder utf8(QStringDecoder::Utf8);
        QString model = utf8.decode(lines.at(i));
        if (utf8.hasError())
            return refuse(QStringLiteral("第 %1 行不是 UTF-8 文本：%2").arg(i + 1).arg(lineExcerpt(model)));
        model = Gbk::trimmed(model);
        if (model.startsWith(QChar(0xFEFF))) // a byte order mark on the first line
            model = Gbk::trimmed(model.mid(1));
        if (model.isEmpty())
            continue;
        const qsizetype encoded = Base64::encode(Gbk::fromUnicode(model)).size();
        if (encoded > Database::kQueueTextSize)
            return refuse(QStringLiteral("第 %1 行的型号太长（GBK 编码 %2 字节，最多 %3 字节）：%4")
                              .arg(i + 1)
                              .arg(Gbk::fromUnicode(model).size())
                              .arg(Database::kQueueTextSize / 4 * 3)
                              .arg(lineExcerpt(model)));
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
                    throw DbError(QStringLiteral("第 %1 个型号（%2）未能写入：%3")
                                      .arg(i + 1)
                                      .arg(lineExcerpt(models.at(i)), e.text()));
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

int createIfMissing(const QString &path)
{
    if (QFileInfo::exists(path))
        return 0;
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw DbError(QStringLiteral("无法创建文件夹 %1，数据库 %2 无法建立。").arg(folder, path));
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
        QFile file(modelsFile);
        if (!file.open(QIODevice::ReadOnly)) {
            err << "zorvex: 无法读取型号文件 " << modelsFile << "：" << file.errorString() << Qt::endl;
            return 2;
        }
        QString error;
        models = parseModelList(file.readAll(), &error);
        if (!error.isEmpty()) {
            err << "zorvex: 型号文件 " << modelsFile << " 无法使用：" << error << Qt::endl;
            return 2;
        }
        if (models.isEmpty()) {
            err << "zorvex: 型号文件 " << modelsFile << " 中没有型号" << Qt::endl;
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
