/*
 * Simulates the wire between a host port and a test device on the virtual clock. Host writes wait
 * in m_toDevice, stamped with the time their last byte lands. Every host call first runs
 * deliverDue, so the device gets frames in order before anything else happens. The device answers
 * through sendToHost or deliverAt, which put single bytes into m_toHost sorted by arrival time,
 * and hostRead takes only bytes already due. SimPortDriver wraps one Line as a PortDriver and
 * turns unplug, close and rate changes into losses on that line, while SensorStations is a Device
 * that answers register reads.
 */
#include "support/sim_line.h"

#include "protocol/frames.h"

#include <algorithm>

namespace sim {

void Line::hostWrite(const QByteArray &bytes, int baud)
{
    // Frames that arrived before this write reach the device first, so their replies are scheduled
    // ahead of anything this write causes.
    deliverDue();
    // Empty writes are recorded too, but they put nothing on the wire.
    writes.append(bytes);
    writeTimes.append(m_rt.now());
    if (bytes.isEmpty())
        return;
    // Sent after whatever is still going out.
    double start = static_cast<double>(m_rt.now());
    // A frame starts only after the previous one has fully arrived, so m_toDevice stays sorted. At
    // 9600 baud a byte takes about 1.04 ms: an 8-byte frame written at 100 ms on an idle line
    // lands at about 108.3 ms, or at about 118.3 ms if the frame before it lands at 110.
    if (!m_toDevice.empty())
        start = std::max(start, m_toDevice.back().at);
    m_toDevice.push_back(Outgoing{start + static_cast<double>(bytes.size()) * byteMs(baud), bytes, baud});
    deliverDue();
}

void Line::deliverDue()
{
    const double now = static_cast<double>(m_rt.now());
    // Relies on arrival order and stops at the first frame still on the wire.
    while (!m_toDevice.empty() && m_toDevice.front().at <= now) {
        // Copied and popped before the callback, which gets the line and may queue replies. With
        // no device attached, due frames are simply discarded.
        const Outgoing o = m_toDevice.front();
        m_toDevice.pop_front();
        if (m_device)
            m_device->onFrame(o.frame, o.at, o.baud, *this);
    }
}

void Line::dropInFlight()
{
    // What has already arrived is delivered first, so only frames still on the wire are lost.
    deliverDue();
    m_toDevice.clear();
    const double now = static_cast<double>(m_rt.now());
    // Bytes whose time has come stay readable; because m_toHost is sorted, the later ones removed
    // here form its tail.
    m_toHost.erase(std::remove_if(m_toHost.begin(), m_toHost.end(), [now](const Pending &p) { return p.at > now; }),
                   m_toHost.end());
}

void Line::hostClosed()
{
    dropInFlight();
    // Unlike a rate change, closing also discards bytes that arrived but were not read.
    m_toHost.clear();
}

void Line::hostRateChanged() { dropInFlight(); }

qint64 Line::hostRead(char *buffer, qint64 max)
{
    deliverDue();
    const double now = static_cast<double>(m_rt.now());
    qint64 n = 0;
    // Takes at most max due bytes, oldest first, and returns 0 when nothing has arrived yet.
    while (n < max && !m_toHost.empty() && m_toHost.front().at <= now) {
        buffer[n++] = m_toHost.front().byte;
        m_toHost.pop_front();
    }
    return n;
}

void Line::sendToHost(const QByteArray &bytes, double atMs, int baud)
{
    // Byte i lands (i+1) byte times after atMs. A 9-byte reply at 9600 baud with atMs 128 arrives
    // from about 129.04 to about 137.4 ms.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        deliverAt(atMs + static_cast<double>(i + 1) * byteMs(baud), bytes.mid(i, 1));
}

void Line::deliverAt(double atMs, const QByteArray &bytes)
{
    for (const char b : bytes) {
        // upper_bound places the byte after all bytes with the same time, so equal times keep
        // insertion order.
        const auto pos = std::upper_bound(m_toHost.begin(), m_toHost.end(), atMs,
                                          [](double t, const Pending &p) { return t < p.at; });
        m_toHost.insert(pos, Pending{atMs, b});
    }
}

bool SimPortDriver::open(int portNumber)
{
    ++opens;
    // A new open clears the lost and unplugged flags even when it then fails.
    m_lost = false;
    m_unplugged = false;
    if (!m_ports.contains(portNumber)) {
        m_error = QStringLiteral("COM%1: no such port").arg(portNumber);
        return false;
    }
    m_open = true;
    m_openPort = portNumber;
    m_error.clear();
    return true;
}

void SimPortDriver::unplug(int portNumber)
{
    m_ports.remove(portNumber);
    // An open port is not closed here. It is only marked, so the next read or write notices the
    // loss.
    if (m_open && m_openPort == portNumber)
        m_unplugged = true;
}

bool SimPortDriver::noticeUnplugged()
{
    // Reports an unplug once: the port is closed and marked lost, and later calls return false.
    if (!m_unplugged)
        return false;
    m_unplugged = false;
    m_open = false;
    m_lost = true;
    // Only bytes bound for the host are dropped; frames still going to the device stay queued.
    m_line.dropPending();
    m_error = QStringLiteral("COM%1: device gone").arg(m_openPort);
    return true;
}

void SimPortDriver::close()
{
    // After a noticed unplug the port is already closed, so the line is not touched again.
    if (m_open)
        m_line.hostClosed();
    m_open = false;
}

bool SimPortDriver::configure(const LineSettings &settings)
{
    if (failConfigure || !m_open)
        return false;
    // Only a real change of rate loses what is on the wire; reconfiguring at the same rate keeps
    // it.
    if (settings.baud != m_settings.baud)
        m_line.hostRateChanged();
    m_settings = settings;
    return true;
}

bool SimPortDriver::setFlowControl(bool hardware, bool software)
{
    hardwareFlow = hardware;
    softwareFlow = software;
    // The flags are recorded even on a closed port; the result only tells whether the port is
    // open.
    return m_open;
}

qint64 SimPortDriver::write(const QByteArray &data)
{
    // The timeout is recorded for every call, failed writes included.
    writeTimeoutsAtWrite.append(m_writeTimeout);
    if (noticeUnplugged() || !m_open)
        return -1;
    m_line.hostWrite(data, m_settings.baud);
    return data.size();
}

qint64 SimPortDriver::read(char *buffer, qint64 max)
{
    if (noticeUnplugged() || !m_open)
        return -1;
    return m_line.hostRead(buffer, max);
}

void SensorStations::onFrame(const QByteArray &frame, double atMs, int lineBaud, Line &line)
{
    // Frames at another rate, of another length, with a bad CRC or with a function other than 0x03
    // get no answer; neither does an unknown station.
    if (lineBaud != baud || frame.size() != 8 || !CheckFrameCRC(frame) || frame[1] != 0x03)
        return;
    const int station = static_cast<uint8_t>(frame[0]);
    const auto it = registers.find(station);
    if (it == registers.end())
        return;
    // Start register and count are big-endian.
    const int first = static_cast<uint8_t>(frame[2]) << 8 | static_cast<uint8_t>(frame[3]);
    const int count = static_cast<uint8_t>(frame[4]) << 8 | static_cast<uint8_t>(frame[5]);
    QByteArray reply;
    // Station, function and byte count, then each register high byte first. For example, a read of
    // 2 registers gives 3 + 4 + 2 = 9 bytes.
    reply.append(frame[0]).append(char(0x03)).append(static_cast<char>(count * 2));
    for (int r = first; r < first + count; ++r) {
        const auto v = it->second.count(r) ? it->second.at(r) : uint16_t{0};
        reply.append(static_cast<char>(v >> 8)).append(static_cast<char>(v & 0xFF));
    }
    // Two zero bytes make room for the CRC that FillCRC fills in.
    reply.append(2, '\0');
    FillCRC(reply);
    // The answer starts turnaroundMs after the request's last byte arrived.
    line.sendToHost(reply, atMs + turnaroundMs, lineBaud);
}

} // namespace sim
