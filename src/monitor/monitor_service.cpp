/*
 * Builds and wires the monitoring shared by the main window and the headless runner: runtime
 * timers, the poll cycle, the reading recorder and one bus port object per edition, plus, in the
 * monitor only, the modem, the MQTT publisher and the database feeds. The poll cycle's panel
 * setter stores each station's texts in m_shown and re-emits them as ValueShown; the recorder
 * reads them back through ValueOf, so recording works without any view. ApplySettings resets the
 * range to "---" and retunes the device, while ConnectModem and ApplyPublishing are separate calls
 * so that the owner can connect its views first.
 */
#include "monitor/monitor_service.h"

#include "core/numeric.h"
#include "history/db_writer.h"
#include "mqtt/mqtt_publisher.h"
#include "sms/dtu.h"

#include <algorithm>

MonitorService::MonitorService(AppContext &ctx, QObject *parent)
    : QObject(parent), m_ctx(ctx), m_timerPComm(ctx.runtime.createTimer(this)),
      m_timerDevice(ctx.runtime.createTimer(this)), m_timerDTU1(ctx.runtime.createTimer(this)),
      m_timerDTU2(ctx.runtime.createTimer(this)), m_timerDTU3(ctx.runtime.createTimer(this)),
      m_poll(new PollCycle(ctx.runtime, ctx.settings, ctx.device, this,
                           ctx.lite() ? PollCycle::LiteProfile() : PollCycle::MonitorProfile())),
      m_recorder(nullptr)
{
    m_timerPComm->setObjectName(QStringLiteral("timerPComm"));
    m_timerDevice->setObjectName(QStringLiteral("timerDevice"));
    m_timerDTU1->setObjectName(QStringLiteral("timerDTU1"));
    m_timerDTU2->setObjectName(QStringLiteral("timerDTU2"));
    m_timerDTU3->setObjectName(QStringLiteral("timerDTU3"));
    const bool lite = ctx.lite();

    m_poll->setPanelSetter([this](int a, const QString &t, const QString &rh) {
        // Addresses outside 1..255 are dropped; set marks the entry as holding texts from the poll
        // cycle.
        if (a < 1 || a > 255)
            return;
        m_shown[static_cast<size_t>(a)] = {t, rh, true};
        emit ValueShown(a, t, rh);
    });
    m_poll->setNoteSetter([this](int a, PollCycle::PanelNote n) { emit NoteShown(a, n); });

    // The lite edition records the temperature alone, whether or not the port is open.
    ReadingRecorder::Sources src;
    // Each source reads the settings when it is called, so a settings change reaches the recorder
    // without rebuilding it.
    src.getValue = [this](int a, QString &t, QString &rh) { ValueOf(a, t, rh); };
    src.caption = [this](int a) { return a >= 1 && a <= 255 ? m_ctx.settings.Caption[static_cast<size_t>(a)] : QString(); };
    src.tempUnit = [](int) { return QStringLiteral("℃"); };
    src.rhUnit = [lite](int) { return lite ? QString() : QStringLiteral("%"); };
    src.isWorking = [this, lite] { return lite || m_ctx.device.IsWorking(); };
    src.startAddr = [this] { return m_ctx.settings.StartAddr; };
    src.endAddr = [this] { return m_ctx.settings.EndAddr; };
    src.recInterval = [this] { return m_ctx.settings.RecInterval; };
    // Polling begins at the first station of the range.
    m_poll->CurAddr = ctx.settings.StartAddr;
    m_recorder = new ReadingRecorder(ctx.runtime, ctx.recFolder(), src, this);

    if (lite) {
        // The lite edition drives the bus through MSComm; without a driver factory the port object
        // gets nullptr.
        m_msComm = new MSComm(ctx.runtime, ctx.portDrivers ? ctx.portDrivers() : nullptr, this);
        m_msComm->setObjectName(QStringLiteral("MSComm1"));
        ctx.device.InitDevice(m_msComm, m_timerDevice);
    } else {
        m_comm = new cComm(ctx.runtime, ctx.portDrivers ? ctx.portDrivers() : nullptr, this);
        m_comm->InitObject(m_timerPComm);
        ctx.device.InitDevice(m_comm, m_timerDevice);
    }
    // A slow sensor is told from a dead one in the data monitor.
    connect(&ctx.device, &cDevice_MERO13::LateBytesDropped, this,
            [this](int n) { m_ctx.DebugLog(QStringLiteral("丢弃 %1 字节迟到数据").arg(n)); });
    // The lite edition stops here: it has no modem, no publisher and no database feeds.
    if (lite)
        return;

    // The GSM modem on its own port, brought up at once so that it is ready before the first alarm.
    m_dtu = new cDTU(ctx.runtime, ctx.portDrivers, this);
    m_dtu->InitDTU(m_timerDTU1, m_timerDTU2, m_timerDTU3);
    ctx.dtu = m_dtu;
    // A sender placed in ctx.sms takes precedence over this modem for the poll cycle's messages.
    m_poll->setSmsSender(ctx.sms ? ctx.sms : m_dtu);
    m_mqtt = new MqttPublisher(ctx.runtime, ctx.settings, this);
    // The publisher receives the same texts and notes that the views receive, plus the alarm
    // decisions.
    connect(this, &MonitorService::ValueShown, m_mqtt, &MqttPublisher::StationShown);
    connect(this, &MonitorService::NoteShown, m_mqtt, &MqttPublisher::StationNote);
    connect(m_poll, &PollCycle::AlarmDecision, m_mqtt, &MqttPublisher::Alarm);
    // What happens goes into the database too, when there is one.
    if (DbWriter *w = ctx.dbWriter) {
        // Connected only when a database writer was set in the context before this service was
        // built.
        connect(m_recorder, &ReadingRecorder::Recorded, w, &DbWriter::AddRecord);
        // The station address is dropped; the writer gets only the event type and text.
        connect(m_poll, &PollCycle::StationEvent, w, [w](int type, int, const QString &text) { w->AddEvent(type, text); });
        connect(m_dtu, &cDTU::MessageOutcome, w, &DbWriter::AddMessageOutcome);
    }
}

MonitorService::~MonitorService()
{
    // Cleared only if the context still points at this service's modem.
    if (m_ctx.dtu == m_dtu)
        m_ctx.dtu = nullptr;
    m_ctx.device.CloseComm();
}

void MonitorService::ConnectModem()
{
    // Does nothing in the lite edition, which has no modem.
    if (m_dtu)
        m_dtu->Connect(m_ctx.settings.SMSComPort, m_ctx.settings.SMSBaudrate);
}

void MonitorService::ApplyPublishing()
{
    // thmon.ini is loaded again on every call, so a changed file takes effect the next time this
    // runs.
    if (m_mqtt)
        m_mqtt->Apply(MqttSettings::load(MqttSettings::iniPath(m_ctx.dataFolder)));
}

void MonitorService::ApplySettings()
{
    const Settings &s = m_ctx.settings;
    // The lite edition has no alarms, and its poll pause and device times are fixed.
    if (!m_ctx.lite()) {
        m_poll->ApplySettings(m_ctx.runtime.tickCount());
        // End-of-reply silence: 34 byte times at 10 bits, at least 50 ms (9600 -> 50, 19200 -> 65,
        // 38400 -> 131, 57600 -> 196, 115200 -> 392).
        const auto delay = static_cast<int32_t>(roundHalfEven(s.Baudrate / 10000.0 * 2 * 17));
        m_ctx.device.setWaitDataDelay(std::max(50, delay));
        m_ctx.device.setWaitDataOvertime(s.Overtime);
    }
    // Until its next valid reading a station shows "---", not a zero that looks real.
    for (int i = std::max(1, s.StartAddr); i <= std::min(255, s.EndAddr); ++i) {
        m_shown[static_cast<size_t>(i)] = {QStringLiteral("---"), QStringLiteral("---"), true};
        emit NoReading(i);
    }
    if (m_mqtt)
        m_mqtt->SettingsApplied();
}

void MonitorService::ValueOf(int addr, QString &temp, QString &rh) const
{
    const QString none = QStringLiteral("---");
    // An address outside 1..255 gives "---" for both texts.
    if (addr < 1 || addr > 255) {
        temp = rh = none;
        return;
    }
    const Shown &v = m_shown[static_cast<size_t>(addr)];
    // The lite edition returns the stored temperature text without the numeric check, which is
    // empty for a station never set.
    if (m_ctx.lite()) {
        temp = v.temp;
        rh.clear();
        return;
    }
    // The numeric check keeps notes and placeholders out of the recorder; they are recorded as
    // "---".
    temp = v.set && isNumericText(v.temp) ? v.temp : none;
    rh = v.set && isNumericText(v.rh) ? v.rh : none;
}
