#include "harvestrecorder.h"

#include "database.h"
#include "gbktext.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <QSysInfo>

#include <pwd.h>
#include <unistd.h>

namespace {

// Each list of notes goes in one statement whatever its length: a team store
// dates each note by the server's clock, as so long before the write.
const QString kNotesShared = QStringLiteral(
    "insert into hqpagelog(At, NewRows) select now() - v.a * interval '1 millisecond', v.n "
    "from unnest(?::bigint[], ?::integer[]) as v(a, n)");
const QString kNotesLocal = QStringLiteral(
    "insert into hqpagelog(At, NewRows) select json_extract(value, '$[0]'), json_extract(value, '$[1]') "
    "from json_each(?)");
const QString kPruneShared =
    QStringLiteral("delete from hqpagelog where At < now() - ?::float8 * interval '1 day'");
const QString kPruneLocal = QStringLiteral("delete from hqpagelog where At < ?");
// Times go as so long before now on the server, so that no PC's clock
// matters; Started keeps its first value.
const QString kRow = QStringLiteral(
    "insert into hqharvester(Harvest, Host, UserName, Pid, Started, Model, Pages, NewRows, LastPage, Heartbeat) "
    "values (?, ?, ?, ?, now() - ?::float8 * interval '1 millisecond', ?, ?, ?, "
    "now() - ?::float8 * interval '1 millisecond', now()) "
    "on conflict (Harvest) do update set Host=excluded.Host, UserName=excluded.UserName, Pid=excluded.Pid, "
    "Model=excluded.Model, Pages=excluded.Pages, NewRows=excluded.NewRows, LastPage=excluded.LastPage, "
    "Heartbeat=excluded.Heartbeat");
const QString kDropRow = QStringLiteral("delete from hqharvester where Harvest=?");
// A harvest that held no claim when it was killed leaves a row nobody takes
// back: it goes once it has been silent this long.
const QString kDropForgotten =
    QStringLiteral("delete from hqharvester where Heartbeat < now() - interval '1 day'");
constexpr qint64 kPruneEveryMs = 3600 * 1000;

QString arrayText(const QList<qint64> &values)
{
    QStringList texts;
    texts.reserve(values.size());
    for (qint64 v : values)
        texts << QString::number(v);
    return QStringLiteral("{%1}").arg(texts.join(u','));
}

} // namespace

HarvestRecorder::HarvestRecorder(Database &db, const QString &harvestId, QObject *parent)
    : QObject(parent), m_db(db), m_query(std::make_unique<DbQuery>(db)), m_harvestId(harvestId),
      m_clock([] { return QDateTime::currentDateTimeUtc(); })
{
    m_timer.setInterval(kWriteMs);
    connect(&m_timer, &QTimer::timeout, this, &HarvestRecorder::write);
}

HarvestRecorder::~HarvestRecorder()
{
    if (m_running)
        finished();
}

QString HarvestRecorder::hostName()
{
    return QSysInfo::machineHostName();
}

QString HarvestRecorder::userName()
{
    if (const passwd *pw = ::getpwuid(::geteuid()))
        return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(::geteuid());
}

void HarvestRecorder::started()
{
    if (!m_db.hasHarvestRecords())
        return;
    m_running = true;
    m_pages = 0;
    m_newRows = 0;
    m_sinceLastPage.invalidate();
    m_startedAt.start();
    m_timer.start();
    write();
}

void HarvestRecorder::pageSaved(int newRows)
{
    if (!m_running)
        return;
    ++m_pages;
    m_newRows += newRows;
    m_sinceLastPage.start();
    PageNote note;
    note.since.start();
    note.at = m_clock();
    note.newRows = newRows;
    m_waiting.append(note);
    if (m_waiting.size() > kMaxWaiting)
        m_waiting.remove(0, m_waiting.size() - kMaxWaiting);
}

void HarvestRecorder::finished()
{
    if (!m_running)
        return;
    m_running = false;
    m_timer.stop();
    try {
        writeNotes();
        if (m_db.isPostgres()) {
            m_query->setStatement(kDropRow);
            m_query->execute({m_harvestId});
            m_query->close();
        }
    } catch (const DbError &e) {
        // The server is gone: the row falls silent, and goes when another
        // harvest takes this one's claim back.
        m_lastError = e.text();
    }
    m_waiting.clear();
}

void HarvestRecorder::write()
{
    if (!m_running)
        return;
    try {
        writeNotes();
        if (m_db.isPostgres())
            writeRow();
        if (!m_sincePrune.isValid() || m_sincePrune.hasExpired(kPruneEveryMs)) {
            pruneNotes();
            m_sincePrune.start();
        }
        m_lastError.clear();
    } catch (const DbError &e) {
        m_query->close();
        m_lastError = e.text();
    }
}

void HarvestRecorder::writeNotes()
{
    if (m_waiting.isEmpty())
        return;
    if (m_db.isPostgres()) {
        QList<qint64> ages, rows;
        for (const PageNote &note : std::as_const(m_waiting)) {
            ages << note.since.elapsed();
            rows << note.newRows;
        }
        m_query->setStatement(kNotesShared);
        m_query->execute({arrayText(ages), arrayText(rows)});
    } else {
        QJsonArray notes;
        for (const PageNote &note : std::as_const(m_waiting))
            notes.append(QJsonArray{QJsonValue::fromVariant(m_db.timeValue(note.at)), note.newRows});
        m_query->setStatement(kNotesLocal);
        m_query->execute({QString::fromUtf8(QJsonDocument(notes).toJson(QJsonDocument::Compact))});
    }
    m_query->close();
    m_waiting.clear();
}

void HarvestRecorder::writeRow()
{
    m_query->setStatement(kRow);
    m_query->execute({m_harvestId, hostName(), userName(), qint64(QCoreApplication::applicationPid()),
                      m_startedAt.elapsed(), modelsText(), m_pages, m_newRows,
                      m_sinceLastPage.isValid() ? QVariant(m_sinceLastPage.elapsed()) : QVariant()});
    m_query->close();
}

void HarvestRecorder::pruneNotes()
{
    if (m_db.isPostgres()) {
        m_query->setStatement(kPruneShared);
        m_query->execute({kKeepPageNotesDays});
        m_query->setStatement(kDropForgotten);
        m_query->execute();
    } else {
        m_query->setStatement(kPruneLocal);
        m_query->execute({m_db.timeValue(m_clock().addDays(-kKeepPageNotesDays))});
    }
    m_query->close();
}

QString HarvestRecorder::modelsText() const
{
    if (!m_models)
        return QString();
    QStringList models;
    for (const QByteArray &model : m_models())
        models << Gbk::toUnicode(model);
    return models.join(QStringLiteral("、"));
}
