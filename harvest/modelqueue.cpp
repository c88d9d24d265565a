#include "modelqueue.h"

#include "base64.h"
#include "database.h"
#include "gbktext.h"

namespace {

// Served by the index on Runed: the first unmarked row in insertion order,
// however many rows before it are marked.
const QString kFirstUnmarked = QStringLiteral("select pmodel from hqmodel where Runed=0 limit 1");
const QString kResetAll = QStringLiteral("update hqmodel set runed=0");
const QString kMark = QStringLiteral("Update Hqmodel set runed=1 where Pmodel=?");

} // namespace

ModelQueue::ModelQueue(DbQuery &scratch)
    : m_scratch(scratch)
{
}

QByteArray ModelQueue::NextModel()
{
    std::optional<QByteArray> stored = firstUnmarked();
    if (!stored) {
        // The cycle is over: every model is due again.
        m_scratch.setStatement(kResetAll);
        m_scratch.execute();
        stored = firstUnmarked();
    }
    return stored ? Base64::decode(*stored) : QByteArray();
}

std::optional<QByteArray> ModelQueue::firstUnmarked()
{
    m_scratch.setStatement(kFirstUnmarked);
    m_scratch.open();
    std::optional<QByteArray> text;
    if (m_scratch.hasRow())
        text = Gbk::fromUnicode(m_scratch.fieldText(0));
    // Finished at once: an open result would hold a read snapshot while the
    // page loads and keep the write-ahead log from being written back.
    m_scratch.close();
    return text;
}

void ModelQueue::MarkModelRun(const QByteArray &curmodel)
{
    if (Gbk::isBlank(curmodel))
        return;
    // Only a row holding exactly this encoding is found; the comparison
    // ignores letter case, so rows differing only in case go together.
    m_scratch.setStatement(kMark);
    m_scratch.execute({textValue(Base64::encode(curmodel))});
}
