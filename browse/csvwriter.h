#pragma once

#include <QByteArray>
#include <QSaveFile>
#include <QString>

#include <stdexcept>

// An export that could not be written; the text says which file, why, and
// whether an older file of that name was kept.
class ExportError : public std::runtime_error
{
public:
    explicit ExportError(const QString &text)
        : std::runtime_error(text.toStdString()), m_text(text) {}
    QString text() const { return m_text; }

private:
    QString m_text;
};

// Writes a comma-separated file of GB18030 text (GBK's bytes for every
// character GBK has) without a byte order mark, every line ended by CR LF.
// The file is written to a temporary file beside it and takes the final name
// only when complete (commit), so a failed export leaves an older file whole.
class CsvWriter
{
public:
    explicit CsvWriter(const QString &path);
    ~CsvWriter();

    // A text value as one CSV field:
    // - a NUL is left out (the stored value keeps it);
    // - a text that starts with "=", "+", "-", "@", a tab or a carriage
    //   return gets a leading apostrophe, so that a spreadsheet shows it as
    //   text instead of running it as a formula;
    // - a text holding a comma, a double quote, a carriage return or a line
    //   feed is put in double quotes with inner quotes doubled, so the line
    //   keeps its columns;
    // - anything else is written as it is.
    static QByteArray field(const QString &value);
    // The same, appended to a line being built.
    static void appendField(QByteArray &line, QStringView value);

    // Appends a line already joined from fields and fixed texts; CR LF is
    // added here.
    void writeLine(const QByteArray &line);
    // Completes the file under its name; raises ExportError.
    void commit();

    // The message for a file that could not be written: the file, the cause
    // in words (`systemError` is the system's error number, 0 when unknown)
    // and, when there is one, that the older file is unchanged.
    static QString failureText(const QString &path, int systemError);

private:
    void flush();

    QString m_path;
    QSaveFile m_file;
    QByteArray m_buffer;
    // The system's error number of the first failed write; -1 while none failed.
    int m_failure = -1;
};
