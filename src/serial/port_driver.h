#pragma once
// The operations the port objects need from a serial port, and nothing more: the seam between the
// protocol code and the platform. The production driver is built on QSerialPort; the tests plug in
// a simulated line on virtual time.

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

struct LineSettings {
    int baud = 9600;
    int dataBits = 8;
    char parity = 'n'; // 'n', 'e', 'o', 'm', 's'
    int stopBits = 1;
};

class PortDriver {
public:
    virtual ~PortDriver() = default;

    // Opens serial port n (1 = COM1).
    virtual bool open(int portNumber) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    virtual bool configure(const LineSettings &settings) = 0;
    virtual bool setFlowControl(bool hardware, bool software) = 0;
    // Modem-control lines. A line without them (a pseudo-terminal) counts the call as done.
    virtual bool setDtr(bool on) = 0;
    virtual bool setRts(bool on) = 0;
    // The port's current speed in bits per second, 0 when unknown.
    virtual int speed() const = 0;

    virtual int writeTimeout() const = 0;
    virtual void setWriteTimeout(int ms) = 0;
    // Writes the bytes, returning after at most the write timeout; the number of bytes written.
    virtual qint64 write(const QByteArray &data) = 0;
    // Copies up to max received bytes without waiting; 0 or negative when nothing was taken.
    virtual qint64 read(char *buffer, qint64 max) = 0;

    // True once the device went away while the port was open (an unplugged USB adapter, a closed
    // pseudo-terminal, a read or write that failed for good): the driver has closed the port
    // itself, so nothing keeps polling a dead device, and errorString() says what happened.
    // Cleared by the next open().
    virtual bool lost() const = 0;

    // The port's own description of its last failure, in the user's language.
    virtual QString errorString() const = 0;
};

// Makes a new driver for a port object; each port object owns its driver.
using PortDriverFactory = std::function<std::unique_ptr<PortDriver>()>;
