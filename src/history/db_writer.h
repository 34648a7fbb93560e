#pragma once
// The database writer: what the monitor records and what happens to it goes into the database, so
// that the history windows have something to show.
//
// - Readings: each record the recorder makes gives one TB_RAWData row per station whose temperature
//   and humidity are both values (not missing, not the sensor's error marker).
// - Events (TB_Event): the poll cycle's communication and data faults (types 1 and 2), the fate of
//   every alarm message (type 3: queued, sent, failed, given up), each confirmed settings change
//   (type 4, naming the changed fields).
//
// Rows wait in a bounded queue and go in one transaction per batch, on the database's own thread.
// Nothing is queued before the connection has once succeeded in this run (the day file is the
// record then); from then on an outage loses nothing: rows wait (the oldest dropped beyond
// kMaxQueued, said once) and go in when the database is back. While the stored connection text is
// not empty and the connection is down, it is tried again every 60 s.

#include "core/alarm.h"
#include "core/settings.h"
#include "core/station_reading.h"
#include "history/db_client.h"
#include "runtime/runtime.h"

#include <QObject>

#include <deque>
#include <functional>

class DbWriter : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxQueued = 100000;
    static constexpr int kBatchRows = 2000;
    static constexpr int kRetryMs = 60000;

    // connectString gives the stored connection text (read at each (re)connection).
    DbWriter(rt::Runtime &runtime, DbClient &db, std::function<QString()> connectString, QObject *parent = nullptr);

    // Connects with the stored text now (at start-up, and after each confirmed settings change).
    void Connect();

    void AddRecord(const QDateTime &time, const QList<StationReading> &readings);
    void AddEvent(EventType type, const QString &text);
    // Type 3 events for one message's outcome.
    void AddMessageOutcome(MessageOutcome outcome, const QString &dest, const QString &about);
    // A confirmed settings change: type 4 naming what differs from the last settings seen (set
    // first with SetSettings), unless nothing does.
    void SetSettings(const Settings &s) { m_last = s; }
    void SettingsApplied(const Settings &now);

    qsizetype QueuedRows() const { return static_cast<qsizetype>(m_readings.size() + m_events.size()); }
    bool EverConnected() const { return m_everConnected; }
    rt::Timer *RetryTimer() const { return m_retry; }

signals:
    // Lines for the data monitor: a failed connection or write (once per outage), dropped rows.
    void StatusLine(const QString &text);

private:
    void onConnection(bool ok, const QString &error);
    void flush();
    void trim();
    void down(const QString &error);

    rt::Runtime &m_rt;
    DbClient &m_db;
    std::function<QString()> m_connectString;
    rt::Timer *m_retry;
    std::deque<RawRow> m_readings;
    std::deque<EventRow> m_events;
    Settings m_last;
    bool m_everConnected = false;
    bool m_up = false;
    bool m_writing = false;
    bool m_saidDown = false;
    bool m_saidDropped = false;
    // Rows dropped from the front while a batch was being written (they were part of it).
    qsizetype m_droppedReadings = 0;
    qsizetype m_droppedEvents = 0;
};
