/*
 * Runs the port and rate scan as a state machine driven by the shared timer. State 1 opens the
 * next port and rate and sends the probe, state 2 means the wait ran out, state 3 means an answer
 * came and went quiet, and state 0 is idle. onComm moves a try to state 3, and each step re-arms
 * the timer through restart.
 */
#include "protocol/auto_comm.h"

#include "core/numeric.h"
#include "protocol/frames.h"

cAutoComm::cAutoComm(rt::Runtime &runtime, QObject *parent)
    : QObject(parent), m_rt(runtime),
      m_bauds(SplitToLongs(QStringLiteral("300,600,1200,2400,4800,9600,19200,38400,56000,57600,115200")))
{
}

int32_t cAutoComm::Baudrate() const
{
    // Returns 0 before the first try (m_pos -1) or past the end of the list.
    return m_pos >= 0 && m_pos < m_bauds.size() ? m_bauds[m_pos] : 0;
}

int cAutoComm::WaitMs(int lastIndex, int rate)
{
    if (rate <= 0)
        return 100;
    // For an 8-byte probe (lastIndex 7) at 300 bit/s: (70 + 10) / 300 × 4.5 × 1000 = 1200 ms. At
    // 9600 bit/s the result is 37.5, which is raised to the 100 ms floor.
    const double w = roundHalfEven((lastIndex * 10.0 + 10.0) / rate * 4.5 * 1000.0);
    return std::max(100, static_cast<int>(w));
}

void cAutoComm::InitComm(cComm *oFrmComm, rt::Timer *oFrmTimer, const QByteArray &arrSendBuff)
{
    // Old connections are dropped first, so a second InitComm does not make the slots run twice
    // per signal.
    if (m_comm)
        disconnect(m_comm, nullptr, this, nullptr);
    if (m_timer)
        disconnect(m_timer, nullptr, this, nullptr);
    m_comm = oFrmComm;
    m_timer = oFrmTimer;
    if (m_comm) {
        m_comm->CloseComm();
        connect(m_comm, &cComm::OnComm, this, &cAutoComm::onComm);
    }
    if (m_timer) {
        m_timer->stop();
        m_timer->setInterval(300);
        connect(m_timer, &rt::Timer::tick, this, &cAutoComm::onTick);
    }
    m_probe = arrSendBuff;
    m_state = 0;
    m_port = 0;
    m_pos = -1;
}

void cAutoComm::StartAutoDetect()
{
    m_state = 1;
    m_port = 0;
    m_pos = -1;
    if (m_timer)
        m_timer->start();
}

void cAutoComm::restart(int ms, int state)
{
    m_state = state;
    m_timer->setInterval(ms);
    m_timer->start();
}

void cAutoComm::onComm()
{
    if (!m_timer)
        return;
    m_timer->stop();
    // Each further OnComm restarts the 300 ms, so the data is read only after the line stays quiet
    // that long.
    restart(300, 3);
}

void cAutoComm::onTick()
{
    if (!m_timer || !m_comm)
        return;
    m_timer->stop();
    const int last = static_cast<int>(m_bauds.size()) - 1;
    switch (m_state) {
    case 1: {
        // m_port 0 follows StartAutoDetect, so the first tick lands on COM1 at the first rate.
        // After the last rate, the scan moves to the next port.
        if (m_port == 0 || m_pos >= last) {
            m_pos = -1;
            ++m_port;
            if (m_port > kLastPort) {
                m_state = 0;
                emit AllOK();
                return;
            }
        }
        ++m_pos;
        const int32_t rate = Baudrate();
        emit StartDetect(m_port, rate);
        m_comm->CloseComm();
        m_rt.processEvents();
        const int32_t opened = m_comm->OpenComm(m_port, rate);
        if (m_comm->PortOpen()) {
            m_comm->SendData(m_probe);
            m_rt.processEvents();
            // The port reports data only after its quiet time (up to RecvGap + two reception
            // ticks after the last byte): the wait leaves room for that too.
            const int reportDelay = m_comm->RecvGap + 2 * cComm::kTickMs;
            restart(WaitMs(static_cast<int>(m_probe.size()) - 1, rate) + reportDelay, 2);
        } else {
            emit EndDetect(m_port, rate, false);
            // Only an open result of 3 keeps the remaining rates on this port; any other failure
            // jumps to the last rate, so the next tick starts the next port.
            if (opened != 3)
                m_pos = last; // the port is not there: on to the next one
            restart(10, 1);
        }
        break;
    }
    case 2:
        m_comm->CloseComm();
        restart(10, 1);
        emit EndDetect(m_port, Baudrate(), false);
        break;
    case 3: {
        const QByteArray data = m_comm->GetData();
        bool isContinue = false;
        m_comm->CloseComm();
        // isContinue reaches the listener by reference, so a directly connected slot can ask the
        // scan to go on past this answer.
        emit RecvData(data, isContinue);
        emit EndDetect(m_port, Baudrate(), true);
        if (!isContinue) {
            m_state = 0;
            emit AllOK();
        } else {
            restart(10, 1);
        }
        break;
    }
    default:
        break;
    }
}
