/*
 * Builds the 8-byte read and write requests, fills in their CRC, writes them to the port and then
 * pumps events until a reply passes the CRC check or the exchange time runs out. onComm adds each
 * arrival to RevData. Once the whole buffer checks, it sets ReplyOK and passes the bytes to
 * decode, which picks fields by ReplyKind and emits them by control name. ReplyKind is set before
 * SendFrame runs, because both the decoder and the clearing on no reply read it. m_exchange keeps
 * a wait that was overtaken by a newer request silent.
 */
#include "setup_tool/register_protocol.h"

#include "protocol/frames.h"

namespace {

const QString kCrLf = QStringLiteral("\r\n");
// A reading equal to this value is shown as the error text instead of a number.
constexpr int kErrorMarker = -2048;

// Entries of the tool's lists.
constexpr int kBaudEntries = 11;
// Codes at or above these counts are ignored by entry() in decode, so a list keeps its selection.
constexpr int kFlashEntries = 3;
constexpr int kProtocolEntries = 2;

} // namespace

SetupProtocol::SetupProtocol(rt::Runtime &runtime, MSComm &port, QObject *parent)
    : QObject(parent), m_rt(runtime), m_port(&port)
{
    connect(&port, &MSComm::OnComm, this, &SetupProtocol::onComm);
}

int16_t SetupProtocol::byte_to_Integer(uint8_t high, uint8_t low)
{
    const int16_t v = ToSigned16(high, low);
    Nums = v;
    return v;
}

QList<int32_t> SetupProtocol::initArr_Long(const QString &sArr) { return SplitToLongs(sArr); }

// Works on the magnitude and puts the sign in front, so that small negatives keep it: -5 gives
// "-0.5", -15 gives "-1.5", 250 gives "25" (no ".0").
QString SetupProtocol::Tenths(int value)
{
    const int a = value < 0 ? -value : value;
    QString s = (value < 0 ? QStringLiteral("-") : QString()) + QString::number(a / 10);
    if (a % 10)
        s += u'.' + QString::number(a % 10);
    return s;
}

// 10 bits a byte, so ms = bytes × 10000 / rate, rounded up. A one-register read at 9600 bit/s
// takes 8 + 7 = 15 bytes: (150000 + 9599) / 9600 = 16, so the wait is 116 ms. A rate of zero or
// less (port gone) gives the bare 100 ms.
int SetupProtocol::exchangeWaitMs(int rate, int replyBytes)
{
    if (rate <= 0)
        return kWaitMs;
    return kWaitMs + ((kFrameBytes + replyBytes) * 10000 + rate - 1) / rate;
}

void SetupProtocol::Read(uint8_t addr, uint8_t reg, uint16_t count, uint8_t kind)
{
    ReplyKind = kind;
    QByteArray f;
    // Station, function 03, register as high byte 0 and low byte reg, then the count high byte
    // first. The last two zero bytes are the CRC slots that SendFrame fills.
    f.append(static_cast<char>(addr)).append(char(0x03)).append(char(0)).append(static_cast<char>(reg));
    f.append(static_cast<char>(count >> 8)).append(static_cast<char>(count & 0xFF)).append(2, '\0');
    SendFrame(f, kFrameBytes, exchangeWaitMs(m_port ? m_port->Rate() : 0, readReplyBytes(count)));
}

void SetupProtocol::Write(uint8_t addr, uint8_t reg, uint16_t value)
{
    // Kind 0 matches no case, so decode shows nothing and a missing reply clears nothing.
    ReplyKind = 0;
    QByteArray f;
    f.append(static_cast<char>(addr)).append(char(0x06)).append(char(0)).append(static_cast<char>(reg));
    f.append(static_cast<char>(value >> 8)).append(static_cast<char>(value & 0xFF)).append(2, '\0');
    SendFrame(f, kFrameBytes, exchangeWaitMs(m_port ? m_port->Rate() : 0, kWriteReplyBytes));
}

void SetupProtocol::SendFrame(QByteArray frame, int length, int waitMs)
{
    // Pads a short frame so that the two CRC slots exist. The CRC covers the length - 2 bytes
    // before them, low byte first.
    if (frame.size() < length)
        frame.resize(length);
    uint8_t lo = 0, hi = 0;
    GetCRC(frame, length - 2, lo, hi);
    frame[length - 2] = static_cast<char>(lo);
    frame[length - 1] = static_cast<char>(hi);
    if (!m_port || !m_port->PortOpen())
        return;
    // Emptied before the write, so that only bytes arriving after this request are collected and
    // CRC-checked.
    RevData.clear();
    ReplyOK = false;
    if (!m_port->Output(frame.left(length)))
        return; // the port is gone: nothing was sent, so nothing is shown or awaited
    QString line;
    if (AllowMonitor) {
        line = QStringLiteral("发送:\t");
        for (int i = 0; i < length; ++i)
            line += GetHEXString(frame.mid(i, 1)) + u'\t';
        line += kCrLf;
    }
    // Emitted even when the monitor is off (with an empty line), so the box is always emptied for
    // a new request.
    emit monitorSet(line);
    // WaitReply runs the event loop, and a request sent from inside it raises m_exchange. This
    // outer wait then returns without clearing anything or reporting. Kind 1, the auto-find read,
    // is never reported either.
    const uint64_t exchange = ++m_exchange;
    const uint8_t kind = ReplyKind;
    WaitReply(waitMs);
    if (ReplyOK || exchange != m_exchange || kind == 1)
        return;
    clearShown(kind);
    if (AllowMonitor)
        emit monitorAppend((RevData.isEmpty() ? QStringLiteral("无应答") : QStringLiteral("校验错误")) + kCrLf);
}

void SetupProtocol::clearShown(uint8_t kind)
{
    const auto text = [this](const char *control) { emit fieldText(QString::fromLatin1(control), QString()); };
    const auto list = [this](const char *control) { emit listIndex(QString::fromLatin1(control), -1); };
    const auto lamp = [this](const char *control) { emit lampColor(QString::fromLatin1(control), kLampUnknown); };
    switch (kind) {
    case 2: text("TC"); break;
    case 3: text("zhsj"); break;
    case 4: lamp("LEDEN"); break;
    case 5: list("LEDMS"); break;
    case 6: text("RH"); break;
    case 7: text("RHJUST"); break;
    case 9: text("fhGPRSaddr"); break;
    case 10: list("bt"); break;
    case 11: lamp("autosenden"); break;
    case 12: list("protocol"); break;
    case 13: text("SNEDTIME"); break;
    case 14: text("ID"); break;
    case 31: text("tadjust"); break;
    default: break;
    }
}

// With ms of zero or less it returns at once without running any events. Otherwise ReplyOK is
// checked after every pass, so a reply handled inside processEvents ends the wait immediately.
void SetupProtocol::WaitReply(int ms)
{
    if (ms <= 0)
        return;
    const uint32_t start = m_rt.tickCount();
    while (true) {
        m_rt.processEvents();
        if (ReplyOK)
            return;
        if (rt::elapsedMs(m_rt.tickCount(), start) >= static_cast<uint32_t>(ms))
            return;
    }
}

void SetupProtocol::onComm()
{
    // Only receive events are handled. Other port events leave RevData as it is.
    if (!m_port || m_port->CommEvent() != MSComm::comEvReceive)
        return;
    RevData.append(m_port->Input());
    if (RevData.isEmpty())
        return;
    QString hex;
    for (const char b : RevData)
        hex += GetHEXString(QByteArray(1, b)) + u' ';
    // Bytes that never pass the check stay in RevData until the next SendFrame empties it.
    if (!CheckCRC(RevData, RevData.size()))
        return; // wait for the rest: the next arrival is appended and checked again
    ReplyOK = true;
    decode(RevData);
    if (AllowMonitor)
        emit monitorAppend(QStringLiteral("接收: ") + hex + kCrLf);
}

void SetupProtocol::decode(const QByteArray &r)
{
    const auto b = [&](int i) { return static_cast<uint8_t>(r[i]); };
    // The bytes a decoder reads must come before the CRC.
    const auto has = [&](int lastIndex) { return r.size() >= lastIndex + 3; };
    const auto reading = [&](int value, const QString &error) { return value == kErrorMarker ? error : Tenths(value); };
    const auto entry = [&](const char *control, int code, int entries) {
        if (code < entries)
            emit listIndex(QString::fromLatin1(control), code);
    };
    // The register's low byte times 255: 0 gives 0, 1 gives 0x0000FF, red in BGR order.
    const auto lamp = [&](const char *control) { emit lampColor(QString::fromLatin1(control), b(4) * 255u); };

    switch (ReplyKind) {
    // The block reply holds registers two bytes each from byte 3: bytes 3-4, 5-6, 9-10 and 11-12
    // are read as the first, second, fourth and fifth registers. Only the low byte of the rate
    // code is used.
    case 1:
        if (!has(12))
            return;
        emit fieldText(QStringLiteral("TC"), reading(byte_to_Integer(b(3), b(4)), QStringLiteral(" 错误")));
        emit fieldText(QStringLiteral("fhGPRSaddr"), QString::number(b(5) * 256 + b(6)));
        entry("bt", b(10), kBaudEntries);
        emit fieldText(QStringLiteral("tadjust"), Tenths(byte_to_Integer(b(11), b(12))));
        // Sent only once the reply is long enough to decode.
        emit autoFindAnswered();
        break;
    case 2:
        if (has(4))
            emit fieldText(QStringLiteral("TC"), reading(byte_to_Integer(b(3), b(4)), QStringLiteral("错误")));
        break;
    case 3:
        if (has(4))
            emit fieldText(QStringLiteral("zhsj"), QString::number(b(3) * 256 + b(4)));
        break;
    case 4:
        if (has(4))
            lamp("LEDEN");
        break;
    case 5:
        if (has(4))
            entry("LEDMS", b(4), kFlashEntries);
        break;
    case 6:
        if (has(4))
            emit fieldText(QStringLiteral("RH"), reading(byte_to_Integer(b(3), b(4)), QStringLiteral("错误")));
        break;
    case 7:
        if (has(4))
            emit fieldText(QStringLiteral("RHJUST"), Tenths(byte_to_Integer(b(3), b(4))));
        break;
    case 9:
        if (has(4))
            emit fieldText(QStringLiteral("fhGPRSaddr"), QString::number(b(3) * 256 + b(4)));
        break;
    case 10:
        if (has(4))
            entry("bt", b(4), kBaudEntries);
        break;
    case 11:
        if (has(4))
            lamp("autosenden");
        break;
    case 12:
        if (has(4))
            entry("protocol", b(4), kProtocolEntries);
        break;
    // Only the low byte of the interval register is shown.
    case 13:
        if (has(4))
            emit fieldText(QStringLiteral("SNEDTIME"), QString::number(b(4)));
        break;
    case 14:
        if (has(6))
            emit fieldText(QStringLiteral("ID"),
                           QString::number((static_cast<uint32_t>(b(3)) << 24) | (b(4) << 16) | (b(5) << 8) | b(6)));
        break;
    case 31:
        if (has(4))
            emit fieldText(QStringLiteral("tadjust"), Tenths(byte_to_Integer(b(3), b(4))));
        break;
    default:
        break;
    }
}
