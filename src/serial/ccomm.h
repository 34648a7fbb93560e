#pragma once
// cComm: the serial port object of the monitor. It opens one port at 8N1, sends byte blocks and
// collects received bytes on a 50 ms timer. It knows no frames: once bytes have arrived and the line
// has then been quiet for more than RecvGap ms it raises OnComm, once per burst, and GetData hands
// out everything collected since the last call.
//
// Time line of a reply (50 ms ticks, RecvGap 100): the tick after the last byte reads it; OnComm
// comes at the first tick more than 100 ms later, i.e. 100-200 ms after the last byte.

#include "runtime/runtime.h"
#include "serial/bus_port.h"
#include "serial/port_driver.h"

#include <QObject>
#include <QPointer>

#include <array>
#include <cstdint>
#include <memory>

class cComm : public QObject {
    Q_OBJECT
public:
    static constexpr int kReadChunk = 1024;      // bytes taken per tick at most
    static constexpr int kAccumulator = 20480;   // bytes kept until GetData
    static constexpr int kTickMs = 50;

    cComm(rt::Runtime &runtime, std::unique_ptr<PortDriver> driver, QObject *parent = nullptr);
    ~cComm() override;

    // The driver's code of a baud rate (50 -> 0 … 921600 -> 19), or -1 for a rate not in the table.
    static int BaudCode(int rate);

    // Binds the timer that drives reception: stopped, 50 ms, started by a successful OpenComm.
    void InitObject(rt::Timer *oFrmTimer);

    // 0 opened; 1 the port could not be opened or configured (closed again); 2 already open
    // (nothing changes); 3 the rate is not in the table (nothing opened).
    int32_t OpenComm(int32_t ComPort, int32_t Baudrate);
    // Closes the port; the receive timer keeps running and its reads find nothing.
    void CloseComm();

    // Writes all bytes (a text as code page 936 bytes), then raises OnSend with them. The caller
    // checks PortOpen.
    void SendData(const QByteArray &bytes);
    void SendData(const QString &text);

    // Everything received since the last call, and empties the accumulator. With nothing pending
    // it returns one byte: the accumulator's first byte, left from an earlier reception (or 0).
    QByteArray GetData();
    QString GetDataString();

    // Drops every received byte not yet handed out, including those still in the driver, and
    // forgets the burst they belonged to, so no OnComm is raised for them. Returns how many.
    int DiscardPending();

    int32_t DataLen() const { return m_dataLen; }
    bool PortOpen() const { return m_portOpen; }
    int32_t ComPort() const { return m_port; }
    QString LastError() const;

    int32_t RecvGap = 100;
    // Bytes dropped because the accumulator was full (more than 20480 before GetData).
    int64_t DroppedBytes() const { return m_dropped; }

signals:
    void OnComm();
    void OnSend(const QByteArray &SendBytes);
    // The device went away while the port was open (found at a receive tick or a write). The port
    // is closed by then (PortOpen false, the receive timer stopped); bytes of an unfinished burst
    // are dropped, so no OnComm follows for them. reason names the device.
    void PortLost(const QString &reason);

private:
    bool SetPortParams();
    void onTick();
    // True (and PortLost raised) when the driver has lost the device.
    bool checkLost();

    rt::Runtime &m_rt;
    std::unique_ptr<PortDriver> m_driver;
    QPointer<rt::Timer> m_timer; // owned by the window that created it

    int32_t m_port = 1;
    int m_baud = 9600;
    int16_t m_baudCode = 12;
    LineSettings m_line;
    bool m_hardwareFlow = false;
    bool m_softwareFlow = false;
    bool m_dtr = true;
    bool m_rts = true;
    bool m_portOpen = false;

    std::array<char, kAccumulator> m_acc{};
    int32_t m_dataLen = 0;
    bool m_idle = true;
    uint32_t m_lastRecv = 0;
    int64_t m_dropped = 0;
};

// cComm as the bus port of cDevice_MERO13: open is OpenComm, dataArrived is OnComm. What it takes
// carries DataLen as its length, read before GetData; with nothing pending that is 0 beside the
// one byte GetData hands out.
class cCommBusPort final : public BusPort {
public:
    explicit cCommBusPort(cComm *comm, QObject *parent = nullptr);

    bool isOpen() const override;
    int32_t open(int32_t port, int32_t baud) override;
    void close() override;
    QString lastError() const override;
    void write(const QByteArray &frame) override;
    Received takeData() override;
    int discardPending() override;

private:
    QPointer<cComm> m_comm;
};
