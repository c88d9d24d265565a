#include "harvestrecorder.h"

#include "database.h"
#include "gbktext.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <QSysInfo>

#include <cerrno>
#include <pwd.h>
#include <signal.h>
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
const QString kRowShared = QStringLiteral(
    "insert into hqharvester(Harvest, Host, UserName, Pid, Started, Model, Pages, NewRows, LastPage, Heartbeat, Pause) "
    "values (?, ?, ?, ?, now() - ?::float8 * interval '1 millisecond', ?, ?, ?, "
    "now() - ?::float8 * interval '1 millisecond', now(), ?) "
    "on conflict (Harvest) do update set Host=excluded.Host, UserName=excluded.UserName, Pid=excluded.Pid, "
    "Model=excluded.Model, Pages=excluded.Pages, NewRows=excluded.NewRows, LastPage=excluded.LastPage, "
    "Heartbeat=excluded.Heartbeat, Pause=excluded.Pause");
// On a file store every harvest is of a PC that opens the file: the clock's
// times.
const QString kRowLocal = QStringLiteral(
    "insert into hqharvester(Harvest, Host, UserName, Pid, Started, Model, Pages, NewRows, LastPage, Heartbeat, Pause) "
    "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "on conflict (Harvest) do update set Host=excluded.Host, UserName=excluded.UserName, Pid=excluded.Pid, "
    "Model=excluded.Model, Pages=excluded.Pages, NewRows=excluded.NewRows, LastPage=excluded.LastPage, "
    "Heartbeat=excluded.Heartbeat, Pause=excluded.Pause");
const QString kRowsOfHost = QStringLiteral("select Harvest, Pid from hqharvester where Host=?");
const QString kDropRow = QStringLiteral("delete from hqharvester where Harvest=?");
// A harvest that held no claim when it was killed leaves a row nobody takes
// back: it goes once it has been silent this long.
const QString kDropForgotten =
    QStringLiteral("delete from hqharvester where Heartbeat < now() - interval '1 day'");
const QString kDropForgottenLocal = QStringLiteral("delete from hqharvester where Heartbeat < ?");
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
    m_pause.clear();
    m_pages = 0;
    m_newRows = 0;
    m_sinceLastPage.invalidate();
    m_startedAt.start();
    m_startedTime = m_clock();
    m_timer.start();
    if (!m_db.isPostgres())
        dropRowsOfEndedProcesses();
    write();
}

void HarvestRecorder::setPause(const QString &line)
{
    if (line == m_pause)
        return;
    m_pause = line;
    // Whoever asks where the harvest stands hears of a wait at once.
    write();
}

void HarvestRecorder::dropRowsOfEndedProcesses()
{
    // A harvest of this PC that was killed left its row: nobody takes a
    // file store's claims back, so the row goes once its process has.
    try {
        QStringList ended;
        m_query->setStatement(kRowsOfHost);
        m_query->open({hostName()});
        for (bool row = m_query->hasRow(); row; row = m_query->next()) {
            const qint64 pid = m_query->value(1).toLongLong();
            if (pid != QCoreApplication::applicationPid()
                && (pid <= 0 || (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)))
                ended << m_query->fieldText(0);
        }
        m_query->close();
        m_query->setStatement(kDropRow);
        for (const QString &harvest : std::as_const(ended))
            m_query->execute({harvest});
        m_query->close();
    } catch (const DbError &e) {
        m_query->close();
        m_lastError = e.text();
    }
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
        m_query->setStatement(kDropRow);
        m_query->execute({m_harvestId});
        m_query->close();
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
    const QVariant pause = m_pause.isEmpty() ? QVariant() : QVariant(m_pause);
    const qint64 pid = QCoreApplication::applicationPid();
    if (m_db.isPostgres()) {
        m_query->setStatement(kRowShared);
        m_query->execute({m_harvestId, hostName(), userName(), pid, m_startedAt.elapsed(), modelsText(), m_pages,
                          m_newRows, m_sinceLastPage.isValid() ? QVariant(m_sinceLastPage.elapsed()) : QVariant(),
                          pause});
    } else {
        const QDateTime now = m_clock();
        m_query->setStatement(kRowLocal);
        m_query->execute({m_harvestId, hostName(), userName(), pid, m_db.timeValue(m_startedTime), modelsText(),
                          m_pages, m_newRows,
                          m_sinceLastPage.isValid() ? m_db.timeValue(now.addMSecs(-m_sinceLastPage.elapsed()))
                                                    : QVariant(),
                          m_db.timeValue(now), pause});
    }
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
        m_query->setStatement(kDropForgottenLocal);
        m_query->execute({m_db.timeValue(m_clock().addDays(-1))});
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
