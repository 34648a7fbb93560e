/*
 * Drives one request at a time over the station range. onLoopTick sends the request for CurAddr
 * through the device object. The device then answers with DataCome or RecvTimeout, and those
 * handlers call next, which advances CurAddr and restarts the loop timer. So the next request
 * waits DelayTime after the previous one ended. Each bus handler ignores events unless WorkState
 * is 1. Losing the port sets m_portLost and starts the retry timer; meanwhile onLoopTick counts
 * time-outs itself. Per-station arrays hold the time-out counts, the silence-logged flags and the
 * time of the last logged bad reply.
 */
#include "monitoring/poll_cycle.h"

#include "protocol/frames.h"

#include <algorithm>

namespace {

// 0…255 matches the 256-entry arrays.
bool isStation(int addr) { return addr >= 0 && addr <= 255; }

size_t idx(int addr) { return static_cast<size_t>(addr); }

// The lamps stay lit for 50 ms after each send or receive; each lamp timer stops itself on its
// first tick.
constexpr int kLampMs = 50;

} // namespace

PollCycle::PollCycle(rt::Runtime &runtime, Settings &settings, cDevice_MERO13 &device, QObject *parent,
                     Profile profile)
    : QObject(parent), m_rt(runtime), m_settings(settings), m_device(device), m_profile(std::move(profile)),
      m_timerLoop(runtime.createTimer(this)), m_timerTx(runtime.createTimer(this)),
      m_timerRx(runtime.createTimer(this)), m_timerRetry(runtime.createTimer(this)), m_alarms(settings)
{
    m_timerLoop->setObjectName(QStringLiteral("timerLoop"));
    m_timerTx->setObjectName(QStringLiteral("timerTx"));
    m_timerRx->setObjectName(QStringLiteral("timerRx"));
    m_timerRetry->setObjectName(QStringLiteral("timerRetry"));
    m_timerRetry->setInterval(kRetryMs);
    connect(m_timerRetry, &rt::Timer::tick, this, &PollCycle::onRetryTick);
    m_timerLoop->setInterval(m_settings.DelayTime);
    m_timerTx->setInterval(kLampMs);
    m_timerRx->setInterval(kLampMs);
    connect(m_timerLoop, &rt::Timer::tick, this, &PollCycle::onLoopTick);
    connect(m_timerTx, &rt::Timer::tick, this, [this] {
        m_timerTx->stop();
        emit TxLamp(false);
    });
    connect(m_timerRx, &rt::Timer::tick, this, [this] {
        m_timerRx->stop();
        emit RxLamp(false);
    });
    connect(&m_device, &cDevice_MERO13::SendDataEvent, this, &PollCycle::onSendData);
    connect(&m_device, &cDevice_MERO13::DataCome, this, &PollCycle::onDataCome);
    connect(&m_device, &cDevice_MERO13::RecvTimeout, this, &PollCycle::onRecvTimeout);
    connect(&m_device, &cDevice_MERO13::PortLost, this, &PollCycle::onPortLost);
    CurAddr = m_settings.StartAddr;
}

int32_t PollCycle::Start(bool keepTrying)
{
    // Any retry and lost state are cleared before opening, so a restart begins clean.
    m_timerRetry->stop();
    m_portLost = false;
    const int32_t result = m_device.OpenComm(m_settings.ComPort, m_settings.Baudrate);
    // Without keepTrying, a failed open returns before the loop starts. With keepTrying, the loop
    // runs and the failure is reported as a lost port.
    if (result != 0 && !keepTrying)
        return result;
    m_timerLoop->setInterval(m_settings.DelayTime);
    m_timerLoop->start();
    if (result != 0) {
        const QString reason = m_device.LastError();
        // When the device gives no error text, "COMn" names the port instead.
        enterLost(reason.isEmpty() ? QStringLiteral("COM%1").arg(m_settings.ComPort) : reason);
    }
    return result;
}

void PollCycle::Stop()
{
    m_timerLoop->stop();
    m_timerRetry->stop();
    m_portLost = false;
    m_device.CloseComm();
}

void PollCycle::onPortLost(const QString &reason)
{
    // A loss while not monitoring (for example, with the bus taken) is ignored.
    if (m_settings.WorkState == 1)
        enterLost(reason);
}

void PollCycle::enterLost(const QString &reason)
{
    // This guard keeps PortDown and the event to once per outage.
    if (m_portLost)
        return;
    m_portLost = true;
    m_timerRetry->start();
    emit PortDown(reason);
    emit StationEvent(EventType::Communication, 0, QStringLiteral("串口已断开：%1").arg(reason));
}

void PollCycle::onRetryTick()
{
    // A tick arriving after Stop, or after WorkState changes, stops the retry timer.
    if (m_settings.WorkState != 1 || !m_portLost) {
        m_timerRetry->stop();
        m_portLost = false;
        return;
    }
    // Opening again looks the port up again too (ports/COMn may point elsewhere now).
    if (m_device.OpenComm(m_settings.ComPort, m_settings.Baudrate) != 0)
        return;
    m_timerRetry->stop();
    m_portLost = false;
    // The lost branch of onLoopTick may have left the longer interval, so DelayTime is restored.
    m_timerLoop->setInterval(m_settings.DelayTime);
    m_timerLoop->start();
    emit PortBack();
    emit StationEvent(EventType::Communication, 0, QStringLiteral("串口已恢复：COM%1").arg(m_settings.ComPort));
}

void PollCycle::ApplySettings(uint32_t nowTick)
{
    // Stopping and starting again makes the new interval count from now.
    m_timerLoop->setInterval(m_settings.DelayTime);
    m_timerLoop->stop();
    m_timerLoop->start();
    m_alarms.Reset(nowTick);
}

QString PollCycle::RequestText(int32_t addr, const Profile &profile)
{
    // The address becomes two uppercase hex digits: 5 gives "005" and then "05"; 31 gives "001F"
    // and then "1F".
    const QString hex = (QStringLiteral("00") + QString::number(addr, 16).toUpper()).right(2);
    return hex + profile.request;
}

void PollCycle::onLoopTick()
{
    // The timer is stopped here and restarted only by next or the lost branch, so at most one
    // request is outstanding.
    m_timerLoop->stop();
    if (m_settings.WorkState != 1)
        return;
    if (CurAddr > m_settings.EndAddr)
        CurAddr = m_settings.StartAddr;
    if (m_portLost) {
        // No port: the station counts as silent, at the pace of a real time-out.
        countTimeout(CurAddr);
        ++CurAddr;
        // Silent stations are paced like real time-outs, with at least 50 ms each: DelayTime 200
        // and Overtime 500 give 700 ms per station.
        m_timerLoop->setInterval(std::max(50, m_settings.DelayTime + m_settings.Overtime));
        m_timerLoop->start();
        return;
    }
    m_timerLoop->setInterval(m_settings.DelayTime);
    m_device.SendDataHexStr(RequestText(CurAddr, m_profile));
}

void PollCycle::onSendData(const QByteArray &)
{
    if (m_settings.WorkState != 1)
        return;
    emit TxLamp(true);
    m_timerTx->start();
}

void PollCycle::onDataCome(const QByteArray &data, int32_t)
{
    if (m_settings.WorkState != 1)
        return;
    emit RxLamp(true);
    m_timerRx->start();

    // The CRC decides, and a reply too short to hold what was asked (address, function, count, the
    // registers, CRC: 9 bytes, 7 for the temperature alone) counts as bad as well: read past its data
    // it would give values made of its CRC.
    if (!CheckFrameCRC(data) || data.size() < m_profile.replyBytes) {
        // A bad reply is logged the first time and then at most once per hour per station; its
        // time-out count is left as it is.
        if (isStation(CurAddr)) {
            auto &logged = m_badLoggedAt[idx(CurAddr)];
            const uint32_t t = m_rt.tickCount();
            if (!logged || rt::elapsedMs(t, *logged) >= 3600u * 1000u) {
                logged = t;
                emit StationEvent(EventType::Data, CurAddr,
                                  QStringLiteral("站 %1 数据异常：回复无效（%2）").arg(CurAddr).arg(GetHEXString(data)));
            }
        }
        update(CurAddr, StationStatus::BadReply);
        next();
        return;
    }
    const uint32_t now = m_rt.tickCount();
    // Two reply bytes from offset i form a signed 16-bit value: the temperature is at bytes 3–4
    // and the humidity at bytes 5–6, after the address, function and count bytes.
    const auto quantity = [&](int i) {
        return Quantity::FromRaw(ToSigned16(static_cast<uint8_t>(data[i]), static_cast<uint8_t>(data[i + 1])));
    };
    const Quantity t = quantity(3);
    const Quantity rh = m_profile.humidity ? quantity(5) : Quantity::Absent();
    if (isStation(CurAddr) && m_profile.alarms) {
        const QDateTime when = m_rt.currentDateTime();
        // Both quantities are evaluated; an absent humidity is not a value, so AlarmDecision
        // ignores it.
        for (const auto &[q, value] : {std::pair{AlarmQuantity::Temperature, t}, std::pair{AlarmQuantity::Humidity, rh}}) {
            if (const auto alarm = m_alarms.Evaluate(CurAddr, q, value, now, when))
                emit AlarmRaised(*alarm);
        }
    }
    if (isStation(CurAddr)) {
        // A valid reply ends the silence; the recovery event is raised only when a silence event
        // was raised before.
        m_timeoutCount[idx(CurAddr)] = 0;
        if (m_silentLogged[idx(CurAddr)]) {
            m_silentLogged[idx(CurAddr)] = false;
            emit StationEvent(EventType::Communication, CurAddr, QStringLiteral("站 %1 通讯恢复").arg(CurAddr));
        }
    }
    update(CurAddr, StationStatus::Ok, t, rh);
    next();
}

void PollCycle::onRecvTimeout()
{
    if (m_settings.WorkState != 1)
        return;
    countTimeout(CurAddr);
    next();
}

void PollCycle::countTimeout(int addr)
{
    if (!isStation(addr))
        return;
    uint8_t &count = m_timeoutCount[idx(addr)];
    // The count saturates at 255, so a long silence cannot wrap back to 4 and log again.
    if (count < 255)
        ++count;
    // While the port is gone every station counts as silent; that outage is one event of its own.
    if (count == 4 && !m_portLost) {
        m_silentLogged[idx(addr)] = true;
        emit StationEvent(EventType::Communication, addr, QStringLiteral("站 %1 通讯异常：连续 4 次没有应答").arg(addr));
    }
    // With the monitor profile (silentAfter 4), count 3 gives Stale and counts 4 and above give
    // NoReply. With lite (silentAfter 1), count is never 0 here, so NoReply comes from the first
    // time-out.
    if (count == m_profile.silentAfter - 1)
        update(addr, StationStatus::Stale);
    if (count >= m_profile.silentAfter)
        update(addr, StationStatus::NoReply);
}

void PollCycle::next()
{
    // CurAddr may pass EndAddr here; onLoopTick wraps it back to StartAddr.
    ++CurAddr;
    m_timerLoop->start();
}

void PollCycle::update(int addr, StationStatus status, const Quantity &temp, const Quantity &rh)
{
    if (isStation(addr))
        emit StationUpdate(addr, status, temp, rh);
}
