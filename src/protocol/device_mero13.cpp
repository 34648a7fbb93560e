#include "protocol/device_mero13.h"

#include "protocol/frames.h"

cDevice_MERO13::cDevice_MERO13(rt::Runtime &runtime, QObject *parent) : QObject(parent), m_rt(runtime) {}

void cDevice_MERO13::InitDevice(cComm *oFrmComm, rt::Timer *oFrmTimer)
{
    if (m_comm)
        disconnect(m_comm, nullptr, this, nullptr);
    if (m_timer)
        disconnect(m_timer, nullptr, this, nullptr);
    if (oFrmComm)
        oFrmComm->CloseComm();
    if (oFrmTimer) {
        oFrmTimer->stop();
        oFrmTimer->setInterval(kTickMs);
    }
    m_comm = oFrmComm;
    m_timer = oFrmTimer;
    if (m_comm) {
        connect(m_comm, &cComm::OnComm, this, &cDevice_MERO13::onComm);
        connect(m_comm, &cComm::PortLost, this, [this](const QString &reason) {
            m_commTick.reset(); // a reply cut off by the loss is never delivered
            emit PortLost(reason);
        });
    }
    if (m_timer)
        connect(m_timer, &rt::Timer::tick, this, &cDevice_MERO13::onTick);
}

int32_t cDevice_MERO13::OpenComm(int32_t ComPort, int32_t Baudrate)
{
    m_waiting = 0;
    if (m_timer)
        m_timer->start();
    if (!m_comm)
        return 1;
    m_comm->CloseComm();
    return m_comm->OpenComm(ComPort, Baudrate);
}

void cDevice_MERO13::CloseComm()
{
    if (m_comm)
        m_comm->CloseComm();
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
    if (!m_comm)
        return;
    bData.append(2, '\0');
    FillCRC(bData);
    if (!m_comm->PortOpen())
        return;
    if (const int late = m_comm->DiscardPending(); late > 0)
        emit LateBytesDropped(late);
    m_sendTick = m_rt.tickCount();
    m_commTick.reset();
    m_waiting = 1;
    emit SendDataEvent(bData);
    m_comm->SendData(bData);
}

bool cDevice_MERO13::IsWorking() const { return m_comm && m_comm->PortOpen(); }

void cDevice_MERO13::onComm() { m_commTick = m_rt.tickCount(); }

void cDevice_MERO13::onTick()
{
    if (m_waiting != 1)
        return;
    const uint32_t now = m_rt.tickCount();
    if (m_commTick && static_cast<int64_t>(rt::elapsedMs(now, *m_commTick)) > m_waitDataDelay) {
        m_waiting = 0;
        if (m_comm && m_comm->PortOpen()) {
            const int32_t len = m_comm->DataLen();
            const QByteArray data = m_comm->GetData();
            emit DataCome(data, len);
        }
    } else if (static_cast<int64_t>(rt::elapsedMs(now, m_sendTick)) > m_waitDataOvertime) {
        m_waiting = 0;
        emit RecvTimeout();
    }
}
