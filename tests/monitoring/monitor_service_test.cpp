// The monitoring without a window, on virtual time, against simulated stations: what the service
// asks on the wire, the typed readings, alarms and status lines it gives.

#include "monitoring/monitor_service.h"

#include "protocol/frames.h"
#include "support/service_fixture.h"
#include "support/test_bytes.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

// Drives the monitor service through ServiceFixture. Its virtual runtime `rt` moves time forward,
// and its simulated stations and line record each request, its time and each reply's arrival. Each
// test builds a fixture from a settings lambda, calls Start, advances virtual time, then checks
// the frames written, the per-station readings, the SMS sends, the signals and the status lines.
// WorkState is moved only by the service: Start sets 1, TakeBus sets 2, and Stop and ReleaseBus
// set 0. Reload and ApplySettings carry changed settings into polling and device timing. Each
// alarm gives one SMS send per recipient slot, five in all.
TEST(MonitorService, AsksTheRangeInTurnWithThePauseAfterEachReply)
{
    ServiceFixture f([](Settings &s) { setRange(s, 3, 5); });
    // The last argument is a raw register value, not a delay. Every station answers, so no
    // time-out breaks the order being checked.
    for (int a : {3, 4, 5})
        f.stations.set(a, 0x0A, 200);
    ASSERT_EQ(f.service().Start(), 0);
    EXPECT_EQ(f.ctx->settings.WorkState, 1);
    // 3.5 s of virtual time must hold at least five requests, so the range wraps from 5 back to 3.
    f.rt.advance(3500);
    ASSERT_GE(f.askedStations().size(), 5);
    EXPECT_EQ(f.askedStations().mid(0, 5), (QList<int>{3, 4, 5, 3, 4}));
    EXPECT_EQ(f.line.writeTimes[0], 200u); // the first request after one pause
    // Each later request follows the previous reply's arrival (dataAt) by exactly 200 ms, so the
    // pause is measured from the reply and not from the request.
    for (qsizetype i = 1; i < f.line.writes.size(); ++i)
        EXPECT_EQ(f.line.writeTimes[i] - f.dataAt[static_cast<size_t>(i - 1)], 200u) << i;
}

TEST(MonitorService, RequestFrameOfStation255)
{
    ServiceFixture f([](Settings &s) { setRange(s, 255, 255); });
    ASSERT_EQ(f.service().Start(), 0);
    // 250 ms covers the first 200 ms pause and nothing more, so exactly one request has been
    // written.
    f.rt.advance(250);
    ASSERT_EQ(f.line.writes.size(), 1);
    // The frame written carries two CRC bytes after the six request bytes. RequestText gives those
    // six bytes alone, spaced, here for station 5.
    EXPECT_EQ(f.line.writes[0], hex("FF 03 00 0A 00 02 F1 D7"));
    EXPECT_EQ(PollCycle::RequestText(5), "05 03 00 0A 00 02");
}

TEST(MonitorService, BadRepliesAndSilentStations)
{
    ServiceFixture f([](Settings &s) { setRange(s, 5, 6); });
    // Station 5 answers with a wrong CRC, or from another station with a right one.
    bool otherStation = false;
    // Only requests to station 5 get a reply. Its data bytes are fixed, and only the address byte
    // and the CRC vary with otherStation.
    sim::FunctionDevice device([&](const QByteArray &frame, double at, int baud, sim::Line &line) {
        QByteArray reply = hex("05 03 04 00 FA 02 58 00 00");
        if (static_cast<uint8_t>(frame[0]) != 5)
            return; // station 6 is silent
        if (otherStation)
            reply[0] = 9;
        // FillCRC makes the CRC right. Flipping the lowest bit of the last byte then spoils it
        // whenever otherStation is false.
        FillCRC(reply);
        if (!otherStation)
            reply[8] = static_cast<char>(reply[8] ^ 1);
        // The reply lands 20 ms after the request, well inside the time-out.
        line.sendToHost(reply, at + 20, baud);
    });
    f.line.attach(&device);
    ASSERT_EQ(f.service().Start(), 0);
    f.rt.advance(600);
    // A reply with a bad CRC leaves both quantities absent and sets no last-valid time.
    EXPECT_EQ(f.reading(5).status, StationStatus::BadReply);
    EXPECT_EQ(f.reading(5).temp, Quantity::Absent());
    EXPECT_EQ(f.reading(5).rh, Quantity::Absent());
    EXPECT_FALSE(f.reading(5).lastValid.isValid());

    otherStation = true;
    // advanceUntil runs virtual time until the predicate holds or 5000 ms pass.
    f.rt.advanceUntil([&] { return f.reading(5).status == StationStatus::Ok; }, 5000);
    EXPECT_EQ(f.reading(5).temp, Quantity::FromRaw(250)); // the address byte is not compared
    EXPECT_TRUE(f.reading(5).lastValid.isValid());
    EXPECT_LE(f.reading(5).lastValid, f.rt.currentDateTime());

    // Station 6 never answers: no reading yet (not a zero that looks real) through its first two
    // time-outs, stale at the third, no reply from the fourth.
    int rounds = 0;
    // Each pass waits for one more time-out of station 6. The ten-round bound stops a service that
    // never times out from hanging the test.
    while (f.poll().TimeoutCount(6) < 3 && rounds++ < 10)
        f.rt.advanceUntil([&] { return f.poll().TimeoutCount(6) > rounds - 1; }, 5000);
    EXPECT_EQ(f.poll().TimeoutCount(6), 3);
    // At the third time-out the status turns Stale, yet the temperature stays absent instead of
    // showing zero.
    EXPECT_EQ(f.reading(6).status, StationStatus::Stale);
    EXPECT_EQ(f.reading(6).temp, Quantity::Absent());
    f.rt.advanceUntil([&] { return f.poll().TimeoutCount(6) == 4; }, 5000);
    EXPECT_EQ(f.reading(6).status, StationStatus::NoReply);
    EXPECT_EQ(f.reading(6).rh, Quantity::Absent());

    // Hundreds of silent rounds: the count stops at 255.
    f.rt.advance(600 * 1000);
    EXPECT_EQ(f.poll().TimeoutCount(6), 255);
}

TEST(MonitorService, SmsAlarmsAfterTheIntervalOrAtOnce)
{
    // Each case gives immediate sending on or off, the raw temperature, and the expected times of
    // the SMS batches.
    const struct {
        bool immediately;
        int16_t t;
        std::vector<double> batchesAtSeconds; // approximate times of the SMS batches
    } cases[] = {
        {false, 250, {600, 1200}},
        {true, 250, {0, 600, 1200}},
        {false, 200, {}}, // equal to SMSTempMax: inside
        {true, 200, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "immediately " << c.immediately << " t " << c.t);
        // The interval is 600 s and the run lasts 1300 s. Without immediate sending the first
        // batch waits one interval, so there are two batches. With it, a batch goes at once and
        // then one per interval, three in all.
        ServiceFixture f([&](Settings &s) {
            setRange(s, 1, 1);
            s.SMSImmediatelySend = c.immediately;
            s.SMSSendInterval = 600;
            // Only two slots hold numbers, yet each batch still has five sends, one per slot.
            s.RecvPhone = {"13800000001", "13800000002", "", "", ""};
        });
        f.stations.set(1, 0x0A, c.t);
        f.stations.set(1, 0x0B, 500);
        ASSERT_EQ(f.service().Start(), 0);
        f.rt.advance(1300 * 1000);
        // The two cases at raw 200, which is the limit itself, expect no batch at all.
        ASSERT_EQ(f.sms.sent.size(), 5 * c.batchesAtSeconds.size());
        for (size_t b = 0; b < c.batchesAtSeconds.size(); ++b) {
            const auto &first = f.sms.sent[b * 5];
            // The first reading comes about 0.5 s after the start; a round takes about 0.5 s.
            EXPECT_NEAR(static_cast<double>(first.at) / 1000.0, c.batchesAtSeconds[b], 1.5) << b;
            for (size_t k = 0; k < 5; ++k) {
                // All sends of one batch share one time and one message, and they go to the slots
                // in slot order.
                EXPECT_EQ(f.sms.sent[b * 5 + k].at, first.at);
                EXPECT_EQ(f.sms.sent[b * 5 + k].dest, f.ctx->settings.RecvPhone[k]);
                EXPECT_EQ(f.sms.sent[b * 5 + k].msg, first.msg);
            }
            // The message's time stamp is the test's assumed start time plus the send's virtual
            // milliseconds, formatted to whole seconds.
            const QDateTime when = QDateTime(QDate(2026, 3, 5), QTime(8, 7, 9)).addMSecs(static_cast<qint64>(first.at));
            EXPECT_EQ(first.msg, when.toString("yyyy-MM-dd HH:mm:ss") + ":设备1温度超标:25.0");
        }
    }
}

TEST(MonitorService, SmsLimitsWithFractionsIncludeAnEqualReading)
{
    // 20.3 and 85.7 are stored just below, 12.3 and 25.7 just above their decimals in single
    // precision: a reading equal to the limit must still count as inside.
    const struct {
        int16_t t, rh;
        const char *alarm; // expected text after "设备1", or "" for none
    } cases[] = {
        {203, 857, ""},
        {123, 257, ""},
        {204, 500, "温度超标:20.4"},
        {122, 500, "温度超标:12.2"},
        {150, 858, "湿度超标:85.8"},
        {150, 256, "湿度超标:25.6"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.t << " " << c.rh);
        // The limits are set for station index 1, the only station in the range.
        ServiceFixture f([](Settings &s) {
            setRange(s, 1, 1);
            s.SMSImmediatelySend = true;
            s.RecvPhone = {"13800000001", "", "", "", ""};
            s.SMSTempMax[1] = 20.3f;
            s.SMSTempMin[1] = 12.3f;
            s.SMSRHMax[1] = 85.7f;
            s.SMSRHMin[1] = 25.7f;
        });
        f.stations.set(1, 0x0A, c.t);
        f.stations.set(1, 0x0B, c.rh);
        ASSERT_EQ(f.service().Start(), 0);
        f.rt.advance(3000);
        // An empty expected text means no send may have happened in the 3 s.
        if (*c.alarm == 0) {
            EXPECT_TRUE(f.sms.sent.empty()) << f.sms.sent.front().msg.toStdString();
        } else {
            // One alarm still gives five sends, although only one slot holds a number.
            ASSERT_EQ(f.sms.sent.size(), 5u);
            // For example, raw 204 is 20.4, one tenth above the limit 20.3f. The message must end
            // with the station, the temperature template and 20.4.
            EXPECT_TRUE(f.sms.sent[0].msg.endsWith(QStringLiteral("设备1") + QString::fromUtf8(c.alarm)))
                << f.sms.sent[0].msg.toStdString();
        }
    }
}

TEST(MonitorService, AReadingInsideEndsTheExceedance)
{
    // RecvPhone is left unset, yet each alarm still gives five sends, as in the other tests.
    ServiceFixture f([](Settings &s) {
        setRange(s, 1, 1);
        s.SMSImmediatelySend = true;
    });
    f.stations.set(1, 0x0A, 250);
    f.stations.set(1, 0x0B, 500);
    ASSERT_EQ(f.service().Start(), 0);
    // 2 s holds several readings at 25.0, but only one batch is sent while the exceedance lasts.
    f.rt.advance(2000);
    EXPECT_EQ(f.sms.sent.size(), 5u);
    EXPECT_TRUE(f.poll().TempOver(1));
    // 18.0 is inside the limits and clears TempOver.
    f.stations.set(1, 0x0A, 180);
    f.rt.advance(2000);
    EXPECT_FALSE(f.poll().TempOver(1));
    f.stations.set(1, 0x0A, 250); // outside again: at once
    f.rt.advance(2000);
    EXPECT_EQ(f.sms.sent.size(), 10u);
    // Humidity has its own state and template.
    f.stations.set(1, 0x0B, 900);
    f.rt.advance(2000);
    ASSERT_EQ(f.sms.sent.size(), 15u);
    EXPECT_TRUE(f.sms.sent.back().msg.endsWith(":设备1湿度超标:90.0"));
}


TEST(MonitorService, WorkStateOneFromTheFileSendsNothingUntilStarted)
{
    ServiceFixture f([](Settings &s) {
        setRange(s, 1, 2);
        s.WorkState = 1; // saved while monitoring ran
    });
    f.stations.set(1, 0x0A, 100);
    // A WorkState of 1 read from the file does not start polling: nothing is written in 5 s
    // without Start.
    f.rt.advance(5000);
    EXPECT_TRUE(f.line.writes.isEmpty());
    ASSERT_EQ(f.service().Start(), 0);
    f.rt.advance(500);
    // 500 ms after Start only the first request has gone, to the range's first station.
    EXPECT_EQ(f.askedStations(), QList<int>{1});
}

TEST(MonitorService, ShortRepliesAndTheSensorErrorMarker)
{
    // Each case gives a reply body without its CRC, plus the status, the quantities and the number
    // of sends expected. A whole reply is nine bytes, and the seven- and eight-byte replies are
    // refused even with a right CRC. A sensor-error marker keeps status Ok, is kept as the marker
    // instead of absent, and raises no alarm of its own.
    const struct {
        const char *what;
        QByteArray reply; // without its CRC
        StationStatus status;
        Quantity temp, rh;
        size_t sms; // SendSMS calls, five per alarm (SMS limits 5…20 ℃, 25…85 %, immediate)
    } cases[] = {
        {"7 bytes with a good CRC", hex("05 03 02 7F C4"), StationStatus::BadReply, {}, {}, 0},
        {"8 bytes", hex("05 03 03 00 FA 02"), StationStatus::BadReply, {}, {}, 0},
        {"temperature marker", hex("05 03 04 F8 00 01 F4"), StationStatus::Ok, Quantity::FromRaw(kSensorErrorRaw),
         Quantity::FromRaw(500), 0},
        {"humidity marker, temperature too warm", hex("05 03 04 00 FA F8 00"), StationStatus::Ok, Quantity::FromRaw(250),
         Quantity::FromRaw(kSensorErrorRaw), 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ServiceFixture f([](Settings &s) {
            setRange(s, 5, 5);
            s.SMSImmediatelySend = true;
            s.RecvPhone = {"13800000001", "", "", "", ""};
        });
        // The device ignores the frame and answers every request with the case's bytes plus their
        // CRC, 20 ms later.
        sim::FunctionDevice device([&](const QByteArray &, double at, int baud, sim::Line &line) {
            line.sendToHost(withCrc(c.reply), at + 20, baud);
        });
        f.line.attach(&device);
        ASSERT_EQ(f.service().Start(), 0);
        f.rt.advance(3000);
        EXPECT_EQ(f.reading(5).status, c.status);
        EXPECT_EQ(f.reading(5).temp, c.temp);
        EXPECT_EQ(f.reading(5).rh, c.rh);
        EXPECT_EQ(f.sms.sent.size(), c.sms);
    }
}

TEST(MonitorService, ALateReplyDroppedBeforeTheNextRequestIsLogged)
{
    ServiceFixture f([](Settings &s) { setRange(s, 1, 2); });
    f.stations.set(1, 0x0A, 100);
    f.stations.set(2, 0x0A, 100);
    f.stations.turnaroundMs = 600; // after the 500 ms time-out, before the next request
    ASSERT_EQ(f.service().Start(), 0);
    f.rt.advance(3000);
    // The late reply is a full nine-byte reply, and the status line names that byte count when the
    // reply is dropped.
    EXPECT_FALSE(f.status.filter("丢弃 9 字节迟到数据").isEmpty()) << f.status.join('|').toStdString();
}


namespace {

// An alarm channel that keeps what it is given and reports what the test says.
class FakeChannel : public IAlarmChannel {
public:
    // Keeps each alarm in the order it was raised.
    void Raise(const Alarm &alarm) override { raised.push_back(alarm); }
    // Hands an outcome to report, which the service turns into its AlarmOutcome signal.
    void Tell(MessageOutcome o, const QString &dest, const QString &about) { report(o, dest, about); }
    std::vector<Alarm> raised;
};

} // namespace

TEST(MonitorService, AlarmsReachEveryChannelWithTheLimitCrossedAndOutcomesComeBack)
{
    ServiceFixture f([](Settings &s) {
        setRange(s, 2, 2);
        s.SMSImmediatelySend = true;
        s.SMSSendInterval = 600;
        s.RecvPhone = {"13800000001", "13800000002", "", "", ""};
        // The limits are set for station 2 only: a temperature maximum of 20.0 and a humidity
        // minimum of 30.0.
        s.SMSTempMax[2] = 20.0f;
        s.SMSRHMin[2] = 30.0f;
    });
    FakeChannel extra;
    f.service().AddAlarmChannel(&extra);
    QSignalSpy raised(&f.service(), &MonitorService::AlarmRaised);
    QSignalSpy outcomes(&f.service(), &MonitorService::AlarmOutcome);
    // Raw 352 is 35.2, above the maximum, and raw 255 is 25.5, below the minimum, so both
    // quantities alarm.
    f.stations.set(2, 0x0A, 352);
    f.stations.set(2, 0x0B, 255);
    ASSERT_EQ(f.service().Start(), 0);
    f.rt.advance(1500);

    // One alarm per quantity, to the SMS channel (each recipient) and to the extra channel alike.
    ASSERT_EQ(extra.raised.size(), 2u);
    // AlarmRaised is emitted once per alarm, not once per channel or per recipient.
    EXPECT_EQ(raised.count(), 2);
    const Alarm &t = extra.raised[0];
    EXPECT_EQ(t.addr, 2);
    EXPECT_EQ(t.quantity, AlarmQuantity::Temperature);
    EXPECT_DOUBLE_EQ(t.value, 35.2);
    EXPECT_EQ(t.valueText, "35.2");
    EXPECT_FLOAT_EQ(t.limit, 20.0f);
    EXPECT_TRUE(t.above);
    // About is the short station, quantity and value text. It also comes back with an outcome, as
    // the last check shows.
    EXPECT_EQ(t.About(), "站 2 温度 35.2");
    EXPECT_EQ(t.text, t.time.toString("yyyy-MM-dd HH:mm:ss") + ":设备2温度超标:35.2");
    const Alarm &rh = extra.raised[1];
    EXPECT_EQ(rh.quantity, AlarmQuantity::Humidity);
    EXPECT_FLOAT_EQ(rh.limit, 30.0f);
    EXPECT_FALSE(rh.above);
    ASSERT_EQ(f.sms.sent.size(), 10u); // each of the five slots; the modem skips the empty ones
    EXPECT_EQ(f.sms.sent[0].msg, t.text);
    EXPECT_EQ(f.sms.sent[1].dest, "13800000002");
    // The humidity batch follows the five temperature sends, so it starts at index 5.
    EXPECT_EQ(f.sms.sent[5].msg, rh.text);

    // Not again within the interval.
    f.rt.advance(60 * 1000);
    EXPECT_EQ(extra.raised.size(), 2u);

    // The outcome, the destination and the About text return as the signal's arguments, in that
    // order.
    extra.Tell(MessageOutcome::GivenUp, "13800000001", t.About());
    ASSERT_EQ(outcomes.count(), 1);
    EXPECT_EQ(outcomes.at(0).at(0).value<MessageOutcome>(), MessageOutcome::GivenUp);
    EXPECT_EQ(outcomes.at(0).at(2).toString(), "站 2 温度 35.2");
}

TEST(MonitorService, OnlyTheServiceMovesWorkStateAndSaysWhetherMonitoringRuns)
{
    ServiceFixture f([](Settings &s) { setRange(s, 1, 1); });
    QSignalSpy changed(&f.service(), &MonitorService::MonitoringChanged);
    EXPECT_FALSE(f.service().Running());
    ASSERT_EQ(f.service().Start(), 0);
    EXPECT_EQ(f.ctx->settings.WorkState, 1);
    EXPECT_TRUE(f.service().Running());
    EXPECT_TRUE(f.status.contains("串口已打开：COM1（9600 bit/s）"));

    // The address tool borrows the bus: monitoring stops and the port closes.
    f.service().TakeBus();
    EXPECT_EQ(f.ctx->settings.WorkState, 2);
    EXPECT_FALSE(f.service().Running());
    EXPECT_FALSE(f.ctx->device.IsWorking());
    const qsizetype asked = f.line.writes.size();
    f.rt.advance(3000);
    EXPECT_EQ(f.line.writes.size(), asked); // nothing polled while it has the bus
    // ReleaseBus sets WorkState back to 0 and does not restart polling by itself.
    f.service().ReleaseBus();
    EXPECT_EQ(f.ctx->settings.WorkState, 0);

    // A port that is not there: refused, or (unattended) retried while monitoring counts as running.
    f.bus->unplug();
    // A plain Start on a missing port fails and leaves monitoring stopped.
    EXPECT_NE(f.service().Start(), 0);
    EXPECT_EQ(f.ctx->settings.WorkState, 0);
    EXPECT_FALSE(f.service().Running());
    // The unattended Start also returns non-zero, but it records WorkState 1 and counts as running
    // with the port lost.
    EXPECT_NE(f.service().Start(true), 0);
    EXPECT_EQ(f.ctx->settings.WorkState, 1);
    EXPECT_TRUE(f.service().Running());
    EXPECT_TRUE(f.service().PortLost());
    f.service().Stop();
    EXPECT_EQ(f.ctx->settings.WorkState, 0);
    EXPECT_FALSE(f.service().Running());
    EXPECT_GE(changed.count(), 6);
}

TEST(MonitorService, SettingsAppliedLeaveEveryStationWithoutAReadingButKeepItsLastValidTime)
{
    ServiceFixture f([](Settings &s) { setRange(s, 1, 2); });
    f.stations.set(1, 0x0A, 215);
    f.stations.set(1, 0x0B, 456);
    ASSERT_EQ(f.service().Start(), 0);
    // The test waits for a first Ok reading so that a last-valid time exists.
    ASSERT_TRUE(f.rt.advanceUntil([&] { return f.reading(1).status == StationStatus::Ok; }, 3000));
    const QDateTime valid = f.reading(1).lastValid;
    ASSERT_TRUE(valid.isValid());

    QList<StationReading> seen;
    QObject::connect(&f.service(), &MonitorService::ReadingChanged, [&](const StationReading &r) { seen << r; });
    // Widening the range to 1…3 and saving runs the service's apply step at once, within the save.
    f.ctx->settings.EndAddr = 3;
    f.ctx->settingsFile.SaveSettings(); // as the settings dialog's "确定" does
    // One reading per station of the new range is emitted during the save, each reset to
    // NoReading.
    ASSERT_EQ(seen.size(), 3);
    for (const StationReading &r : seen) {
        EXPECT_EQ(r.status, StationStatus::NoReading) << r.addr;
        EXPECT_EQ(r.temp, Quantity::Absent()) << r.addr;
    }
    // The reset keeps the last-valid time of the earlier good reading.
    EXPECT_EQ(f.reading(1).lastValid, valid);
}

TEST(MonitorService, ReloadTakesNewSettingsAndReopensTheBusOnANewPort)
{
    ServiceFixture f([](Settings &s) { setRange(s, 1, 3); });
    for (int a = 1; a <= 3; ++a)
        f.stations.set(a, 0x0A, 100);
    ASSERT_EQ(f.service().Start(), 0);
    f.rt.advance(1000);
    Settings fresh = f.ctx->settings;
    fresh.WorkState = 0; // as the file has it: ignored
    // Unchanged settings return no changed names. The file's WorkState of 0 is ignored, and
    // monitoring stays at 1.
    EXPECT_TRUE(f.service().Reload(fresh).isEmpty());
    EXPECT_EQ(f.ctx->settings.WorkState, 1);

    const int opens = f.bus->opens;
    const qsizetype before = f.line.writes.size();
    fresh.StartAddr = 2;
    fresh.Baudrate = 19200;
    // Reload returns the names of the changed settings, in this order.
    EXPECT_EQ(f.service().Reload(fresh), (QStringList{"Baudrate", "StartAddr"}));
    // The baud rate change reopens the bus once, and monitoring goes on.
    EXPECT_EQ(f.bus->opens, opens + 1); // reopened at the new rate
    EXPECT_TRUE(f.service().Running());
    f.rt.advance(3000);
    EXPECT_FALSE(f.askedStations().mid(before).contains(1)) << "station 1 left the range";
    EXPECT_TRUE(f.askedStations().mid(before).contains(3));

    // Stopped monitoring stays stopped across a reload.
    f.service().Stop();
    fresh.Baudrate = 9600;
    // A reload while stopped neither starts polling nor changes WorkState.
    f.service().Reload(fresh);
    EXPECT_FALSE(f.service().Running());
    EXPECT_EQ(f.ctx->settings.WorkState, 0);
}

TEST(MonitorService, DeviceTimingFollowsTheRate)
{
    // Each pair gives a rate and the expected wait-for-data delay in milliseconds. The delay stays
    // 50 up to 9600 and grows above it, while the time-out stays 500 at every rate.
    const std::pair<int, int> cases[] = {{9600, 50}, {4800, 50}, {19200, 65}, {38400, 131}, {57600, 196}, {115200, 392}};
    ServiceFixture f;
    for (auto [rate, delay] : cases) {
        f.ctx->settings.Baudrate = rate;
        // ApplySettings passes the rate to the device timing without any Start.
        f.service().ApplySettings();
        EXPECT_EQ(f.ctx->device.WaitDataDelay(), delay) << rate;
        EXPECT_EQ(f.ctx->device.WaitDataOvertime(), 500);
    }
}

