/*
 * Implements the port driver on a QSerialPort, resolving port numbers to device paths through
 * portDevicePath and the data folder. open() refuses ports whose ports/COMn link has vanished or
 * dangles rather than falling back to another device. A device-gone error sets m_lost at once, and
 * the close itself is queued; write() and read() also run closeIfLost() at entry and exit, so the
 * close happens by whichever comes first. write() blocks for at most the write timeout and drops
 * what is still queued. read() takes only what has already arrived.
 */
#include "serial/serial_port_driver.h"

#include "core/data_folder.h"
#include "serial/port_errors.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>

SerialPortDriver::SerialPortDriver(QString dataFolder) : m_dataFolder(std::move(dataFolder))
{
    // m_port is the context object, so the connection goes away with the port member before the
    // rest of this object is gone.
    QObject::connect(&m_port, &QSerialPort::errorOccurred, &m_port,
                     [this](QSerialPort::SerialPortError e) { onError(e); });
}

bool SerialPortDriver::open(int portNumber)
{
    // Starts from a clean state: the old message and lost() are cleared before anything can fail.
    m_error.clear();
    m_lost = false;
    m_path = portDevicePath(portNumber, m_dataFolder);
#ifdef Q_OS_UNIX
    const QString link = QDir(m_dataFolder).filePath(QStringLiteral("ports/COM%1").arg(portNumber));
    // When the resolved path is the link itself, the number is remembered as link-backed. If a
    // later open of that number resolves elsewhere, the link has gone, and the open fails instead
    // of reaching whatever device now has that number.
    if (m_path == link) {
        m_linked.insert(portNumber);
    } else if (m_linked.contains(portNumber)) {
        m_error = missingLinkText(portNumber, link);
        return false;
    }
#endif
    const QFileInfo info(m_path);
    // QFileInfo::exists() follows the link, so this catches a link whose target is missing.
    if (info.isSymLink() && !info.exists()) {
        m_error = danglingLinkText(portNumber, m_path, info.symLinkTarget());
        return false;
    }
    m_port.setPortName(m_path);
#ifdef Q_OS_UNIX
    // Modem-line calls are skipped for a device that resolves into /dev/pts/. No other shown code
    // sets this flag, so off Unix it keeps its default of false.
    m_pseudoTerminal = info.canonicalFilePath().startsWith(QLatin1String("/dev/pts/"));
#endif
    if (!m_port.open(QIODevice::ReadWrite)) {
        // The text is taken before clearError() resets the port's error state.
        m_error = portErrorText(m_port.error(), m_port.errorString(), m_path);
        m_port.clearError();
        return false;
    }
    return true;
}

void SerialPortDriver::close()
{
    if (m_port.isOpen())
        m_port.close();
}

bool SerialPortDriver::isOpen() const { return m_port.isOpen() && !m_lost; }

void SerialPortDriver::onError(QSerialPort::SerialPortError error)
{
    // Only the first device-gone error on an open port acts. Repeated errors from the dead
    // descriptor leave the first message in place.
    if (!isDeviceGone(error) || !m_port.isOpen() || m_lost)
        return;
    m_lost = true;
    m_error = portLostText(m_path);
    // Raised from inside QSerialPort (its notifier or a wait): close once it has returned.
    QMetaObject::invokeMethod(&m_port, [this] { closeIfLost(); }, Qt::QueuedConnection);
}

void SerialPortDriver::closeIfLost()
{
    if (m_lost && m_port.isOpen())
        m_port.close();
}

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
    // The && stops at the first setter that refuses. Unknown parity letters fall back to none, and
    // any stop-bit count other than 2 becomes one.
    const bool ok = m_port.setBaudRate(s.baud) &&
                    m_port.setDataBits(static_cast<QSerialPort::DataBits>(s.dataBits)) &&
                    m_port.setParity(parity) &&
                    m_port.setStopBits(s.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
    if (!ok) {
        // A setter may refuse without setting any error; that case is reported as unsupported
        // settings, like UnsupportedOperationError.
        m_error = m_port.error() == QSerialPort::UnsupportedOperationError || m_port.error() == QSerialPort::NoError
                      ? unsupportedSettingsText(m_path, s.baud)
                      : portErrorText(m_port.error(), m_port.errorString(), m_path);
        m_port.clearError();
    }
    return ok;
}

bool SerialPortDriver::setFlowControl(bool hardware, bool software)
{
    // Hardware flow control wins when both are asked for.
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

int SerialPortDriver::speed() const { return isOpen() ? static_cast<int>(m_port.baudRate()) : 0; }

qint64 SerialPortDriver::write(const QByteArray &data)
{
    // The queued close from onError may not have run yet if the event loop has not turned, so it
    // is done here first.
    closeIfLost();
    if (!isOpen())
        return -1;
    const qint64 queued = m_port.write(data);
    if (queued < 0) {
        closeIfLost();
        return -1;
    }
    // A timeout of 0 or less gives a deadline that has already expired. The loop then never waits,
    // and whatever is still queued is dropped below.
    const QDeadlineTimer deadline(m_writeTimeout > 0 ? m_writeTimeout : 0);
    while (m_port.isOpen() && !m_lost && m_port.bytesToWrite() > 0 && !deadline.hasExpired()) {
        if (!m_port.waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
            break;
    }
    if (m_lost) {
        closeIfLost();
        return -1;
    }
    const qint64 left = m_port.bytesToWrite();
    if (left > 0) {
        // What the line did not take in time is dropped: left queued, it would be retried by
        // QSerialPort's notifier forever, and every later request would pile up behind it.
        m_port.clear(QSerialPort::Output);
        if (m_port.error() == QSerialPort::TimeoutError)
            m_port.clearError();
    }
    // The count actually sent, for example 10 queued and 4 dropped returns 6.
    return queued - left;
}

qint64 SerialPortDriver::read(char *buffer, qint64 max)
{
    closeIfLost();
    if (!isOpen())
        return -1;
    if (m_port.bytesAvailable() == 0) {
        // Take what the line holds now without waiting (the event loop may not have run).
        m_port.waitForReadyRead(0);
        if (m_port.error() == QSerialPort::TimeoutError)
            m_port.clearError();
    }
    // A read error raised during this call can mark the port lost, so the close is checked again
    // after it.
    const qint64 n = m_port.read(buffer, max);
    closeIfLost();
    return n;
}

QString SerialPortDriver::errorString() const
{
    // Without a message of its own, the driver describes the port's current Qt error.
    return m_error.isEmpty() ? portErrorText(m_port.error(), m_port.errorString(), m_path) : m_error;
}
