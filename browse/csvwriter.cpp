#include "csvwriter.h"

#include "gbktext.h"

#include <QDir>

namespace {

constexpr int kFlushBytes = 1 << 20;

} // namespace

CsvWriter::CsvWriter(const QString &path)
    : m_path(path), m_file(path)
{
    if (!m_file.open(QIODevice::WriteOnly))
        throw ExportError(QStringLiteral("无法写入 %1：%2").arg(QDir::toNativeSeparators(path), m_file.errorString()));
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
    const qsizetype start = line.size();
    Gbk::appendFromUnicode(line, value);
    // GBK trail bytes are 0x40 and above, so these bytes are the characters.
    bool quote = false;
    for (qsizetype i = start; i < line.size(); ++i) {
        const char c = line.at(i);
        if (c == ',' || c == '"' || c == '\r' || c == '\n') {
            quote = true;
            break;
        }
    }
    if (!quote)
        return;
    QByteArray quoted = line.mid(start);
    quoted.replace("\"", "\"\"");
    line.truncate(start);
    line += '"';
    line += quoted;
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
    if (m_buffer.isEmpty())
        return;
    if (m_file.write(m_buffer) != m_buffer.size())
        m_failed = true;
    m_buffer.clear();
}

void CsvWriter::commit()
{
    flush();
    if (m_failed || !m_file.commit())
        throw ExportError(QStringLiteral("无法写入 %1：%2").arg(QDir::toNativeSeparators(m_path), m_file.errorString()));
}
