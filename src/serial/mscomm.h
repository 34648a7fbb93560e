#pragma once
// MSComm: the serial port of the setup tool and the lite monitor, in the shape of a communications
// control: a port number, a settings text "9600,n,8,1", PortOpen, Output and Input, and OnComm with
// an event code whenever data has arrived. It runs on the same port drivers as cComm; arrivals are
// looked for every 10 ms on a runtime timer.

#include "runtime/runtime.h"
#include "serial/bus_port.h"
#include "serial/port_driver.h"

#include <QObject>
#include <QPointer>

#include <memory>

class MSComm : public QObject {
    Q_OBJECT
public:
    enum CommEvents { comEvSend = 1, comEvReceive = 2 };
    static constexpr int kPollMs = 10;

    MSComm(rt::Runtime &runtime, std::unique_ptr<PortDriver> driver, QObject *parent = nullptr);
    ~MSComm() override;

    int CommPort() const { return m_port; }
    // Fails (false, with LastError) while the port is open.
    bool setCommPort(int port);
    QString Settings() const { return m_settings; }
    // The rate of the settings text.
    int Rate() const { return m_line.baud; }
    // "RATE,P,D,S"; false (with LastError) when it cannot be read.
    bool setSettings(const QString &settings);
    bool PortOpen() const { return m_open; }
    // Opens or closes; false with the port's own description in LastError when it fails.
    bool setPortOpen(bool open);
    // Writes the bytes; false when the port is closed or the device went away during the write
    // (PortLost has been raised then).
    bool Output(const QByteArray &bytes);
    // Everything that has arrived, and empties the input buffer.
    QByteArray Input();
    int InBufferCount() const { return static_cast<int>(m_in.size()); }
    int CommEvent() const { return m_event; }
    QString LastError() const { return m_error; }

signals:
    void OnComm();
    // The device went away while the port was open: the port is closed (PortOpen false) and
    // polling has stopped. reason names the device.
    void PortLost(const QString &reason);

private:
    void poll(bool raise);
    bool checkLost();

    rt::Runtime &m_rt;
    std::unique_ptr<PortDriver> m_driver;
    rt::Timer *m_timer;
    int m_port = 1;
    QString m_settings = QStringLiteral("9600,n,8,1");
    LineSettings m_line;
    bool m_open = false;
    QByteArray m_in;
    int m_event = 0;
    QString m_error;
};

// MSComm as the bus port of cDevice_MERO13: open sets the port number, the settings "<baud>,n,8,1"
// and PortOpen, and gives 1 when any of them fails; dataArrived is OnComm. What it takes carries
// its own size as its length.
class MSCommBusPort final : public BusPort {
public:
    explicit MSCommBusPort(MSComm *port, QObject *parent = nullptr);

    bool isOpen() const override;
    int32_t open(int32_t port, int32_t baud) override;
    void close() override;
    QString lastError() const override;
    void write(const QByteArray &frame) override;
    Received takeData() override;
    int discardPending() override;

private:
    QPointer<MSComm> m_port;
};
