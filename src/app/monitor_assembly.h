#pragma once
// The one assembly of a running monitor, windowed or headless: the monitoring service, and (in the
// monitor, not the lite edition) the GSM modem with the SMS alarm channel, the database and its
// writer, and publishing over MQTT, each connected to the service's readings, events and alarms.
// The windowed and the headless program differ only in what they connect to the signals.
//
// Start() brings everything up once the views are connected: the settings are applied (every
// station "no reading yet"), the database is connected, the modem brought up on its port and
// publishing started as thmon.ini says.

#include "monitoring/app_context.h"
#include "monitoring/monitor_service.h"

#include <QObject>

#include <memory>

class cDTU;
class DbClient;
class DbWriter;
class ISmsSender;
class MqttPublisher;
class SmsAlarmChannel;
struct MainWindowLinks;

class MonitorAssembly : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Where alarm messages go instead of the modem (tests).
        ISmsSender *sms = nullptr;
        // The database and its writer (the monitor edition; tests without a database leave it off).
        bool database = true;
    };

    MonitorAssembly(AppContext &ctx, Options options, QObject *parent = nullptr);
    explicit MonitorAssembly(AppContext &ctx, QObject *parent = nullptr) : MonitorAssembly(ctx, Options{}, parent) {}
    ~MonitorAssembly() override;

    MonitorService &Service() { return *m_service; }
    cDTU *Modem() const { return m_dtu; }
    MqttPublisher *Publisher() const { return m_mqtt; }
    DbClient *Db() const { return m_db.get(); }
    DbWriter *Writer() const { return m_writer; }
    bool DbUp() const { return m_dbUp; }

    void Start();
    // Reads thmon.ini and publishes (or stops) as it says; at start and after it changed.
    void ApplyPublishing();
    // Settings read anew (SIGHUP): applied as the settings dialog does; the modem is brought up
    // again when its port or rate changed, and thmon.ini is read again. The changed fields' names.
    QStringList Reload(const Settings &fresh);

    // What the main window shows and asks of this monitor.
    MainWindowLinks WindowLinks();

private:
    AppContext &m_ctx;
    MonitorService *m_service;
    std::unique_ptr<DbClient> m_db;
    DbWriter *m_writer = nullptr;
    cDTU *m_dtu = nullptr;
    MqttPublisher *m_mqtt = nullptr;
    std::unique_ptr<SmsAlarmChannel> m_sms;
    bool m_dbUp = false;
};
