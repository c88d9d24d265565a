#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// A list of models for the queue, as a trader writes it: UTF-8 text, one
// model a line. `--init-db --models`, `--add-models` and the window's queue
// editor all read and check such a list here, with the same messages.
namespace ModelList {

// The largest models file read: far more than any queue a harvest works
// through, and small enough to be read whole.
constexpr qint64 kLargestFileBytes = 64 * 1024 * 1024;

// The models of a text (UTF-8, one model per line), trimmed, blank lines
// left out, in their order. A text that is no UTF-8 (UTF-16, NUL bytes, a
// line that does not decode) or a model too long for the queue gives no
// model and an error naming the line and showing at most 80 characters of
// it in `error`.
QStringList parse(const QByteArray &text, QString *error = nullptr);

// Reads and checks the models file `path`. False, with the reason in
// `error` ("无法读取型号文件 …", "型号文件 … 无法使用：…", "型号文件 … 中没有型号"),
// when it cannot be read, is too large, fails parse() or holds no model.
bool readFile(const QString &path, QStringList *models, QString *error);

// At most 80 characters of a line, control characters shown as "?", so
// that a binary file sends nothing raw to the terminal or a message box.
QString lineExcerpt(const QString &line);

} // namespace ModelList
