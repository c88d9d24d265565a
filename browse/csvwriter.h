#pragma once

#include <QByteArray>
#include <QSaveFile>
#include <QString>

#include <stdexcept>

// An export that could not be written; the text says which file and why.
class ExportError : public std::runtime_error
{
public:
    explicit ExportError(const QString &text)
        : std::runtime_error(text.toStdString()), m_text(text) {}
    QString text() const { return m_text; }

private:
    QString m_text;
};

// Writes a comma-separated file of GBK text without a byte order mark,
// every line ended by CR LF. The file is written to a temporary file beside
// it and takes the final name only when complete (commit), so a failed
// export leaves an older file whole.
class CsvWriter
{
public:
    explicit CsvWriter(const QString &path);
    ~CsvWriter();

    // A value as one CSV field in GBK bytes: as it is, or, when it holds a
    // comma, a double quote, a carriage return or a line feed, in double
    // quotes with inner quotes doubled, so the line keeps its columns.
    static QByteArray field(const QString &value);
    // The same, appended to a line being built.
    static void appendField(QByteArray &line, QStringView value);

    // Appends a line already joined from fields and fixed texts; CR LF is
    // added here.
    void writeLine(const QByteArray &line);
    // Completes the file under its name; raises ExportError.
    void commit();

private:
    void flush();

    QString m_path;
    QSaveFile m_file;
    QByteArray m_buffer;
    bool m_failed = false;
};
