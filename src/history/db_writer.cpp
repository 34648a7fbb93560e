/*
 * Keeps readings and events in two queues and sends them to DbClient in batches, with only one
 * Insert under way at a time. Connection outcomes arrive through ConnectionChanged: success
 * flushes the queues, and a failure with a stored text set reports once and starts the retry
 * timer, whose tick connects again. Rows are only queued after the first successful connection,
 * and trim bounds the queues at kMaxQueued by dropping the oldest.
 */
#include "history/db_writer.h"


DbWriter::DbWriter(rt::Runtime &runtime, DbClient &db, std::function<QString()> connectString, QObject *parent)
    : QObject(parent), m_rt(runtime), m_db(db), m_connectString(std::move(connectString)),
      m_retry(runtime.createTimer(this))
{
    m_retry->setObjectName(QStringLiteral("timerDbRetry"));
    m_retry->setInterval(kRetryMs);
    // Stopped before connecting so that each tick gives one attempt; the next failure starts it
    // again.
    connect(m_retry, &rt::Timer::tick, this, [this] {
        m_retry->stop();
        Connect();
    });
    connect(&m_db, &DbClient::ConnectionChanged, this, &DbWriter::onConnection);
}

void DbWriter::Connect()
{
    m_retry->stop();
    m_up = false;
    m_db.Connect(m_connectString ? m_connectString() : QString());
}

void DbWriter::onConnection(bool ok, const QString &error)
{
    m_up = ok;
    if (!ok) {
        // An empty stored text means the database was left unset on purpose: no status line and no
        // retry.
        const QString text = m_connectString ? m_connectString() : QString();
        if (!text.isEmpty())
            down(error);
        return;
    }
    m_everConnected = true;
    m_saidDown = false;
    flush();
}

void DbWriter::down(const QString &error)
{
    m_up = false;
    if (!m_saidDown) {
        m_saidDown = true;
        emit StatusLine(QStringLiteral("数据库不可用：%1 %2 秒后重试，记录暂存在内存中。").arg(error).arg(kRetryMs / 1000));
    }
    m_retry->start();
}

void DbWriter::AddRecord(const QDateTime &time, const QList<StationReading> &readings)
{
    if (!m_everConnected)
        return; // the day file is the record of this run
    for (const StationReading &r : readings) {
        if (r.BothValues())
            m_readings.push_back({r.addr, r.temp.Value(), r.rh.Value(), time});
    }
    trim();
    flush();
}

void DbWriter::AddEvent(EventType type, const QString &text)
{
    if (!m_everConnected)
        return;
    m_events.push_back({static_cast<int>(type), text, m_rt.currentDateTime()});
    trim();
    flush();
}

void DbWriter::AddMessageOutcome(MessageOutcome outcome, const QString &dest, const QString &about)
{
    AddEvent(EventType::Message, MessageOutcomeText(outcome, dest, about));
}

void DbWriter::SettingsApplied(const Settings &now)
{
    const QStringList changed = ChangedFields(m_last, now);
    m_last = now;
    if (!changed.isEmpty())
        AddEvent(EventType::Settings, QStringLiteral("配置变更：%1").arg(changed.join(QStringLiteral(", "))));
}

void DbWriter::trim()
{
    bool dropped = false;
    while (QueuedRows() > kMaxQueued) {
        // The oldest go first: readings before events, which are fewer and tell more.
        if (!m_readings.empty()) {
            m_readings.pop_front();
            // Drops are only counted while a batch is in flight, because those rows are the front
            // of that batch: if 5 of 2000 sent readings are dropped, success erases only 1995.
            m_droppedReadings += m_writing ? 1 : 0;
        } else {
            m_events.pop_front();
            m_droppedEvents += m_writing ? 1 : 0;
        }
        dropped = true;
    }
    if (dropped && !m_saidDropped) {
        m_saidDropped = true;
        emit StatusLine(QStringLiteral("数据库长时间不可用，待写入的记录超过 %1 条，最早的记录已丢弃。").arg(kMaxQueued));
    }
}

void DbWriter::flush()
{
    // Waits for the connection and for the batch in flight; the answer calls flush again.
    if (!m_up || m_writing || QueuedRows() == 0)
        return;
    // Each table gives up to kBatchRows, so one Insert carries up to 4000 rows; the batch is
    // copied, so the queues can change while it is written.
    const auto nReadings = std::min<qsizetype>(kBatchRows, static_cast<qsizetype>(m_readings.size()));
    const auto nEvents = std::min<qsizetype>(kBatchRows, static_cast<qsizetype>(m_events.size()));
    QList<RawRow> readings(m_readings.begin(), m_readings.begin() + nReadings);
    QList<EventRow> events(m_events.begin(), m_events.begin() + nEvents);
    m_writing = true;
    m_droppedReadings = 0;
    m_droppedEvents = 0;
    m_db.Insert(readings, events, [this, nReadings, nEvents](bool ok, const QString &error) {
        m_writing = false;
        if (!ok) {
            // Still queued; the connection is tried again later.
            m_db.Connect(QString());
            down(error);
            return;
        }
        // Rows that trim() dropped meanwhile were the front of this batch: only the rest is done.
        m_readings.erase(m_readings.begin(), m_readings.begin() + std::max<qsizetype>(0, nReadings - m_droppedReadings));
        m_events.erase(m_events.begin(), m_events.begin() + std::max<qsizetype>(0, nEvents - m_droppedEvents));
        flush();
    });
}
