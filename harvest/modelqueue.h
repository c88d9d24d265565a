#pragma once

#include <QByteArray>

#include <optional>

class DbQuery;

// The queue of part models in table hqmodel: hands out the next model whose
// flag is 0 and marks the current one as run; when every flag is 1 it starts
// a new cycle. Models are stored as Base64 of their GBK bytes.
class ModelQueue
{
public:
    explicit ModelQueue(DbQuery &scratch);

    // The next model (GBK text), or empty when the table has no row. Engine
    // errors (DbError) and undecodable rows (Base64::DecodeError) reach the
    // caller.
    QByteArray NextModel();
    // Marks every row whose text is the Base64 of `curmodel`; a blank model
    // is never marked.
    void MarkModelRun(const QByteArray &curmodel);

private:
    // The stored text of the first row whose flag is 0, if any.
    std::optional<QByteArray> firstUnmarked();

    DbQuery &m_scratch;
};
