#pragma once
// The vocabulary of alarms and events shared by the monitoring and the services it feeds: the
// alarm the decision raises, the one interface every alarm channel (SMS first) implements, what
// becomes of a message, the kinds of logged events, and the one rule that fills an alarm text's
// markers.

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <functional>

// The kinds of events the monitor logs (the numbers stored in the event table).
enum class EventType : int {
    Communication = 1, // a station silent (fourth time-out in a row) or back; the bus port lost or back
    Data = 2,          // a bad reply (at most once a station an hour)
    Message = 3,       // what became of an alarm message
    Settings = 4,      // a confirmed settings change
};

// What became of one message on one channel.
enum class MessageOutcome { Queued, Sent, Failed, GivenUp, MaybeSent, Refused };

enum class AlarmQuantity { Temperature, Humidity };

// One alarm decision: a reading outside its alarm limits, due for sending.
struct Alarm {
    int addr = 0;
    AlarmQuantity quantity = AlarmQuantity::Temperature;
    double value = 0;   // the reading
    QString valueText;  // the reading as shown ("35.2")
    float limit = 0;    // the limit crossed
    bool above = false; // above the upper limit (else below the lower one)
    QDateTime time;
    QString text;       // the alarm template with its markers filled in
    // What it is about, for the event log ("站 2 温度 35.2").
    QString About() const;
    // "temperature" or "humidity", as published.
    QString QuantityName() const;
};
Q_DECLARE_METATYPE(Alarm)

// A way to send alarms: SMS through the GSM modem today. The monitoring hands every alarm to every
// channel; a channel reports what became of each message through the sink it is given.
class IAlarmChannel {
public:
    using OutcomeSink = std::function<void(MessageOutcome outcome, const QString &dest, const QString &about)>;
    virtual ~IAlarmChannel() = default;
    virtual void Raise(const Alarm &alarm) = 0;
    void setOutcomeSink(OutcomeSink sink) { m_sink = std::move(sink); }

protected:
    void report(MessageOutcome outcome, const QString &dest, const QString &about) const
    {
        if (m_sink)
            m_sink(outcome, dest, about);
    }

private:
    OutcomeSink m_sink;
};

// Fills an alarm text's markers: [ID] the station, [Tm] the time (yyyy-MM-dd HH:mm:ss), [T] the
// temperature and [RH] the humidity (a marker whose value is not given stays as it is).
QString ExpandAlarmText(QString text, const QString &id, const QDateTime &when, const QString &temp, const QString &rh);

// The event-log line for a message's outcome ("短信已发送：站 2 温度 35.2，接收号码 …").
QString MessageOutcomeText(MessageOutcome outcome, const QString &dest, const QString &about);
