/*
 * Drives the GSM modem from three cItemList queues filled in step: the command to send, the state
 * that awaits its answer and, for messages only, the PDU. m_waiting mirrors the queued messages,
 * so the one whose CMGS command comes off the queue becomes m_current. onData gathers incoming
 * text and restarts the quiet timer. On each step tick onStep either sends the next command when
 * idle or lets replyOk judge the quieted answer, and calls stop on a time-out. stop, onPortLost
 * and reconnectByItself decide what becomes of the message in progress and restart the dialogue
 * with the kept messages. Without InitDTU there is no port object, and open fails with 1.
 */
#include "sms/dtu.h"

#include "core/phone_number.h"
#include "sms/pdu_codec.h"

namespace {

const QChar kCtrlZ(26);

// The two states after the PDU is written get a 500 ms quiet time and a 10 s time-out; all others
// get 100 ms and 1 s.
int quietMs(int32_t state) { return state == cDTU::WS_WAITPDUStr || state == cDTU::WS_WAITCMGS ? 500 : 100; }
int timeoutMs(int32_t state) { return state == cDTU::WS_WAITPDUStr || state == cDTU::WS_WAITCMGS ? 10000 : 1000; }

// The states that await a modem answer. Idle, port-open and stopped are not among them, so onStep
// neither judges nor times out in them.
bool inDialogue(int32_t s)
{
    return s == cDTU::WS_WAITAT || s == cDTU::WS_WAITCMGF || s == cDTU::WS_WAITCSCA || s == cDTU::WS_WAITPROMPT ||
           s == cDTU::WS_WAITPDUStr || s == cDTU::WS_WAITCMGS;
}

// "AT\r\r\nOK\r\n" becomes "AT   OK  " and then, trimmed, "AT   OK", the text WAITAT compares
// against.
QString normalised(QString s)
{
    for (QChar &c : s) {
        if (c == u'\r' || c == u'\n' || c == QChar(0))
            c = u' ';
    }
    // Blanks only, as the modem's lines are padded with nothing else.
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && s.at(b) == u' ')
        ++b;
    while (e > b && s.at(e - 1) == u' ')
        --e;
    return s.mid(b, e - b);
}

} // namespace

cDTU::cDTU(rt::Runtime &runtime, PortDriverFactory drivers, QObject *parent)
    : QObject(parent), m_rt(runtime), m_drivers(std::move(drivers)), m_reconnect(runtime.createTimer(this))
{
    m_reconnect->setObjectName(QStringLiteral("timerDTUReconnect"));
    m_reconnect->setInterval(kReconnectMs);
    connect(m_reconnect, &rt::Timer::tick, this, &cDTU::reconnectByItself);
}

QString cDTU::GB2Unicode(const QString &strGB) { return pdu::GB2Unicode(strGB); }

void cDTU::InitDTU(rt::Timer *oFrmTimer, rt::Timer *oFrmTimer2, rt::Timer *oFrmTimer3)
{
    m_timer = oFrmTimer;
    m_timer2 = oFrmTimer2;
    if (m_timer) {
        m_timer->stop();
        m_timer->setInterval(kStepMs);
        connect(m_timer, &rt::Timer::tick, this, &cDTU::onStep);
    }
    if (m_timer2) {
        m_timer2->stop();
        m_timer2->setInterval(kQuietMs);
        // The quiet timer stops itself at its first tick, so while it runs, bytes arrived less
        // than 100 ms ago.
        connect(m_timer2, &rt::Timer::tick, this, [this] { m_timer2->stop(); });
    }
    // A second InitDTU replaces the earlier port object. The new one is left closed until Connect.
    delete m_comm;
    m_comm = new cComm(m_rt, m_drivers ? m_drivers() : nullptr, this);
    m_comm->InitObject(oFrmTimer3);
    m_comm->CloseComm();
    connect(m_comm, &cComm::OnComm, this, &cDTU::onData);
    connect(m_comm, &cComm::PortLost, this, &cDTU::onPortLost);
}

int32_t cDTU::open(int32_t port, int32_t baud)
{
    // Ready stays false until the CSCA answer has been taken.
    m_ready = false;
    const int32_t r = m_comm ? m_comm->OpenComm(port, baud) : 1;
    // On failure nothing is queued and m_state is left as it was; the reconnect timer tries again
    // later.
    if (r != 0) {
        emit CmdResult(1, WS_PORTOPEN);
        // An unattended PC whose modem is plugged in later still gets its alarms out.
        m_reconnect->start();
        return r;
    }
    m_state = WS_IDLE;
    emit CmdResult(0, WS_PORTOPEN);
    if (m_timer)
        m_timer->start();
    queueStartup();
    return 0;
}

void cDTU::queueStartup()
{
    // Each command is inserted together with its state, so that the two GetItem calls in onStep
    // stay paired.
    const QString cr(QChar(13));
    m_cmdQueue.InsertItem(QStringLiteral("AT") + cr);
    m_stateQueue.InsertItem(WS_WAITAT);
    m_cmdQueue.InsertItem(QStringLiteral("AT+CMGF=0") + cr);
    m_stateQueue.InsertItem(WS_WAITCMGF);
    m_cmdQueue.InsertItem(QStringLiteral("AT+CSCA?") + cr);
    m_stateQueue.InsertItem(WS_WAITCSCA);
}

int32_t cDTU::Connect(int32_t lCommPort, int32_t lBaudrate)
{
    m_reconnect->stop();
    // Kept for reconnectByItself, which reopens with the same port and rate.
    m_port = lCommPort;
    m_baud = lBaudrate;
    // Connecting starts afresh: messages still waiting are dropped, and each is said to be.
    std::deque<Message> dropped;
    if (m_current)
        dropped.push_back(*m_current);
    if (m_retry)
        dropped.push_back(*m_retry);
    dropped.insert(dropped.end(), m_waiting.begin(), m_waiting.end());
    for (const Message &m : dropped) {
        emit StatusLine(QStringLiteral("短信模块重新连接，未发出的短信已丢弃：%1").arg(m.dest));
        emit MessageResult(MessageOutcome::GivenUp, m.dest, m.about);
    }
    m_cmdQueue.CleanList();
    m_stateQueue.CleanList();
    m_pduQueue.CleanList();
    m_waiting.clear();
    m_current.reset();
    m_retry.reset();
    return open(lCommPort, lBaudrate);
}

void cDTU::Disconnect()
{
    if (m_timer)
        m_timer->stop();
    if (m_timer2)
        m_timer2->stop();
    m_reconnect->stop();
    if (m_comm)
        m_comm->CloseComm();
}

void cDTU::SendSMS(const QString &sMsg, const QString &destNo) { SendAlarm(sMsg, destNo, QString()); }

// Nothing is queued and nothing is reported for an unusable number or when BuildPDU returns length
// 0.
void cDTU::SendAlarm(const QString &sMsg, const QString &destNo, const QString &about)
{
    if (!IsUsablePhoneNumber(destNo))
        return;
    // Built into its own buffer: the PDU whose echo is being awaited must stay as it is.
    QString pduText;
    // Trimmed: a blank typed after a number must not cost its owner the alarm.
    const int32_t length = pdu::BuildPDU(sMsg, destNo.trimmed(), m_smsc, pduText);
    if (length == 0)
        return;
    const Message m{QStringLiteral("AT+CMGS=%1").arg(length) + QChar(13), pduText, destNo.trimmed(), 0, about};
    if (!enqueue(m)) {
        emit StatusLine(QStringLiteral("短信队列已满（%1 条等待），这条短信没有排队：%2")
                            .arg(cItemList::kSlots - 1)
                            .arg(m.dest));
        emit MessageResult(MessageOutcome::Refused, m.dest, m.about);
        return;
    }
    emit MessageResult(MessageOutcome::Queued, m.dest, m.about);
}

bool cDTU::enqueue(const Message &m)
{
    // Start-up commands count against the limit as well, because they share the command queue with
    // messages.
    if (m_cmdQueue.WaitingCount() >= cItemList::kSlots - 1)
        return false;
    m_cmdQueue.InsertItem(m.command);
    // The PDU is queued only for messages, and is taken back out only in WAITPROMPT, so it stays
    // in the order of the CMGS commands.
    m_stateQueue.InsertItem(WS_WAITPROMPT);
    m_pduQueue.InsertItem(m.pdu);
    m_waiting.push_back(m);
    return true;
}

void cDTU::onData()
{
    m_recv += m_comm->GetDataString();
    m_lastRx = m_rt.tickCount();
    if (m_timer2) {
        m_timer2->stop();
        // Restarting the timer moves its single tick to 100 ms after the latest arrival.
        m_timer2->start();
    }
}

void cDTU::onStep()
{
    if (!m_comm || !m_comm->PortOpen())
        return;
    // While bytes are still arriving, the time-out start and the quiet start both move to now. T
    // therefore counts from the latest arrival, and no answer is judged mid-stream.
    if (m_timer2 && m_timer2->isEnabled()) {
        m_sentTick = m_rt.tickCount();
        m_lastRx = m_sentTick;
        return;
    }
    const uint32_t now = m_rt.tickCount();
    if (m_state == WS_IDLE) {
        if (m_cmdQueue.ItemCount() == 0)
            return;
        m_recv.clear();
        m_state = m_stateQueue.GetItem().toInt();
        const QString command = m_cmdQueue.GetItem().toString();
        // A WAITPROMPT command belongs to the oldest waiting message, because messages enter
        // m_waiting in the order of their commands.
        if (m_state == WS_WAITPROMPT && !m_waiting.empty()) {
            m_current = m_waiting.front();
            m_waiting.pop_front();
        }
        m_comm->SendData(command);
        // SendData can report a lost port, which runs stop and sets WS_STOPPED. The step then
        // leaves the stopped state alone.
        if (m_state == WS_STOPPED)
            return; // the port went away during the write
        m_sentTick = m_rt.tickCount();
        // With no arrival yet there is nothing to judge, and only the time-out can end the state.
        m_lastRx.reset();
        return;
    }
    if (!inDialogue(m_state))
        return;

    const int32_t state = m_state;
    // Judged only after the state's quiet time since the latest arrival. m_lastRx is then set to
    // now, so a failed check is retried one quiet time later with more text. Normalising again
    // leaves already-normalised text unchanged.
    if (m_lastRx && rt::elapsedMs(now, *m_lastRx) > static_cast<uint32_t>(quietMs(state))) {
        m_recv = normalised(m_recv);
        m_lastRx = m_rt.tickCount();
        if (replyOk(state))
            return;
    }
    // T is measured from m_sentTick, which onStep moves forward while bytes arrive.
    if (rt::elapsedMs(now, m_sentTick) > static_cast<uint32_t>(timeoutMs(state)))
        stop(state);
}

bool cDTU::replyOk(int32_t state)
{
    switch (state) {
    case WS_WAITAT:
        if (m_recv != QLatin1String("AT   OK"))
            return false;
        m_state = WS_IDLE;
        emit CmdResult(0, WS_WAITAT);
        return true;
    case WS_WAITCMGF:
        if (!m_recv.endsWith(QLatin1String("OK")))
            return false;
        m_state = WS_IDLE;
        emit CmdResult(0, WS_WAITCMGF);
        return true;
    case WS_WAITCSCA: {
        // "AT+CSCA?" echoed plus CR, CR LF becomes 8 characters and 3 blanks, so the reply starts
        // at index 11.
        if (m_recv.mid(11, 6) != QLatin1String("+CSCA:"))
            return false;
        // The number between the first two double quotes; none (a reply without quotes) leaves
        // it empty, so that messages use the modem's own service centre.
        const QStringList pieces = m_recv.split(u'"');
        // For a reply such as +CSCA: "x",145 the split gives "x" as the second piece.
        m_smsc = pieces.size() > 1 ? pieces.at(1) : QString();
        m_state = WS_IDLE;
        m_ready = true;
        emit CmdResult(0, WS_WAITCSCA);
        return true;
    }
    case WS_WAITPROMPT:
        // Success here does not return to idle. The PDU and Ctrl-Z go out at once, and the PDU is
        // kept for the echo check.
        if (!m_recv.endsWith(u'>'))
            return false;
        emit CmdResult(0, WS_WAITPROMPT);
        m_recv.clear();
        m_state = WS_WAITPDUStr;
        m_curPdu = m_pduQueue.GetItem().toString();
        m_comm->SendData(m_curPdu + kCtrlZ);
        return true;
    case WS_WAITPDUStr:
        // A 60-character PDU needs at least 48 characters of echo.
        if (static_cast<double>(m_recv.size()) < 0.8 * static_cast<double>(m_curPdu.size()))
            return false;
        emit CmdResult(0, WS_WAITPDUStr);
        m_recv.clear();
        m_state = WS_WAITCMGS;
        return true;
    case WS_WAITCMGS:
        if (!m_recv.startsWith(QLatin1String("+CMGS:")) || !m_recv.endsWith(QLatin1String("OK")))
            return false;
        m_state = WS_IDLE;
        emit CmdResult(0, WS_WAITCMGS);
        if (m_current) {
            const Message m = *m_current;
            m_current.reset();
            emit StatusLine(QStringLiteral("短信已发送：%1").arg(m.dest));
            emit MessageResult(MessageOutcome::Sent, m.dest, m.about);
        }
        return true;
    default:
        return false;
    }
}

void cDTU::stop(int32_t state)
{
    // With the step timer stopped, onStep does not run again until open restarts it.
    if (m_timer)
        m_timer->stop();
    m_state = WS_STOPPED;
    if (inDialogue(state))
        emit CmdResult(1, state);
    if (m_current) {
        Message m = *m_current;
        m_current.reset();
        // A message whose PDU was written is never retried.
        if (state == WS_WAITPDUStr || state == WS_WAITCMGS) {
            // The PDU went out: the modem may well have sent it without saying so.
            emit StatusLine(QStringLiteral("短信可能已发送（短信模块没有确认，不再重发）：%1").arg(m.dest));
            emit MessageResult(MessageOutcome::MaybeSent, m.dest, m.about);
        } else if (++m.attempts >= kMaxAttempts) {
            emit StatusLine(QStringLiteral("短信发送失败 %1 次，已放弃：%2").arg(m.attempts).arg(m.dest));
            emit MessageResult(MessageOutcome::GivenUp, m.dest, m.about);
        } else {
            emit StatusLine(QStringLiteral("短信发送失败（第 %1 次），重新连接后重发：%2").arg(m.attempts).arg(m.dest));
            emit MessageResult(MessageOutcome::Failed, m.dest, m.about);
            m_retry = m;
        }
    }
    // The queues are not emptied here; reconnectByItself empties them before reopening.
    emit StatusLine(QStringLiteral("短信模块已停止，%1 秒后自动重新连接。").arg(kReconnectMs / 1000));
    m_reconnect->start();
}

void cDTU::onPortLost(const QString &reason)
{
    if (m_timer2)
        m_timer2->stop();
    emit StatusLine(QStringLiteral("短信模块的串口已断开：%1").arg(reason));
    // A port already stopped is not stopped again, so the reconnect timer is not restarted a
    // second time.
    if (m_state != WS_STOPPED)
        stop(m_state);
}

void cDTU::reconnectByItself()
{
    m_reconnect->stop();
    // The retried message goes first, then the waiting ones in their order, each with its attempt
    // count.
    std::deque<Message> pending;
    if (m_retry)
        pending.push_back(*m_retry);
    pending.insert(pending.end(), m_waiting.begin(), m_waiting.end());
    m_retry.reset();
    m_current.reset();
    m_waiting.clear();
    Disconnect();
    m_cmdQueue.CleanList();
    m_stateQueue.CleanList();
    m_pduQueue.CleanList();
    emit StatusLine(QStringLiteral("短信模块自动重新连接（COM%1，%2）。").arg(m_port).arg(m_baud));
    // open restarts the reconnect timer on failure, and the messages wait in m_waiting until then.
    if (open(m_port, m_baud) != 0) {
        m_waiting = std::move(pending); // kept for the next attempt
        return;
    }
    // Queued after queueStartup, so the start-up dialogue always runs before any kept message.
    for (const Message &m : pending) {
        if (!enqueue(m)) {
            emit StatusLine(QStringLiteral("短信队列已满，这条短信已放弃：%1").arg(m.dest));
            emit MessageResult(MessageOutcome::GivenUp, m.dest, m.about);
        }
    }
}

QString cDTU::ResultText(int32_t lRet, int32_t enuCurState, const QString &smsc)
{
    const bool ok = lRet == 0;
    // WAITPDUStr, idle and stopped have no text and return an empty string. The service-centre
    // number is added only on success.
    switch (enuCurState) {
    case WS_PORTOPEN: return ok ? QStringLiteral("串口打开成功.") : QStringLiteral("串口打开失败.");
    case WS_WAITAT: return ok ? QStringLiteral("SMS模块初始化OK.") : QStringLiteral("SMS模块初始化失败.");
    case WS_WAITCMGF: return ok ? QStringLiteral("设置为PDU模式OK.") : QStringLiteral("设置为PDU模式失败.");
    case WS_WAITCSCA:
        return ok ? QStringLiteral("获取短信中心号码OK,短信中心号码=") + smsc : QStringLiteral("获取短信中心号码失败.");
    case WS_WAITPROMPT:
        return ok ? QStringLiteral("发送短信:设置PDU长度OK,输出PDU字符串.") : QStringLiteral("发送短信:设置PDU长度失败.");
    case WS_WAITCMGS: return ok ? QStringLiteral("发送短信:收到回应,发送成功.") : QStringLiteral("发送短信:发送失败.");
    default: return {};
    }
}
