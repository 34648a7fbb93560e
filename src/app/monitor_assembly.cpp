#include "app/monitor_assembly.h"

#include "history/db_client.h"
#include "history/db_writer.h"
#include "main_window/frm_main.h"
#include "mqtt/mqtt_publisher.h"
#include "mqtt/mqtt_settings.h"
#include "sms/dtu.h"
#include "sms/sms_alarm_channel.h"

MonitorAssembly::MonitorAssembly(AppContext &ctx, Options options, QObject *parent)
    : QObject(parent), m_ctx(ctx), m_service(new MonitorService(ctx, this))
{
    if (ctx.lite())
        return; // the lite edition has no modem, database or publishing

    // The GSM modem on its own port, and the SMS channel for alarms (a test may put its own sender).
    auto *timerDTU1 = ctx.runtime.createTimer(this);
    auto *timerDTU2 = ctx.runtime.createTimer(this);
    auto *timerDTU3 = ctx.runtime.createTimer(this);
    timerDTU1->setObjectName(QStringLiteral("timerDTU1"));
    timerDTU2->setObjectName(QStringLiteral("timerDTU2"));
    timerDTU3->setObjectName(QStringLiteral("timerDTU3"));
    m_dtu = new cDTU(ctx.runtime, ctx.portDrivers, this);
    m_dtu->InitDTU(timerDTU1, timerDTU2, timerDTU3);
    m_sms = std::make_unique<SmsAlarmChannel>(options.sms ? *options.sms : static_cast<ISmsSender &>(*m_dtu), ctx.settings);
    m_service->AddAlarmChannel(m_sms.get());
    connect(m_dtu, &cDTU::MessageResult, this,
            [this](MessageOutcome o, const QString &dest, const QString &about) { m_sms->Outcome(o, dest, about); });

    // Publishing over MQTT, set by thmon.ini in the data folder.
    m_mqtt = new MqttPublisher(ctx.runtime, ctx.settings, this);
    connect(m_service, &MonitorService::ReadingChanged, m_mqtt, &MqttPublisher::StationChanged);
    connect(m_service, &MonitorService::AlarmRaised, m_mqtt, &MqttPublisher::PublishAlarm);
    connect(m_service, &MonitorService::SettingsApplied, m_mqtt, &MqttPublisher::SettingsApplied);
    connect(m_mqtt, &MqttPublisher::StatusLine, m_service, [this](const QString &text, bool problem) {
        m_service->Say(problem ? StatusLevel::Warning : StatusLevel::Info, text);
    });

    // The shared database: connected on its own thread with the stored connection text, now and
    // after every applied change; the writer fills it with readings and events from then on.
    if (!options.database)
        return;
    m_db = std::make_unique<DbClient>();
    m_writer = new DbWriter(ctx.runtime, *m_db, [&ctx] { return ctx.settings.ConnectString; }, this);
    m_writer->SetSettings(ctx.settings);
    connect(m_writer, &DbWriter::StatusLine, m_service, [this](const QString &line) { m_service->Say(StatusLevel::Warning, line); });
    connect(m_db.get(), &DbClient::ConnectionChanged, this, [this](bool connected, const QString &) {
        if (connected && !m_dbUp)
            m_service->Say(StatusLevel::Info, QStringLiteral("数据库已连接。"));
        m_dbUp = connected;
    });
    connect(m_service, &MonitorService::SettingsApplied, m_writer, [this] {
        m_writer->SettingsApplied(m_ctx.settings);
        m_writer->Connect();
    });
    connect(&m_service->Recorder(), &ReadingRecorder::Recorded, m_writer, &DbWriter::AddRecord);
    connect(m_service, &MonitorService::StationEvent, m_writer,
            [this](EventType type, int, const QString &text) { m_writer->AddEvent(type, text); });
    connect(m_service, &MonitorService::AlarmOutcome, m_writer, &DbWriter::AddMessageOutcome);
}

MonitorAssembly::~MonitorAssembly()
{
    // The service (and its port) goes first, then what it fed; the database thread ends last, with
    // its client.
    delete m_service;
    delete m_mqtt;
    delete m_dtu;
    delete m_writer;
}

void MonitorAssembly::Start()
{
    // Applying the settings connects the database as well (see above).
    m_service->ApplySettings();
    if (m_dtu)
        m_dtu->Connect(m_ctx.settings.SMSComPort, m_ctx.settings.SMSBaudrate);
    ApplyPublishing();
}

void MonitorAssembly::ApplyPublishing()
{
    if (m_mqtt)
        m_mqtt->Apply(MqttSettings::load(MqttSettings::iniPath(m_ctx.dataFolder)));
}

QStringList MonitorAssembly::Reload(const Settings &fresh)
{
    const Settings before = m_ctx.settings;
    const QStringList changed = m_service->Reload(fresh);
    const Settings &s = m_ctx.settings;
    if (m_dtu && (before.SMSComPort != s.SMSComPort || before.SMSBaudrate != s.SMSBaudrate)) {
        m_dtu->Disconnect();
        m_dtu->Connect(s.SMSComPort, s.SMSBaudrate);
    }
    ApplyPublishing(); // thmon.ini too: reconnects only when it changed
    return changed;
}

MainWindowLinks MonitorAssembly::WindowLinks()
{
    MainWindowLinks links{*m_service, nullptr, nullptr, nullptr, {}};
    links.modem = m_dtu;
    links.publisher = m_mqtt;
    links.db = m_db.get();
    links.applyPublishing = [this] { ApplyPublishing(); };
    return links;
}
