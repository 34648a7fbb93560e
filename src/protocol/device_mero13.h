#pragma once
// cDevice_MERO13: one request at a time to a sensor station. A caller hands it a request as hex
// text or bytes; it appends the CRC, sends the frame and later raises DataCome with the bytes that
// came back, or RecvTimeout when nothing came in time. A new request replaces the old one.
//
// A 25 ms tick decides, while a request waits:
//   1. the port reported a quiet line (OnComm) more than WaitDataDelay ms ago -> take the bytes,
//      DataCome (nothing when the port was closed meanwhile);
//   2. otherwise, more than WaitDataOvertime ms since sending -> RecvTimeout.
// Rule 1 is tested first, so at a tick where both hold the data is delivered.
//
// Worked numbers (delay 50, time-out 200, ticks at 25, 50, … ms after sending): OnComm at 120 ms
// gives DataCome at 175 ms; OnComm at 180 ms gives RecvTimeout at 225 ms and the bytes stay in the
// port object; no reply gives RecvTimeout at 225 ms.
//
// It drives either port object through its BusPort adapter (serial/bus_port.h): the monitor's
// cComm (OnComm after a quiet line, times set from the settings) or, in the lite edition, the
// MSComm-style port (OnComm whenever bytes arrive, the two times fixed at 100 and 300 ms).

#include "runtime/runtime.h"
#include "serial/bus_port.h"
#include "serial/ccomm.h"
#include "serial/mscomm.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <memory>
#include <optional>

class cDevice_MERO13 : public QObject {
    Q_OBJECT
public:
    static constexpr int kTickMs = 25;

    explicit cDevice_MERO13(rt::Runtime &runtime, QObject *parent = nullptr);

    // Closes the port object's port, sets the timer to 25 ms (stopped) and binds both.
    void InitDevice(cComm *oFrmComm, rt::Timer *oFrmTimer);
    // The same for the MSComm-style port; the waits become 100 ms (quiet line) and 300 ms.
    void InitDevice(MSComm *oFrmComm, rt::Timer *oFrmTimer);
    static constexpr int kLiteDataDelayMs = 100;
    static constexpr int kLiteOvertimeMs = 300;
    // Ends any wait (no event), starts the timer, closes and reopens the port. The result is the
    // port object's (0 opened; 1, 2, 3 see cComm::OpenComm); 1 when no port object is bound.
    int32_t OpenComm(int32_t ComPort, int32_t Baudrate);
    void CloseComm();

    // The request as hex text ("05 03 00 0A 00 02"); malformed text sends nothing.
    void SendDataHexStr(const QString &sHexData);
    // Appends the CRC and sends the frame; with the port closed nothing is sent and no event follows.
    // Bytes still waiting in the port object (a late reply to an earlier request) are discarded
    // first, so that they cannot spoil the reply to this one.
    void SendData(QByteArray bData);

    bool IsWorking() const;

    int32_t WaitDataDelay() const { return m_waitDataDelay; }
    void setWaitDataDelay(int32_t ms) { m_waitDataDelay = ms; }
    int32_t WaitDataOvertime() const { return m_waitDataOvertime; }
    void setWaitDataOvertime(int32_t ms) { m_waitDataOvertime = ms; }

    bool Waiting() const { return m_waiting == 1; }
    cComm *Comm() const { return m_comm; }
    // The bound port's description of its last failure.
    QString LastError() const;

signals:
    // The complete frame with its CRC, just before it is written (the "SendData" event).
    void SendDataEvent(const QByteArray &bData);
    void DataCome(const QByteArray &bData, int32_t DataLen);
    void RecvTimeout();
    // The bound port's device went away (see cComm::PortLost). A request that was waiting ends
    // with RecvTimeout at its time-out, as if no reply had come.
    void PortLost(const QString &reason);
    // Bytes of a late reply to an earlier request were dropped before a new request went out.
    void LateBytesDropped(int count);

private:
    // Closes the port, then binds it (none when null) and the timer in place of the old ones.
    void bind(std::unique_ptr<BusPort> port, rt::Timer *oFrmTimer);
    void onTick();
    void onComm();
    void onPortLost(const QString &reason);
    bool portOpen() const { return m_port && m_port->isOpen(); }

    rt::Runtime &m_rt;
    std::unique_ptr<BusPort> m_port; // the adapter of the bound port object
    QPointer<cComm> m_comm;          // the bound cComm, if that is the port object; only for Comm()
    QPointer<rt::Timer> m_timer;     // owned by the window that created it
    int32_t m_waitDataDelay = 200;
    int32_t m_waitDataOvertime = 500;
    int32_t m_waiting = 0;
    uint32_t m_sendTick = 0;
    std::optional<uint32_t> m_commTick; // empty right after sending
};
