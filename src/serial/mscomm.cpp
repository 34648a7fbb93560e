/*
 * MSComm owns its poll timer, created stopped on the runtime; setPortOpen starts it, and each 10
 * ms tick drains the driver into the input buffer and raises OnComm when bytes came. Input drains
 * the same way without raising OnComm, then hands the buffer out. The port number and settings
 * must be set before opening, since the open uses them. checkLost, run after every read loop and
 * write, closes the port and raises PortLost.
 */
#include "serial/mscomm.h"

MSComm::MSComm(rt::Runtime &runtime, std::unique_ptr<PortDriver> driver, QObject *parent)
    : QObject(parent), m_rt(runtime), m_driver(std::move(driver)), m_timer(runtime.createTimer(this))
{
    m_timer->setInterval(kPollMs);
    connect(m_timer, &rt::Timer::tick, this, [this] { poll(true); });
}

MSComm::~MSComm()
{
    if (m_driver)
        m_driver->close();
}

bool MSComm::setCommPort(int port)
{
    if (m_open) {
        m_error = QStringLiteral("端口已打开");
        return false;
    }
    m_port = port;
    return true;
}

bool MSComm::setSettings(const QString &settings)
{
    const QStringList parts = settings.split(u',');
    // The text needs exactly four pieces: a positive rate, one parity letter among n, o, e, m, s
    // in either case, 5 to 8 data bits and 1 or 2 stop bits; "9600,N,8,1" passes, and
    // "9600,n,8,1.5" fails at its stop bits.
    bool ok = parts.size() == 4;
    LineSettings line;
    if (ok) {
        line.baud = parts[0].trimmed().toInt(&ok);
        ok = ok && line.baud > 0;
        const QString parity = parts[1].trimmed().toLower();
        ok = ok && parity.size() == 1 && QStringLiteral("noems").contains(parity);
        line.parity = ok ? parity.at(0).toLatin1() : 'n';
        bool okBits = false;
        bool okStop = false;
        line.dataBits = parts[2].trimmed().toInt(&okBits);
        line.stopBits = parts[3].trimmed().toInt(&okStop);
        ok = ok && okBits && okStop && line.dataBits >= 5 && line.dataBits <= 8 && (line.stopBits == 1 || line.stopBits == 2);
    }
    if (!ok) {
        m_error = QStringLiteral("无效的端口设置：%1").arg(settings);
        return false;
    }
    // The settings are stored first; an open port is reconfigured at once, and a closed one gets
    // them at its next open.
    m_settings = settings;
    m_line = line;
    if (m_open && !m_driver->configure(m_line)) {
        m_error = m_driver->errorString();
        return false;
    }
    return true;
}

bool MSComm::setPortOpen(bool open)
{
    // Every call starts with an empty LastError.
    m_error.clear();
    if (!open) {
        // Bytes already in the input buffer stay until Input or the next open takes them.
        m_timer->stop();
        if (m_driver)
            m_driver->close();
        m_open = false;
        return true;
    }
    if (m_open)
        return true;
    if (!m_driver || !m_driver->open(m_port)) {
        m_error = m_driver ? m_driver->errorString() : QStringLiteral("没有端口");
        if (m_driver)
            m_driver->close();
        return false;
    }
    if (!m_driver->configure(m_line) || !m_driver->setFlowControl(false, false)) {
        m_error = m_driver->errorString();
        if (m_error.isEmpty())
            m_error = QStringLiteral("端口不支持此设置：%1").arg(m_settings);
        m_driver->close();
        return false;
    }
    m_driver->setDtr(true);
    m_driver->setRts(true);
    m_driver->setWriteTimeout(1000);
    m_open = true;
    // Bytes left from an earlier session are dropped.
    m_in.clear();
    m_timer->start();
    return true;
}

bool MSComm::Output(const QByteArray &bytes)
{
    if (!m_open)
        return false;
    const qint64 written = m_driver->write(bytes);
    if (checkLost())
        return false;
    return written >= 0;
}

bool MSComm::checkLost()
{
    if (!m_open || !m_driver->lost())
        return false;
    m_open = false;
    m_timer->stop();
    m_error = m_driver->errorString();
    emit PortLost(m_error);
    return true;
}

QByteArray MSComm::Input()
{
    // Reading here without raising keeps a direct reader from getting an extra OnComm for the
    // bytes it takes.
    poll(false);
    QByteArray out = m_in;
    m_in.clear();
    return out;
}

void MSComm::poll(bool raise)
{
    if (!m_open)
        return;
    char buf[1024];
    bool arrived = false;
    qint64 n = 0;
    // Unlike cComm, each poll reads until the driver has nothing left.
    while ((n = m_driver->read(buf, sizeof buf)) > 0) {
        m_in.append(buf, n);
        arrived = true;
    }
    if (checkLost())
        return;
    if (arrived && raise) {
        m_event = comEvReceive;
        emit OnComm();
    }
}

MSCommBusPort::MSCommBusPort(MSComm *port, QObject *parent) : BusPort(parent), m_port(port)
{
    if (m_port) {
        connect(m_port, &MSComm::OnComm, this, &BusPort::dataArrived);
        connect(m_port, &MSComm::PortLost, this, &BusPort::portLost);
    }
}

bool MSCommBusPort::isOpen() const { return m_port && m_port->PortOpen(); }

// The first failing step ends the open: on an open port setCommPort fails, so a second open gives
// 1 and leaves the port open.
int32_t MSCommBusPort::open(int32_t port, int32_t baud)
{
    // Number, settings text, open, as on the communications control; the first failure ends it.
    if (!m_port || !m_port->setCommPort(port) || !m_port->setSettings(QStringLiteral("%1,n,8,1").arg(baud)) ||
        !m_port->setPortOpen(true))
        return 1;
    return 0;
}

void MSCommBusPort::close()
{
    if (m_port)
        m_port->setPortOpen(false);
}

QString MSCommBusPort::lastError() const { return m_port ? m_port->LastError() : QString(); }

void MSCommBusPort::write(const QByteArray &frame)
{
    if (m_port)
        m_port->Output(frame);
}

BusPort::Received MSCommBusPort::takeData()
{
    if (!m_port)
        return {};
    QByteArray data = m_port->Input();
    const auto len = static_cast<int32_t>(data.size());
    return {std::move(data), len};
}

// Input polls first, so bytes still in the driver are counted and dropped too.
int MSCommBusPort::discardPending() { return m_port ? static_cast<int>(m_port->Input().size()) : 0; }
