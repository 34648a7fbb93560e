#include "history/db_writer.h"

#include "core/numeric.h"

namespace {

// The sensor's error marker 0xF800 as the panel shows it.
constexpr double kSensorError = -204.8;

} // namespace

DbWriter::DbWriter(rt::Runtime &runtime, DbClient &db, std::function<QString()> connectString, QObject *parent)
    : QObject(parent), m_rt(runtime), m_db(db), m_connectString(std::move(connectString)),
      m_retry(runtime.createTimer(this))
{
    m_retry->setObjectName(QStringLiteral("timerDbRetry"));
    m_retry->setInterval(kRetryMs);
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

void DbWriter::AddRecord(const QDateTime &time, const QList<ReadingRecorder::StationValue> &values)
{
    if (!m_everConnected)
        return; // the day file is the record of this run
    for (const auto &v : values) {
        const std::optional<double> t = parseNumber(v.temp);
        const std::optional<double> rh = parseNumber(v.rh);
        if (!t || !rh || *t == kSensorError || *rh == kSensorError)
            continue;
        m_readings.push_back({v.addr, *t, *rh, time});
    }
    trim();
    flush();
}

void DbWriter::AddEvent(int type, const QString &text)
{
    if (!m_everConnected)
        return;
    m_events.push_back({type, text, m_rt.currentDateTime()});
    trim();
    flush();
}

void DbWriter::AddMessageOutcome(cDTU::Outcome outcome, const QString &dest, const QString &about)
{
    QString what;
    switch (outcome) {
    case cDTU::Outcome::Queued: what = QStringLiteral("短信排队"); break;
    case cDTU::Outcome::Sent: what = QStringLiteral("短信已发送"); break;
    case cDTU::Outcome::Failed: what = QStringLiteral("短信发送失败，将重发"); break;
    case cDTU::Outcome::GivenUp: what = QStringLiteral("短信发送失败，已放弃"); break;
    case cDTU::Outcome::MaybeSent: what = QStringLiteral("短信可能已发送（未确认）"); break;
    case cDTU::Outcome::Refused: what = QStringLiteral("短信队列已满，未发送"); break;
    }
    AddEvent(3, QStringLiteral("%1：%2，接收号码 %3").arg(what, about.isEmpty() ? QStringLiteral("测试短信") : about, dest));
}

void DbWriter::SettingsApplied(const Settings &now)
{
    const QStringList changed = ChangedFields(m_last, now);
    m_last = now;
    if (!changed.isEmpty())
        AddEvent(4, QStringLiteral("配置变更：%1").arg(changed.join(QStringLiteral(", "))));
}

void DbWriter::trim()
{
    bool dropped = false;
    while (QueuedRows() > kMaxQueued) {
        // The oldest go first: readings before events, which are fewer and tell more.
        if (!m_readings.empty()) {
            m_readings.pop_front();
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
    if (!m_up || m_writing || QueuedRows() == 0)
        return;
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
