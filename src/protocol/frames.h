#pragma once
// Frames of the sensor bus: Modbus CRC-16, hex text, reply check and register decoding.
// Pure functions without state, shared by the monitors, the auto-detection and the setup tool.
//
// Hex text is two upper-case hex digits per byte separated by single blanks ("01 03 00 0A 00 02").

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

// CRC-16 of Modbus RTU (reflected polynomial 0xA001, initial 0xFFFF, no final XOR) of n bytes.
// crc16("123456789") == 0x4B37. A frame carries the low byte first.
uint16_t crc16(const char *data, qsizetype n);

// Hex text of all bytes in index order; an empty array gives the empty text.
QString GetHEXString(const QByteArray &data);

// Bytes of a hex text: blanks at both ends are removed, the text is split at the delimiter and each
// token read as a hex number of one or more digits (either case), so "1 A" gives 01 0A.
// Malformed text yields the empty array, so that nothing is sent for it: a token that is not hex
// or is above FF, or no token at all. Empty tokens (two delimiters in a row) are skipped.
QByteArray GetByteArrForHexString(const QString &hex, const QString &delimiter = QStringLiteral(" "));

// Overwrites the last two bytes with the CRC of the bytes before them (a 2-byte array gets FF FF).
// Arrays shorter than 2 bytes are left as they are.
void FillCRC(QByteArray &data);

// Low and high byte of the CRC of the first nums bytes (nums is clamped to 0 … size).
void GetCRC(const QByteArray &data, qsizetype nums, uint8_t &crcL, uint8_t &crcH);

// True when 3 <= nums <= size and bytes nums-2, nums-1 hold the CRC of bytes 0 … nums-3.
bool CheckCRC(const QByteArray &data, qsizetype nums);

// CheckCRC over the whole frame. The reply check of the poll cycle: address, function code and
// byte count are not looked at.
bool CheckFrameCRC(const QByteArray &frame);

// Two register bytes, high byte first, as a signed 16-bit value (FF 9C -> -100).
int16_t ToSigned16(uint8_t high, uint8_t low);

// The numbers of a comma-separated text ("300,600,1200"), in order. Blanks around a number are
// allowed; a piece that is not a 32-bit integer is left out.
QList<int32_t> SplitToLongs(const QString &text);
