#pragma once

#include "teststores.h"

// A team store whose user may write rows but not alter tables, made before
// the seen times existed: opened by that user, it has no LastRun, no
// FirstSeen/LastSeen and no hqpagelog (Database::hasSeenTimes() false).
namespace TestStores {

// `fill` runs as the owner on the new store before the upgrades are taken
// away (its queue rows, say). Returns where the limited user opens it.
inline StoreLocation untimedTeamStore(const std::function<void(Database &owner)> &fill = {})
{
    StoreLocation location = server().location(server().createDatabase());
    Database owner(QStringLiteral("untimed-owner"));
    owner.create(location);
    if (fill)
        fill(owner);
    for (const Database::SeenTimeColumn &column : Database::seenTimeColumns())
        owner.run(QStringLiteral("alter table %1 drop column %2").arg(column.table, column.column));
    for (const Database::HarvestTable &table : Database::harvestTables(StoreLocation::Engine::PostgreSQL))
        owner.run(QStringLiteral("drop table %1").arg(table.name));
    const QString clerk = QStringLiteral("clerk_%1").arg(location.database);
    // It signs in with the password the tests give every user.
    if (!server().admin(QStringLiteral("create role %1 login password '%2'")
                            .arg(clerk, QString::fromLatin1(qgetenv("PGPASSWORD")))))
        qFatal("cannot make the role %s", qPrintable(clerk));
    owner.run(QStringLiteral("grant select, insert, update, delete on Hq_Company, Hq_Product, hqmodel to %1").arg(clerk));
    owner.run(QStringLiteral("grant usage on all sequences in schema public to %1").arg(clerk));
    location.user = clerk;
    return location;
}

} // namespace TestStores
