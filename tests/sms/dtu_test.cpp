// The GSM modem driver on virtual time against the simulated modem of thsim, over a simulated line.

#include "sms/dtu.h"

#include "support/modem_device.h"
#include "support/sim_line.h"
#include "support/virtual_runtime.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <vector>

namespace {

// One CmdResult signal, stamped with virtual time. Equality ignores the time, so expected results
// can be written with any at value.
struct Result {
    uint64_t at;
    int32_t ret;
    int32_t state;
    bool operator==(const Result &o) const { return ret == o.ret && state == o.state; }
};

// Wires a cDTU to the simulated modem through a line on virtual time. The port factory offers port
// 3 only and records the driver it made, so tests can unplug it.
struct DtuFixture {
    explicit DtuFixture(thsim::ModemOptions o = {}) : device(std::move(o))
    {
        line.attach(&device);
        // This lets the device put output on the line that no command asked for, which the RING
        // case below relies on.
        device.scheduleUnsolicited(line);
        dtu = std::make_unique<cDTU>(rt, [this] {
            auto d = std::make_unique<sim::SimPortDriver>(line, QSet<int>{3});
            // The pointer is updated whenever cDTU calls the factory, so it follows the newest
            // driver.
            driver = d.get();
            return d;
        });
        for (auto &t : timers)
            t.reset(rt.createTimer());
        // cDTU gets raw pointers to the three timers. Because timers is declared before dtu, the
        // timers are destroyed after the driver that uses them.
        dtu->InitDTU(timers[0].get(), timers[1].get(), timers[2].get());
        // Every CmdResult is logged with the runtime's current time, which the timing checks below
        // compare against.
        QObject::connect(dtu.get(), &cDTU::CmdResult,
                         [this](int32_t r, int32_t s) { results.push_back({rt.now(), r, s}); });
        QObject::connect(dtu.get(), &cDTU::StatusLine, [this](const QString &l) { lines << l; });
    }
    // Drops the times so whole result sequences can be compared with kStartup and kOneSms.
    std::vector<std::pair<int32_t, int32_t>> codes() const
    {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (const Result &r : results)
            out.emplace_back(r.ret, r.state);
        return out;
    }
    // Filters the host's writes by prefix, for example "AT+CMGS" to count send attempts.
    QList<QByteArray> written(const char *prefix) const
    {
        QList<QByteArray> out;
        for (const QByteArray &w : line.writes)
            if (w.startsWith(prefix))
                out << w;
        return out;
    }
    const thsim::GsmModem &modem() const { return device.modem; }

    // rt comes first because line and the timers are built from it, and it is destroyed last.
    rt::VirtualRuntime rt;
    sim::Line line{rt};
    sim::ModemDevice device;
    sim::SimPortDriver *driver = nullptr;
    std::array<std::unique_ptr<rt::Timer>, 3> timers;
    std::unique_ptr<cDTU> dtu;
    std::vector<Result> results;
    QStringList lines;
};

using Codes = std::vector<std::pair<int32_t, int32_t>>;
// A clean start gives ret 0 in states 98, 1, 2 and 3. One message then adds states 4, 9 and 5.
const Codes kStartup{{0, 98}, {0, 1}, {0, 2}, {0, 3}};
const Codes kOneSms{{0, 4}, {0, 9}, {0, 5}};

Codes operator+(Codes a, const Codes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Unlike the modem test's helper, this takes a std::function, and change must not be empty.
thsim::ModemOptions options(const std::function<void(thsim::ModemOptions &)> &change)
{
    thsim::ModemOptions o;
    change(o);
    return o;
}

} // namespace

TEST(cDTU, StartupDialogueThenOneSmsEndToEnd)
{
    DtuFixture f;
    // Port 3 is the only one the driver offers.
    EXPECT_EQ(f.dtu->Connect(3, 9600), 0);
    f.rt.advance(3000);
    EXPECT_EQ(f.codes(), kStartup);
    EXPECT_EQ(f.line.writes, (QList<QByteArray>{"AT\r", "AT+CMGF=0\r", "AT+CSCA?\r"}));
    EXPECT_EQ(f.dtu->SMSCenterNumber(), "+8613800100500");
    // Each answer is judged after the port's and the driver's quiet times: a few hundred ms each.
    EXPECT_GT(f.results[1].at, 200u);
    EXPECT_LT(f.results[3].at, 2000u);
    EXPECT_EQ(f.dtu->CurState(), cDTU::WS_IDLE);

    f.dtu->SendSMS("温度", "13912345678");
    f.rt.advance(8000);
    EXPECT_EQ(f.codes(), kStartup + kOneSms);
    ASSERT_EQ(f.modem().sent().size(), 1);
    EXPECT_EQ(f.modem().sent()[0].number, "+8613912345678");
    EXPECT_EQ(f.modem().sent()[0].text, "温度");
    EXPECT_EQ(f.written("AT+CMGS"), QList<QByteArray>{"AT+CMGS=19\r"});
    // The 11-digit recipient goes out as a 13-digit international number (type 91) with 86 in
    // front. This gives the same length, 19, as the modem test's PDU.
    EXPECT_TRUE(f.line.writes.contains("0891683108100005F011000D91683119325476F8000800046E295EA6\x1A"));
    EXPECT_EQ(f.lines, QStringList{"短信已发送：13912345678"});
}

TEST(cDTU, ModemsThatDoNotAnswerAsExpectedStopTheDriver)
{
    const struct {
        const char *what;
        thsim::ModemOptions modem;
        bool sendOne;
        std::pair<int32_t, int32_t> failure;
        // from is 0 when the failure comes during startup, and the time of SendSMS otherwise.
        uint64_t earliest, latest; // of the failure, ms after Connect or after SendSMS
    } cases[] = {
        {"no echo", options([](auto &o) { o.echo = false; }), false, {1, 1}, 1000, 1700},
        {"RING inside the first step", options([](auto &o) { o.ringAfterMs = 60; }), false, {1, 1}, 1000, 1700},
        {"no PDU echo", options([](auto &o) { o.pduEcho = false; }), true, {1, 9}, 10000, 11500},
        {"ERROR to AT+CMGF=0", options([](auto &o) { o.errorOn = {"CMGF"}; }), false, {1, 2}, 1000, 2500},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DtuFixture f(c.modem);
        f.dtu->Connect(3, 9600);
        uint64_t from = 0;
        if (c.sendOne) {
            f.rt.advance(3000);
            ASSERT_EQ(f.codes(), kStartup);
            from = f.rt.now();
            f.dtu->SendSMS("A", "13912345678");
        }
        f.rt.advance(15000);
        ASSERT_FALSE(f.results.empty());
        const Result last = f.results.back();
        EXPECT_EQ(std::make_pair(last.ret, last.state), c.failure);
        EXPECT_GE(last.at - from, c.earliest);
        EXPECT_LE(last.at - from, c.latest);
        EXPECT_EQ(f.dtu->CurState(), cDTU::WS_STOPPED);
        // The last status line must announce the automatic reconnection after 60 seconds.
        EXPECT_TRUE(f.lines.last().contains("60 秒后自动重新连接")) << f.lines.join('|').toStdString();
    }
}

TEST(cDTU, EmptyServiceCentreGivesTheShortFormAndRecipientsShorterThanElevenAreSkipped)
{
    DtuFixture f(options([](auto &o) { o.csca = ""; }));
    f.dtu->Connect(3, 9600);
    f.rt.advance(3000);
    EXPECT_EQ(f.codes(), kStartup);
    EXPECT_EQ(f.dtu->SMSCenterNumber(), "");
    // Recipients are trimmed. The empty ones and the 10-digit "1380000000" are skipped, leaving
    // two in the queue.
    for (const char *to : {"13800000001", " 13800000002 ", "", "  ", "1380000000"})
        f.dtu->SendSMS("A", to);
    EXPECT_EQ(f.dtu->WaitingMessages(), 2);
    f.rt.advance(20000);
    ASSERT_EQ(f.modem().sent().size(), 2);
    EXPECT_EQ(f.modem().sent()[1].number, "+8613800000002");
    for (const QByteArray &w : f.line.writes) {
        if (w.endsWith('\x1A')) {
            // With no service centre, each PDU starts with 00 and an international +86 number.
            EXPECT_TRUE(w.startsWith("0011000D9168")) << w.constData();
        }
    }
}

TEST(cDTU, AServiceCentreAnswerWithoutQuotesLeavesTheNumberEmpty)
{
    rt::VirtualRuntime rt;
    sim::Line line(rt);
    // The device echoes every frame and answers OK. Only the +CSCA answer lacks quotes around the
    // number.
    sim::FunctionDevice modem([](const QByteArray &frame, double at, int baud, sim::Line &l) {
        QByteArray answer = frame + "\r\nOK\r\n";
        if (frame == "AT+CSCA?\r")
            answer = frame + "\r\n+CSCA: 8613800100500,145\r\n\r\nOK\r\n";
        l.sendToHost(answer, at + 20, baud);
    });
    line.attach(&modem);
    cDTU dtu(rt, [&] { return std::make_unique<sim::SimPortDriver>(line, QSet<int>{3}); });
    std::unique_ptr<rt::Timer> t1(rt.createTimer()), t2(rt.createTimer()), t3(rt.createTimer());
    dtu.InitDTU(t1.get(), t2.get(), t3.get());
    QSignalSpy results(&dtu, &cDTU::CmdResult);
    dtu.Connect(3, 9600);
    rt.advance(3000);
    // All four startup results arrive and the last one is still ret 0, even though the number
    // stays empty.
    ASSERT_EQ(results.count(), 4);
    EXPECT_EQ(results.at(3).at(0).toInt(), 0);
    EXPECT_EQ(dtu.SMSCenterNumber(), "");
}

TEST(cDTU, AFailedMessageIsSentAfterTheAutomaticReconnectionAndGivenUpAfterThreeTries)
{
    // Every AT+CMGS gets ERROR, so the first message fails in state 4 with ret 1.
    DtuFixture f(options([](auto &o) { o.errorOn = {"CMGS"}; }));
    f.dtu->Connect(3, 9600);
    f.rt.advance(3000);
    f.dtu->SendSMS("first", "13800000001");
    f.dtu->SendSMS("second", "13800000002");
    f.rt.advance(3000);
    EXPECT_EQ(f.results.back().state, 4);
    EXPECT_EQ(f.results.back().ret, 1);
    EXPECT_TRUE(f.lines.contains("短信发送失败（第 1 次），重新连接后重发：13800000001")) << f.lines.join('|').toStdString();

    // A working modem by the time the driver reconnects: both go out, the failed one first.
    sim::ModemDevice good;
    // The line now leads to a working modem. The 60 s advance that follows covers the reconnection
    // delay.
    f.line.attach(&good);
    f.rt.advance(60000);
    EXPECT_TRUE(f.lines.contains("短信模块自动重新连接（COM3，9600）。"));
    f.rt.advance(20000);
    ASSERT_EQ(good.modem.sent().size(), 2);
    EXPECT_EQ(good.modem.sent()[0].text, "first");
    EXPECT_EQ(good.modem.sent()[1].text, "second");

    // A modem that keeps refusing: the third failure gives the message up.
    DtuFixture g(options([](auto &o) { o.errorOn = {"CMGS"}; }));
    g.dtu->Connect(3, 9600);
    g.rt.advance(3000);
    g.dtu->SendSMS("alarm", "13800000001");
    // Three attempts about 61 s apart, plus a margin. The further 120 s afterwards must bring no
    // fourth AT+CMGS.
    g.rt.advance(3 * 61000 + 10000);
    EXPECT_EQ(g.written("AT+CMGS").size(), 3);
    EXPECT_TRUE(g.lines.contains("短信发送失败 3 次，已放弃：13800000001")) << g.lines.join('|').toStdString();
    g.rt.advance(120000);
    EXPECT_EQ(g.written("AT+CMGS").size(), 3);
}

TEST(cDTU, AMessageWhosePduWentOutIsNotSentTwice)
{
    // Without a PDU echo the driver stops in state 9, yet the modem did send. The message is
    // reported as possibly sent and never retried.
    DtuFixture f(options([](auto &o) { o.pduEcho = false; }));
    f.dtu->Connect(3, 9600);
    f.rt.advance(3000);
    f.dtu->SendSMS("alarm", "13800000001");
    f.rt.advance(15000);
    EXPECT_EQ(f.results.back().state, 9);
    EXPECT_TRUE(f.lines.contains("短信可能已发送（短信模块没有确认，不再重发）：13800000001"));
    f.rt.advance(120000);
    EXPECT_EQ(f.modem().sent().size(), 1);
    EXPECT_EQ(f.written("AT+CMGS").size(), 1);
}

TEST(cDTU, AFullQueueRefusesWithAStatusLine)
{
    DtuFixture f;
    // Connect queues the three startup commands, so these messages are queued behind them.
    f.dtu->Connect(3, 9600); // three start-up commands wait
    for (int i = 0; i < 30; ++i)
        f.dtu->SendSMS("A", QStringLiteral("138000000%1").arg(i, 2, 10, QLatin1Char('0')));
    // The last two of the thirty are refused with a status line each, and the first 28 go out in
    // order.
    EXPECT_EQ(f.dtu->WaitingMessages(), 28);
    EXPECT_EQ(f.lines.filter("短信队列已满").size(), 2);
    EXPECT_TRUE(f.lines.last().endsWith("13800000029"));
    f.rt.advance(200000);
    ASSERT_EQ(f.modem().sent().size(), 28);
    EXPECT_EQ(f.modem().sent()[27].number, "+8613800000027"); // none written over
}

TEST(cDTU, AVanishedPortNeitherSpinsNorStopsAlarmsForGood)
{
    DtuFixture f;
    f.dtu->Connect(3, 9600);
    f.rt.advance(3000);
    // Unplugging port 3 must stop the driver within 200 ms, close the port and disable all three
    // timers.
    f.driver->unplug(3);
    f.rt.advance(200);
    EXPECT_EQ(f.dtu->CurState(), cDTU::WS_STOPPED);
    EXPECT_FALSE(f.dtu->Comm()->PortOpen());
    for (const auto &t : f.timers)
        EXPECT_FALSE(t->isEnabled()); // nothing polls the dead port
    EXPECT_TRUE(f.lines.filter("串口已断开").size() == 1) << f.lines.join('|').toStdString();

    f.dtu->SendSMS("during the outage", "13800000001");
    f.rt.advance(60000); // the first reconnection finds no port
    // The first reconnection fails at state 98, so the message stays queued until the port is
    // plugged in again.
    EXPECT_EQ(f.results.back(), (Result{0, 1, 98}));
    f.driver->plugIn(3);
    f.rt.advance(70000);
    ASSERT_EQ(f.modem().sent().size(), 1);
    EXPECT_EQ(f.modem().sent()[0].text, "during the outage");
}

TEST(cDTU, ConnectFromTheDialogEmptiesTheQueues)
{
    // A modem silent on AT fails startup at state 1 with ret 1, and the queued message waits.
    DtuFixture f(options([](auto &o) { o.silentOn = {"AT"}; }));
    f.dtu->Connect(3, 9600);
    f.dtu->SendSMS("A", "13800000001");
    f.rt.advance(3000);
    EXPECT_EQ(f.results.back(), (Result{0, 1, 1}));
    QSignalSpy outcomes(f.dtu.get(), &cDTU::MessageResult);
    // A Disconnect and Connect from the dialog empties the queue, reporting the dropped message
    // once as GivenUp with a status line.
    f.dtu->Disconnect();
    f.dtu->Connect(3, 9600);
    EXPECT_EQ(f.dtu->WaitingMessages(), 0);
    // Not silently: the dropped message is said to be given up.
    ASSERT_EQ(outcomes.count(), 1);
    EXPECT_EQ(outcomes.at(0).at(0).value<MessageOutcome>(), MessageOutcome::GivenUp);
    EXPECT_TRUE(f.lines.contains("短信模块重新连接，未发出的短信已丢弃：13800000001"));
}
