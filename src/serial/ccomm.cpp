/*
 * cComm reads only on the window timer bound by InitObject, which a successful OpenComm starts;
 * without that timer nothing is received. Each tick reads one chunk into the accumulator, tests
 * the driver for a lost device and raises OnComm once the line has been quiet past RecvGap.
 * GetData and DiscardPending empty the accumulator. checkLost, shared by the tick and the write,
 * closes the state. cCommBusPort only forwards to the cComm through a guarded pointer that reads
 * as null once the cComm is destroyed.
 */
#include "serial/ccomm.h"

#include "core/codepage.h"
#include "core/numeric.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::array<int, 20> kBaudTable = {50,   75,   110,   134,   150,   300,    600,
                                             1200, 1800, 2400,  4800,  7200,  9600,   19200,
                                             38400, 57600, 115200, 230400, 460800, 921600};

} // namespace

cComm::cComm(rt::Runtime &runtime, std::unique_ptr<PortDriver> driver, QObject *parent)
    : QObject(parent), m_rt(runtime), m_driver(std::move(driver))
{
}

cComm::~cComm()
{
    if (m_timer)
        m_timer->stop();
    if (m_driver)
        m_driver->close();
}

int cComm::BaudCode(int rate)
{
    const auto it = std::find(kBaudTable.begin(), kBaudTable.end(), rate);
    // A rate's code is its index in the table, so the table's order fixes the codes.
    return it == kBaudTable.end() ? -1 : static_cast<int>(it - kBaudTable.begin());
}

void cComm::InitObject(rt::Timer *oFrmTimer)
{
    // The old timer is disconnected but not stopped, so it no longer drives this object yet may
    // keep ticking.
    if (m_timer)
        disconnect(m_timer, nullptr, this, nullptr);
    m_timer = oFrmTimer;
    if (!m_timer)
        return;
    m_timer->stop();
    m_timer->setInterval(kTickMs);
    connect(m_timer, &rt::Timer::tick, this, &cComm::onTick);
}

int32_t cComm::OpenComm(int32_t ComPort, int32_t Baudrate)
{
    if (m_portOpen)
        return 2;
    // The port number is kept even when the rate check then fails with 3.
    m_port = ComPort;
    const int code = BaudCode(Baudrate);
    if (code < 0)
        return 3;
    m_baud = Baudrate;
    m_baudCode = static_cast<int16_t>(code);
    // The timer stays stopped after any failure below; only a successful open starts it again.
    if (m_timer)
        m_timer->stop();
    if (!m_driver || !m_driver->open(m_port)) {
        if (m_driver)
            m_driver->close();
        return 1;
    }
    if (!SetPortParams()) {
        m_driver->close();
        return 1;
    }
    m_portOpen = true;
    if (m_timer)
        m_timer->start();
    return 0;
}

bool cComm::SetPortParams()
{
    LineSettings line = m_line;
    line.baud = m_baud;
    if (!m_driver->configure(line))
        return false;
    if (!m_driver->setFlowControl(m_hardwareFlow, m_softwareFlow))
        return false;
    if (!m_driver->setDtr(m_dtr))
        return false;
    // With hardware flow control, RTS is left to the flow control.
    if (!m_hardwareFlow && !m_driver->setRts(m_rts))
        return false;
    // Default write timeout: three byte times, at least 100 ms (100 ms for every rate of the table).
    const int t = m_driver->speed();
    // For 50 bit/s, 1000/50 gives 20 and three byte times give 60, so 100 is used; faster rates
    // give less still.
    int x = t > 0 ? static_cast<int>(roundHalfEven(1000.0 / t)) : 1;
    if (x < 1)
        x = 1;
    m_driver->setWriteTimeout(std::max(3 * x, 100));
    return true;
}

void cComm::CloseComm()
{
    if (m_driver)
        m_driver->close();
    m_portOpen = false;
}

void cComm::SendData(const QByteArray &bytes)
{
    if (m_driver) {
        // The longer timeout holds for this block only; the previous one is put back after the
        // write.
        const int previous = m_driver->writeTimeout();
        // Room for 512 byte times: 512 ms at 1200 bit/s and above, 853 ms at 600, 1707 ms at 300.
        const int t = m_driver->speed();
        double v = t > 0 ? 1000.0 / t : 1.0;
        if (v < 1)
            v = 1;
        m_driver->setWriteTimeout(static_cast<int>(roundHalfEven(2 * 256 * v)));
        m_driver->write(bytes);
        m_driver->setWriteTimeout(previous);
        if (checkLost())
            return; // nothing went out
    }
    emit OnSend(bytes);
}

bool cComm::checkLost()
{
    // Once a loss is reported the port counts as closed, so each open reports PortLost at most
    // once.
    if (!m_portOpen || !m_driver || !m_driver->lost())
        return false;
    m_portOpen = false;
    if (m_timer)
        m_timer->stop();
    m_dataLen = 0;
    m_idle = true;
    emit PortLost(m_driver->errorString());
    return true;
}

void cComm::SendData(const QString &text) { SendData(toCodePage(text)); }

QByteArray cComm::GetData()
{
    if (m_dataLen == 0)
        return QByteArray(1, m_acc[0]);
    // Only the length is reset; the accumulator's bytes stay in place.
    QByteArray out(m_acc.data(), m_dataLen);
    m_dataLen = 0;
    return out;
}

QString cComm::GetDataString() { return fromCodePage(GetData()); }

int cComm::DiscardPending()
{
    // The count adds the bytes already collected to all those still in the driver, which is read
    // until it returns none.
    qint64 dropped = m_dataLen;
    if (m_portOpen && m_driver) {
        char chunk[kReadChunk];
        qint64 n = 0;
        while ((n = m_driver->read(chunk, kReadChunk)) > 0)
            dropped += n;
    }
    m_dataLen = 0;
    m_idle = true;
    return static_cast<int>(dropped);
}

QString cComm::LastError() const { return m_driver ? m_driver->errorString() : QString(); }

void cComm::onTick()
{
    char chunk[kReadChunk];
    // At most one chunk is read per tick, so a larger reply takes several ticks, and each of them
    // moves the start of the quiet-line wait later.
    const qint64 n = (m_portOpen && m_driver) ? m_driver->read(chunk, kReadChunk) : 0;
    if (checkLost())
        return;
    if (n > 0) {
        // A full accumulator keeps what it holds; the surplus is dropped.
        const qint64 room = kAccumulator - m_dataLen;
        const qint64 take = std::min(n, room);
        std::memcpy(m_acc.data() + m_dataLen, chunk, static_cast<size_t>(take));
        m_dataLen += static_cast<int32_t>(take);
        m_dropped += n - take;
        m_idle = false;
        // The time of the tick that read the bytes, not of their arrival, starts the quiet-line
        // wait.
        m_lastRecv = m_rt.tickCount();
    }
    // The test is strictly greater: with bytes read at tick T, the ticks at T+50 and T+100 do not
    // qualify and OnComm comes at T+150.
    if (!m_idle && static_cast<int64_t>(rt::elapsedMs(m_rt.tickCount(), m_lastRecv)) > RecvGap) {
        m_idle = true;
        emit OnComm();
    }
}

cCommBusPort::cCommBusPort(cComm *comm, QObject *parent) : BusPort(parent), m_comm(comm)
{
    if (m_comm) {
        connect(m_comm, &cComm::OnComm, this, &BusPort::dataArrived);
        connect(m_comm, &cComm::PortLost, this, &BusPort::portLost);
    }
}

bool cCommBusPort::isOpen() const { return m_comm && m_comm->PortOpen(); }

int32_t cCommBusPort::open(int32_t port, int32_t baud) { return m_comm ? m_comm->OpenComm(port, baud) : 1; }

void cCommBusPort::close()
{
    if (m_comm)
        m_comm->CloseComm();
}

QString cCommBusPort::lastError() const { return m_comm ? m_comm->LastError() : QString(); }

void cCommBusPort::write(const QByteArray &frame)
{
    if (m_comm)
        m_comm->SendData(frame);
}

BusPort::Received cCommBusPort::takeData()
{
    if (!m_comm)
        return {};
    // DataLen is read first because GetData resets it.
    const int32_t len = m_comm->DataLen();
    return {m_comm->GetData(), len};
}

int cCommBusPort::discardPending() { return m_comm ? m_comm->DiscardPending() : 0; }
