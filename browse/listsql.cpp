#include "listsql.h"

#include "database.h"
#include "engineerrors.h"
#include "listdefinition.h"

#include <QSqlError>

namespace ListSql {

QString noDatabaseText()
{
    return QStringLiteral("数据库没有打开（程序启动时未能打开数据库），列表无法使用：请排除启动时报告的问题，"
                          "再重新启动程序");
}

QString engineText(const QSqlError &error)
{
    const QString text = (error.databaseText().isEmpty() ? error.text() : error.databaseText()).trimmed();
    // SQLite's limit on the length of a LIKE pattern (50,000 bytes): a
    // filter or a search text that long.
    if (text.contains(QLatin1String("LIKE or GLOB pattern too complex")))
        return QStringLiteral("要筛选或查找的文字太长，数据库无法按它查找：请缩短文字后再试（%1）").arg(text);
    return QStringLiteral("数据库未能完成列表的这一步操作，请稍后再试，仍不行时请检查数据库：%1").arg(text);
}

namespace {

// The column title of a field, or the field's name when no column shows it.
QString titleOf(const ListDefinition &definition, const QString &field)
{
    for (const ListColumn &c : definition.columns) {
        if (c.field.compare(field, Qt::CaseInsensitive) == 0 && !c.title.isEmpty())
            return c.title;
    }
    return field;
}

// The field whose rule the engine names in its text: PostgreSQL names the
// broken check as TABLE_FIELD_check, SQLite quotes the check's own
// expression, which measures the field as length(FIELD).
QString fieldOfCheck(const ListDefinition &definition, const QString &engineText)
{
    const QString text = engineText.toLower();
    for (const ListField &f : definition.fields) {
        const QString name = f.name.toLower();
        if (text.contains(QLatin1Char('_') + name + QLatin1String("_check")) ||
            text.contains(QLatin1Char('(') + name + QLatin1Char(')')))
            return f.name;
    }
    return QString();
}

[[noreturn]] void failed(const QSqlQuery &q)
{
    throw DbError(engineText(q.lastError()), q.lastError().nativeErrorCode());
}

} // namespace

QString refusedRowText(const DbError &error, const ListDefinition &definition, const QVariantList &values)
{
    const QString lead = QStringLiteral("新增的这一行没有保存（它仍留在表格中，标为“未保存”）：");
    const QString after = QStringLiteral("请改正后离开这一行，它会再次保存；不要它时右键“删除”");
    const bool suppliers = definition.table.compare(QLatin1String("Hq_Company"), Qt::CaseInsensitive) == 0;
    switch (EngineErrors::brokenRule(error.sqlState())) {
    case EngineErrors::RowRule::Unique:
        if (suppliers) {
            const int f = definition.fieldIndex(QStringLiteral("Username"));
            const QString user = f >= 0 ? values.value(f).toString() : QString();
            // The grid shows no user name: every supplier added in it has
            // an empty one, and the store keeps each user name once.
            return lead +
                   (user.isEmpty()
                        ? QStringLiteral("数据库里每个用户名只能有一个供应商，已有一个用户名为空的供应商（表格不显示用户名，"
                                         "新增的供应商用户名都为空），所以这一行不能保存。请把要填的内容改填到那个供应商"
                                         "的行里（按“搜”可以找到它），再右键“删除”这一行")
                        : QStringLiteral("数据库里每个用户名只能有一个供应商，已有用户名为“%1”的供应商。").arg(user) +
                              after);
        }
        return lead +
               QStringLiteral("数据库里已有同样的库存（用户名、型号、厂商、批号、封装和数量都相同，不分大小写）。") +
               after;
    case EngineErrors::RowRule::Check: {
        const QString field = fieldOfCheck(definition, error.text());
        return lead +
               (field.isEmpty() ? QStringLiteral("有一项内容太长，或含有数据库不能保存的字符。")
                                : QStringLiteral("“%1”的内容太长，或含有数据库不能保存的字符。")
                                      .arg(titleOf(definition, field))) +
               after;
    }
    case EngineErrors::RowRule::NotNull:
        return lead + QStringLiteral("数据库要求填写的一项是空的。") + after;
    case EngineErrors::RowRule::None:
        break;
    }
    return lead + error.text();
}

QSqlQuery run(Database &db, const SqlStatement &statement)
{
    if (!db.isOpen())
        throw DbError(noDatabaseText());
    QSqlQuery q(db.connection());
    q.setForwardOnly(true);
    // A statement without values runs as it is: a server store prepares no
    // table definitions.
    if (statement.values.isEmpty()) {
        if (!q.exec(statement.text))
            failed(q);
        return q;
    }
    if (!q.prepare(statement.text))
        failed(q);
    for (int i = 0; i < statement.values.size(); ++i)
        q.bindValue(i, statement.values.at(i));
    if (!q.exec())
        failed(q);
    return q;
}

QSqlQuery run(Database &db, const QString &text)
{
    return run(db, SqlStatement{text, {}});
}

} // namespace ListSql
