#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "harvestactivity.h"

class Database;

// One harvest working on the store, as its row in hqharvester tells.
struct HarvesterInfo
{
    QString host;
    QString user;
    qint64 pid = 0;
    QDateTime started; // UTC
    QString model;     // the models it works on now
    qint64 pages = 0;
    qint64 newRows = 0;
    // Seconds since its last page by the server's clock; none before one.
    std::optional<qint64> lastPageAgo;
    // Seconds without a page: since the last one, or since its start.
    qint64 quietSeconds = 0;
    // The line it shows while it waits ("采集暂停：…"); empty while it
    // harvests, and for a row not written lately.
    QString pause;
    // Its harvest wrote the row within kCurrentSeconds: it is alive.
    bool current = false;
};

// The harvests of a store and how each one is doing.
namespace HarvesterList {

// A harvest this long without a page is marked silent.
constexpr qint64 kSilentSeconds = 300;
// A row not written for this long (its harvest writes every few seconds)
// tells no current wait.
constexpr qint64 kCurrentSeconds = 60;

inline bool isSilent(const HarvesterInfo &h)
{
    return h.quietSeconds > kSilentSeconds;
}

// The rows in the order the harvests started. Raises DbError.
QList<HarvesterInfo> read(Database &db);

// The line of a harvest that waits; "超过 5 分钟没有新页面" for a silent
// harvest, "正常" otherwise.
QString stateText(const HarvesterInfo &h);
// The column titles and one harvest's cells, as the window and --status
// show them.
QStringList columnTitles();
QStringList cells(const HarvesterInfo &h);
// What the list says above its rows. It counts harvests, not PCs: one PC
// may run several (the window and the service, two terminals), each a row
// with that PC's name.
QString summaryLine(int harvests, int silent);

// What the harvests of the store do, as their rows tell: one that brings
// pages (and writes its row) runs; else one that waits on the site is paused; rows all silent
// tell harvests that hang or were killed; no row, no harvest.
HarvestActivity activity(const QList<HarvesterInfo> &harvesters);

// The harvests as a text table for a terminal, under a title line; a line
// saying so when there are none or the store keeps no such rows.
QStringList statusLines(Database &db);

} // namespace HarvesterList
