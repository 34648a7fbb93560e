#pragma once
// The monitoring logic of one running monitor, assembled in one place for the main window and for
// the monitor without a display: the bus port object and the device object's binding, the poll
// cycle, what each station shows, the reading recorder, and (in the monitor, not the lite edition)
// the GSM modem and the database writer's feeds. A window is a view of it: it shows what the
// signals below say and presses its buttons through the poll cycle and the recorder.
//
// What a station shows is kept here, not in its panel: the recorder reads it here, so the day files
// are the same with or without a window.

#include "app/app_context.h"
#include "monitor/poll_cycle.h"
#include "monitor/recorder.h"
#include "serial/ccomm.h"
#include "serial/mscomm.h"

#include <QObject>

#include <array>

class cDTU;
class MqttPublisher;

class MonitorService : public QObject {
    Q_OBJECT
public:
    explicit MonitorService(AppContext &ctx, QObject *parent = nullptr);
    ~MonitorService() override;

    PollCycle &Poll() { return *m_poll; }
    ReadingRecorder &Recorder() { return *m_recorder; }
    cComm *Comm() const { return m_comm; }
    MSComm *PortControl() const { return m_msComm; }
    cDTU *Modem() const { return m_dtu; }
    // Publishing over MQTT (the monitor, not the lite edition), set by thmon.ini in the data folder.
    MqttPublisher *Publisher() const { return m_mqtt; }
    // Reads thmon.ini and publishes (or stops) as it says; at start and after it changed.
    void ApplyPublishing();

    // Brings the modem up on its port (the monitor only); called once the views are connected.
    void ConnectModem();
    // Applies the settings: the poll cycle's timing and alarm state, the device object's times, and
    // every station of the range back to "no reading yet". The owner runs it once its views are
    // connected, and after every change.
    void ApplySettings();

    // What a station shows, as the recorder takes it: the texts when they are numbers, else "---"
    // (the lite edition: the texts as they are; its humidity is always empty).
    void ValueOf(int addr, QString &temp, QString &rh) const;

signals:
    // A station's new texts, and why it shows them.
    void ValueShown(int addr, const QString &temp, const QString &rh);
    void NoteShown(int addr, PollCycle::PanelNote note);
    // A station of the range has no reading yet (after start and every settings change).
    void NoReading(int addr);

private:
    struct Shown {
        QString temp;
        QString rh;
        bool set = false;
    };

    AppContext &m_ctx;
    rt::Timer *m_timerPComm;
    rt::Timer *m_timerDevice;
    rt::Timer *m_timerDTU1;
    rt::Timer *m_timerDTU2;
    rt::Timer *m_timerDTU3;
    cComm *m_comm = nullptr;
    MSComm *m_msComm = nullptr;
    cDTU *m_dtu = nullptr;
    MqttPublisher *m_mqtt = nullptr;
    PollCycle *m_poll;
    ReadingRecorder *m_recorder;
    std::array<Shown, 256> m_shown{};
};
