#include "csvwriter.h"

#include "gbktext.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

namespace {

constexpr int kFlushBytes = 1 << 20;

// The first characters that make a spreadsheet read a cell as a formula.
bool startsFormula(QChar c)
{
    return c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r';
}

bool needsQuotes(QStringView value)
{
    for (QChar c : value) {
        if (c == u',' || c == u'"' || c == u'\r' || c == u'\n')
            return true;
    }
    return false;
}

// The cause of a failed write as the user reads it.
QString causeText(int systemError, const QString &systemText)
{
    switch (systemError) {
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("磁盘已满");
    case EACCES:
    case EPERM:
        return QStringLiteral("没有写入权限");
    case EROFS:
        return QStringLiteral("磁盘为只读，没有写入权限");
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("文件夹不存在");
    case EISDIR:
        return QStringLiteral("已有同名的文件夹");
    case EFBIG:
        return QStringLiteral("文件超过了系统允许的大小");
    case EIO:
        return QStringLiteral("磁盘读写出错");
    case 0:
        return QStringLiteral("写入出错");
    default:
        return QStringLiteral("写入出错（%1）").arg(systemText);
    }
}

} // namespace

CsvWriter::CsvWriter(const QString &path)
    : m_path(path), m_file(path)
{
    // Unbuffered, so that a failed write reports its own cause at once.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        const int error = errno;
        throw ExportError(failureText(path, error));
    }
    m_buffer.reserve(kFlushBytes + 4096);
}

CsvWriter::~CsvWriter()
{
    // Not committed: the temporary file goes, an older file stays.
    if (m_file.isOpen())
        m_file.cancelWriting();
}

QByteArray CsvWriter::field(const QString &value)
{
    QByteArray bytes;
    appendField(bytes, value);
    return bytes;
}

void CsvWriter::appendField(QByteArray &line, QStringView value)
{
    QString withoutNul;
    if (value.contains(QChar(0))) {
        withoutNul = value.toString();
        withoutNul.remove(QChar(0));
        value = withoutNul;
    }
    const bool formula = !value.isEmpty() && startsFormula(value.front());
    const bool quoted = needsQuotes(value);
    if (quoted)
        line += '"';
    if (formula)
        line += '\'';
    if (!quoted) {
        Gbk::appendGb18030(line, value);
        return;
    }
    // No multi-byte GB18030 character holds the byte of '"'.
    const qsizetype start = line.size();
    Gbk::appendGb18030(line, value);
    for (qsizetype i = line.size() - 1; i >= start; --i) {
        if (line.at(i) == '"')
            line.insert(i, '"');
    }
    line += '"';
}

void CsvWriter::writeLine(const QByteArray &line)
{
    m_buffer += line;
    m_buffer += "\r\n";
    if (m_buffer.size() >= kFlushBytes)
        flush();
}

void CsvWriter::flush()
{
    // After the first failure nothing more is written: the export fails.
    if (m_buffer.isEmpty() || m_failure >= 0) {
        m_buffer.clear();
        return;
    }
    errno = 0;
    if (m_file.write(m_buffer) != m_buffer.size())
        m_failure = m_file.error() == QFileDevice::ResourceError ? ENOSPC : errno;
    m_buffer.clear();
}

void CsvWriter::commit()
{
    flush();
    if (m_failure >= 0)
        throw ExportError(failureText(m_path, m_failure));
    errno = 0;
    if (!m_file.commit()) {
        const int error = errno;
        throw ExportError(failureText(m_path, error));
    }
}

QString CsvWriter::failureText(const QString &path, int systemError)
{
    const QFileInfo file(path);
    const QFileInfo folder(file.absolutePath());
    // The folder's state tells more than the last system call.
    int cause = systemError;
    if (!folder.isDir())
        cause = ENOENT;
    else if (file.isDir())
        cause = EISDIR;
    else if (file.exists() && !file.isWritable())
        cause = EACCES;
    QString text = QStringLiteral("无法写入 %1：%2。")
                       .arg(QDir::toNativeSeparators(path), causeText(cause, qt_error_string(cause)));
    if (file.isFile())
        text += QStringLiteral("原有的文件没有改动。");
    return text;
}
