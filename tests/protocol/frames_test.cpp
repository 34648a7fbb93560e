/*
 * Checks the frame helpers: the CRC-16 that FillCRC writes into a frame's last two bytes, low byte
 * first, and that CheckFrameCRC and CheckCRC verify. It also checks the conversion between bytes
 * and spaced hex text in both directions, the signed 16-bit value built from two bytes, and the
 * parsing of comma-separated number lists. Malformed hex text always converts to an empty array,
 * so a caller that sends the result sends nothing.
 */
#include "protocol/frames.h"

#include <gtest/gtest.h>

#include "support/test_bytes.h"

TEST(Crc16, WorkedExamples)
{
    struct Case {
        const char *frame;
        const char *crc; // in frame order: low byte first
    };
    const Case cases[] = {
        {"01 03 00 0A 00 02", "E4 09"},
        {"FF 03 00 0A 00 02", "F1 D7"},
        {"00 03 00 01 00 01", "D4 1B"},
        {"01 03 04 00 FA 02 58", "DA 98"},
        {"05 03 00 0A 00 02", "E5 8D"},
        {"0C 03 00 00 00 01", "85 17"},
        {"00 03 00 00 00 05", "84 18"},
        {"01 03 00 00 00 01", "84 0A"},
    };
    for (const Case &c : cases) {
        // Two zero bytes are appended as room for the CRC, since FillCRC overwrites the last two
        // bytes.
        QByteArray frame = hex(c.frame) + QByteArray(2, '\0');
        FillCRC(frame);
        EXPECT_EQ(GetHEXString(frame.right(2)), QString::fromLatin1(c.crc)) << c.frame;
        uint8_t lo = 0, hi = 0;
        // GetCRC over every byte except the last two must produce exactly the bytes that FillCRC
        // wrote.
        GetCRC(frame, frame.size() - 2, lo, hi);
        EXPECT_EQ(lo, static_cast<uint8_t>(frame[frame.size() - 2]));
        EXPECT_EQ(hi, static_cast<uint8_t>(frame[frame.size() - 1]));
    }
    // 0x4B37 is the known CRC-16/MODBUS check value for the nine-digit string, returned here as a
    // number.
    EXPECT_EQ(crc16("123456789", 9), 0x4B37);
}

// With only two bytes, no data is covered, so the CRC keeps its starting value, FF FF. A single
// byte leaves no room for a CRC at all.
TEST(Crc16, FillCrcOfTwoBytesCoversNothing)
{
    QByteArray two = hex("12 34");
    FillCRC(two);
    EXPECT_EQ(two, hex("FF FF"));
    QByteArray one = hex("12");
    FillCRC(one); // too short: untouched
    EXPECT_EQ(one, hex("12"));
}

TEST(Crc16, FrameCheck)
{
    struct Case {
        const char *frame;
        bool good;
    };
    const Case cases[] = {
        {"01 03 04 00 FA 02 58 DA 98", true},
        {"01 03 04 00 FA 02 58 98 DA", false}, // CRC bytes swapped
        {"01 03 04 00 FB 02 58 DA 98", false}, // one data bit flipped
        {"07 03 04 00 FA 02 58 DA 98", false},
        {"FF FF", false}, // two bytes never pass, whatever they are
        {"", false},
        {"00 FF FF", false},
        {"00 BF 40", true}, // three bytes: the CRC of one byte
    };
    for (const Case &c : cases)
        EXPECT_EQ(CheckFrameCRC(hex(c.frame)), c.good) << c.frame;

    // A reply from the wrong station with a correct CRC is accepted: the CRC alone decides.
    QByteArray other = hex("09 03 04 00 FA 02 58 00 00");
    FillCRC(other);
    EXPECT_TRUE(CheckFrameCRC(other));
}

// CheckCRC checks the first nums bytes as a frame with its CRC at the end. A count above the
// buffer size, or one that is negative or too short to hold data, fails.
TEST(Crc16, CheckCrcLooksAtTheFirstNumsBytesOnly)
{
    const QByteArray buf = hex("01 03 04 00 FA 02 58 DA 98 55 66");
    EXPECT_TRUE(CheckCRC(buf, 9));
    EXPECT_FALSE(CheckCRC(buf, 11));
    EXPECT_FALSE(CheckCRC(buf, 2));
    EXPECT_FALSE(CheckCRC(buf, 12)); // more than the buffer holds
    EXPECT_FALSE(CheckCRC(buf, -1));
}

TEST(HexText, BytesToText)
{
    EXPECT_EQ(GetHEXString(hex("0A")), "0A");
    EXPECT_EQ(GetHEXString(hex("00 FF")), "00 FF");
    EXPECT_EQ(GetHEXString(hex("01 03 00 0A 00 02")), "01 03 00 0A 00 02");
    EXPECT_EQ(GetHEXString(QByteArray()), "");
}

TEST(HexText, TextToBytes)
{
    struct Case {
        const char *text;
        const char *bytes;
    };
    const Case cases[] = {
        {"05 03 00 0A 00 02", "05 03 00 0A 00 02"},
        {"  05 03 00 0A 00 02", "05 03 00 0A 00 02"}, // blanks at both ends removed
        {"05 03 00 0A 00 02  ", "05 03 00 0A 00 02"},
        {"1 A", "01 0A"},                               // one-digit tokens
        {"ff 0a", "FF 0A"},                             // lower case
        {"01  02", "01 02"},                            // empty token between two blanks skipped
        {"000FF", "FF"},                                // leading zeros
        // Malformed: nothing at all, so nothing is ever sent for it.
        {"", ""},
        {"   ", ""},
        {"01 G2", ""},
        {"01 100", ""},
        {"0x10", ""},
        {"+1", ""},
        {"-1", ""},
        {"01\t02", ""},
    };
    // Text is trimmed at both ends and split at single blanks, and empty tokens are skipped. Each
    // token must be hex digits only with a value of at most FF. Any bad token empties the whole
    // result.
    for (const Case &c : cases)
        EXPECT_EQ(GetByteArrForHexString(QString::fromLatin1(c.text)), hex(c.bytes)) << c.text;

    // A separator can be given. An empty separator gives an empty result.
    EXPECT_EQ(GetByteArrForHexString("01,02,0D", ","), hex("01 02 0D"));
    EXPECT_EQ(GetByteArrForHexString("01 02", ""), QByteArray());
}

TEST(HexText, RoundTrip)
{
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(static_cast<char>(i));
    // All 256 byte values survive the round trip through text and back.
    EXPECT_EQ(GetByteArrForHexString(GetHEXString(all)), all);
    const QString text = "05 03 00 0A 00 02";
    EXPECT_EQ(GetHEXString(GetByteArrForHexString(text)), text);
}

TEST(Values, ToSigned16)
{
    struct Case {
        uint8_t hi, lo;
        int16_t value;
    };
    const Case cases[] = {
        {0x00, 0xFA, 250},  {0xFF, 0x9C, -100}, {0x80, 0x00, -32768}, {0x7F, 0xFF, 32767},
        {0xFF, 0xFF, -1},   {0xFF, 0xF6, -10},  {0xF8, 0x00, -2048},  {0x00, 0x00, 0},
    };
    // The two bytes are read as two's complement: 0xFF9C is 65436, which is -100.
    for (const Case &c : cases)
        EXPECT_EQ(ToSigned16(c.hi, c.lo), c.value) << int(c.hi) << " " << int(c.lo);
}

TEST(Values, SplitToLongs)
{
    EXPECT_EQ(SplitToLongs("300,600,1200,2400,4800,9600,19200,38400,56000,57600,115200"),
              (QList<int32_t>{300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 115200}));
    EXPECT_EQ(SplitToLongs(" 1 , -2,3"), (QList<int32_t>{1, -2, 3}));
    // Blank, non-numeric and out-of-range entries are dropped. 99999999999 exceeds 32 bits, so
    // only 1 and 4 remain.
    EXPECT_EQ(SplitToLongs("1,,x,99999999999,4"), (QList<int32_t>{1, 4}));
    EXPECT_EQ(SplitToLongs(""), QList<int32_t>{});
}
