#pragma once
// The monitoring of one running monitor, with or without a window: the bus port object and the
// device object's binding, the poll cycle, the alarm decision and its channels, what each station
// reads (typed, with the time of its last valid value) and the reading recorder. It alone starts,
// stops and reloads monitoring and writes WorkState.
//
// Everything else listens: the main window shows the readings and status lines, the headless mode
// prints them, the database writer, the publishers and the alarm channels take readings, events and
// alarms. Which of them are connected is the program assembly's business (app/monitor_assembly.h).

#include "core/alarm.h"
#include "core/station_reading.h"
#include "core/status_line.h"
#include "monitoring/app_context.h"
#include "monitoring/poll_cycle.h"
#include "monitoring/recorder.h"
#include "serial/ccomm.h"
#include "serial/mscomm.h"

#include <QObject>

#include <array>
#include <vector>

class MonitorService : public QObject {
    Q_OBJECT
public:
    explicit MonitorService(AppContext &ctx, QObject *parent = nullptr);
    ~MonitorService() override;

    PollCycle &Poll() { return *m_poll; }
    ReadingRecorder &Recorder() { return *m_recorder; }
    cComm *Comm() const { return m_comm; }
    MSComm *PortControl() const { return m_msComm; }
    AppContext &Context() const { return m_ctx; }

    // What a station reads now (address 1…255; anything else reads as "no reading yet").
    const StationReading &Reading(int addr) const;

    // Opens the bus port and polls (WorkState 1); the port object's result, 0 when monitoring runs.
    // With keepTrying a port that is not there yet is retried every 5 s (an unattended start).
    int32_t Start(bool keepTrying = false);
    // Stops polling and closes the bus port (WorkState 0).
    void Stop();
    // Monitoring runs: started, and its port open or being retried.
    bool Running() const;
    bool PortLost() const { return m_poll->PortLost(); }

    // The station-address tool borrows the bus (WorkState 2), stopping monitoring first when it
    // runs; ReleaseBus closes the port again and leaves monitoring stopped.
    void TakeBus();
    void ReleaseBus();
    bool BusTaken() const { return m_ctx.settings.WorkState == 2; }

    // Applies the running settings: the poll cycle's timing and alarm state, the device object's
    // times, and every station of the range back to "no reading yet". Runs whenever the settings
    // file says its settings were applied (the settings dialog's "确定", a reload); the program
    // assembly runs it once at start, when every listener is connected.
    void ApplySettings();
    // Takes settings read anew (the running ones stay when they cannot be read): applies them as
    // the settings dialog does, and opens the bus again when its port or rate changed while
    // monitoring. Gives the names of the fields that changed.
    QStringList Reload(const Settings &fresh);

    // Alarms go to every channel added, in order; their outcomes come back as AlarmOutcome.
    void AddAlarmChannel(IAlarmChannel *channel);

    // A status line of the monitoring or of a service the assembly connected.
    void Say(StatusLevel level, const QString &text) { emit Status(level, text); }

    // "COM1（9600 bit/s）".
    static QString PortText(int port, int baud);

signals:
    // A station's reading changed (a reply, a bad reply, a time-out that counts, a settings change).
    void ReadingChanged(const StationReading &reading);
    // The settings were applied; readings of the range follow as "no reading yet".
    void SettingsApplied();
    // Bus port lost while monitoring (reason names the device) and back.
    void PortDown(const QString &reason);
    void PortBack();
    void TxLamp(bool on);
    void RxLamp(bool on);
    // Monitoring started or stopped (Running() tells which).
    void MonitoringChanged();
    void StationEvent(EventType type, int addr, const QString &text);
    void AlarmRaised(const Alarm &alarm);
    void AlarmOutcome(MessageOutcome outcome, const QString &dest, const QString &about);
    void Status(StatusLevel level, const QString &text);

private:
    void onUpdate(int addr, StationStatus status, const Quantity &temp, const Quantity &rh);
    void setWorkState(int32_t state);

    AppContext &m_ctx;
    rt::Timer *m_timerPComm;
    rt::Timer *m_timerDevice;
    cComm *m_comm = nullptr;
    MSComm *m_msComm = nullptr;
    PollCycle *m_poll;
    ReadingRecorder *m_recorder = nullptr;
    std::array<StationReading, 256> m_readings{};
    std::vector<IAlarmChannel *> m_channels;
};
