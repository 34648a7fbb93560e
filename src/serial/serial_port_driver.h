#pragma once
// The production port driver on QSerialPort. Port n is the device that portDevicePath() names for
// the data folder.
//
// A device that goes away while open (QSerialPort reports a resource, read or write error: EIO,
// ENXIO, a hang-up, end of file) makes the driver close the port at once and report lost(); left
// open, QSerialPort's notifiers would fire again and again on the dead descriptor. Output that the
// write timeout could not get onto the line is dropped rather than left queued.

#include "serial/port_driver.h"

#include <QSerialPort>
#include <QSet>

class SerialPortDriver final : public PortDriver {
public:
    explicit SerialPortDriver(QString dataFolder);

    bool open(int portNumber) override;
    void close() override;
    bool isOpen() const override;
    bool configure(const LineSettings &settings) override;
    bool setFlowControl(bool hardware, bool software) override;
    bool setDtr(bool on) override;
    bool setRts(bool on) override;
    int speed() const override;
    int writeTimeout() const override { return m_writeTimeout; }
    void setWriteTimeout(int ms) override { m_writeTimeout = ms; }
    qint64 write(const QByteArray &data) override;
    qint64 read(char *buffer, qint64 max) override;
    bool lost() const override { return m_lost; }
    QString errorString() const override;

private:
    void onError(QSerialPort::SerialPortError error);
    // Closes a port whose device went away; safe only outside QSerialPort's own calls.
    void closeIfLost();

    QString m_dataFolder;
    QString m_path;
    // Ports found through a ports/COMn link: when that link goes away, they are not looked for on
    // the system's own port of that number (a different device) but reported missing.
    QSet<int> m_linked;
    QSerialPort m_port;
    bool m_pseudoTerminal = false;
    bool m_lost = false;
    int m_writeTimeout = 100;
    QString m_error;
};
