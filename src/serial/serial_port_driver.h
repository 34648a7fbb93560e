#pragma once
// The production port driver on QSerialPort. Port n is the device that portDevicePath() names for
// the data folder.

#include "serial/port_driver.h"

#include <QSerialPort>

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
    QString errorString() const override;

private:
    QString m_dataFolder;
    QSerialPort m_port;
    bool m_pseudoTerminal = false;
    int m_writeTimeout = 100;
    QString m_error;
};
