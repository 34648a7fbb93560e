#include "serial/ccomm.h"

#include "core/codepage.h"
#include "support/sim_line.h"
#include "support/virtual_runtime.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "support/test_bytes.h"

namespace {

struct CommFixture {
    explicit CommFixture(uint32_t startTick = 0, QSet<int> ports = {1})
        : rt(startTick), line(rt)
    {
        auto d = std::make_unique<sim::SimPortDriver>(line, std::move(ports));
        driver = d.get();
        comm = std::make_unique<cComm>(rt, std::move(d));
        timer.reset(rt.createTimer());
        comm->InitObject(timer.get());
        QObject::connect(comm.get(), &cComm::OnComm, [this] { onCommAt.push_back(rt.now()); });
    }

    rt::VirtualRuntime rt;
    sim::Line line;
    sim::SimPortDriver *driver = nullptr;
    std::unique_ptr<rt::Timer> timer;
    std::unique_ptr<cComm> comm;
    std::vector<uint64_t> onCommAt;
};

} // namespace

TEST(cComm, BaudTable)
{
    const std::pair<int, int> cases[] = {{50, 0},      {75, 1},      {110, 2},     {134, 3},     {150, 4},
                                         {300, 5},     {600, 6},     {1200, 7},    {1800, 8},    {2400, 9},
                                         {4800, 10},   {7200, 11},   {9600, 12},   {19200, 13},  {38400, 14},
                                         {57600, 15},  {115200, 16}, {230400, 17}, {460800, 18}, {921600, 19},
                                         {14400, -1},  {56000, -1},  {0, -1},      {43000, -1}};
    for (auto [rate, code] : cases)
        EXPECT_EQ(cComm::BaudCode(rate), code) << rate;
}

TEST(cComm, OpenResults)
{
    CommFixture f(0, {1, 2});
    EXPECT_EQ(f.comm->OpenComm(1, 14400), 3);
    EXPECT_EQ(f.driver->opens, 0);
    EXPECT_FALSE(f.comm->PortOpen());
    EXPECT_EQ(f.comm->ComPort(), 1);

    EXPECT_EQ(f.comm->OpenComm(7, 9600), 1); // no such port
    EXPECT_FALSE(f.comm->PortOpen());
    EXPECT_FALSE(f.timer->isEnabled());
    EXPECT_TRUE(f.comm->LastError().contains("COM7"));

    f.driver->failConfigure = true;
    EXPECT_EQ(f.comm->OpenComm(1, 9600), 1);
    EXPECT_FALSE(f.driver->isOpen()); // closed again
    f.driver->failConfigure = false;

    EXPECT_EQ(f.comm->OpenComm(1, 19200), 0);
    EXPECT_TRUE(f.comm->PortOpen());
    EXPECT_TRUE(f.timer->isEnabled());
    EXPECT_EQ(f.timer->interval(), 50);
    EXPECT_EQ(f.driver->settings().baud, 19200);
    EXPECT_EQ(f.driver->settings().dataBits, 8);
    EXPECT_EQ(f.driver->settings().parity, 'n');
    EXPECT_EQ(f.driver->settings().stopBits, 1);
    EXPECT_TRUE(f.driver->dtr);
    EXPECT_TRUE(f.driver->rts);
    EXPECT_FALSE(f.driver->hardwareFlow);
    EXPECT_FALSE(f.driver->softwareFlow);

    const int opens = f.driver->opens;
    EXPECT_EQ(f.comm->OpenComm(2, 9600), 2); // the first opening stays as it is
    EXPECT_EQ(f.driver->opens, opens);
    EXPECT_EQ(f.comm->ComPort(), 1);
    EXPECT_EQ(f.driver->settings().baud, 19200);

    f.comm->CloseComm();
    EXPECT_FALSE(f.comm->PortOpen());
    EXPECT_TRUE(f.timer->isEnabled()); // reception keeps ticking on a closed port
    EXPECT_EQ(f.comm->OpenComm(2, 9600), 0);
}

TEST(cComm, WriteTimeouts)
{
    // Default write timeout is 100 ms at every rate; a send allows 512 byte times (at least 1 ms
    // each) and restores the default afterwards.
    const std::pair<int, int> cases[] = {{50, 10240}, {300, 1707}, {600, 853}, {1200, 512},
                                         {9600, 512}, {921600, 512}};
    for (auto [rate, during] : cases) {
        CommFixture f;
        ASSERT_EQ(f.comm->OpenComm(1, rate), 0);
        EXPECT_EQ(f.driver->writeTimeout(), 100) << rate;
        f.comm->SendData(hex("01"));
        EXPECT_EQ(f.driver->writeTimeoutsAtWrite, QList<int>{during}) << rate;
        EXPECT_EQ(f.driver->writeTimeout(), 100) << rate;
    }
}

TEST(cComm, SendTextInCodePage936)
{
    CommFixture f;
    ASSERT_EQ(f.comm->OpenComm(1, 9600), 0);
    QSignalSpy sent(f.comm.get(), &cComm::OnSend);
    f.comm->SendData(QStringLiteral("AT\r"));
    f.comm->SendData(QStringLiteral("温度"));
    ASSERT_EQ(f.line.writes.size(), 2);
    EXPECT_EQ(f.line.writes[0], hex("41 54 0D"));
    EXPECT_EQ(f.line.writes[1], toCodePage(QStringLiteral("温度")));
    EXPECT_EQ(f.line.writes[1].size(), 4);
    ASSERT_EQ(sent.count(), 2);
    EXPECT_EQ(sent.at(0).at(0).toByteArray(), hex("41 54 0D"));
}

TEST(cComm, OneOnCommPerBurstOneToTwoHundredMsAfterTheLastByte)
{
    // The 9-byte reply arrives in two pieces 30 ms apart, at every phase of the 50 ms timer, with
    // and without the tick counter wrapping on the way.
    const QByteArray reply = hex("01 03 04 00 FA 02 58 DA 98");
    for (uint32_t start : {0u, 0xFFFFFFFFu - 120}) {
        for (int phase = 0; phase < 50; phase += 7) {
            CommFixture f(start);
            ASSERT_EQ(f.comm->OpenComm(1, 9600), 0);
            const double first = 1000 + phase;
            f.line.deliverAt(first, reply.left(4));
            f.line.deliverAt(first + 30, reply.mid(4));
            f.rt.advance(2000);
            ASSERT_EQ(f.onCommAt.size(), 1u) << phase;
            const double after = static_cast<double>(f.onCommAt[0]) - (first + 30);
            EXPECT_GT(after, 100) << phase;
            EXPECT_LE(after, 200) << phase;
            EXPECT_EQ(f.comm->DataLen(), 9);
            EXPECT_EQ(f.comm->GetData(), reply);
            // Nothing pending: one byte, the accumulator's first, and DataLen stays 0.
            EXPECT_EQ(f.comm->GetData(), hex("01"));
            EXPECT_EQ(f.comm->DataLen(), 0);
        }
    }
}

TEST(cComm, LaterBurstsAppendUntilGetData)
{
    CommFixture f;
    EXPECT_EQ(f.comm->GetData(), hex("00")); // nothing ever received
    ASSERT_EQ(f.comm->OpenComm(1, 9600), 0);
    f.line.deliverAt(10, hex("0A 0B"));
    f.rt.advance(500);
    f.line.deliverAt(600, hex("0C"));
    f.rt.advance(500);
    EXPECT_EQ(f.onCommAt.size(), 2u);
    EXPECT_EQ(f.comm->GetData(), hex("0A 0B 0C"));
}

TEST(cComm, OverflowKeepsWhatFitsAndDropsTheRest)
{
    CommFixture f;
    ASSERT_EQ(f.comm->OpenComm(1, 921600), 0);
    QByteArray flood(30000, '\0');
    for (int i = 0; i < flood.size(); ++i)
        flood[i] = static_cast<char>(i % 251);
    f.line.sendToHost(flood, 0, 921600);
    f.rt.advance(5000);
    EXPECT_EQ(f.comm->DataLen(), cComm::kAccumulator);
    EXPECT_EQ(f.comm->DroppedBytes(), 30000 - cComm::kAccumulator);
    EXPECT_EQ(f.comm->GetData(), flood.left(cComm::kAccumulator));
    EXPECT_EQ(f.onCommAt.size(), 1u);
}

TEST(cComm, ClosedPortReadsNothing)
{
    CommFixture f;
    ASSERT_EQ(f.comm->OpenComm(1, 9600), 0);
    f.comm->CloseComm();
    f.line.deliverAt(10, hex("55 66"));
    f.rt.advance(1000);
    EXPECT_TRUE(f.onCommAt.empty());
    EXPECT_EQ(f.comm->DataLen(), 0);
}

TEST(cComm, DiscardPendingDropsBytesAndTheirBurst)
{
    CommFixture f;
    ASSERT_EQ(f.comm->OpenComm(1, 9600), 0);
    f.line.deliverAt(10, hex("01 02"));
    f.line.deliverAt(60, hex("03")); // still in the driver at the discard
    f.rt.advance(70);
    ASSERT_EQ(f.comm->DataLen(), 2);
    EXPECT_EQ(f.comm->DiscardPending(), 3); // the two taken and the one still in the driver
    EXPECT_EQ(f.comm->DataLen(), 0);
    f.rt.advance(1000);
    EXPECT_TRUE(f.onCommAt.empty());
    EXPECT_EQ(f.comm->DataLen(), 0);
}

TEST(cComm, ALostDeviceClosesThePortOnceAndCutsTheBurst)
{
    // Lost at a receive tick (half of a reply read) or at a write: the port closes, PortLost comes
    // once, no OnComm for the cut-off bytes and no OnSend for what could not be written.
    for (const bool atWrite : {false, true}) {
        SCOPED_TRACE(atWrite ? "at a write" : "at a receive tick");
        CommFixture f;
        QSignalSpy lost(f.comm.get(), &cComm::PortLost);
        QSignalSpy sent(f.comm.get(), &cComm::OnSend);
        ASSERT_EQ(f.comm->OpenComm(1, 9600), 0);
        f.line.deliverAt(40, hex("01 03 04"));
        f.line.deliverAt(120, hex("00 FA 01 F4"));
        f.rt.advance(60); // the first piece is read at the 50 ms tick
        f.driver->unplug();
        if (atWrite)
            f.comm->SendData(hex("01 03 00 0A 00 02"));
        f.rt.advance(1000);

        EXPECT_EQ(lost.count(), 1);
        EXPECT_TRUE(lost.at(0).at(0).toString().contains("COM1"));
        EXPECT_FALSE(f.comm->PortOpen());
        EXPECT_FALSE(f.timer->isEnabled()); // nothing keeps polling a dead device
        EXPECT_TRUE(f.onCommAt.empty());
        EXPECT_EQ(f.comm->DataLen(), 0);
        EXPECT_EQ(sent.count(), 0);

        // Plugged back in: it opens as before, and nothing from the outage is left.
        f.driver->plugIn();
        ASSERT_EQ(f.comm->OpenComm(1, 9600), 0);
        f.line.deliverAt(static_cast<double>(f.rt.now()) + 30, hex("05 06"));
        f.rt.advance(300);
        ASSERT_EQ(f.onCommAt.size(), 1u);
        EXPECT_EQ(f.comm->GetData(), hex("05 06"));
        EXPECT_EQ(lost.count(), 1);
    }
}
