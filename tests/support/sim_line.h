#pragma once
// A simulated serial line on virtual time, for unit tests of the port objects. Bytes travel at 10
// bits per byte at the line's rate: a frame the host writes reaches the device when its last byte
// has arrived, and the device's answer reaches the host byte by byte after a turnaround the test
// chooses. A device only understands the host when both run at the same rate.
//
// As on a real port, what is on the wire when the host closes its port or sets another rate is
// lost: a frame still being sent never reaches the device, and bytes still on their way to the
// host never arrive. Closing also discards what has arrived but was not read.

#include "serial/port_driver.h"
#include "support/virtual_runtime.h"

#include <QList>
#include <QSet>

#include <deque>
#include <functional>
#include <map>

namespace sim {

class Line;

// The far end of a line.
class Device {
public:
    virtual ~Device() = default;
    // A whole frame arrived at virtual time atMs while the host's port ran at baud.
    virtual void onFrame(const QByteArray &frame, double atMs, int baud, Line &line) = 0;
};

class Line {
public:
    explicit Line(rt::VirtualRuntime &rt) : m_rt(rt) {}

    static double byteMs(int baud) { return 10000.0 / baud; }

    void attach(Device *device) { m_device = device; }

    // Host side.
    void hostWrite(const QByteArray &bytes, int baud);
    qint64 hostRead(char *buffer, qint64 max);
    // The host closed its port: everything on the wire and in the input buffer is gone.
    void hostClosed();
    // The host's port now runs at another rate: what is on the wire is garbled and lost.
    void hostRateChanged();

    // Device side: the bytes reach the host one byte time apart, the first at atMs + one byte time.
    void sendToHost(const QByteArray &bytes, double atMs, int baud);
    // Bytes that reach the host all at once at atMs (a test's own timing).
    void deliverAt(double atMs, const QByteArray &bytes);

    // Every frame the host wrote, and when.
    QList<QByteArray> writes;
    QList<uint64_t> writeTimes;
    qsizetype pendingForHost() const { return static_cast<qsizetype>(m_toHost.size()); }
    // Bytes on their way to the host are gone (the adapter was pulled out).
    void dropPending() { m_toHost.clear(); }

private:
    struct Pending {
        double at;
        char byte;
    };
    struct Outgoing {
        double at; // when its last byte reaches the device
        QByteArray frame;
        int baud;
    };
    // Hands the device every frame whose last byte has arrived by now.
    void deliverDue();
    // Drops what has not arrived by now, both ways.
    void dropInFlight();

    rt::VirtualRuntime &m_rt;
    Device *m_device = nullptr;
    std::deque<Pending> m_toHost; // in arrival order
    std::deque<Outgoing> m_toDevice; // in arrival order
};

// A port driver on a Line. Only the ports named in `ports` exist.
class SimPortDriver final : public PortDriver {
public:
    explicit SimPortDriver(Line &line, QSet<int> ports = {1}) : m_line(line), m_ports(std::move(ports)) {}

    bool open(int portNumber) override;
    void close() override;
    bool isOpen() const override { return m_open; }
    bool configure(const LineSettings &settings) override;
    bool setFlowControl(bool hardware, bool software) override;
    bool setDtr(bool on) override { dtr = on; return true; }
    bool setRts(bool on) override { rts = on; return true; }
    int speed() const override { return m_open ? m_settings.baud : 0; }
    int writeTimeout() const override { return m_writeTimeout; }
    void setWriteTimeout(int ms) override { m_writeTimeout = ms; }
    qint64 write(const QByteArray &data) override;
    qint64 read(char *buffer, qint64 max) override;
    bool lost() const override { return m_lost; }
    QString errorString() const override { return m_error; }

    // Pulls the adapter out: the port exists no more, and an open port is lost at its next read
    // or write (as the real driver finds out). plugIn() brings the port back.
    void unplug(int portNumber = 1);
    void plugIn(int portNumber = 1) { m_ports.insert(portNumber); }

    // What the port object did, for assertions.
    int opens = 0;
    bool dtr = false;
    bool rts = false;
    bool hardwareFlow = true;
    bool softwareFlow = true;
    bool failConfigure = false;
    QList<int> writeTimeoutsAtWrite;
    LineSettings settings() const { return m_settings; }

private:
    bool noticeUnplugged();

    Line &m_line;
    QSet<int> m_ports;
    bool m_open = false;
    bool m_lost = false;
    bool m_unplugged = false; // the open port's device is gone, not yet noticed
    int m_openPort = 0;
    LineSettings m_settings;
    int m_writeTimeout = 0;
    QString m_error;
};

// A device that answers through a function of the test.
class FunctionDevice final : public Device {
public:
    using Fn = std::function<void(const QByteArray &frame, double atMs, int baud, Line &line)>;
    explicit FunctionDevice(Fn fn) : m_fn(std::move(fn)) {}
    void onFrame(const QByteArray &frame, double atMs, int baud, Line &line) override { m_fn(frame, atMs, baud, line); }

private:
    Fn m_fn;
};

// Sensor stations answering a read of registers (function 03) with a valid frame after
// `turnaroundMs`. Registers not set read 0.
class SensorStations final : public Device {
public:
    int baud = 9600;
    double turnaroundMs = 20;
    std::map<int, std::map<int, uint16_t>> registers; // station -> register -> value

    void set(int station, int reg, int16_t value) { registers[station][reg] = static_cast<uint16_t>(value); }
    void onFrame(const QByteArray &frame, double atMs, int lineBaud, Line &line) override;
};

} // namespace sim
