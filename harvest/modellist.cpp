#include "modellist.h"

#include "base64.h"
#include "database.h"
#include "gbktext.h"

#include <QFile>
#include <QStringDecoder>

namespace ModelList {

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

QStringList parse(const QByteArray &text, QString *error)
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

bool readFile(const QString &path, QStringList *models, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("无法读取型号文件 %1：%2").arg(path, file.errorString());
        return false;
    }
    // One byte over the limit tells a file that is too large, whatever its
    // kind (a pipe has no size).
    const QByteArray text = file.read(kLargestFileBytes + 1);
    if (text.size() > kLargestFileBytes) {
        *error = QStringLiteral("型号文件 %1 无法使用：文件太大（超过 %2 MB）").arg(path).arg(kLargestFileBytes >> 20);
        return false;
    }
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("无法读取型号文件 %1：%2").arg(path, file.errorString());
        return false;
    }
    QString why;
    const QStringList parsed = parse(text, &why);
    if (!why.isEmpty()) {
        *error = QStringLiteral("型号文件 %1 无法使用：%2").arg(path, why);
        return false;
    }
    if (parsed.isEmpty()) {
        *error = QStringLiteral("型号文件 %1 中没有型号").arg(path);
        return false;
    }
    *models = parsed;
    return true;
}

} // namespace ModelList
