/*
 * Sends frames to a bus port and decides, from the shared timer's ticks, when a reply is complete
 * or overdue. bind wraps either port type in a BusPort adapter. SendData appends the CRC, discards
 * late bytes and starts a wait. onComm stamps each arrival, and onTick emits DataCome once the
 * line has been quiet longer than m_waitDataDelay, or RecvTimeout once m_waitDataOvertime has
 * passed since sending.
 */
#include "protocol/device_mero13.h"

#include "protocol/frames.h"

cDevice_MERO13::cDevice_MERO13(rt::Runtime &runtime, QObject *parent) : QObject(parent), m_rt(runtime) {}

void cDevice_MERO13::bind(std::unique_ptr<BusPort> port, rt::Timer *oFrmTimer)
{
    // The new port is closed before it is taken over, so a fresh binding starts with no port open.
    if (port)
        port->close();
    if (m_timer)
        disconnect(m_timer, nullptr, this, nullptr);
    m_port = std::move(port); // the old adapter goes, and with it its connections
    // Set again only by the cComm overload of InitDevice; the MSComm overload leaves it null.
    m_comm = nullptr;
    if (oFrmTimer) {
        oFrmTimer->stop();
        oFrmTimer->setInterval(kTickMs);
    }
    m_timer = oFrmTimer;
    if (m_timer)
        connect(m_timer, &rt::Timer::tick, this, &cDevice_MERO13::onTick);
    if (m_port) {
        connect(m_port.get(), &BusPort::dataArrived, this, &cDevice_MERO13::onComm);
        connect(m_port.get(), &BusPort::portLost, this, &cDevice_MERO13::onPortLost);
    }
}

void cDevice_MERO13::InitDevice(cComm *oFrmComm, rt::Timer *oFrmTimer)
{
    bind(oFrmComm ? std::make_unique<cCommBusPort>(oFrmComm) : nullptr, oFrmTimer);
    m_comm = oFrmComm;
}

void cDevice_MERO13::InitDevice(MSComm *oFrmComm, rt::Timer *oFrmTimer)
{
    bind(oFrmComm ? std::make_unique<MSCommBusPort>(oFrmComm) : nullptr, oFrmTimer);
    m_waitDataDelay = kLiteDataDelayMs;
    m_waitDataOvertime = kLiteOvertimeMs;
}

void cDevice_MERO13::onPortLost(const QString &reason)
{
    // Clearing the arrival stamp means that, unless new data arrives, the wait can only end in
    // RecvTimeout.
    m_commTick.reset(); // a reply cut off by the loss is never delivered
    emit PortLost(reason);
}

QString cDevice_MERO13::LastError() const { return m_port ? m_port->lastError() : QString(); }

int32_t cDevice_MERO13::OpenComm(int32_t ComPort, int32_t Baudrate)
{
    m_waiting = 0;
    if (m_timer)
        m_timer->start();
    if (!m_port)
        return 1;
    m_port->close();
    return m_port->open(ComPort, Baudrate);
}

void cDevice_MERO13::CloseComm()
{
    if (m_port)
        m_port->close();
}

void cDevice_MERO13::SendDataHexStr(const QString &sHexData)
{
    const QByteArray bytes = GetByteArrForHexString(sHexData, QStringLiteral(" "));
    if (bytes.isEmpty())
        return;
    SendData(bytes);
}

void cDevice_MERO13::SendData(QByteArray bData)
{
    if (!m_port)
        return;
    // Two zero bytes make room for the CRC that FillCRC writes over them, so a 6-byte command
    // leaves as 8 bytes.
    bData.append(2, '\0');
    FillCRC(bData);
    if (!portOpen())
        return;
    // Bytes left over from an earlier exchange are thrown away so they cannot be taken for this
    // reply.
    if (const int late = m_port->discardPending(); late > 0)
        emit LateBytesDropped(late);
    m_sendTick = m_rt.tickCount();
    m_commTick.reset();
    m_waiting = 1;
    emit SendDataEvent(bData);
    m_port->write(bData);
}

bool cDevice_MERO13::IsWorking() const { return portOpen(); }

void cDevice_MERO13::onComm() { m_commTick = m_rt.tickCount(); }

void cDevice_MERO13::onTick()
{
    if (m_waiting != 1)
        return;
    const uint32_t now = m_rt.tickCount();
    // Quiet time counts from the latest arrival, because onComm restamps on each one. A reply
    // still arriving when m_waitDataOvertime runs out ends in RecvTimeout.
    if (m_commTick && static_cast<int64_t>(rt::elapsedMs(now, *m_commTick)) > m_waitDataDelay) {
        m_waiting = 0;
        if (portOpen()) {
            const BusPort::Received r = m_port->takeData();
            emit DataCome(r.data, r.len);
        }
    } else if (static_cast<int64_t>(rt::elapsedMs(now, m_sendTick)) > m_waitDataOvertime) {
        m_waiting = 0;
        emit RecvTimeout();
    }
}
