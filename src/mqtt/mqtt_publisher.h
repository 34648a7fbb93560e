#pragma once
// Readings and alarms published over MQTT, from the monitoring logic (windowed or not).
//
// Topics under the prefix P (QoS 1):
//   P/<station>/state  after each exchange that changes what the station's panel shows (every reply,
//                      good or bad, and the fourth and later time-outs in a row), not retained:
//                      {"temperature": 25.3, "humidity": 51.0, "status": "ok", "time": "…+08:00"},
//                      status ok, no_reply, bad_reply or sensor_error; a quantity without a valid
//                      value is null.
//   P/<station>/alarm  each alarm SMS decision: {"quantity": "temperature", "value": 30.2,
//                      "text": "…", "time": "…"}.
//   P/status           "online" (retained) while connected; "offline" as the last will.
// With Home Assistant discovery on, each station of the range has retained configs under
// homeassistant/sensor/<client id>_<station>_temperature/config (and _humidity), and stations that
// leave the range have theirs cleared.
//
// Nothing waits without bound while the broker is away: the latest state of each station (and the
// latest alarm of each station and quantity) is kept and sent once connected again.

#include "core/alarm.h"
#include "core/settings.h"
#include "core/station_reading.h"
#include "mqtt/mqtt_link.h"
#include "mqtt/mqtt_settings.h"
#include "runtime/runtime.h"

#include <QByteArray>
#include <QObject>

#include <map>
#include <memory>
#include <set>

class MqttPublisher : public QObject {
    Q_OBJECT
public:
    MqttPublisher(rt::Runtime &runtime, const Settings &settings, QObject *parent = nullptr);
    ~MqttPublisher() override;

    // Takes new settings: connects, reconnects (when they differ) or disconnects (not enabled).
    void Apply(const MqttSettings &mqtt);
    const MqttSettings &Current() const { return m_mqtt; }
    bool Connected() const { return m_link && m_link->isConnected(); }

    // The monitor's settings were applied: discovery follows the range and the captions.
    void SettingsApplied();

    // A station's reading changed (from the monitoring service).
    void StationChanged(const StationReading &reading);
    void PublishAlarm(const Alarm &alarm);

    // The JSON of a state message (for tests and the README).
    static QByteArray StateJson(const StationReading &reading, const QDateTime &time);
    static QString TimeText(const QDateTime &time);

signals:
    // For the data monitor and the status lines; problem: something is wrong. Never the password.
    void StatusLine(const QString &text, bool problem);

private:
    void onConnected();
    void send(const QString &topic, const QByteArray &payload, bool retain);
    void publishDiscovery();
    QString topic(int addr, const char *leaf) const;
    QString configTopic(int addr, const char *quantity) const;

    rt::Runtime &m_rt;
    const Settings &m_settings;
    MqttSettings m_mqtt;
    std::unique_ptr<MqttLink> m_link;
    std::map<int, QByteArray> m_pendingState;
    std::map<std::pair<int, QString>, QByteArray> m_pendingAlarm;
    std::set<int> m_discovered; // stations whose configs are on the broker
};
