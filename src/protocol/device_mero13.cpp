#include "protocol/device_mero13.h"

#include "protocol/frames.h"

cDevice_MERO13::cDevice_MERO13(rt::Runtime &runtime, QObject *parent) : QObject(parent), m_rt(runtime) {}

void cDevice_MERO13::unbind(rt::Timer *oFrmTimer)
{
    if (m_comm)
        disconnect(m_comm, nullptr, this, nullptr);
    if (m_msComm)
        disconnect(m_msComm, nullptr, this, nullptr);
    if (m_timer)
        disconnect(m_timer, nullptr, this, nullptr);
    m_comm = nullptr;
    m_msComm = nullptr;
    if (oFrmTimer) {
        oFrmTimer->stop();
        oFrmTimer->setInterval(kTickMs);
    }
    m_timer = oFrmTimer;
    if (m_timer)
        connect(m_timer, &rt::Timer::tick, this, &cDevice_MERO13::onTick);
}

void cDevice_MERO13::InitDevice(cComm *oFrmComm, rt::Timer *oFrmTimer)
{
    if (oFrmComm)
        oFrmComm->CloseComm();
    unbind(oFrmTimer);
    m_comm = oFrmComm;
    if (m_comm) {
        connect(m_comm, &cComm::OnComm, this, &cDevice_MERO13::onComm);
        connect(m_comm, &cComm::PortLost, this, &cDevice_MERO13::onPortLost);
    }
}

void cDevice_MERO13::InitDevice(MSComm *oFrmComm, rt::Timer *oFrmTimer)
{
    if (oFrmComm)
        oFrmComm->setPortOpen(false);
    unbind(oFrmTimer);
    m_msComm = oFrmComm;
    m_waitDataDelay = kLiteDataDelayMs;
    m_waitDataOvertime = kLiteOvertimeMs;
    if (m_msComm) {
        connect(m_msComm, &MSComm::OnComm, this, &cDevice_MERO13::onComm);
        connect(m_msComm, &MSComm::PortLost, this, &cDevice_MERO13::onPortLost);
    }
}

void cDevice_MERO13::onPortLost(const QString &reason)
{
    m_commTick.reset(); // a reply cut off by the loss is never delivered
    emit PortLost(reason);
}

bool cDevice_MERO13::portOpen() const
{
    return m_comm ? m_comm->PortOpen() : m_msComm && m_msComm->PortOpen();
}

void cDevice_MERO13::closePort()
{
    if (m_comm)
        m_comm->CloseComm();
    if (m_msComm)
        m_msComm->setPortOpen(false);
}

int32_t cDevice_MERO13::openPort(int32_t ComPort, int32_t Baudrate)
{
    if (m_comm)
        return m_comm->OpenComm(ComPort, Baudrate);
    if (!m_msComm)
        return 1;
    // The MSComm-style port: number, settings text, open; the result is 0 or the failure's number.
    if (!m_msComm->setCommPort(ComPort) || !m_msComm->setSettings(QStringLiteral("%1,n,8,1").arg(Baudrate)) ||
        !m_msComm->setPortOpen(true))
        return 1;
    return 0;
}

QString cDevice_MERO13::LastError() const
{
    if (m_comm)
        return m_comm->LastError();
    return m_msComm ? m_msComm->LastError() : QString();
}

void cDevice_MERO13::write(const QByteArray &frame)
{
    if (m_comm)
        m_comm->SendData(frame);
    else if (m_msComm)
        m_msComm->Output(frame);
}

QByteArray cDevice_MERO13::takeData()
{
    if (m_comm)
        return m_comm->GetData();
    return m_msComm ? m_msComm->Input() : QByteArray();
}

int cDevice_MERO13::discardPending()
{
    if (m_comm)
        return m_comm->DiscardPending();
    return m_msComm ? static_cast<int>(m_msComm->Input().size()) : 0;
}

int32_t cDevice_MERO13::OpenComm(int32_t ComPort, int32_t Baudrate)
{
    m_waiting = 0;
    if (m_timer)
        m_timer->start();
    if (!m_comm && !m_msComm)
        return 1;
    closePort();
    return openPort(ComPort, Baudrate);
}

void cDevice_MERO13::CloseComm() { closePort(); }

void cDevice_MERO13::SendDataHexStr(const QString &sHexData)
{
    const QByteArray bytes = GetByteArrForHexString(sHexData, QStringLiteral(" "));
    if (bytes.isEmpty())
        return;
    SendData(bytes);
}

void cDevice_MERO13::SendData(QByteArray bData)
{
    if (!m_comm && !m_msComm)
        return;
    bData.append(2, '\0');
    FillCRC(bData);
    if (!portOpen())
        return;
    if (const int late = discardPending(); late > 0)
        emit LateBytesDropped(late);
    m_sendTick = m_rt.tickCount();
    m_commTick.reset();
    m_waiting = 1;
    emit SendDataEvent(bData);
    write(bData);
}

bool cDevice_MERO13::IsWorking() const { return portOpen(); }

void cDevice_MERO13::onComm() { m_commTick = m_rt.tickCount(); }

void cDevice_MERO13::onTick()
{
    if (m_waiting != 1)
        return;
    const uint32_t now = m_rt.tickCount();
    if (m_commTick && static_cast<int64_t>(rt::elapsedMs(now, *m_commTick)) > m_waitDataDelay) {
        m_waiting = 0;
        if (portOpen()) {
            const int32_t len = m_comm ? m_comm->DataLen() : 0;
            const QByteArray data = takeData();
            emit DataCome(data, m_comm ? len : static_cast<int32_t>(data.size()));
        }
    } else if (static_cast<int64_t>(rt::elapsedMs(now, m_sendTick)) > m_waitDataOvertime) {
        m_waiting = 0;
        emit RecvTimeout();
    }
}
