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
// SMS rule, per station and quantity: a reading outside [min, max] (strictly) starts an
// exceedance; an SMS goes to each of the five recipients when more than SMSSendInterval seconds
// have passed since the last SMS, or since the start of the exceedance (with SMSImmediatelySend the
// first one goes out at once). A reading inside the limits ends it; time-outs and bad replies
// neither end nor extend it.
//
// A lost bus port (an unplugged adapter) does not stop monitoring: PortDown is raised once, the
// port is reopened every 5 s (timerRetry), and meanwhile the cycle goes on as if every station
// timed out, one station per DelayTime + Overtime, so the panels turn to "---" as they would for
// silent stations. Once the port opens again PortBack is raised and polling resumes. Stop ends the
// retries.

#include "core/settings.h"
#include "protocol/device_mero13.h"
#include "runtime/runtime.h"
#include "sms/sms_sender.h"

#include <QObject>
#include <QPointer>

#include <array>
#include <cstdint>
#include <functional>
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

    // Shows a temperature and humidity text in the panel of a station.
    using PanelSetter = std::function<void(int addr, const QString &temp, const QString &rh)>;

    PollCycle(rt::Runtime &runtime, Settings &settings, cDevice_MERO13 &device, QObject *parent = nullptr,
              Profile profile = MonitorProfile());
    const Profile &profile() const { return m_profile; }

    void setPanelSetter(PanelSetter setter) { m_setPanel = std::move(setter); }
    // Why a panel shows what it shows, for its tooltip: a valid reading, one with the sensor's error
    // marker, a bad reply, no reply (from the fourth time-out on), or a reading three rounds old.
    enum class PanelNote { Valid, SensorError, BadReply, NoReply, Stale };
    using NoteSetter = std::function<void(int addr, PanelNote note)>;
    void setNoteSetter(NoteSetter setter) { m_setNote = std::move(setter); }
    void setSmsSender(ISmsSender *sender) { m_sms = sender; }

    static constexpr int kRetryMs = 5000;
    // The sensor's marker of a failed measurement (0xF800), and what a panel shows for it.
    static constexpr int16_t kSensorError = static_cast<int16_t>(-2048);
    static inline const QString kErrorText = QStringLiteral("错误");

    // Opens the bus port and starts polling; the port object's result (0 when started). With
    // keepTrying a port that cannot be opened yet (a PC that boots before its adapter is ready) is
    // treated as lost: monitoring starts and the port is tried every 5 s.
    int32_t Start(bool keepTrying = false);
    // Stops polling and closes the port; the panels keep what they show.
    void Stop();
    bool PortLost() const { return m_portLost; }

    // Applying the settings: the pause timer takes DelayTime and is restarted, and the alarm state
    // of every station is cleared, its ticks set to nowTick for the stations of the range.
    void ApplySettings(uint32_t nowTick);

    // The text of the request for a station ("05 03 00 0A 00 02"; lite "05 03 00 00 00 01").
    static QString RequestText(int32_t addr, const Profile &profile = MonitorProfile());
    // An alarm template with its markers replaced.
    static QString ExpandTemplate(QString text, int addr, const QDateTime &when, const QString &marker,
                                  const QString &value);

    int32_t CurAddr = 1;
    rt::Timer *timerLoop() const { return m_timerLoop; }
    rt::Timer *timerRetry() const { return m_timerRetry; }

    uint8_t TimeoutCount(int addr) const { return m_timeoutCount.at(static_cast<size_t>(addr)); }
    bool TempOver(int addr) const { return m_temp.over.at(static_cast<size_t>(addr)); }
    bool RHOver(int addr) const { return m_rh.over.at(static_cast<size_t>(addr)); }

signals:
    void TxLamp(bool on);
    void RxLamp(bool on);
    // The bus port was lost while monitoring (or could not be opened with keepTrying); reason
    // names the device. Raised once per outage.
    void PortDown(const QString &reason);
    // The port is open again and polling goes on.
    void PortBack();
    // Something worth keeping in the event log: type 1 (communication: a station's fourth time-out
    // in a row and its first reply after that, the bus port lost and back) or type 2 (a bad reply,
    // at most once per station per hour).
    void StationEvent(int type, int addr, const QString &text);
    // An alarm decision: an SMS with text goes to the recipients about a reading outside its SMS
    // limits (quantity "temperature" or "humidity", value as shown).
    void AlarmDecision(int addr, const QString &quantity, const QString &value, const QString &text);

private:
    struct AlarmState {
        std::array<bool, 256> over{};
        std::array<uint32_t, 256> tick{};
    };
    struct Quantity {
        const StationFloats &min;
        const StationFloats &max;
        const QString &templ;
        const char *marker;
        AlarmState &state;
    };

    void onLoopTick();
    void onSendData(const QByteArray &frame);
    void onDataCome(const QByteArray &data, int32_t len);
    void onRecvTimeout();
    void onPortLost(const QString &reason);
    void onRetryTick();
    void enterLost(const QString &reason);
    void countTimeout(int addr);
    void evaluate(const Quantity &q, int addr, const QString &text, uint32_t now);
    void next();
    void show(int addr, const QString &temp, const QString &rh);
    void note(int addr, PanelNote n);

    rt::Runtime &m_rt;
    Settings &m_settings;
    cDevice_MERO13 &m_device;
    Profile m_profile;
    PanelSetter m_setPanel;
    NoteSetter m_setNote;
    ISmsSender *m_sms = nullptr;
    rt::Timer *m_timerLoop;
    rt::Timer *m_timerTx;
    rt::Timer *m_timerRx;
    rt::Timer *m_timerRetry;
    bool m_portLost = false;
    std::array<bool, 256> m_silentLogged{};
    std::array<std::optional<uint32_t>, 256> m_badLoggedAt{};
    std::array<uint8_t, 256> m_timeoutCount{};
    AlarmState m_temp;
    AlarmState m_rh;
};
