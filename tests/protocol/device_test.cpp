#include "protocol/device_mero13.h"

#include "protocol/frames.h"
#include "support/sim_line.h"
#include "support/virtual_runtime.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "support/test_bytes.h"

namespace {

// The port object the device drives.
enum class PortObject { Comm, MSComm };

// The device object on a simulated line, with every event it raises logged at its virtual time.
// It drives a cComm unless the test asks for the lite edition's MSComm.
struct DeviceFixture {
    explicit DeviceFixture(uint32_t startTick = 0, PortObject port = PortObject::Comm) : rt(startTick), line(rt)
    {
        auto d = std::make_unique<sim::SimPortDriver>(line);
        driver = d.get();
        devTimer.reset(rt.createTimer());
        dev = std::make_unique<cDevice_MERO13>(rt);
        if (port == PortObject::Comm) {
            comm = std::make_unique<cComm>(rt, std::move(d));
            commTimer.reset(rt.createTimer());
            comm->InitObject(commTimer.get());
            dev->InitDevice(comm.get(), devTimer.get());
        } else {
            msComm = std::make_unique<MSComm>(rt, std::move(d));
            dev->InitDevice(msComm.get(), devTimer.get());
        }
        dev->setWaitDataDelay(50);
        dev->setWaitDataOvertime(200);
        QObject::connect(dev.get(), &cDevice_MERO13::SendDataEvent, [this](const QByteArray &b) {
            sentFrames.append(b);
            writesAtSendEvent = line.writes.size();
            log.push_back({rt.now(), "send"});
        });
        QObject::connect(dev.get(), &cDevice_MERO13::DataCome, [this](const QByteArray &b, int32_t n) {
            received.append(b);
            receivedLen.append(n);
            log.push_back({rt.now(), "data"});
        });
        QObject::connect(dev.get(), &cDevice_MERO13::RecvTimeout, [this] { log.push_back({rt.now(), "timeout"}); });
    }

    rt::VirtualRuntime rt;
    sim::Line line;
    sim::SimPortDriver *driver = nullptr;
    std::unique_ptr<cComm> comm;
    std::unique_ptr<MSComm> msComm;
    std::unique_ptr<rt::Timer> commTimer;
    std::unique_ptr<rt::Timer> devTimer;
    std::unique_ptr<cDevice_MERO13> dev;

    QList<QByteArray> sentFrames;
    qsizetype writesAtSendEvent = -1;
    QList<QByteArray> received;
    QList<int32_t> receivedLen;
    std::vector<std::pair<uint64_t, std::string>> log;

    using Log = std::vector<std::pair<uint64_t, std::string>>;
};

} // namespace

TEST(cDevice_MERO13, PollRequestOfStation5)
{
    DeviceFixture f;
    ASSERT_EQ(f.dev->OpenComm(1, 9600), 0);
    f.dev->SendDataHexStr("05 03 00 0A 00 02");
    const QByteArray frame = hex("05 03 00 0A 00 02 E5 8D");
    ASSERT_EQ(f.line.writes.size(), 1);
    EXPECT_EQ(f.line.writes[0], frame);
    ASSERT_EQ(f.sentFrames.size(), 1);
    EXPECT_EQ(f.sentFrames[0], frame);
    EXPECT_EQ(f.writesAtSendEvent, 0); // raised just before the write
    EXPECT_TRUE(f.dev->Waiting());
}

TEST(cDevice_MERO13, MalformedHexTextSendsNothing)
{
    DeviceFixture f;
    ASSERT_EQ(f.dev->OpenComm(1, 9600), 0);
    f.dev->SendDataHexStr("05 03 00 0A 00 2G");
    f.dev->SendDataHexStr("");
    f.rt.advance(1000);
    EXPECT_TRUE(f.line.writes.isEmpty());
    EXPECT_TRUE(f.log.empty());
}

TEST(cDevice_MERO13, WhenTheReplyIsTakenAndWhenTheTimeOutWins)
{
    // Request at 0, ticks every 25 ms, delay 50, time-out 200. The port's OnComm is raised by the
    // test at the given time (-1: never).
    const struct {
        int onCommAt;
        DeviceFixture::Log want;
    } cases[] = {
        {120, {{0, "send"}, {175, "data"}}},
        {124, {{0, "send"}, {175, "data"}}},
        {125, {{0, "send"}, {200, "data"}}},
        {150, {{0, "send"}, {225, "data"}}}, // both rules hold at 225: the data wins
        {176, {{0, "send"}, {225, "timeout"}}},
        {180, {{0, "send"}, {225, "timeout"}}},
        {-1, {{0, "send"}, {225, "timeout"}}},
    };
    for (const auto &c : cases) {
        DeviceFixture f;
        ASSERT_EQ(f.dev->OpenComm(1, 9600), 0);
        f.dev->SendDataHexStr("01 03 00 0A 00 02");
        if (c.onCommAt >= 0) {
            f.rt.advance(static_cast<uint64_t>(c.onCommAt));
            emit f.comm->OnComm();
        }
        f.rt.advanceTo(2000);
        EXPECT_EQ(f.log, c.want) << c.onCommAt;
    }
}

TEST(cDevice_MERO13, WholeExchangeOverTheLine)
{
    // At 9600 bit/s with a 20 ms turnaround the reply's last byte arrives at about 38 ms, is read at
    // the 50 ms tick, OnComm follows at 200 ms and the reply is taken at 275 ms: after a time-out of
    // 200 ms, within one of 500 ms.
    const struct {
        uint32_t startTick;
        int overtime;
        DeviceFixture::Log want;
    } cases[] = {
        {0, 500, {{0, "send"}, {275, "data"}}},
        {0xFFFFFFFFu - 100, 500, {{0, "send"}, {275, "data"}}}, // across the tick counter wrap
        {0, 200, {{0, "send"}, {225, "timeout"}}},
    };
    for (const auto &c : cases) {
        DeviceFixture f(c.startTick);
        sim::SensorStations stations;
        stations.set(5, 0x0A, 250);
        stations.set(5, 0x0B, 600);
        f.line.attach(&stations);
        f.dev->setWaitDataOvertime(c.overtime);
        ASSERT_EQ(f.dev->OpenComm(1, 9600), 0);
        f.dev->SendDataHexStr("05 03 00 0A 00 02");
        f.rt.advance(1000);
        EXPECT_EQ(f.log, c.want);
        if (c.want.back().second == "data") {
            ASSERT_EQ(f.received.size(), 1);
            EXPECT_EQ(f.received[0], withCrc(hex("05 03 04 00 FA 02 58")));
            EXPECT_EQ(f.receivedLen[0], 9);
            EXPECT_TRUE(CheckFrameCRC(f.received[0]));
        } else {
            EXPECT_EQ(f.comm->DataLen(), 9); // the late bytes stay in the port object
        }
    }
}

TEST(cDevice_MERO13, ALateReplyIsDiscardedBeforeTheNextRequest)
{
    DeviceFixture f;
    sim::SensorStations stations;
    stations.set(1, 0x0A, 111);
    stations.set(2, 0x0A, 222);
    stations.turnaroundMs = 400; // station 1 answers late
    f.line.attach(&stations);
    f.dev->setWaitDataOvertime(500);
    ASSERT_EQ(f.dev->OpenComm(1, 9600), 0);

    f.dev->SendDataHexStr("01 03 00 0A 00 02");
    f.rt.advance(525);
    ASSERT_EQ(f.log.back().second, "timeout");
    ASSERT_GT(f.comm->DataLen(), 0); // station 1's reply has arrived meanwhile

    stations.turnaroundMs = 20;
    f.dev->SendDataHexStr("02 03 00 0A 00 02");
    f.rt.advance(1000);
    ASSERT_EQ(f.received.size(), 1);
    EXPECT_EQ(f.received[0], withCrc(hex("02 03 04 00 DE 00 00")));
    EXPECT_TRUE(CheckFrameCRC(f.received[0]));
}

TEST(cDevice_MERO13, ClosedPort)
{
    {
        SCOPED_TRACE("send on a closed port: nothing sent, no event");
        DeviceFixture f;
        ASSERT_EQ(f.dev->OpenComm(1, 9600), 0);
        f.dev->CloseComm();
        EXPECT_FALSE(f.dev->IsWorking());
        f.dev->SendDataHexStr("01 03 00 0A 00 02");
        f.rt.advance(1000);
        EXPECT_TRUE(f.line.writes.isEmpty());
        EXPECT_TRUE(f.log.empty());
    }
    {
        SCOPED_TRACE("closed while waiting, after OnComm: the wait ends without an event");
        DeviceFixture f;
        ASSERT_EQ(f.dev->OpenComm(1, 9600), 0);
        f.dev->SendDataHexStr("01 03 00 0A 00 02");
        f.rt.advance(100);
        emit f.comm->OnComm();
        f.dev->CloseComm();
        f.rt.advance(1000);
        EXPECT_EQ(f.log, (DeviceFixture::Log{{0, "send"}}));
        EXPECT_FALSE(f.dev->Waiting());
    }
    {
        SCOPED_TRACE("closed while waiting, no OnComm: time-out as usual");
        DeviceFixture f;
        ASSERT_EQ(f.dev->OpenComm(1, 9600), 0);
        f.dev->SendDataHexStr("01 03 00 0A 00 02");
        f.dev->CloseComm();
        f.rt.advance(1000);
        EXPECT_EQ(f.log, (DeviceFixture::Log{{0, "send"}, {225, "timeout"}}));
    }
}

TEST(cDevice_MERO13, OpenCommEndsAWaitWithoutAnEvent)
{
    DeviceFixture f;
    ASSERT_EQ(f.dev->OpenComm(1, 9600), 0);
    f.dev->SendDataHexStr("01 03 00 0A 00 02");
    f.rt.advance(100);
    EXPECT_EQ(f.dev->OpenComm(1, 9600), 0); // closes and reopens
    f.rt.advance(1000);
    EXPECT_EQ(f.log, (DeviceFixture::Log{{0, "send"}}));
}

TEST(cDevice_MERO13, InitDeviceClosesThePortAndSetsTheTimer)
{
    DeviceFixture f;
    ASSERT_EQ(f.comm->OpenComm(1, 9600), 0);
    f.devTimer->setInterval(999);
    f.devTimer->start();
    f.dev->InitDevice(f.comm.get(), f.devTimer.get());
    EXPECT_FALSE(f.comm->PortOpen());
    EXPECT_FALSE(f.devTimer->isEnabled());
    EXPECT_EQ(f.devTimer->interval(), 25);

    cDevice_MERO13 unbound(f.rt);
    EXPECT_EQ(unbound.OpenComm(1, 9600), 1);
    EXPECT_FALSE(unbound.IsWorking());
    // No port object: nothing is sent and no reply is awaited.
    QSignalSpy sent(&unbound, &cDevice_MERO13::SendDataEvent);
    QSignalSpy timedOut(&unbound, &cDevice_MERO13::RecvTimeout);
    unbound.SendDataHexStr("01 03 00 0A 00 02");
    f.rt.advance(2000);
    EXPECT_EQ(sent.count(), 0);
    EXPECT_EQ(timedOut.count(), 0);
}

TEST(cDevice_MERO13, EitherPortObjectServesTheSameWay)
{
    // Opening, a reply, a time-out, a late reply dropped, the port lost, reopening and closing, over
    // each port object. Only the moment the reply is taken differs: cComm reports a quiet line
    // 100-200 ms after the last byte (reply read at the 50 ms tick, OnComm at 200 ms), MSComm
    // reports the bytes at its next 10 ms poll (the last at 40 ms); the device takes them at its
    // first tick more than 50 ms later.
    const struct {
        PortObject port;
        const char *what;
        uint64_t replyTaken; // after the request
    } cases[] = {
        {PortObject::Comm, "cComm", 275},
        {PortObject::MSComm, "MSComm", 100},
    };
    const QByteArray request = hex("05 03 00 0A 00 02 E5 8D");
    const QByteArray reply = withCrc(hex("05 03 04 00 FA 02 58"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DeviceFixture f(0, c.port);
        f.dev->setWaitDataOvertime(500);
        sim::SensorStations stations;
        stations.set(5, 0x0A, 250);
        stations.set(5, 0x0B, 600);
        f.line.attach(&stations);
        QSignalSpy late(f.dev.get(), &cDevice_MERO13::LateBytesDropped);
        QSignalSpy lost(f.dev.get(), &cDevice_MERO13::PortLost);

        EXPECT_EQ(f.dev->OpenComm(7, 9600), 1); // no such port
        EXPECT_TRUE(f.dev->LastError().contains("COM7")) << f.dev->LastError().toStdString();
        EXPECT_FALSE(f.dev->IsWorking());
        ASSERT_EQ(f.dev->OpenComm(1, 19200), 0);
        EXPECT_EQ(f.driver->settings().baud, 19200);
        EXPECT_EQ(f.driver->settings().parity, 'n');
        EXPECT_EQ(f.driver->settings().dataBits, 8);
        EXPECT_EQ(f.driver->settings().stopBits, 1);
        ASSERT_EQ(f.dev->OpenComm(1, 9600), 0); // closes and reopens at the stations' rate
        EXPECT_EQ(f.driver->settings().baud, 9600);
        EXPECT_TRUE(f.dev->IsWorking());

        f.dev->SendDataHexStr("05 03 00 0A 00 02");
        f.rt.advanceTo(1000);
        stations.turnaroundMs = 600; // the reply comes after the time-out
        f.dev->SendDataHexStr("05 03 00 0A 00 02");
        f.rt.advanceTo(2000);
        stations.turnaroundMs = 20;
        f.dev->SendDataHexStr("05 03 00 0A 00 02"); // the late reply is dropped first
        f.rt.advanceTo(2500);
        EXPECT_EQ(f.log, (DeviceFixture::Log{{0, "send"},
                                             {c.replyTaken, "data"},
                                             {1000, "send"},
                                             {1525, "timeout"},
                                             {2000, "send"},
                                             {2000 + c.replyTaken, "data"}}));
        EXPECT_EQ(f.line.writes, (QList<QByteArray>{request, request, request}));
        EXPECT_EQ(f.received, (QList<QByteArray>{reply, reply}));
        EXPECT_EQ(f.receivedLen, (QList<int32_t>{9, 9}));
        ASSERT_EQ(late.count(), 1);
        EXPECT_EQ(late.at(0).at(0).toInt(), 9);

        f.driver->unplug();
        f.rt.advance(100);
        ASSERT_EQ(lost.count(), 1);
        EXPECT_TRUE(lost.at(0).at(0).toString().contains("COM1"));
        EXPECT_FALSE(f.dev->IsWorking());

        f.driver->plugIn();
        ASSERT_EQ(f.dev->OpenComm(1, 9600), 0);
        EXPECT_TRUE(f.dev->IsWorking());
        f.dev->CloseComm();
        EXPECT_FALSE(f.dev->IsWorking());
        EXPECT_FALSE(f.driver->isOpen());
        f.dev->SendDataHexStr("05 03 00 0A 00 02");
        f.rt.advance(1000);
        EXPECT_EQ(f.line.writes.size(), 3);
        EXPECT_EQ(f.log.size(), 6u);
    }
}

TEST(cDevice_MERO13, APortObjectDestroyedBeforeTheDeviceLeavesItUnbound)
{
    // The port objects belong to the monitor, which may go before the device: the device then
    // acts as one without a port object, whichever it had.
    for (const PortObject port : {PortObject::Comm, PortObject::MSComm}) {
        SCOPED_TRACE(port == PortObject::Comm ? "cComm" : "MSComm");
        DeviceFixture f(0, port);
        ASSERT_EQ(f.dev->OpenComm(1, 9600), 0);
        f.dev->SendDataHexStr("05 03 00 0A 00 02");
        f.comm.reset();
        f.msComm.reset();
        EXPECT_FALSE(f.dev->IsWorking());
        EXPECT_TRUE(f.dev->LastError().isEmpty());
        EXPECT_EQ(f.dev->OpenComm(1, 9600), 1);
        f.dev->SendDataHexStr("05 03 00 0A 00 02");
        f.dev->CloseComm();
        f.rt.advance(1000);
        EXPECT_EQ(f.line.writes.size(), 1);
        EXPECT_EQ(f.log, (DeviceFixture::Log{{0, "send"}}));
    }
}
