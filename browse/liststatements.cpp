#include "liststatements.h"

#include "database.h"
#include "gbktext.h"

#include <QRegularExpression>
#include <QSqlField>
#include <QSqlRecord>

namespace {

bool isIntegerType(const QMetaType &type)
{
    switch (type.id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

// A find text matches itself only: its wildcards and the escape are escaped.
QString literalPattern(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size() + 2);
    for (const QChar c : text) {
        if (c == QLatin1Char('%') || c == QLatin1Char('_') || c == QLatin1Char('\\'))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

// The condition's rows with a key in (after, last], or at most `last`.
QString keyRange(const QString &conditionText, const QString &key, bool after)
{
    QString text = QStringLiteral(" where ");
    if (!conditionText.isEmpty())
        text += QStringLiteral("(%1) and ").arg(conditionText);
    if (after)
        text += QStringLiteral("%1 > ? and ").arg(key);
    return text + QStringLiteral("%1 <= ?").arg(key);
}

// Missing values come first in ascending order on either store.
QString sortDirection(Database::Engine engine, bool descending)
{
    QString direction = descending ? QStringLiteral(" desc") : QString();
    if (engine == Database::Engine::PostgreSQL)
        direction += descending ? QStringLiteral(" nulls last") : QStringLiteral(" nulls first");
    return direction;
}

} // namespace

ListStatements::ListStatements(const ListDefinition &definition, Database::Engine engine)
    : m_def(definition), m_engine(engine)
{
}

QString ListStatements::rowKey() const
{
    // SQLite keeps a key on every ordinary table; a team store numbers its
    // rows as they come. Either way its order is the order rows were stored.
    return m_engine == Database::Engine::PostgreSQL ? QStringLiteral("Seq") : QStringLiteral("rowid");
}

ListCondition ListStatements::firstRows(int count)
{
    ListCondition c;
    c.limit = count;
    return c;
}

QString ListStatements::checkedField(const QString &field) const
{
    const int i = m_def.fieldIndex(field);
    if (i < 0)
        throw DbError(QStringLiteral("%1 没有字段 %2").arg(m_def.table, field));
    return m_def.fields.at(i).name;
}

ListCondition ListStatements::likeFilter(const QList<QPair<QString, QString>> &boxes) const
{
    ListCondition c;
    QStringList parts;
    for (const auto &box : boxes) {
        QString text = Gbk::trimmed(box.second);
        if (text.isEmpty())
            continue;
        // A typed backslash is a character like any other. PostgreSQL's
        // like takes it for an escape character by default, SQLite's does
        // not: named as the escape on both and doubled in the value, it
        // stands for itself on either store, and "%" and "_" stay wildcards.
        text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        parts << checkedField(box.first) + QStringLiteral(" like ? escape '\\'");
        c.values << textValue(QLatin1Char('%') + text + QLatin1Char('%'));
    }
    c.text = parts.join(QStringLiteral(" and "));
    return c;
}

ListCondition ListStatements::atOrAfter(const ListCondition &condition, const QString &timeField,
                                        const QVariant &since) const
{
    ListCondition c = condition;
    const QString test = checkedField(timeField) + QStringLiteral(" >= ?");
    c.text = c.text.isEmpty() ? test : QStringLiteral("(%1) and %2").arg(c.text, test);
    c.values << since;
    return c;
}

ListCondition ListStatements::byUser(const QString &username) const
{
    ListCondition c;
    const QString column = checkedField(QStringLiteral("Username"));
    c.text = column + QStringLiteral(" = ?");
    c.values << textValue(username);
    if (m_engine == Database::Engine::PostgreSQL) {
        // A team store keys its unique indexes by the lower-case form of the
        // user name, compared byte for byte, which matches the same rows as
        // the column's own comparison. Asked both ways, the look-up finds
        // its index on a store made before that key (where the index is on
        // the column) as well as on a new one.
        c.text += QStringLiteral(" and lower(%1::text) collate \"C\" = lower(?::text)").arg(column);
        c.values << textValue(username);
    }
    return c;
}

QStringList ListStatements::sessionSetup() const
{
    // A list's statements read whole tables: compiling them to machine code
    // first (a server's JIT, on as installed) took longer than it saved.
    if (m_engine == Database::Engine::PostgreSQL)
        return {QStringLiteral("set jit = off")};
    // Key tables of a million rows are kept in memory, not in scratch files.
    return {QStringLiteral("pragma temp_store = memory")};
}

QString ListStatements::createKeys(const QString &keys) const
{
    // Positions count from 1 in the order the keys are put in.
    // A row added through the grid takes a position of its own (see
    // placeKey()), so a team store's numbering gives way to one named.
    if (m_engine == Database::Engine::PostgreSQL)
        return QStringLiteral("create temp table %1 (pos bigint generated by default as identity primary key, "
                              "k bigint not null)")
            .arg(keys);
    return QStringLiteral("create temp table %1 (pos integer primary key, k integer not null)").arg(keys);
}

QString ListStatements::dropKeys(const QString &keys) const
{
    return QStringLiteral("drop table if exists %1").arg(keys);
}

SqlStatement ListStatements::fillKeys(const QString &keys, const ListCondition &condition) const
{
    SqlStatement s;
    s.text = QStringLiteral("insert into %1 (k) select %2 from %3").arg(keys, rowKey(), m_def.table);
    if (!condition.text.isEmpty())
        s.text += QStringLiteral(" where ") + condition.text;
    s.text += QStringLiteral(" order by %1").arg(rowKey());
    s.values = condition.values;
    if (condition.limit >= 0) {
        s.text += QStringLiteral(" limit ?");
        s.values << condition.limit;
    }
    return s;
}

QStringList ListStatements::holdMoment() const
{
    return {QStringLiteral("begin transaction isolation level repeatable read, read only"),
            QStringLiteral("select pg_export_snapshot()")};
}

QStringList ListStatements::enterMoment(const QString &moment) const
{
    // The server takes the name as a literal only, never as a bound value:
    // it must be the server's own form (hex digits and dashes) to go in.
    static const QRegularExpression serverName(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9A-F]{1,16}(-[0-9A-F]{1,16}){1,3}")));
    if (!serverName.match(moment).hasMatch())
        return {};
    return {QStringLiteral("begin transaction isolation level repeatable read"),
            QStringLiteral("set transaction snapshot '%1'").arg(moment)};
}

QString ListStatements::lastKey() const
{
    return QStringLiteral("select max(%1) from %2").arg(rowKey(), m_def.table);
}

SqlStatement ListStatements::countRows(const ListCondition &condition, qint64 last) const
{
    SqlStatement s;
    s.text = QStringLiteral("select count(*) from %1").arg(m_def.table) + keyRange(condition.text, rowKey(), false);
    s.values = condition.values;
    s.values << last;
    return s;
}

SqlStatement ListStatements::fillFirst(const QString &keys, const KeyRest &rest) const
{
    // The condition is tested on every row once: the keys it passes are set
    // aside, counted, and the first of them copied.
    SqlStatement s;
    s.text = QStringLiteral("with m as materialized (select %1 from %2").arg(rowKey(), m_def.table)
             + keyRange(rest.condition.text, rowKey(), false)
             + QStringLiteral("), added as (insert into %1 (pos, k) select row_number() over (order by %2), %2 from m "
                              "order by %2 limit ? returning k) select (select count(*) from m), count(*), max(k) "
                              "from added")
                   .arg(keys, rowKey());
    s.values = rest.condition.values;
    s.values << rest.last << rest.count;
    return s;
}

SqlStatement ListStatements::fillPart(const QString &keys, const KeyRest &rest, qint64 filled) const
{
    // The keys are numbered as they are selected, in the order the key
    // index of the table gives them, and the part stops after `count`.
    SqlStatement s;
    s.text = QStringLiteral("insert into %1 (pos, k) select ? + row_number() over (order by %2), %2 from %3")
                 .arg(keys, rowKey(), m_def.table)
             + keyRange(rest.condition.text, rowKey(), true) + QStringLiteral(" order by %1 limit ?").arg(rowKey());
    s.values << filled;
    s.values << rest.condition.values;
    s.values << rest.after << rest.last << rest.count;
    return s;
}

SqlStatement ListStatements::keyAt(const QString &keys, qint64 pos) const
{
    return {QStringLiteral("select k from %1 where pos = ?").arg(keys), {pos}};
}

SqlStatement ListStatements::walkRest(const QStringList &fields, const KeyRest &rest) const
{
    SqlStatement s;
    s.text = QStringLiteral("select %1 from %2 t").arg(fieldList(QStringLiteral("t"), fields), m_def.table)
             + keyRange(rest.condition.text, rowKey(), true) + QStringLiteral(" order by %1 limit ?").arg(rowKey());
    s.values = rest.condition.values;
    s.values << rest.after << rest.last << rest.count;
    return s;
}

QString ListStatements::sortColumn(const QString &field, TextOrder order) const
{
    // Every row lacks a missing time alike: the rows come in stored order,
    // as rows of equal value do.
    if (lacksField(field))
        return QString();
    QString column = QStringLiteral("t.") + checkedField(field);
    if (m_engine != Database::Engine::PostgreSQL)
        return column;
    // citext compares the lower-case forms of two values in the database's
    // collation, making both forms again for every comparison: a million
    // rows took seconds longer to sort that way. Ordered by the forms made
    // once per row, with the same collation, the rows come in the same order.
    if (order.foldsCase)
        column = QStringLiteral("lower(%1::text)").arg(column);
    // A collation in code point order gives the order of the texts' bytes,
    // which the server compares several times faster when told so (it calls
    // the system's collation for every other name). The lower-case forms
    // above are still made by the column's collation.
    if (order.codePoints)
        column += QStringLiteral(" collate \"C\"");
    return column;
}

SqlStatement ListStatements::sortKeys(const QString &to, const QString &from, const QString &field,
                                      bool descending, TextOrder order) const
{
    const QString column = sortColumn(field, order);
    const QString by = (column.isEmpty() ? QString() : column + sortDirection(m_engine, descending) + QStringLiteral(", "))
                       + QStringLiteral("o.k");
    SqlStatement s;
    if (m_engine == Database::Engine::PostgreSQL)
        s.text = QStringLiteral("insert into %1 (pos, k) select row_number() over (order by %5), o.k "
                                "from %2 o join %3 t on t.%4 = o.k order by %5")
                     .arg(to, from, m_def.table, rowKey(), by);
    else
        s.text = QStringLiteral("insert into %1 (k) select o.k from %2 o join %3 t on t.%4 = o.k order by %5")
                     .arg(to, from, m_def.table, rowKey(), by);
    return s;
}

SqlStatement ListStatements::sortRows(const QString &to, const KeyRest &rows, const QString &field,
                                      bool descending, TextOrder order) const
{
    const QString column = sortColumn(field, order);
    const QString by = (column.isEmpty() ? QString() : column + sortDirection(m_engine, descending) + QStringLiteral(", "))
                       + QStringLiteral("t.") + rowKey();
    SqlStatement s;
    s.text = QStringLiteral("insert into %1 (pos, k) select row_number() over (order by %2), t.%3 from %4 t")
                 .arg(to, by, rowKey(), m_def.table)
             + keyRange(rows.condition.text, rowKey(), false) + QStringLiteral(" order by %1").arg(by);
    s.values = rows.condition.values;
    s.values << rows.last;
    return s;
}

SqlStatement ListStatements::textOrder(const QString &field) const
{
    // The column's own collation, or the database's when it names none; a
    // database whose collations come from ICU is never taken for code point
    // order.
    return {QStringLiteral(
                "select y.typname = 'citext', "
                "case when a.attcollation = 0 then false "
                "when c.collprovider = 'd' then d.datlocprovider = 'c' and d.datcollate in %1 "
                "else c.collprovider = 'c' and c.collcollate in %1 end "
                "from pg_attribute a join pg_type y on y.oid = a.atttypid "
                "left join pg_collation c on c.oid = a.attcollation "
                "join pg_database d on d.datname = current_database() "
                "where a.attrelid = to_regclass(?) and a.attname = ? and not a.attisdropped")
                .arg(QStringLiteral("('C', 'POSIX', 'C.UTF-8', 'C.utf8')")),
            {m_def.table, checkedField(field).toLower()}};
}

QString ListStatements::countKeys(const QString &keys) const
{
    return QStringLiteral("select count(*) from %1").arg(keys);
}

SqlStatement ListStatements::positionOfKey(const QString &keys, qint64 key) const
{
    return {QStringLiteral("select pos from %1 where k = ?").arg(keys), {key}};
}

QString ListStatements::fieldList(const QString &alias, const QStringList &fields) const
{
    QStringList parts;
    for (const QString &f : fields)
        parts << (lacksField(f) ? QStringLiteral("null") : alias + QLatin1Char('.') + checkedField(f));
    return parts.join(QStringLiteral(", "));
}

SqlStatement ListStatements::window(const QString &keys, qint64 fromPos, int count) const
{
    QStringList all;
    for (const ListField &f : m_def.fields)
        all << f.name;
    SqlStatement s;
    s.text = QStringLiteral("select o.pos, o.k, %1 from %2 o left join %3 t on t.%4 = o.k "
                            "where o.pos >= ? order by o.pos limit ?")
                 .arg(fieldList(QStringLiteral("t"), all), keys, m_def.table, rowKey());
    s.values << fromPos << count;
    return s;
}

SqlStatement ListStatements::walk(const QString &keys, const QStringList &fields) const
{
    SqlStatement s;
    if (m_engine == Database::Engine::PostgreSQL) {
        // Each row looked up by its key as the key table is read in list
        // order: the server sends the first rows at once and the rest while
        // the program writes them, never first joining and sorting the whole
        // list (which spills to disk with a server's usual working memory).
        // The subquery that is never flattened keeps the planner to that.
        s.text = QStringLiteral("select %1 from %2 o cross join lateral (select %1 from %3 t where t.%4 = o.k "
                                "offset 0) t order by o.pos")
                     .arg(fieldList(QStringLiteral("t"), fields), keys, m_def.table, rowKey());
        return s;
    }
    s.text = QStringLiteral("select %1 from %2 o join %3 t on t.%4 = o.k order by o.pos")
                 .arg(fieldList(QStringLiteral("t"), fields), keys, m_def.table, rowKey());
    return s;
}

SqlStatement ListStatements::find(const QString &keys, const QStringList &fields, const QString &text, qint64 pos,
                                  bool forward) const
{
    SqlStatement s;
    QStringList tests;
    for (const QString &f : fields) {
        const int i = m_def.fieldIndex(f);
        const QString column = QStringLiteral("t.") + checkedField(f);
        // Quantities are matched as the grid shows them, in decimal.
        const QString shown = m_def.fields.at(i).isInteger ? QStringLiteral("cast(%1 as varchar(11))").arg(column)
                                                          : column;
        tests << shown + QStringLiteral(" like ? escape '\\'");
        s.values << textValue(literalPattern(text));
    }
    s.text = QStringLiteral("select o.pos from %1 o join %2 t on t.%3 = o.k where o.pos %4 ? and (%5) "
                            "order by o.pos%6 limit 1")
                 .arg(keys, m_def.table, rowKey(), forward ? QStringLiteral(">") : QStringLiteral("<"),
                      tests.join(QStringLiteral(" or ")), forward ? QString() : QStringLiteral(" desc"));
    s.values.prepend(pos);
    return s;
}

SqlStatement ListStatements::deleteRow(qint64 key) const
{
    return {QStringLiteral("delete from %1 where %2 = ?").arg(m_def.table, rowKey()), {key}};
}

SqlStatement ListStatements::deleteKey(const QString &keys, qint64 pos) const
{
    return {QStringLiteral("delete from %1 where pos = ?").arg(keys), {pos}};
}

SqlStatement ListStatements::updateField(const QString &field, const QVariant &value, qint64 key) const
{
    return {QStringLiteral("update %1 set %2 = ? where %3 = ?").arg(m_def.table, checkedField(field),
                                                                  rowKey()),
            {value, key}};
}

SqlStatement ListStatements::insertRow(const QVariantList &values) const
{
    // A row typed in was never seen by a harvest: its times stay empty.
    QStringList names;
    QStringList marks;
    SqlStatement s;
    for (int i = 0; i < m_def.fields.size(); ++i) {
        const ListField &f = m_def.fields.at(i);
        if (f.isTime)
            continue;
        names << f.name;
        marks << QStringLiteral("?");
        s.values << values.value(i);
    }
    s.text = QStringLiteral("insert into %1 (%2) values (%3)")
                 .arg(m_def.table, names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
    if (m_engine == Database::Engine::PostgreSQL)
        s.text += QStringLiteral(" returning ") + rowKey();
    return s;
}

QList<SqlStatement> ListStatements::openPosition(const QString &keys, qint64 pos) const
{
    return {{QStringLiteral("update %1 set pos = -pos - 1 where pos >= ?").arg(keys), {pos}},
            {QStringLiteral("update %1 set pos = -pos where pos < 0").arg(keys), {}}};
}

SqlStatement ListStatements::placeKey(const QString &keys, qint64 pos, qint64 key) const
{
    return {QStringLiteral("insert into %1 (pos, k) values (?, ?)").arg(keys), {pos, key}};
}

QString ListStatements::fieldProblem(const QSqlRecord &record) const
{
    if (record.isEmpty())
        return QString();
    QStringList missing;
    QStringList wrongKind;
    // A team store keys its rows by a column of its own; SQLite's rowid is
    // always there.
    if (m_engine == Database::Engine::PostgreSQL) {
        const int i = record.indexOf(rowKey());
        if (i < 0)
            missing << rowKey();
        else if (!isIntegerType(record.field(i).metaType()))
            wrongKind << rowKey();
    }
    for (const ListField &f : m_def.fields) {
        const int i = record.indexOf(f.name);
        if (i < 0) {
            if (!f.isTime)
                missing << f.name;
            continue;
        }
        const QMetaType type = record.field(i).metaType();
        const bool integer = isIntegerType(type);
        const bool text = type.id() == QMetaType::QString;
        // A file keeps its times as seconds since 1970 (or text, as
        // SQLite's datetime() writes them), a server as timestamptz.
        const bool time = integer || text || type.id() == QMetaType::QDateTime;
        if (f.isTime ? !time : f.isInteger ? !integer : !text)
            wrongKind << f.name;
    }
    QStringList problems;
    if (!missing.isEmpty())
        problems << QStringLiteral("缺少字段 %1").arg(missing.join(QStringLiteral("、")));
    if (!wrongKind.isEmpty())
        problems << QStringLiteral("字段类型不符 %1").arg(wrongKind.join(QStringLiteral("、")));
    if (problems.isEmpty())
        return QString();
    return QStringLiteral("表 %1 无法列出：%2").arg(m_def.table, problems.join(QStringLiteral("；")));
}

void ListStatements::setMissingTimes(const QSqlRecord &record)
{
    m_missing.clear();
    for (const ListField &f : m_def.fields) {
        if (f.isTime && record.indexOf(f.name) < 0)
            m_missing << f.name;
    }
}

bool ListStatements::lacksField(const QString &field) const
{
    return m_missing.contains(field, Qt::CaseInsensitive);
}
