#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// A list of models for the queue, as a trader writes it: a text file, one
// model a line, in UTF-8, in GB18030 (Notepad's "ANSI" on a Chinese
// Windows, which is GBK, and what spreadsheets save as text there) or in
// UTF-16 with its byte order mark (Notepad's "Unicode", a spreadsheet's
// "Unicode text"). `--init-db --models`, `--add-models` and the window's
// queue editor all read and check such a list here, with the same messages.
namespace ModelList {

// The largest models file read: far more than any queue a harvest works
// through, and small enough to be read whole.
constexpr qint64 kLargestFileBytes = 64 * 1024 * 1024;

// The models of a file's bytes, one per line, trimmed, blank lines left
// out, in their order. The whole file is one encoding: UTF-16 when it starts
// with a UTF-16 byte order mark, else UTF-8 when all of it is UTF-8, else
// GB18030 when all of it is that. A text that is none of these (NUL bytes
// without a byte order mark, a line in neither encoding, UTF-8 and GB18030
// lines mixed) or a model too long for the queue gives no model and an
// error naming the line, showing at most 80 characters of it and saying
// what to do, in `error`.
QStringList parse(const QByteArray &bytes, QString *error = nullptr);

// The same for a text already read, such as the models typed into the
// window.
QStringList parseText(const QString &text, QString *error = nullptr);

// Reads and checks the models file `path`. False, with the reason in
// `error` ("无法读取型号文件 …", "型号文件 … 无法使用：…", "型号文件 … 中没有型号"),
// when it cannot be read, is too large, fails parse() or holds no model.
bool readFile(const QString &path, QStringList *models, QString *error);

// At most 80 characters of a line, control characters shown as "?", so
// that a binary file sends nothing raw to the terminal or a message box.
QString lineExcerpt(const QString &line);

} // namespace ModelList
