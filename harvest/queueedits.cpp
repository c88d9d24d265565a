#include "queueedits.h"

#include "base64.h"
#include "gbktext.h"
#include "modellist.h"
#include "modelqueue.h"

#include <QSet>

#include <algorithm>

namespace {

// Keys bound in one statement: well below the engines' limits on values.
constexpr int kKeysAtOnce = 500;

// Placeholders for an "in (...)" list: n = 3 gives "?, ?, ?". With n = 0 the list would be empty,
// which rows() avoids by calling this only for a batch that holds a key.
QString marks(qsizetype n)
{
    QStringList m;
    m.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        m << QStringLiteral("?");
    return m.join(QStringLiteral(", "));
}

// Names a few models of a list: "LM358、NE555 等 7 个".
QString someModels(const QStringList &models)
{
    // Up to five names are given in full. Six models show the first five, followed by "等 6 个", the
    // count of the whole list.
    constexpr int kShown = 5;
    const QString shown = QStringList(models.mid(0, kShown)).join(QStringLiteral("、"));
    return models.size() > kShown ? QStringLiteral("%1 等 %2 个").arg(shown).arg(models.size()) : shown;
}

// The model a stored text holds; the text itself when it is no Base64.
QString modelOf(const QString &text, bool *readable)
{
    // Bad Base64 is reported by an exception. Catching it here makes it a mark on one row, so that
    // reading the queue goes on past that row.
    try {
        const QByteArray model = Base64::decode(text.toLatin1());
        *readable = true;
        return Gbk::toUnicode(model);
    } catch (const Base64::DecodeError &) {
        *readable = false;
        return text;
    }
}

} // namespace

// Keeps a reference to `db` and builds the query on it, so the database must outlive this object.
// `inHand` may be empty: no model then counts as held by this program.
QueueEdits::QueueEdits(Database &db, InHand inHand)
    : m_db(db), m_query(db), m_inHand(std::move(inHand))
{
}

// The template can stay in this source file because the methods below are its users. The result of
// `edit` is returned only after the commit went through, so a caller gets no counts of a change
// that did not last.
template <typename Edit>
auto QueueEdits::inTurn(Edit edit) -> decltype(edit())
{
    m_db.beginTransaction();
    try {
        // The turn is taken before `edit` reads anything: states read earlier could be out of date
        // by the time the rows are changed.
        if (m_db.isPostgres())
            ModelQueue::takeTurn(m_db);
        auto result = edit();
        m_query.close();
        m_db.commit();
        return result;
    } catch (...) {
        // A failure of the turn, the edit or the commit ends here. The query is closed first, as
        // on the good path, so no open result outlasts the transaction.
        m_query.close();
        m_db.rollback();
        throw;
    }
}

// Encodes the models the way add() stores them, then folds the case; rows() folds the stored text
// too, so both sides of its comparison match.
QStringList QueueEdits::inHandTexts() const
{
    QStringList texts;
    if (!m_inHand)
        return texts;
    for (const QByteArray &model : m_inHand()) {
        if (!Gbk::isBlank(model))
            texts << QString::fromLatin1(Base64::encode(model)).toLower();
    }
    return texts;
}

QList<QueueEdits::Row> QueueEdits::rows(const QList<qint64> *keys)
{
    const QString key = m_db.rowKey();
    // On a team store a row is in hand while its claim holds; in h.db3 the
    // pages of this program say which models they hold, and a row holding
    // the same text as one of them is theirs as well (the queue hands it to
    // no other page).
    const QString held = m_db.isPostgres() ? ModelQueue::heldCondition() : QStringLiteral("0");
    // These values belong to the placeholders inside `held`. That condition stands in the select
    // list, before any "where", so they must be bound ahead of the keys.
    const QVariantList heldValues = m_db.isPostgres() ? ModelQueue::heldValues() : QVariantList();
    const QString select = QStringLiteral("select %1, Pmodel, Runed, case when %2 then 1 else 0 end from hqmodel")
                               .arg(key, held);
    // Asked once per call, so every batch of keys is judged by the same set of models in hand.
    const QSet<QString> inHand = [this] {
        const QStringList texts = inHandTexts();
        return QSet<QString>(texts.cbegin(), texts.cend());
    }();

    QList<Row> found;
    auto read = [&](const QString &sql, const QVariantList &values) {
        m_query.setStatement(sql);
        m_query.open(values);
        for (bool more = m_query.hasRow(); more; more = m_query.next()) {
            Row r;
            r.row = m_query.value(0).toLongLong();
            r.text = m_query.fieldText(1);
            const QVariant runed = m_query.value(2);
            // A null Runed counts as due, just like 0.
            const bool due = runed.isNull() || runed.toLongLong() == 0;
            bool readable = true;
            r.model = modelOf(r.text, &readable);
            // The order decides. Unreadable wins over the other states, and only a due row can be
            // in progress: of two rows with the same text in hand, one with Runed 1 and one with
            // 0, the first stays Done and the second is InProgress.
            if (!readable)
                r.state = State::Unreadable;
            else if (due && (m_query.value(3).toInt() == 1 || inHand.contains(r.text.toLower())))
                r.state = State::InProgress;
            else
                r.state = due ? State::Due : State::Done;
            found << r;
        }
        m_query.close();
    };
    // Null means the whole queue, whereas an empty list runs no statement below and gives no rows.
    if (!keys) {
        read(select + QStringLiteral(" order by ") + key, heldValues);
        return found;
    }
    // 1200 keys take three statements, of 500, 500 and 200 keys.
    for (qsizetype from = 0; from < keys->size(); from += kKeysAtOnce) {
        const QList<qint64> some = keys->mid(from, kKeysAtOnce);
        QVariantList values = heldValues;
        for (qint64 k : some)
            values << k;
        read(select + QStringLiteral(" where %1 in (%2)").arg(key, marks(some.size())), values);
    }
    // The batches are selected without an order and follow the caller's keys, so queue order has
    // to be made here; moveToFront() hands out new keys in this order.
    std::sort(found.begin(), found.end(), [](const Row &a, const Row &b) { return a.row < b.row; });
    return found;
}

// Runs outside inTurn(), so a state may be out of date once it is shown. The edits therefore take
// row keys and read the states again themselves.
QList<QueueEdits::Entry> QueueEdits::list()
{
    QList<Entry> entries;
    const QList<Row> all = rows(nullptr);
    entries.reserve(all.size());
    for (const Row &r : all)
        entries << Entry{r.row, r.model, r.state};
    return entries;
}

QueueEdits::Added QueueEdits::add(const QStringList &models)
{
    m_db.checkWritable(QStringLiteral("hqmodel"), QStringLiteral("INSERT"));
    return inTurn([&] {
        // What the queue holds, as a trader tells models apart: "lm358" is
        // "LM358". The Base64 of the two differs in more than letter case,
        // so the stored texts alone do not tell it; they are compared too,
        // letter case aside, as the queue marks rows.
        QSet<QString> storedTexts;
        QSet<QString> storedModels;
        m_query.setStatement(QStringLiteral("select Pmodel from hqmodel"));
        m_query.open();
        for (bool more = m_query.hasRow(); more; more = m_query.next()) {
            const QString text = m_query.fieldText(0);
            storedTexts.insert(text.toLower());
            bool readable = true;
            const QString model = modelOf(text, &readable);
            if (readable)
                storedModels.insert(modelKey(model));
        }
        m_query.close();

        Added added;
        m_query.setStatement(QStringLiteral("insert into hqmodel(Pmodel, Runed) values(?, 0)"));
        for (int i = 0; i < models.size(); ++i) {
            const QString model = Gbk::trimmed(models.at(i));
            if (model.isEmpty())
                continue;
            const QByteArray gbk = Gbk::fromUnicode(model);
            const QString text = QString::fromLatin1(Base64::encode(gbk));
            // The model as the queue will hand it out, characters GBK lacks
            // as '?' included.
            const QString key = modelKey(Gbk::toUnicode(gbk));
            if (storedTexts.contains(text.toLower()) || storedModels.contains(key)) {
                ++added.skipped;
                continue;
            }
            try {
                m_query.execute({textValue(text)});
            } catch (const DbError &e) {
                throw DbError(QStringLiteral("第 %1 个型号（%2）未能写入：%3")
                                  .arg(i + 1)
                                  .arg(ModelList::lineExcerpt(model), e.text()),
                              e.sqlState());
            }
            storedTexts.insert(text.toLower());
            storedModels.insert(key);
            ++added.added;
        }
        return added;
    });
}

QString QueueEdits::modelKey(const QString &model)
{
    return Gbk::trimmed(model).toCaseFolded();
}

int QueueEdits::remove(const QList<qint64> &keys)
{
    m_db.checkWritable(QStringLiteral("hqmodel"), QStringLiteral("DELETE"));
    return inTurn([&] {
        // rows() must have finished before the delete is set up, since both use m_query. Keys that
        // no longer exist are simply not in the result.
        const QList<Row> found = rows(&keys);
        QStringList inProgress;
        for (const Row &r : found) {
            if (r.state == State::InProgress)
                inProgress << r.model;
        }
        // Checked over all rows before the first delete, so one held model refuses the whole
        // request.
        if (!inProgress.isEmpty())
            throw QueueEditRefused(QStringLiteral("型号 %1 正在采集，不能删除：请等它采完（或停止采集）后再删除。"
                                                  "这次没有删除任何型号。")
                                       .arg(someModels(inProgress)));
        int removed = 0;
        m_query.setStatement(QStringLiteral("delete from hqmodel where %1=?").arg(m_db.rowKey()));
        for (const Row &r : found) {
            m_query.execute({r.row});
            // A negative count, should the driver have none to give, must not lower the total.
            removed += qMax(0, m_query.rowsAffected());
        }
        return removed;
    });
}

QueueEdits::Moved QueueEdits::moveToFront(const QList<qint64> &keys)
{
    // All three rights are asked for on either kind of store, although a team store deletes and
    // inserts while h.db3 updates.
    m_db.checkWritable(QStringLiteral("hqmodel"), QStringLiteral("DELETE"));
    m_db.checkWritable(QStringLiteral("hqmodel"), QStringLiteral("INSERT"));
    m_db.checkWritable(QStringLiteral("hqmodel"), QStringLiteral("UPDATE"));
    return inTurn([&] {
        Moved moved;
        QList<Row> movable;
        for (const Row &r : rows(&keys)) {
            if (r.state == State::InProgress)
                ++moved.leftInProgress;
            else
                movable << r;
        }
        if (movable.isEmpty())
            return moved;
        const QString key = m_db.rowKey();
        // The minimum covers the whole table, including rows in progress and the rows about to
        // move, so no new key can meet an existing one.
        m_query.setStatement(QStringLiteral("select min(%1) from hqmodel").arg(key));
        m_query.open();
        const qint64 first = m_query.value(0).toLongLong();
        m_query.close();
        // Keys below every key in use: the queue and the list take rows in
        // key order. A key a harvest holds is never changed (its claim and
        // its marks go by it).
        qint64 next = first - movable.size();
        // With keys 1 to 5 and rows 3 and 5 to move, first is 1 and next starts at -1: row 3
        // becomes -1, row 5 becomes 0, and the queue reads -1, 0, 1, 2, 4. Keys may thus be zero
        // or negative.
        for (const Row &r : movable) {
            if (m_db.isPostgres()) {
                // A team store numbers its rows itself and lets a number be
                // given only to a new row.
                m_query.setStatement(QStringLiteral("delete from hqmodel where Seq=?"));
                m_query.execute({r.row});
                m_query.setStatement(QStringLiteral(
                    "insert into hqmodel(Seq, Pmodel, Runed) overriding system value values(?, ?, 0)"));
                // The old row is gone by now, so its text comes from what rows() read. Columns not
                // named here start at their defaults.
                m_query.execute({next, textValue(r.text)});
            } else {
                m_query.setStatement(QStringLiteral("update hqmodel set rowid=?, Runed=0 where rowid=?"));
                m_query.execute({next, r.row});
            }
            ++next;
            ++moved.moved;
        }
        return moved;
    });
}

QString QueueEdits::stateText(State state)
{
    switch (state) {
    case State::Due:
        return QStringLiteral("未采集");
    case State::InProgress:
        return QStringLiteral("采集中");
    case State::Done:
        return QStringLiteral("已采集");
    case State::Unreadable:
        return QStringLiteral("无法读取");
    }
    // Reached only by a value outside the enumeration. Without a default in the switch, a compiler
    // can warn when a new state has no text.
    return QString();
}

QString QueueEdits::addedText(const Added &added)
{
    return QStringLiteral("已向型号队列添加 %1 个型号，%2 个已在队列中，没有重复添加。").arg(added.added).arg(added.skipped);
}

QString QueueEdits::removedText(int removed)
{
    return QStringLiteral("已从型号队列删除 %1 个型号。").arg(removed);
}

QString QueueEdits::movedText(const Moved &moved)
{
    QString text = QStringLiteral("已把 %1 个型号移到队列最前，接下来先采集").arg(moved.moved);
    // The second clause appears only when rows were left behind; the closing "。" is added last so
    // that it ends either form.
    if (moved.leftInProgress > 0)
        text += QStringLiteral("；%1 个正在采集的型号留在原处").arg(moved.leftInProgress);
    return text + QStringLiteral("。");
}
