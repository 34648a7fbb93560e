#pragma once
// The setup tool's register protocol: one 8-byte request per command button (function 03 reads,
// 06 writes one register, CRC-16 at the end), a short wait for the reply, and the reply handler that
// collects arriving bytes until they pass the CRC check and then decodes them by ReplyKind.
//
// Decoded values go to the window as (control name, value) through the signals below; the window
// maps names to its controls. Monitor lines: "发送:\t01\t03\t…\t" for the request (the box is emptied
// first) and "接收: 01 03 … " for the reply, each ended by CR LF, while AllowMonitor is set.
//
// Each wait covers the exchange at the port's rate (request and reply at 10 bits a byte) plus
// 100 ms for the sensor to turn round. When it ends without a reply that passes the CRC check, the
// monitor box says "无应答" (nothing came) or "校验错误" (bytes came, but not a valid reply), and the
// value that read would have shown is cleared, so that an earlier station's value is never taken
// for this one's. The auto-find block read says nothing: the search goes on to the next rate.
//
// Open points decided: a reply shorter than its decoder reads is not decoded; a code outside a list's
// entries leaves the list as it is; a device ID is shown as an unsigned 32-bit number.

#include "runtime/runtime.h"
#include "serial/mscomm.h"

#include <QObject>
#include <QPointer>

#include <cstdint>

class SetupProtocol : public QObject {
    Q_OBJECT
public:
    enum Register : uint8_t {
        RegTemp = 0x00, RegAddr = 0x01, RegUpdate = 0x02, RegBaud = 0x03, RegTOffset = 0x04, RegRHOffset = 0x05,
        RegLed = 0x06, RegFlash = 0x07, RegRH = 0x0B, RegAutoSend = 0x0E, RegAutoInterval = 0x0F,
        RegAutoProtocol = 0x10, RegId = 0x11
    };
    static constexpr int kWaitMs = 100;
    static constexpr int kFrameBytes = 8;
    static constexpr uint32_t kLampUnknown = 0x404040; // a lamp not read yet
    // Bytes of the reply to a read of count registers, and to a write.
    static constexpr int readReplyBytes(int count) { return 5 + 2 * count; }
    static constexpr int kWriteReplyBytes = 8;
    // The wait for a request and a reply of replyBytes at rate bit/s.
    static int exchangeWaitMs(int rate, int replyBytes);

    SetupProtocol(rt::Runtime &runtime, MSComm &port, QObject *parent = nullptr);

    // A read of count registers from reg of station addr, decoded as kind.
    void Read(uint8_t addr, uint8_t reg, uint16_t count, uint8_t kind);
    // A write of value to reg of station addr (kind 0: shown, not decoded).
    void Write(uint8_t addr, uint8_t reg, uint16_t value);

    // Fills the CRC, writes the frame if the port is open and waits for the reply; says so in the
    // monitor box when none came.
    void SendFrame(QByteArray frame, int length, int waitMs);
    // Lets events run until a valid reply was taken or the time is up.
    void WaitReply(int ms);

    // High byte, low byte to a signed value, kept in Nums.
    int16_t byte_to_Integer(uint8_t high, uint8_t low);
    static QList<int32_t> initArr_Long(const QString &sArr);
    // A signed tenths value as shown: 25.0 -> "25", -1.5 -> "-1.5".
    static QString Tenths(int value);

    uint8_t ReplyKind = 0;
    bool ReplyOK = false;
    float Nums = 0;
    bool AllowMonitor = true;
    QByteArray RevData;

signals:
    void monitorSet(const QString &text);
    void monitorAppend(const QString &text);
    // A decoded value: text of a text box, entry position of a list, colour of a lamp.
    void fieldText(const QString &control, const QString &text);
    void listIndex(const QString &control, int index);
    void lampColor(const QString &control, uint32_t colorBGR);
    // The auto-find block read was answered.
    void autoFindAnswered();

private:
    void onComm();
    void decode(const QByteArray &r);
    // Empties the control that reply kind fills.
    void clearShown(uint8_t kind);

    rt::Runtime &m_rt;
    QPointer<MSComm> m_port;
    uint64_t m_exchange = 0; // counts requests: a wait ended by a newer request says nothing
};
