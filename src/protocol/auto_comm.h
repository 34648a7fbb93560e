#pragma once
// cAutoComm: finds the port and rate a sensor answers at. It walks COM1…COM16 and on each the rates
// 300 … 115200, sends a probe frame (a complete frame with its CRC) and waits for any answer:
//
//   try:  StartDetect(port, rate); open the port; send the probe; wait W ms plus the port's own
//         reporting delay (its quiet time and two reception ticks: 200 ms), where
//         W = (probe bytes × 10 bits) / rate × 4.5 s, at least 100 ms
//         (8-byte probe: 1200 ms at 300, 600 at 600, 300 at 1200, 150 at 2400, 100 from 4800 on);
//         without the reporting delay no answer at 2400 bit/s or faster could ever be seen;
//   no answer: EndDetect(port, rate, false), next rate;
//   answer (the port's OnComm, then 300 ms without more): RecvData(bytes, isContinue),
//         EndDetect(port, rate, true) and AllOK, unless the listener set isContinue;
//   a port that cannot be opened: EndDetect(port, rate, false), next port;
//   after COM16: AllOK.
// A rate the port layer does not offer (56000) is skipped like an unanswered try, so the rates after
// it are still tried on that port.

#include "runtime/runtime.h"
#include "serial/ccomm.h"

#include <QList>
#include <QObject>
#include <QPointer>

class cAutoComm : public QObject {
    Q_OBJECT
public:
    static constexpr int kLastPort = 16;

    explicit cAutoComm(rt::Runtime &runtime, QObject *parent = nullptr);

    void InitComm(cComm *oFrmComm, rt::Timer *oFrmTimer, const QByteArray &arrSendBuff);
    void StartAutoDetect();

    int32_t ComPort() const { return m_port; }
    int32_t Baudrate() const;
    bool IsScanning() const { return m_state != 0; }

    // Wait after a probe whose last byte has index lastIndex, at rate.
    static int WaitMs(int lastIndex, int rate);
    const QList<int32_t> &BaudList() const { return m_bauds; }

signals:
    void RecvData(const QByteArray &outData, bool &isContinue);
    void StartDetect(int32_t CurCommPort, int32_t CurBaudrate);
    void EndDetect(int32_t CurCommPort, int32_t CurBaudrate, bool isOK);
    void AllOK();

private:
    void onTick();
    void onComm();
    void restart(int ms, int state);

    rt::Runtime &m_rt;
    QPointer<cComm> m_comm;
    QPointer<rt::Timer> m_timer;
    QByteArray m_probe;
    QList<int32_t> m_bauds;
    int32_t m_port = 0;
    int m_pos = -1;
    int m_state = 0;
};
