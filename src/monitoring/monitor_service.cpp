/*
 * Owns a running monitor's monitoring. The constructor builds the poll cycle with the edition's
 * profile, creates the port object (MSComm for lite, cComm otherwise) bound to the device, and
 * creates a recorder that pulls readings and settings through lambdas. Poll-cycle signals are
 * forwarded, and the port-down and port-back signals also become status lines. StationUpdate is
 * folded into the 256-entry readings table, which emits ReadingChanged. WorkState is written by
 * Start, Stop, TakeBus and ReleaseBus (0 stopped, 1 monitoring, 2 bus taken). Reload and the
 * settings file's applied signal both lead to ApplySettings.
 */
#include "monitoring/monitor_service.h"

#include "core/numeric.h"

#include <algorithm>

namespace {

// Address 0 is excluded, so slot 0 of the readings table is never written by onUpdate or
// ApplySettings and stays the "no reading yet" fallback that Reading returns.
bool inRange(int addr) { return addr >= 1 && addr <= 255; }

} // namespace

MonitorService::MonitorService(AppContext &ctx, QObject *parent)
    : QObject(parent), m_ctx(ctx), m_timerPComm(ctx.runtime.createTimer(this)),
      m_timerDevice(ctx.runtime.createTimer(this)),
      m_poll(new PollCycle(ctx.runtime, ctx.settings, ctx.device, this,
                           ctx.lite() ? PollCycle::LiteProfile() : PollCycle::MonitorProfile()))
{
    m_timerPComm->setObjectName(QStringLiteral("timerPComm"));
    m_timerDevice->setObjectName(QStringLiteral("timerDevice"));
    const bool lite = ctx.lite();
    // Each slot carries its own address, so listeners of ReadingChanged can tell the stations
    // apart.
    for (int a = 0; a < 256; ++a)
        m_readings[static_cast<size_t>(a)].addr = a;

    connect(m_poll, &PollCycle::StationUpdate, this, &MonitorService::onUpdate);
    connect(m_poll, &PollCycle::StationEvent, this, &MonitorService::StationEvent);
    connect(m_poll, &PollCycle::TxLamp, this, &MonitorService::TxLamp);
    connect(m_poll, &PollCycle::RxLamp, this, &MonitorService::RxLamp);
    // The signal is raised first, then each channel in the order it was added.
    connect(m_poll, &PollCycle::AlarmRaised, this, [this](const Alarm &alarm) {
        emit AlarmRaised(alarm);
        for (IAlarmChannel *c : m_channels)
            c->Raise(alarm);
    });
    connect(m_poll, &PollCycle::PortDown, this, [this](const QString &reason) {
        emit Status(StatusLevel::Warning,
                    QStringLiteral("串口已断开：%1 每 %2 秒重试一次。").arg(reason).arg(PollCycle::kRetryMs / 1000));
        emit PortDown(reason);
        emit MonitoringChanged();
    });
    connect(m_poll, &PollCycle::PortBack, this, [this] {
        emit Status(StatusLevel::Info, QStringLiteral("串口已恢复：%1，继续监控。")
                                           .arg(PortText(m_ctx.settings.ComPort, m_ctx.settings.Baudrate)));
        emit PortBack();
        emit MonitoringChanged();
    });
    // A slow sensor is told from a dead one in the data monitor.
    connect(&ctx.device, &cDevice_MERO13::LateBytesDropped, this,
            [this](int n) { emit Status(StatusLevel::Info, QStringLiteral("丢弃 %1 字节迟到数据").arg(n)); });
    // The settings dialog's "确定" and a reload both end here.
    connect(&ctx.settingsFile, &SettingsFile::applied, this, &MonitorService::ApplySettings);

    // The lite edition records the temperature alone, whether or not the port is open.
    ReadingRecorder::Sources src;
    // The lambdas read the settings when they are called, so reloaded settings reach the recorder
    // without rebuilding it.
    src.reading = [this](int a) -> const StationReading & { return Reading(a); };
    src.caption = [this](int a) { return inRange(a) ? m_ctx.settings.Caption[static_cast<size_t>(a)] : QString(); };
    src.lite = lite;
    src.failedText = m_poll->profile().badText;
    // The lite edition always counts as working, so it records even while its port is closed.
    src.isWorking = [this, lite] { return lite || m_ctx.device.IsWorking(); };
    src.startAddr = [this] { return m_ctx.settings.StartAddr; };
    src.endAddr = [this] { return m_ctx.settings.EndAddr; };
    src.recInterval = [this] { return m_ctx.settings.RecInterval; };
    m_poll->CurAddr = ctx.settings.StartAddr;
    m_recorder = new ReadingRecorder(ctx.runtime, ctx.recFolder(), src, this);

    if (lite) {
        // When no driver factory is set, the port object gets a null driver.
        m_msComm = new MSComm(ctx.runtime, ctx.portDrivers ? ctx.portDrivers() : nullptr, this);
        m_msComm->setObjectName(QStringLiteral("MSComm1"));
        ctx.device.InitDevice(m_msComm, m_timerDevice);
    } else {
        m_comm = new cComm(ctx.runtime, ctx.portDrivers ? ctx.portDrivers() : nullptr, this);
        m_comm->InitObject(m_timerPComm);
        ctx.device.InitDevice(m_comm, m_timerDevice);
    }
}

MonitorService::~MonitorService() { m_ctx.device.CloseComm(); }

const StationReading &MonitorService::Reading(int addr) const
{
    // Out-of-range addresses read slot 0, which holds the default "no reading yet" state.
    return m_readings[static_cast<size_t>(inRange(addr) ? addr : 0)];
}

QString MonitorService::PortText(int port, int baud) { return QStringLiteral("COM%1（%2 bit/s）").arg(port).arg(baud); }

void MonitorService::setWorkState(int32_t state)
{
    // Nothing is emitted when the state does not change.
    if (m_ctx.settings.WorkState == state)
        return;
    m_ctx.settings.WorkState = state;
    emit MonitoringChanged();
}

int32_t MonitorService::Start(bool keepTrying)
{
    const int32_t before = m_ctx.settings.WorkState;
    // Set first: a port that is lost at once is retried only while monitoring runs.
    m_ctx.settings.WorkState = 1;
    const int32_t result = m_poll->Start(keepTrying);
    // A failure without keepTrying restores the previous state. With keepTrying, WorkState stays 1
    // because the poll cycle retries the port, but the non-zero result is still returned.
    if (result != 0 && !keepTrying)
        m_ctx.settings.WorkState = before;
    if (result == 0)
        emit Status(StatusLevel::Info, QStringLiteral("串口已打开：%1").arg(PortText(m_ctx.settings.ComPort, m_ctx.settings.Baudrate)));
    emit MonitoringChanged();
    return result;
}

void MonitorService::Stop()
{
    m_poll->Stop();
    setWorkState(0);
}

bool MonitorService::Running() const
{
    return m_ctx.settings.WorkState == 1 && (m_ctx.device.IsWorking() || m_poll->PortLost());
}

void MonitorService::TakeBus()
{
    // The poll handlers return whenever WorkState is not 1, so setting 2 also halts polling and
    // retries; the port is closed only if monitoring held it.
    if (m_ctx.settings.WorkState == 1)
        m_ctx.device.CloseComm();
    setWorkState(2);
}

void MonitorService::ReleaseBus()
{
    // This does nothing unless the bus was taken.
    if (m_ctx.settings.WorkState != 2)
        return;
    m_ctx.device.CloseComm();
    setWorkState(0);
}

void MonitorService::AddAlarmChannel(IAlarmChannel *channel)
{
    channel->setOutcomeSink([this](MessageOutcome o, const QString &dest, const QString &about) {
        emit AlarmOutcome(o, dest, about);
    });
    m_channels.push_back(channel);
}

void MonitorService::onUpdate(int addr, StationStatus status, const Quantity &temp, const Quantity &rh)
{
    if (!inRange(addr))
        return;
    StationReading &r = m_readings[static_cast<size_t>(addr)];
    r.status = status;
    // Ok stores the values and the time of the reply; Stale keeps the old values; every other
    // status clears both values to Absent.
    switch (status) {
    case StationStatus::Ok:
        r.temp = temp;
        r.rh = rh;
        r.lastValid = m_ctx.runtime.currentDateTime();
        break;
    case StationStatus::Stale: break; // the values of the last reply, grown old
    case StationStatus::NoReading:
    case StationStatus::BadReply:
    case StationStatus::NoReply: r.temp = r.rh = Quantity::Absent(); break;
    }
    emit ReadingChanged(r);
}

void MonitorService::ApplySettings()
{
    const Settings &s = m_ctx.settings;
    // The lite edition has no alarms, and its poll pause and device times are fixed.
    if (!m_ctx.lite()) {
        // The alarm intervals of the range restart from this tick.
        m_poll->ApplySettings(m_ctx.runtime.tickCount());
        // End-of-reply silence: 34 byte times at 10 bits, at least 50 ms (9600 -> 50, 19200 -> 65,
        // 38400 -> 131, 57600 -> 196, 115200 -> 392).
        const auto delay = static_cast<int32_t>(roundHalfEven(s.Baudrate / 10000.0 * 2 * 17));
        m_ctx.device.setWaitDataDelay(std::max(50, delay));
        m_ctx.device.setWaitDataOvertime(s.Overtime);
    }
    emit SettingsApplied();
    // Until its next valid reading a station shows "---", not a zero that looks real.
    for (int i = std::max(1, s.StartAddr); i <= std::min(255, s.EndAddr); ++i) {
        StationReading &r = m_readings[static_cast<size_t>(i)];
        r.status = StationStatus::NoReading;
        r.temp = r.rh = Quantity::Absent();
        emit ReadingChanged(r);
    }
}

QStringList MonitorService::Reload(const Settings &fresh)
{
    // The copy is taken before overwriting, so the changed fields and the old port can be
    // compared.
    const Settings before = m_ctx.settings;
    m_ctx.settings = fresh;
    m_ctx.settings.WorkState = before.WorkState; // who uses the bus is this run's business
    const QStringList changed = ChangedFields(before, m_ctx.settings);
    const Settings &s = m_ctx.settings;
    // onLoopTick wraps only when CurAddr is above EndAddr, so an address below the new start is
    // pulled back here to keep polling within range.
    if (m_poll->CurAddr < s.StartAddr || m_poll->CurAddr > s.EndAddr)
        m_poll->CurAddr = s.StartAddr;
    // Emitting applied runs ApplySettings through the connection made in the constructor.
    emit m_ctx.settingsFile.applied();
    // The port is reopened only if monitoring was running and the port or rate changed.
    // Start(true) makes a port that is not yet present get retried instead of ending monitoring.
    if (before.WorkState == 1 && (before.ComPort != s.ComPort || before.Baudrate != s.Baudrate)) {
        m_poll->Stop();
        Start(true);
    }
    return changed;
}
