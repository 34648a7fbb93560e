#include "serial/serial_port_driver.h"

#include "core/data_folder.h"

#include <QDeadlineTimer>
#include <QFileInfo>

SerialPortDriver::SerialPortDriver(QString dataFolder) : m_dataFolder(std::move(dataFolder)) {}

bool SerialPortDriver::open(int portNumber)
{
    m_error.clear();
    const QString path = portDevicePath(portNumber, m_dataFolder);
    m_port.setPortName(path);
#ifdef Q_OS_UNIX
    m_pseudoTerminal = QFileInfo(path).canonicalFilePath().startsWith(QLatin1String("/dev/pts/"));
#endif
    if (!m_port.open(QIODevice::ReadWrite)) {
        m_error = QStringLiteral("%1: %2").arg(path, m_port.errorString());
        return false;
    }
    return true;
}

void SerialPortDriver::close()
{
    if (m_port.isOpen())
        m_port.close();
}

bool SerialPortDriver::isOpen() const { return m_port.isOpen(); }

bool SerialPortDriver::configure(const LineSettings &s)
{
    QSerialPort::Parity parity = QSerialPort::NoParity;
    switch (s.parity) {
    case 'e': case 'E': parity = QSerialPort::EvenParity; break;
    case 'o': case 'O': parity = QSerialPort::OddParity; break;
    case 'm': case 'M': parity = QSerialPort::MarkParity; break;
    case 's': case 'S': parity = QSerialPort::SpaceParity; break;
    default: break;
    }
    const bool ok = m_port.setBaudRate(s.baud) &&
                    m_port.setDataBits(static_cast<QSerialPort::DataBits>(s.dataBits)) &&
                    m_port.setParity(parity) &&
                    m_port.setStopBits(s.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
    if (!ok)
        m_error = m_port.errorString();
    return ok;
}

bool SerialPortDriver::setFlowControl(bool hardware, bool software)
{
    const auto mode = hardware ? QSerialPort::HardwareControl
                               : software ? QSerialPort::SoftwareControl : QSerialPort::NoFlowControl;
    return m_port.setFlowControl(mode);
}

bool SerialPortDriver::setDtr(bool on)
{
    if (m_pseudoTerminal)
        return true; // no modem-control lines
    return m_port.setDataTerminalReady(on);
}

bool SerialPortDriver::setRts(bool on)
{
    if (m_pseudoTerminal)
        return true;
    return m_port.setRequestToSend(on);
}

int SerialPortDriver::speed() const { return m_port.isOpen() ? static_cast<int>(m_port.baudRate()) : 0; }

qint64 SerialPortDriver::write(const QByteArray &data)
{
    if (!m_port.isOpen())
        return -1;
    const qint64 queued = m_port.write(data);
    if (queued < 0)
        return -1;
    const QDeadlineTimer deadline(m_writeTimeout > 0 ? m_writeTimeout : 0);
    while (m_port.bytesToWrite() > 0 && !deadline.hasExpired()) {
        if (!m_port.waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
            break;
    }
    return queued - m_port.bytesToWrite();
}

qint64 SerialPortDriver::read(char *buffer, qint64 max)
{
    if (!m_port.isOpen())
        return -1;
    if (m_port.bytesAvailable() == 0) {
        // Take what the line holds now without waiting (the event loop may not have run).
        m_port.waitForReadyRead(0);
        if (m_port.error() == QSerialPort::TimeoutError)
            m_port.clearError();
    }
    return m_port.read(buffer, max);
}

QString SerialPortDriver::errorString() const
{
    return m_error.isEmpty() ? m_port.errorString() : m_error;
}
