// The shared vocabulary: typed quantities and the texts panels and day files make of them, the
// alarm text's markers, the usable phone numbers.

#include "core/alarm.h"
#include "core/phone_number.h"
#include "core/station_reading.h"

#include <gtest/gtest.h>

// Checks the value types shared by the monitor and the recorder. A Quantity is built from raw
// tenths or is absent, and PanelText and RecordText turn it into text under each StationStatus.
// StationReading flags a sensor error in either quantity. The tests also check the markers
// ExpandAlarmText fills in and which phone numbers IsUsablePhoneNumber accepts.
TEST(StationReading, RegisterValuesAndTheirTexts)
{
    const struct {
        Quantity q;
        StationStatus status;
        const char *panel;     // the monitor's panel
        const char *litePanel; // the lite edition's panel ("ERR" for a station that failed)
        const char *record;    // the monitor's day file
    } cases[] = {
        {Quantity::FromRaw(253), StationStatus::Ok, "25.3", "25.3", "25.3"},
        {Quantity::FromRaw(-5), StationStatus::Ok, "-0.5", "-0.5", "-0.5"},
        {Quantity::FromRaw(0), StationStatus::Stale, "0.0", "0.0", "0.0"},
        {Quantity::FromRaw(32767), StationStatus::Ok, "3276.7", "3276.7", "3276.7"},
        // 0xF800 is the sensor's error marker, not -204.8.
        {Quantity::FromRaw(kSensorErrorRaw), StationStatus::Ok, "错误", "错误", "---"},
        {Quantity::FromRaw(-2047), StationStatus::Ok, "-204.7", "-204.7", "-204.7"},
        {Quantity::Absent(), StationStatus::NoReading, "---", "---", "---"},
        {Quantity::Absent(), StationStatus::Ok, "", "", "---"}, // a quantity the reply does not carry
        {Quantity::Absent(), StationStatus::BadReply, "---", "ERR", "---"},
        {Quantity::Absent(), StationStatus::NoReply, "---", "ERR", "---"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.panel);
        // The last argument is the placeholder for a failed station: "---" gives the monitor's
        // texts and "ERR" the lite edition's.
        EXPECT_EQ(PanelText(c.q, c.status, QStringLiteral("---")), QString::fromUtf8(c.panel));
        EXPECT_EQ(PanelText(c.q, c.status, QStringLiteral("ERR")), QString::fromUtf8(c.litePanel));
        EXPECT_EQ(RecordText(c.q, c.status, false, QStringLiteral("---")), QString::fromUtf8(c.record));
        // In lite mode, RecordText with "ERR" gives the same text as the lite panel.
        EXPECT_EQ(RecordText(c.q, c.status, true, QStringLiteral("ERR")), QString::fromUtf8(c.litePanel));
    }
    EXPECT_TRUE(Quantity::FromRaw(kSensorErrorRaw).IsSensorError());
    // The value is raw divided by ten: -35 gives -3.5.
    EXPECT_DOUBLE_EQ(Quantity::FromRaw(-35).Value(), -3.5);
}

TEST(StationReading, SensorErrorAndBothValues)
{
    StationReading r;
    r.status = StationStatus::Ok;
    r.temp = Quantity::FromRaw(250);
    r.rh = Quantity::FromRaw(kSensorErrorRaw);
    EXPECT_TRUE(r.HasSensorError()); // humidity alone failed
    EXPECT_FALSE(r.BothValues());
    r.rh = Quantity::FromRaw(500);
    EXPECT_FALSE(r.HasSensorError());
    EXPECT_TRUE(r.BothValues());
}

TEST(AlarmText, Markers)
{
    const QDateTime when(QDate(2024, 3, 5), QTime(8, 7, 9));
    // Each [ID] is replaced and [Tm] gets the time to the second. [RH] stays as it is when the
    // humidity text is null, and a lower-case [t] is no marker.
    EXPECT_EQ(ExpandAlarmText("[ID]/[ID] [Tm] [T] [RH] [t]", "5", when, "-3.5", QString()),
              "5/5 2024-03-05 08:07:09 -3.5 [RH] [t]");
    // The ID text goes in exactly as given, leading zeros included.
    EXPECT_EQ(ExpandAlarmText("[T] [RH]", "001", when, "99.9", "99.9"), "99.9 99.9");
    EXPECT_EQ(ExpandAlarmText("no markers", "5", when, QString(), "1.0"), "no markers");
}

TEST(PhoneNumber, UsableNumbers)
{
    const struct {
        const char *number;
        bool usable;
    } cases[] = {
        {"13800000001", true},    {" 13800000001 ", true}, {"+8613800000001", true}, {"1380000000", false},
        {"138000000012", false},  {"", false},              {"1380000000a", false},   {"+8513800000001", false},
        {"86 13800000001", false}, {"138 0000 0001", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsUsablePhoneNumber(QString::fromUtf8(c.number)), c.usable) << c.number;
}
