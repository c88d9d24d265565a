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

namespace {

bool hasLoneSurrogate(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (text.at(i).isSurrogate())
            return true;
    }
    return false;
}

// What a trader can do about a file the program cannot read.
const QString kSaveAsUtf8 = QStringLiteral("请用记事本打开它，“另存为”时把“编码”选为 UTF-8，保存后再导入");

QString refuse(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return QString();
}

bool isUtf8(QByteArrayView bytes, QString *text)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8.decode(bytes);
    if (utf8.hasError())
        return false;
    if (text)
        *text = decoded;
    return true;
}

// Why a file that is neither all UTF-8 nor all GB18030 is refused: the
// first line that is neither, or else the first UTF-8 line among GB18030
// ones.
QString whyNoText(const QByteArray &bytes)
{
    const QList<QByteArray> lines = bytes.split('\n');
    int firstUtf8Only = -1;
    for (int i = 0; i < lines.size(); ++i) {
        const bool utf8 = isUtf8(lines.at(i), nullptr);
        QString gb;
        const bool gb18030 = Gbk::fromGb18030(lines.at(i), &gb);
        if (!utf8 && !gb18030) {
            // Shown as GBK, what a Chinese Windows saves, bad bytes as "?".
            return QStringLiteral("第 %1 行既不是 UTF-8 也不是 GBK（GB18030）文本：%2。%3")
                .arg(i + 1)
                .arg(lineExcerpt(Gbk::toUnicode(lines.at(i))), kSaveAsUtf8);
        }
        if (firstUtf8Only < 0 && !gb18030)
            firstUtf8Only = i;
    }
    QStringDecoder lossy(QStringDecoder::Utf8);
    const int line = qMax(0, firstUtf8Only);
    return QStringLiteral("第 %1 行是 UTF-8 文本，别的行却是 GBK（GB18030）文本，一个文件只能用一种编码：%2。%3")
        .arg(line + 1)
        .arg(lineExcerpt(lossy.decode(lines.value(line))), kSaveAsUtf8);
}

// The file's text in the one encoding it is in; empty with `error` set
// when it is in none the program reads.
QString decode(const QByteArray &bytes, QString *error)
{
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder utf16(bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE,
                             QStringDecoder::Flag::Stateless);
        const QString text = utf16.decode(QByteArrayView(bytes).sliced(2));
        if (utf16.hasError() || bytes.size() % 2 != 0 || text.contains(QChar(0)) || hasLoneSurrogate(text))
            return refuse(error, QStringLiteral("以 UTF-16 字节顺序标记开头，内容却不是完整的 UTF-16 文本。%1")
                                     .arg(kSaveAsUtf8));
        return text;
    }
    if (bytes.contains('\0'))
        return refuse(error, QStringLiteral("不是文本文件（含有 NUL 字节：可能是没有字节顺序标记的 UTF-16 文件，"
                                            "或是表格、二进制文件）。%1；表格文件请先另存为“文本文件”")
                                 .arg(kSaveAsUtf8));
    QString text;
    if (isUtf8(bytes, &text) || Gbk::fromGb18030(bytes, &text))
        return text;
    return refuse(error, whyNoText(bytes));
}

} // namespace

QStringList parse(const QByteArray &bytes, QString *error)
{
    QString why;
    const QString text = decode(bytes, &why);
    if (!why.isEmpty()) {
        if (error)
            *error = why;
        return QStringList();
    }
    return parseText(text, error);
}

QStringList parseText(const QString &text, QString *error)
{
    QStringList models;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QString model = Gbk::trimmed(lines.at(i));
        if (model.startsWith(QChar(0xFEFF))) // a byte order mark on the first line
            model = Gbk::trimmed(model.mid(1));
        if (model.isEmpty())
            continue;
        const qsizetype encoded = Base64::encode(Gbk::fromUnicode(model)).size();
        if (encoded > Database::kQueueTextSize) {
            if (error)
                *error = QStringLiteral("第 %1 行的型号太长（GBK 编码 %2 字节，最多 %3 字节）：%4")
                             .arg(i + 1)
                             .arg(Gbk::fromUnicode(model).size())
                             .arg(Database::kQueueTextSize / 4 * 3)
                             .arg(lineExcerpt(model));
            return QStringList();
        }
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
