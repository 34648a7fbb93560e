/*
 * Turns station readings and alarms into compact JSON and hands them to an MqttLink, and keeps
 * Home Assistant discovery configs in step with the station range. Apply builds or drops the link.
 * While a link exists but is not connected, StationChanged and PublishAlarm park the newest
 * message per station (and per station and quantity for alarms), and onConnected flushes these
 * after sending discovery again. m_discovered records which stations have configs on the broker,
 * so publishDiscovery and Apply can clear unwanted ones with empty retained payloads.
 */
#include "mqtt/mqtt_publisher.h"


#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QJsonValue number(const Quantity &q) { return q.IsValue() ? QJsonValue(q.Value()) : QJsonValue(QJsonValue::Null); }

// A reply that parsed but flags a sensor error reports sensor_error, and every way of having no
// fresh reply collapses into no_reply.
const char *statusOf(const StationReading &r)
{
    switch (r.status) {
    case StationStatus::Ok: return r.HasSensorError() ? "sensor_error" : "ok";
    case StationStatus::BadReply: return "bad_reply";
    case StationStatus::NoReading:
    case StationStatus::NoReply:
    case StationStatus::Stale: return "no_reply";
    }
    return "no_reply";
}

} // namespace

MqttPublisher::MqttPublisher(rt::Runtime &runtime, const Settings &settings, QObject *parent)
    : QObject(parent), m_rt(runtime), m_settings(settings)
{
}

MqttPublisher::~MqttPublisher() = default;

QString MqttPublisher::TimeText(const QDateTime &time)
{
    // The time is re-expressed at a fixed offset from UTC equal to its own, so the ISO text
    // carries that offset, for example +08:00.
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate);
}

QByteArray MqttPublisher::StateJson(const StationReading &r, const QDateTime &time)
{
    // Values come only from a reply that was understood; for bad_reply and no_reply both
    // quantities are null.
    const bool values = r.status == StationStatus::Ok;
    QJsonObject o;
    o.insert(QStringLiteral("temperature"), values ? number(r.temp) : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("humidity"), values ? number(r.rh) : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("status"), QString::fromLatin1(statusOf(r)));
    o.insert(QStringLiteral("time"), TimeText(time));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

void MqttPublisher::Apply(const MqttSettings &mqtt)
{
    // Equal settings with a live link change nothing. Equal settings without a link, such as after
    // a refused set, still go through, so validation and its status line run again.
    const bool same = m_link && mqtt == m_mqtt;
    if (same)
        return;
    // Discovery configs under the old client id (or no longer wanted) are cleared before the old
    // connection ends, so that Home Assistant does not keep sensors nobody feeds.
    if (Connected() && !m_discovered.empty() &&
        (!mqtt.enabled || !mqtt.haDiscovery || mqtt.clientId != m_mqtt.clientId || mqtt.host != m_mqtt.host ||
         mqtt.port != m_mqtt.port)) {
        // An empty retained payload removes the retained config from the broker. These go out over
        // the old link, which is only destroyed below.
        for (int a : m_discovered) {
            send(configTopic(a, "temperature"), QByteArray(), true);
            send(configTopic(a, "humidity"), QByteArray(), true);
        }
        m_discovered.clear();
    }
    // Stored before validation, so Current() shows even refused settings. The link then stays
    // null, and StationChanged and PublishAlarm drop everything instead of queuing it.
    m_mqtt = mqtt;
    m_link.reset();
    if (!m_mqtt.enabled)
        return;
    if (const QString bad = m_mqtt.validate(); !bad.isEmpty()) {
        emit StatusLine(QStringLiteral("MQTT：thmon.ini 的设置无效，不发布：%1").arg(bad), true);
        return;
    }
    const QString where = QStringLiteral("%1:%2").arg(m_mqtt.host).arg(m_mqtt.port);
    emit StatusLine(QStringLiteral("MQTT：正在连接 %1%2").arg(where, m_mqtt.tlsCaFile.isEmpty() ? QString() : QStringLiteral("（TLS）")),
                    false);
    m_link = std::make_unique<MqttLink>(m_mqtt);
    connect(m_link.get(), &MqttLink::connected, this, &MqttPublisher::onConnected);
    connect(m_link.get(), &MqttLink::disconnected, this, [this](const QString &reason) {
        emit StatusLine(QStringLiteral("MQTT：与服务器的连接中断：%1").arg(reason), true);
    });
    connect(m_link.get(), &MqttLink::connectFailed, this, [this](const QString &reason, bool) {
        emit StatusLine(QStringLiteral("MQTT：无法连接：%1").arg(reason), true);
    });
    connect(m_link.get(), &MqttLink::retrying, this,
            [this](int s) { emit StatusLine(QStringLiteral("MQTT：%1 秒后重试").arg(s), false); });
}

void MqttPublisher::onConnected()
{
    emit StatusLine(QStringLiteral("MQTT：已连接 %1:%2").arg(m_mqtt.host).arg(m_mqtt.port), false);
    // Emptied first, so publishDiscovery treats every station as new, sends every config again and
    // clears none.
    m_discovered.clear(); // sent again whole: the broker may have lost them
    publishDiscovery();
    // Parked messages go out in ascending station order, states before alarms.
    for (const auto &[addr, json] : m_pendingState)
        send(topic(addr, "state"), json, false);
    m_pendingState.clear();
    for (const auto &[key, json] : m_pendingAlarm)
        send(topic(key.first, "alarm"), json, false);
    m_pendingAlarm.clear();
}

QString MqttPublisher::topic(int addr, const char *leaf) const
{
    // Prefix thmon, station 5 and leaf state give thmon/5/state.
    return QStringLiteral("%1/%2/%3").arg(m_mqtt.topicPrefix).arg(addr).arg(QString::fromLatin1(leaf));
}

void MqttPublisher::send(const QString &t, const QByteArray &payload, bool retain)
{
    // A refusal from the link is ignored here; callers that must not lose a message check
    // Connected() first and park it.
    if (m_link)
        m_link->publish(t, payload, retain);
}

void MqttPublisher::StationChanged(const StationReading &r)
{
    // No reading yet says nothing new, and the third time-out in a row greys the panel but does
    // not change its values: nothing to say either.
    if (!m_link || r.addr < 1 || r.addr > 255 || r.status == StationStatus::NoReading || r.status == StationStatus::Stale)
        return;
    // Stamped when the reading arrives, so a parked state sent later still carries the time it was
    // measured.
    const QByteArray json = StateJson(r, m_rt.currentDateTime());
    if (Connected())
        send(topic(r.addr, "state"), json, false);
    else
        m_pendingState[r.addr] = json;
}

void MqttPublisher::PublishAlarm(const Alarm &alarm)
{
    if (!m_link)
        return;
    QJsonObject o;
    o.insert(QStringLiteral("quantity"), alarm.QuantityName());
    o.insert(QStringLiteral("value"), alarm.value);
    o.insert(QStringLiteral("text"), alarm.text);
    o.insert(QStringLiteral("time"), TimeText(m_rt.currentDateTime()));
    const QByteArray json = QJsonDocument(o).toJson(QJsonDocument::Compact);
    if (Connected())
        send(topic(alarm.addr, "alarm"), json, false);
    else
        m_pendingAlarm[{alarm.addr, alarm.QuantityName()}] = json;
}

void MqttPublisher::SettingsApplied()
{
    // When not connected, onConnected publishes discovery later from the settings current at that
    // moment.
    if (Connected())
        publishDiscovery();
}

QString MqttPublisher::configTopic(int addr, const char *quantity) const
{
    // Client id thmon-pc, station 3 and temperature give
    // homeassistant/sensor/thmon-pc_3_temperature/config. Because the id is part of the path,
    // Apply clears configs when the id changes.
    return QStringLiteral("homeassistant/sensor/%1_%2_%3/config").arg(m_mqtt.clientId).arg(addr).arg(QString::fromLatin1(quantity));
}

void MqttPublisher::publishDiscovery()
{
    std::set<int> now;
    if (m_mqtt.haDiscovery) {
        // The monitor's range is clamped to 1…255: StartAddr 0 and EndAddr 300 give 1 to 255, and
        // a start above the end gives none.
        for (int a = std::max(1, m_settings.StartAddr); a <= std::min(255, m_settings.EndAddr); ++a)
            now.insert(a);
    }
    // Stations that left the range (or discovery switched off): their configs are cleared.
    for (int a : m_discovered) {
        if (!now.count(a)) {
            send(configTopic(a, "temperature"), QByteArray(), true);
            send(configTopic(a, "humidity"), QByteArray(), true);
        }
    }
    QJsonObject device;
    device.insert(QStringLiteral("identifiers"), QJsonArray{m_mqtt.clientId});
    device.insert(QStringLiteral("name"), m_settings.MainCaption);
    device.insert(QStringLiteral("model"), QStringLiteral("thmon"));
    // Each config reads its own field of the shared state topic through value_template, and is
    // marked available only while prefix/status says online.
    for (int a : now) {
        for (const bool temperature : {true, false}) {
            const char *q = temperature ? "temperature" : "humidity";
            QJsonObject c;
            c.insert(QStringLiteral("name"), m_settings.Caption[static_cast<size_t>(a)]);
            c.insert(QStringLiteral("unique_id"), QStringLiteral("%1_%2_%3").arg(m_mqtt.clientId).arg(a).arg(QString::fromLatin1(q)));
            c.insert(QStringLiteral("device_class"), QString::fromLatin1(q));
            c.insert(QStringLiteral("unit_of_measurement"), temperature ? QStringLiteral("\u00B0C") : QStringLiteral("%"));
            c.insert(QStringLiteral("state_class"), QStringLiteral("measurement"));
            c.insert(QStringLiteral("state_topic"), topic(a, "state"));
            c.insert(QStringLiteral("value_template"), QStringLiteral("{{ value_json.%1 }}").arg(QString::fromLatin1(q)));
            c.insert(QStringLiteral("availability_topic"), m_mqtt.topicPrefix + QStringLiteral("/status"));
            c.insert(QStringLiteral("payload_available"), QStringLiteral("online"));
            c.insert(QStringLiteral("payload_not_available"), QStringLiteral("offline"));
            c.insert(QStringLiteral("device"), device);
            send(configTopic(a, q), QJsonDocument(c).toJson(QJsonDocument::Compact), true);
        }
    }
    m_discovered = now;
}
