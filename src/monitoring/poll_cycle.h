#pragma once
// The poll cycle: while monitoring runs (WorkState 1) the stations StartAddr…EndAddr are asked in
// turn for temperature and humidity (registers 0x000A-0x000B; the lite edition: the temperature
// alone, see Profile), one request at a time; the next
// request goes out DelayTime ms after the previous one ended with a reply or a time-out. Each reply
// is shown in the station's panel and checked against the station's SMS limits.
//
// Display rules: a bad reply shows "---" at once; a silent station keeps its last values for three
// consecutive time-outs and shows "---" from the fourth.
//
// Alarms: each valid value goes to the alarm decision (alarm_decision.h); an alarm due is raised
// with AlarmRaised, and the monitoring service hands it to every alarm channel.
//
// The poll cycle runs while WorkState is 1 (written by the monitoring service alone).
//
// A lost bus port (an unplugged adapter) does not stop monitoring: PortDown is raised once, the
// port is reopened every 5 s (timerRetry), and meanwhile the cycle goes on as if every station
// timed out, one station per DelayTime + Overtime, so the panels turn to "---" as they would for
// silent stations. Once the port opens again PortBack is raised and polling resumes. Stop ends the
// retries.

#include "core/alarm.h"
#include "core/settings.h"
#include "core/station_reading.h"
#include "monitoring/alarm_decision.h"
#include "protocol/device_mero13.h"
#include "runtime/runtime.h"

#include <QObject>
#include <QPointer>

#include <array>
#include <cstdint>
#include <optional>

class PollCycle : public QObject {
    Q_OBJECT
public:
    // What the editions poll and show differently. The lite edition asks for the temperature alone
    // (register 0x0000, one register: a 7-byte reply), shows "ERR" for a bad reply and from the
    // first time-out on, and takes no alarm decisions.
    struct Profile {
        QString request;  // after the station's two hex digits
        int replyBytes;   // the shortest reply that holds what is read
        bool humidity;    // the reply carries humidity after the temperature
        QString badText;  // a bad reply or a silent station
        int silentAfter;  // time-outs in a row before a panel shows badText
        bool alarms;      // SMS alarm decisions
    };
    static Profile MonitorProfile() { return {QStringLiteral(" 03 00 0A 00 02"), 9, true, QStringLiteral("---"), 4, true}; }
    static Profile LiteProfile() { return {QStringLiteral(" 03 00 00 00 01"), 7, false, QStringLiteral("ERR"), 1, false}; }

    PollCycle(rt::Runtime &runtime, Settings &settings, cDevice_MERO13 &device, QObject *parent = nullptr,
              Profile profile = MonitorProfile());
    const Profile &profile() const { return m_profile; }

    static constexpr int kRetryMs = 5000;

    // Opens the bus port and starts polling (the caller sets WorkState 1); the port object's result
    // (0 when started). With keepTrying a port that cannot be opened yet (a PC that boots before its
    // adapter is ready) is treated as lost: polling starts and the port is tried every 5 s.
    int32_t Start(bool keepTrying = false);
    // Stops polling and closes the port (the caller sets WorkState 0); readings stay as they are.
    void Stop();
    bool PortLost() const { return m_portLost; }

    // Applying the settings: the pause timer takes DelayTime and is restarted, and the alarm state
    // of every station is cleared, its ticks set to nowTick for the stations of the range.
    void ApplySettings(uint32_t nowTick);

    // The text of the request for a station ("05 03 00 0A 00 02"; lite "05 03 00 00 00 01").
    static QString RequestText(int32_t addr, const Profile &profile = MonitorProfile());

    int32_t CurAddr = 1;
    rt::Timer *timerLoop() const { return m_timerLoop; }
    rt::Timer *timerRetry() const { return m_timerRetry; }

    uint8_t TimeoutCount(int addr) const { return m_timeoutCount.at(static_cast<size_t>(addr)); }
    bool TempOver(int addr) const { return m_alarms.Over(addr, AlarmQuantity::Temperature); }
    bool RHOver(int addr) const { return m_alarms.Over(addr, AlarmQuantity::Humidity); }

signals:
    void TxLamp(bool on);
    void RxLamp(bool on);
    // The bus port was lost while monitoring (or could not be opened with keepTrying); reason
    // names the device. Raised once per outage.
    void PortDown(const QString &reason);
    // The port is open again and polling goes on.
    void PortBack();
    // Something worth keeping in the event log: Communication (a station's fourth time-out in a row
    // and its first reply after that, the bus port lost and back; addr 0 for the port) or Data (a
    // bad reply, at most once per station per hour).
    void StationEvent(EventType type, int addr, const QString &text);
    // What a station's exchange gave: a valid reply (Ok, with its quantities), a bad reply, the
    // third time-out in a row (Stale: the quantities are not new) or a silent station (NoReply).
    void StationUpdate(int addr, StationStatus status, const Quantity &temp, const Quantity &rh);
    // A reading outside its alarm limits is due for an alarm.
    void AlarmRaised(const Alarm &alarm);

private:
    void onLoopTick();
    void onSendData(const QByteArray &frame);
    void onDataCome(const QByteArray &data, int32_t len);
    void onRecvTimeout();
    void onPortLost(const QString &reason);
    void onRetryTick();
    void enterLost(const QString &reason);
    void countTimeout(int addr);
    void next();
    void update(int addr, StationStatus status, const Quantity &temp = {}, const Quantity &rh = {});

    rt::Runtime &m_rt;
    Settings &m_settings;
    cDevice_MERO13 &m_device;
    Profile m_profile;
    rt::Timer *m_timerLoop;
    rt::Timer *m_timerTx;
    rt::Timer *m_timerRx;
    rt::Timer *m_timerRetry;
    bool m_portLost = false;
    std::array<bool, 256> m_silentLogged{};
    std::array<std::optional<uint32_t>, 256> m_badLoggedAt{};
    std::array<uint8_t, 256> m_timeoutCount{};
    AlarmDecision m_alarms;
};
