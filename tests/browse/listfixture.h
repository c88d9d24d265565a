#pragma once

#include "../common/teststores.h"
#include "database.h"

#include <QTemporaryDir>
#include <QVariant>
#include <QtTest>

#include <memory>

// A fresh store (an h.db3 in a temporary folder, or a new database on the
// test server, as the test pass goes), and rows put straight into its tables.
class ListFixture
{
public:
    ListFixture()
    {
        if (!m_dir.isValid())
            qFatal("no temporary folder");
        m_db = std::make_unique<Database>(QStringLiteral("lists"));
        m_db->create(TestStores::freshLocation(TestStores::currentEngine(), m_dir));
    }

    Database &db() { return *m_db; }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    struct Stock
    {
        QString model, maker, batch, package;
        QVariant quantity;
        QString remark, user;
    };
    struct Supplier
    {
        QString user, name, phone, mobile, address, years;
    };

    void addStock(const QList<Stock> &rows)
    {
        DbQuery q(*m_db);
        q.setStatement(QStringLiteral("insert into Hq_Product(Pmodel, Pproductor, ProductDate, PPackage, Pquantity, "
                                      "Remark, Username) values(?, ?, ?, ?, ?, ?, ?)"));
        for (const Stock &s : rows)
            q.execute({textValue(s.model), textValue(s.maker), textValue(s.batch), textValue(s.package),
                       s.quantity.isValid() ? s.quantity : QVariant(QMetaType(QMetaType::Int)), textValue(s.remark),
                       textValue(s.user)});
    }

    // `count` stock lines "M0000".."M<count-1>" with quantity = number.
    void addNumberedStock(int first, int count)
    {
        DbQuery q(*m_db);
        q.setStatement(QStringLiteral("insert into Hq_Product(Pmodel, Pproductor, ProductDate, PPackage, Pquantity, "
                                      "Remark, Username) values(?, 'TI', '22+', 'SOP8', ?, '', ?)"));
        m_db->beginTransaction();
        for (int i = first; i < first + count; ++i)
            q.execute({textValue(QStringLiteral("M%1").arg(i, 4, 10, QLatin1Char('0'))), i,
                       textValue(QStringLiteral("u%1").arg(i % 7))});
        m_db->commit();
    }

    void addSuppliers(const QList<Supplier> &rows)
    {
        DbQuery q(*m_db);
        q.setStatement(QStringLiteral("insert into Hq_Company(Username, CmpName, Phone, Mobile, Fax, Address, "
                                      "PostCode, Years, QQ, MSN) values(?, ?, ?, ?, '', ?, '', ?, '', '')"));
        for (const Supplier &s : rows)
            q.execute({textValue(s.user), textValue(s.name), textValue(s.phone), textValue(s.mobile),
                       textValue(s.address), textValue(s.years)});
    }

    // A harvest's last sight of the rows of `table` where `column` = `value`;
    // an invalid time clears it.
    void setLastSeen(const QString &table, const QString &column, const QString &value, const QDateTime &time)
    {
        DbQuery q(*m_db);
        q.setStatement(QStringLiteral("update %1 set LastSeen = ? where %2 = ?").arg(table, column));
        q.execute({time.isValid() ? m_db->timeValue(time) : QVariant(QMetaType(QMetaType::QString)), textValue(value)});
    }

    // The store as versions before the seen times made it.
    void dropSeenTimes()
    {
        // SQLite drops no column an index uses (a server drops the index).
        exec(QStringLiteral("drop index if exists hqmodel_LastRun"));
        for (const Database::SeenTimeColumn &c : Database::seenTimeColumns())
            exec(QStringLiteral("alter table %1 drop column %2").arg(c.table, c.column));
    }

    void exec(const QString &sql)
    {
        QSqlQuery q(m_db->connection());
        if (!q.exec(sql))
            qFatal("%s", qPrintable(sql));
    }

    QStringList column(const QString &sql)
    {
        QStringList values;
        QSqlQuery q(m_db->connection());
        if (!q.exec(sql))
            qFatal("%s", qPrintable(sql));
        while (q.next())
            values << q.value(0).toString();
        return values;
    }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<Database> m_db;
};
