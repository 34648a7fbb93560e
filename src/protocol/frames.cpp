/*
 * Writing a frame's CRC and checking it go through the same path, GetCRC over crc16, so the sender
 * and the checker both put the low byte first. The hex parser rejects the whole text for one bad
 * token, while SplitToLongs only leaves a bad piece out.
 */
#include "protocol/frames.h"

uint16_t crc16(const char *data, qsizetype n)
{
    uint16_t crc = 0xFFFF;
    for (qsizetype i = 0; i < n; ++i) {
        // Each byte is folded into the low byte and then shifted out bit by bit; whenever the bit
        // shifted out is 1, the reflected polynomial is XORed in.
        crc ^= static_cast<uint8_t>(data[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

QString GetHEXString(const QByteArray &data)
{
    return QString::fromLatin1(data.toHex(' ').toUpper());
}

QByteArray GetByteArrForHexString(const QString &hex, const QString &delimiter)
{
    qsizetype begin = 0;
    qsizetype end = hex.size();
    // Only blanks are trimmed, so a tab or line break at either end stays in a token and makes the
    // whole text invalid.
    while (begin < end && hex.at(begin) == u' ')
        ++begin;
    while (end > begin && hex.at(end - 1) == u' ')
        --end;
    const QString text = hex.mid(begin, end - begin);
    if (text.isEmpty() || delimiter.isEmpty())
        return {};

    QByteArray out;
    for (const QString &token : text.split(delimiter, Qt::SkipEmptyParts)) {
        uint value = 0;
        for (const QChar c : token) {
            // Lower-case digits pass through toUpper; a prefix such as "0x" fails, since "X" is
            // not a digit.
            const qsizetype digit = QStringView(u"0123456789ABCDEF").indexOf(c.toUpper());
            if (digit < 0)
                return {};
            value = value * 16 + static_cast<uint>(digit);
            // The check runs after every digit, so "100" fails at its third digit while "00FF"
            // still gives FF.
            if (value > 0xFF)
                return {};
        }
        out.append(static_cast<char>(value));
    }
    return out;
}

void FillCRC(QByteArray &data)
{
    const qsizetype n = data.size();
    if (n < 2)
        return;
    const uint16_t crc = crc16(data.constData(), n - 2);
    data[n - 2] = static_cast<char>(crc & 0xFF);
    data[n - 1] = static_cast<char>(crc >> 8);
}

void GetCRC(const QByteArray &data, qsizetype nums, uint8_t &crcL, uint8_t &crcH)
{
    // The clamp keeps a count above the size from reading past the array.
    nums = qBound<qsizetype>(0, nums, data.size());
    const uint16_t crc = crc16(data.constData(), nums);
    crcL = static_cast<uint8_t>(crc & 0xFF);
    crcH = static_cast<uint8_t>(crc >> 8);
}

bool CheckCRC(const QByteArray &data, qsizetype nums)
{
    // At least three bytes are needed: one byte of data and the two CRC bytes.
    if (nums < 3 || nums > data.size())
        return false;
    uint8_t lo = 0;
    uint8_t hi = 0;
    GetCRC(data, nums - 2, lo, hi);
    return static_cast<uint8_t>(data[nums - 2]) == lo && static_cast<uint8_t>(data[nums - 1]) == hi;
}

bool CheckFrameCRC(const QByteArray &frame) { return CheckCRC(frame, frame.size()); }

int16_t ToSigned16(uint8_t high, uint8_t low)
{
    return static_cast<int16_t>(static_cast<uint16_t>(high << 8 | low));
}

QList<int32_t> SplitToLongs(const QString &text)
{
    QList<int32_t> out;
    for (const QString &piece : text.split(u',')) {
        bool ok = false;
        // Only base 10 is read, so "0x10", an empty piece from ",," and a number beyond 32 bits
        // are all left out.
        const int value = piece.trimmed().toInt(&ok, 10);
        if (ok)
            out.append(value);
    }
    return out;
}
