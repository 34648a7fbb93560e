/*
 * Tests a simulated sensor bus and its two option parsers. Station lists and fixed-register specs
 * are parsed into BusOptions. A SensorBus built from those options takes a raw request frame, the
 * baud rate it arrived at and a time, and returns an optional Answer holding the reply bytes and a
 * delay. Requests are built with the helpers withCrc and hex. Replies are checked with
 * CheckFrameCRC and then compared without their two CRC bytes. The tests cover fault stations,
 * requests no station answers, commissioning at address 0, and writes that persist across later
 * requests.
 */
#include "sensor_bus.h"

#include "protocol/frames.h"

#include <gtest/gtest.h>

#include "support/test_bytes.h"

using thsim::BusOptions;
using thsim::SensorBus;

namespace {

// The reply's bytes without the CRC, after checking the CRC; "none" when no station answered.
QByteArray payload(const std::optional<SensorBus::Answer> &a)
{
    // An absent reply becomes the marker "none", so a test expecting bytes fails with a readable
    // mismatch instead of dereferencing an empty optional.
    if (!a)
        return "none";
    // This is EXPECT, not ASSERT, so a bad CRC is reported and the payload is still returned for
    // comparison.
    EXPECT_TRUE(CheckFrameCRC(a->bytes)) << a->bytes.toHex(' ').toStdString();
    return a->bytes.left(a->bytes.size() - 2);
}

// Only the station list is set; each test changes faults, fixed values or the baud on the returned
// copy.
BusOptions options(QList<int> stations)
{
    BusOptions o;
    o.stations = std::move(stations);
    return o;
}

} // namespace

TEST(SimOptions, StationLists)
{
    EXPECT_EQ(thsim::parseStationList("1-3,40,255"), (QList<int>{1, 2, 3, 40, 255}));
    // The result is sorted with the duplicate 2 removed, so "5,1-2,2" gives {1, 2, 5}.
    EXPECT_EQ(thsim::parseStationList("5,1-2,2"), (QList<int>{1, 2, 5}));
    // These are refused: empty input, an open range, a descending range, a station above 255, a
    // non-number, two dashes and a leading minus.
    for (const char *bad : {"", "1-", "3-1", "256", "a", "1-2-3", "-1"})
        EXPECT_EQ(thsim::parseStationList(bad), std::nullopt) << bad;
}

TEST(SimOptions, FixedRegisters)
{
    // The form is station:register=value, and the register may be hex. A negative value is kept as
    // 16-bit two's complement: 65536 - 55 = 65481 = 0xFFC9.
    const auto f = thsim::parseFixedRegister("3:0x0A=-55");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->station, 3);
    EXPECT_EQ(f->reg, 10);
    EXPECT_EQ(f->value, 0xFFC9);
    EXPECT_EQ(thsim::parseFixedRegister("7:11=0xF800")->value, 0xF800);
    // These are refused: no value, station 0, register 19, a value above 16 bits, a non-numeric
    // station, and -40000, which is below the signed 16-bit range.
    for (const char *bad : {"3:10", "0:1=1", "3:19=1", "3:1=70000", "x:1=1", "3:1=-40000"})
        EXPECT_EQ(thsim::parseFixedRegister(bad), std::nullopt) << bad;
}

TEST(SensorBus, ReadsAndFixedValues)
{
    BusOptions o = options({1, 2, 250});
    o.fixed = {{2, 0x0A, static_cast<uint16_t>(-55)}, {2, 0x0B, 456}, {250, 0, 123}};
    SensorBus bus(o);

    // Function 03 reads two registers from 0x000A. The reply carries a byte count of 04, then
    // 0xFFC9 and 456 = 0x01C8, and at 9600 it comes after 20 ms.
    const auto a = bus.handle(withCrc("02 03 00 0A 00 02"), 9600, 12.5);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->delayMs, 20);
    EXPECT_EQ(payload(a), hex("02 03 04 FF C9 01 C8"));

    // A live station reads a plausible temperature and humidity, the same in 0x0000 and 0x000A.
    const QByteArray live = payload(bus.handle(withCrc("01 03 00 00 00 0C"), 9600, 100));
    // Twelve registers give 24 data bytes after the address, function and byte count.
    ASSERT_EQ(live.size(), 3 + 24);
    const int t0 = ToSigned16(uint8_t(live[3]), uint8_t(live[4]));
    // Register n starts at byte 3 + 2n, so 0x0A is at bytes 23 and 24 and 0x0B at bytes 25 and 26.
    const int t10 = ToSigned16(uint8_t(live[23]), uint8_t(live[24]));
    const int rh = ToSigned16(uint8_t(live[25]), uint8_t(live[26]));
    EXPECT_EQ(t0, t10);
    EXPECT_GT(t0, 100);
    EXPECT_LT(t0, 350);
    EXPECT_GT(rh, 300);
    EXPECT_LT(rh, 800);
    EXPECT_EQ(live.mid(5, 2), hex("00 01")); // address register

    // Station 250 is beyond standard Modbus addresses and still answers with its own address.
    EXPECT_EQ(payload(bus.handle(withCrc("FA 03 00 00 00 01"), 9600, 0)), hex("FA 03 02 00 7B"));
    // Device ID, 32 bits over two registers.
    EXPECT_EQ(payload(bus.handle(withCrc("01 03 00 11 00 02"), 9600, 0)), hex("01 03 04 01 35 24 A1"));
}

TEST(SensorBus, FaultStations)
{
    BusOptions o = options({1, 2, 3, 4, 5});
    o.silent = {2};
    o.badCrc = {3};
    o.late = {4};
    o.sensorError = {5};
    SensorBus bus(o);

    // A silent station gives no reply at all. The bad-CRC station still sends the full nine bytes
    // (3 header bytes, 4 data bytes, 2 CRC bytes).
    EXPECT_EQ(bus.handle(withCrc("02 03 00 0A 00 02"), 9600, 0), std::nullopt);
    const auto bad = bus.handle(withCrc("03 03 00 0A 00 02"), 9600, 0);
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->bytes.size(), 9);
    EXPECT_FALSE(CheckFrameCRC(bad->bytes));
    const auto late = bus.handle(withCrc("04 03 00 0A 00 02"), 9600, 0);
    ASSERT_TRUE(late);
    // The late station answers after 400 ms instead of the 20 ms seen above.
    EXPECT_EQ(late->delayMs, 400);
    EXPECT_EQ(payload(bus.handle(withCrc("05 03 00 0A 00 02"), 9600, 0)), hex("05 03 04 F8 00 F8 00"));
    EXPECT_EQ(payload(bus.handle(withCrc("05 03 00 00 00 01"), 9600, 0)), hex("05 03 02 F8 00"));
}

TEST(SensorBus, RequestsNobodyAnswers)
{
    SensorBus bus(options({1}));
    const struct {
        const char *what;
        QByteArray request;
        int baud;
    } cases[] = {
        {"no such station", withCrc("09 03 00 0A 00 02"), 9600},
        {"bad CRC", hex("01 03 00 0A 00 02 00 00"), 9600},
        {"bad CRC at address 0", hex("00 03 00 01 00 01 00 00"), 9600},
        {"cut short", withCrc("01 03 00 0A 00 02").left(6), 9600},
        {"two bytes too many", withCrc("01 03 00 0A 00 02") + hex("00 00"), 9600},
        {"another rate", withCrc("01 03 00 0A 00 02"), 19200},
        {"too short to address", hex("01 03"), 9600},
    };
    // Each malformed or misdirected request, including a correct frame at the wrong rate, must get
    // no answer.
    for (const auto &c : cases)
        EXPECT_EQ(bus.handle(c.request, c.baud, 0), std::nullopt) << c.what;
    // After all that noise the station still answers.
    EXPECT_TRUE(bus.handle(withCrc("01 03 00 0A 00 02"), 9600, 0));
}

TEST(SensorBus, CommissioningAtAddressZero)
{
    // With stations 7 and 3, address 0 reaches the lowest, 3.
    SensorBus bus(options({7, 3}));
    // Read the address of the single connected sensor (the lowest here) and move it to 12.
    EXPECT_EQ(payload(bus.handle(withCrc("00 03 00 01 00 01"), 9600, 0)), hex("00 03 02 00 03"));
    // Function 06 writes 0x000C to register 1, the address register, and the reply echoes the
    // request. Afterwards 3 is silent and 12 answers.
    EXPECT_EQ(payload(bus.handle(withCrc("00 06 00 01 00 0C"), 9600, 0)), hex("00 06 00 01 00 0C"));
    EXPECT_EQ(bus.handle(withCrc("03 03 00 0A 00 02"), 9600, 0), std::nullopt);
    EXPECT_EQ(payload(bus.handle(withCrc("0C 03 00 01 00 01"), 9600, 0)), hex("0C 03 02 00 0C"));
    // Address 0 now reaches station 7, the lowest.
    EXPECT_EQ(payload(bus.handle(withCrc("00 03 00 01 00 01"), 9600, 0)), hex("00 03 02 00 07"));
}

TEST(SensorBus, WritesPersistAndTheRateFollowsTheBaudCode)
{
    BusOptions o = options({1});
    o.baud = 19200;
    // Register 6 is fixed at 1, which the write further down must not change.
    o.fixed = {{1, 0x0006, 1}};
    SensorBus bus(o);
    // The bus listens at 19200 only, so the same request at 9600 gets nothing. Register 3 reads 6
    // at that rate.
    EXPECT_EQ(bus.handle(withCrc("01 03 00 03 00 01"), 9600, 0), std::nullopt);
    EXPECT_EQ(payload(bus.handle(withCrc("01 03 00 03 00 01"), 19200, 0)), hex("01 03 02 00 06"));

    // Offsets are added to the readings.
    const auto temp = [&](int baud) {
        const QByteArray p = payload(bus.handle(withCrc("01 03 00 0A 00 01"), baud, 50));
        // -9999 marks a reply that is not exactly one register long.
        return p.size() == 5 ? ToSigned16(uint8_t(p[3]), uint8_t(p[4])) : -9999;
    };
    // Both readings use time 50, so the only difference between them is the offset written next.
    const int before = temp(19200);
    // 0xFFF6 is -10 in two's complement. Written to register 4, it lowers the next temperature
    // reading by 10.
    EXPECT_EQ(payload(bus.handle(withCrc("01 06 00 04 FF F6"), 19200, 50)), hex("01 06 00 04 FF F6"));
    EXPECT_EQ(temp(19200), before - 10);

    // A fixed register does not change; a read-only one refuses the write.
    EXPECT_TRUE(bus.handle(withCrc("01 06 00 06 00 00"), 19200, 0));
    // registerOf shows the fixed value survived, even though the write to it was answered.
    EXPECT_EQ(bus.registerOf(1, 6), 1);
    // A read-only register gives an exception reply: the function code with its high bit set
    // (0x86) and code 02.
    EXPECT_EQ(payload(bus.handle(withCrc("01 06 00 0A 00 01"), 19200, 0)), hex("01 86 02"));

    // Baud code 5: the reply still goes out, then the sensor listens at 9600 only.
    EXPECT_EQ(payload(bus.handle(withCrc("01 06 00 03 00 05"), 19200, 0)), hex("01 06 00 03 00 05"));
    // After baud code 5 the sensor ignores 19200, and at 9600 register 3 now reads 5.
    EXPECT_EQ(bus.handle(withCrc("01 03 00 03 00 01"), 19200, 0), std::nullopt);
    EXPECT_EQ(payload(bus.handle(withCrc("01 03 00 03 00 01"), 9600, 0)), hex("01 03 02 00 05"));
}
