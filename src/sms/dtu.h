#pragma once
// cDTU: the GSM modem on its own serial port. Connect opens the port and queues the start-up
// dialogue ("AT", "AT+CMGF=0" for PDU mode, "AT+CSCA?" for the service centre); SendSMS queues one
// "AT+CMGS=<length>" with its PDU. A 50 ms step timer sends the next queued command when idle and
// examines the answer once the line has been quiet for the state's quiet time Q; a 100 ms quiet
// timer runs while bytes are still arriving (and keeps the step from judging or timing out).
//
//   state                     Q      time-out T  success when the normalised answer …
//   1 WAITAT        "AT"      100 ms  1000 ms    equals "AT   OK" (echo, CR, CR LF, OK)
//   2 WAITCMGF      CMGF=0    100 ms  1000 ms    ends with "OK"
//   3 WAITCSCA      CSCA?     100 ms  1000 ms    has "+CSCA:" at characters 12-17
//   4 WAITPROMPT    CMGS=n    100 ms  1000 ms    ends with ">"  -> PDU and Ctrl-Z are sent
//   9 WAITPDUStr    (echo)    500 ms 10000 ms    is at least 0.8 × the PDU's length
//   5 WAITCMGS      (result)  500 ms 10000 ms    starts with "+CMGS:" and ends with "OK"
// T counts from the command, or from the latest arrival when later. Normalised: CR, LF and NUL
// made blanks, then trimmed. A time-out stops the driver (state 99) with CmdResult(1, state).
//
// Worked numbers, "AT" to a modem that echoes: sent at 0 ms; echo and "OK" arrive by ~20 ms; the
// port object reports them ~100-200 ms later (its quiet time); the quiet timer runs 100 ms more;
// the answer is judged at the first step more than 100 ms after that: CmdResult(0, 1) at ~400 ms.
//
// Beyond the bare dialogue, so that no alarm is lost without a word:
// - 60 s after the driver stopped (a time-out, a port that vanished or could not be opened) it
//   reconnects by itself with the port and rate of the last Connect. Messages still waiting, and one
//   whose dialogue failed before its PDU went out, are kept and sent after the start-up dialogue, in
//   order; a message is given up after its third failed attempt. A message whose PDU was sent
//   but not confirmed is not sent again (it may have gone out). Connect itself empties the queues.
// - A message that finds 31 commands waiting is refused, not written over an older one.
// Each of these outcomes, and each message sent, is told by StatusLine.

#include "core/alarm.h"
#include "runtime/runtime.h"
#include "serial/ccomm.h"
#include "serial/port_driver.h"
#include "sms/item_list.h"
#include "sms/sms_sender.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <deque>
#include <optional>

class cDTU : public QObject, public ISmsSender {
    Q_OBJECT
public:
    enum State : int32_t {
        WS_IDLE = 0,
        WS_WAITAT = 1,
        WS_WAITCMGF = 2,
        WS_WAITCSCA = 3,
        WS_WAITPROMPT = 4,
        WS_WAITCMGS = 5,
        WS_WAITPDUStr = 9,
        WS_PORTOPEN = 98,
        WS_STOPPED = 99,
    };
    static constexpr int kStepMs = 50;
    static constexpr int kQuietMs = 100;
    static constexpr int kReconnectMs = 60000;
    static constexpr int kMaxAttempts = 3;

    cDTU(rt::Runtime &runtime, PortDriverFactory drivers, QObject *parent = nullptr);

    // The step timer (50 ms), the quiet timer (100 ms) and the port's receive timer; the port is
    // made here and left closed.
    void InitDTU(rt::Timer *oFrmTimer, rt::Timer *oFrmTimer2, rt::Timer *oFrmTimer3);
    // Empties the queues, opens the port (result of cComm::OpenComm) and queues the start-up
    // dialogue. Does not close a port that is already open.
    int32_t Connect(int32_t lCommPort, int32_t lBaudrate);
    // Stops both timers and closes the port; queues and the service-centre number stay.
    void Disconnect();
    // Queues one message; numbers that cannot receive one (IsUsablePhoneNumber) and refused texts
    // queue nothing.
    void SendSMS(const QString &sMsg, const QString &destNo) override;
    void SendAlarm(const QString &sMsg, const QString &destNo, const QString &about) override;

    QString SMSCenterNumber() const { return m_smsc; }
    static QString GB2Unicode(const QString &strGB);
    // The status text of a step's outcome ("SMS模块初始化OK." …); empty for the echo step.
    static QString ResultText(int32_t lRet, int32_t enuCurState, const QString &smsc);

    int32_t CurState() const { return m_state; }
    // The port is open and the start-up dialogue has succeeded.
    bool Ready() const { return m_ready && m_state != WS_STOPPED && m_comm && m_comm->PortOpen(); }
    cComm *Comm() const { return m_comm; }
    // Messages waiting to be sent (not counting the one in progress).
    int WaitingMessages() const { return static_cast<int>(m_waiting.size()); }
    rt::Timer *ReconnectTimer() const { return m_reconnect; }

signals:
    void CmdResult(int32_t lRet, int32_t enuCurState);
    // What became of a message, and of the driver beyond CmdResult: for the user.
    void StatusLine(const QString &text);
    // The same for each message, with its recipient and what it was about (empty for test messages).
    void MessageResult(MessageOutcome outcome, const QString &dest, const QString &about);

private:
    struct Message {
        QString command; // "AT+CMGS=n\r"
        QString pdu;
        QString dest;
        int attempts = 0;
        QString about;
    };

    void onStep();
    void onData();
    void onPortLost(const QString &reason);
    void stop(int32_t state);
    bool replyOk(int32_t state);
    int32_t open(int32_t port, int32_t baud);
    void queueStartup();
    bool enqueue(const Message &m);
    void reconnectByItself();

    rt::Runtime &m_rt;
    PortDriverFactory m_drivers;
    cComm *m_comm = nullptr;
    QPointer<rt::Timer> m_timer;
    QPointer<rt::Timer> m_timer2;
    rt::Timer *m_reconnect;
    cItemList m_cmdQueue;
    cItemList m_stateQueue;
    cItemList m_pduQueue;
    std::deque<Message> m_waiting;    // the queued messages, in the order of their commands
    std::optional<Message> m_current; // the message whose dialogue runs
    std::optional<Message> m_retry;   // failed before its PDU went out: first after reconnecting
    QString m_recv;
    int32_t m_state = WS_IDLE;
    bool m_ready = false;
    uint32_t m_sentTick = 0;
    std::optional<uint32_t> m_lastRx;
    QString m_smsc;
    QString m_curPdu;
    int32_t m_port = 0;
    int32_t m_baud = 0;
};
