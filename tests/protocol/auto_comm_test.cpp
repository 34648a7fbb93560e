// Auto-detection and the data monitor window, on virtual time over simulated ports.

#include "protocol/auto_comm.h"
#include "config_ui/frm_debug.h"

#include "protocol/frames.h"
#include "support/sim_line.h"
#include "support/virtual_runtime.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Builds the probe the scanner sends on each port and rate. Two zero bytes are appended so that
// FillCRC has room to write the CRC over them.
QByteArray probe()
{
    QByteArray p = QByteArray::fromHex("000300010001");
    p.append(2, '\0');
    FillCRC(p);
    return p;
}

// Runs a cComm over a simulated line that offers only the given port numbers, and hands it to the
// scanner. Every cAutoComm signal is recorded as one text line in events, so a test can compare
// the whole sequence of the scan.
struct ScanFixture {
    explicit ScanFixture(QSet<int> ports)
    {
        // Ports outside the set cannot be opened. NoPortsAtAll shows that each such port fails at
        // its first rate.
        auto d = std::make_unique<sim::SimPortDriver>(line, std::move(ports));
        comm = std::make_unique<cComm>(rt, std::move(d));
        commTimer.reset(rt.createTimer());
        scanTimer.reset(rt.createTimer());
        comm->InitObject(commTimer.get());
        ac.InitComm(comm.get(), scanTimer.get(), probe());
        QObject::connect(&ac, &cAutoComm::StartDetect, [this](int32_t p, int32_t r) {
            events << QStringLiteral("start %1 %2").arg(p).arg(r);
        });
        QObject::connect(&ac, &cAutoComm::EndDetect, [this](int32_t p, int32_t r, bool ok) {
            events << QStringLiteral("end %1 %2 %3").arg(p).arg(r).arg(ok);
        });
        QObject::connect(&ac, &cAutoComm::RecvData, [this](const QByteArray &b, bool &isContinue) {
            events << "data " + GetHEXString(b);
            // The listener's answer comes from goOn, so a test chooses whether the scan keeps
            // going after a reply.
            isContinue = goOn;
        });
        QObject::connect(&ac, &cAutoComm::AllOK, [this] { events << "all"; });
    }

    // Members are built in declaration order, so rt exists before line and ac take it by
    // reference, and it is destroyed after them.
    rt::VirtualRuntime rt;
    sim::Line line{rt};
    std::unique_ptr<cComm> comm;
    std::unique_ptr<rt::Timer> commTimer;
    std::unique_ptr<rt::Timer> scanTimer;
    cAutoComm ac{rt};
    QStringList events;
    bool goOn = false;
};

} // namespace

// The wait halves each time the rate doubles, until it reaches 100 ms. From then on 100 ms holds,
// even at 115200.
TEST(cAutoComm, WaitAfterTheProbe)
{
    const std::pair<int, int> cases[] = {{300, 1200}, {600, 600}, {1200, 300}, {2400, 150}, {4800, 100}, {115200, 100}};
    for (auto [rate, ms] : cases)
        EXPECT_EQ(cAutoComm::WaitMs(7, rate), ms) << rate;
}

// Advancing 10000 ms of virtual time lets the whole scan run out.
TEST(cAutoComm, NoPortsAtAll)
{
    ScanFixture f({});
    f.ac.StartAutoDetect();
    f.rt.advance(10000);
    QStringList want;
    // Ports 1 to 16 are tried in order, and each ends after the single try at 300.
    for (int p = 1; p <= 16; ++p)
        want << QStringLiteral("start %1 300").arg(p) << QStringLiteral("end %1 300 0").arg(p);
    want << "all";
    EXPECT_EQ(f.events, want);
}

TEST(cAutoComm, FindsASensorAt9600OnCom3)
{
    ScanFixture f({3});
    sim::SensorStations sensor;
    sensor.set(0, 1, 7); // answers the broadcast read of its address
    f.line.attach(&sensor);
    f.ac.StartAutoDetect();
    f.rt.advance(20000);
    // Ports 1 and 2 cannot open, so each gives up after its first rate before COM3 is tried.
    ASSERT_GE(f.events.size(), 4);
    EXPECT_EQ(f.events.mid(0, 4), (QStringList{"start 1 300", "end 1 300 0", "start 2 300", "end 2 300 0"}));
    EXPECT_EQ(f.events.filter("start 3").size(), 6); // the sixth try of COM3
    const QStringList tail = f.events.mid(f.events.size() - 4);
    EXPECT_EQ(tail[0], "start 3 9600");
    // Only the start is compared, because the CRC bytes follow. The 07 is the value set on the
    // sensor.
    EXPECT_TRUE(tail[1].startsWith("data 00 03 02 00 07 ")) << tail[1].toStdString();
    EXPECT_EQ(tail[2], "end 3 9600 1");
    EXPECT_EQ(tail[3], "all");
    EXPECT_EQ(f.ac.ComPort(), 3);
    EXPECT_EQ(f.ac.Baudrate(), 9600);
    // Once a port and rate are found, the scanner leaves the port closed.
    EXPECT_FALSE(f.comm->PortOpen());
}

TEST(cAutoComm, GoesOnWhenAskedAndTriesTheRatesAfter56000)
{
    ScanFixture f({1});
    sim::SensorStations sensor;
    sensor.baud = 115200;
    sensor.set(0, 1, 7);
    f.line.attach(&sensor);
    f.ac.StartAutoDetect();
    f.rt.advance(20000);
    // 56000 is not a rate the port offers: it counts as a try without answer and the scan goes on
    // with 57600 and 115200 on the same port.
    EXPECT_TRUE(f.events.contains("end 1 56000 0"));
    EXPECT_TRUE(f.events.contains("start 1 57600"));
    EXPECT_TRUE(f.events.contains("end 1 115200 1"));
    EXPECT_EQ(f.ac.Baudrate(), 115200);

    // This sensor answers at the default rate, 9600. A longer advance leaves room for the rates
    // that come after it.
    ScanFixture g({1});
    sim::SensorStations both;
    both.set(0, 1, 7);
    g.line.attach(&both);
    g.goOn = true; // the listener wants to go on: the next rate on the same port follows
    g.ac.StartAutoDetect();
    g.rt.advance(60000);
    const qsizetype found = g.events.indexOf("end 1 9600 1");
    ASSERT_GE(found, 0);
    EXPECT_EQ(g.events.at(found + 1), "start 1 19200");
    EXPECT_EQ(g.events.last(), "all");
}

// Device traffic and scanner progress both go to the monitor's text, and scan lines are indented
// under their start line. The monitor holds at most 500 entries, and the 501st clears it so that
// only the new entry remains.
TEST(frmDebug, TrafficLinesAndTheBound)
{
    rt::VirtualRuntime rt;
    QTemporaryDir dir;
    sim::Line line(rt);
    AppContext ctx(rt, dir.path(), [&line] { return std::make_unique<sim::SimPortDriver>(line); });
    cAutoComm ac(rt);
    ctx.autoComm = &ac;
    frmDebug w(ctx);
    QByteArray frame = QByteArray::fromHex("010300000001");
    frame.append(2, '\0');
    FillCRC(frame);
    emit ctx.device.SendDataEvent(frame);
    emit ctx.device.DataCome(QByteArray::fromHex("010302000A3843"), 7);
    emit ctx.device.SendDataEvent(frame);
    emit ctx.device.RecvTimeout();
    EXPECT_EQ(w.Text(), "发送: 01 03 00 00 00 01 84 0A\n\n接收: 01 03 02 00 0A 38 43\n"
                        "发送: 01 03 00 00 00 01 84 0A\n\n    超时.\n\n");
    bool goOn = false;
    emit ac.StartDetect(3, 9600);
    emit ac.RecvData(QByteArray::fromHex("0003"), goOn);
    emit ac.EndDetect(3, 9600, true);
    emit ac.EndDetect(4, 300, false);
    emit ac.AllOK();
    EXPECT_TRUE(w.Text().endsWith("开始检测->COM3, 9600......\n    收到回应->00 03\n        检测通过->COM3, 9600\n"
                                  "        检测超时->COM4, 300\n检测结束.\n"));

    // The loop fills up from however many entries the traffic and scan lines have already made.
    for (int i = w.EntryCount(); i < 500; ++i)
        w.AddLog(QStringLiteral("line %1").arg(i));
    EXPECT_EQ(w.EntryCount(), 500);
    EXPECT_TRUE(w.Text().startsWith("发送: "));
    w.AddLog("the 501st");
    EXPECT_EQ(w.Text(), "the 501st\n");
    for (int i = 0; i < 500; ++i)
        w.AddLog("x");
    EXPECT_TRUE(w.Text().startsWith("the 501st\n")); // 501 entries fit after the first clearing
    w.AddLog("next");
    // After the clearing, 501 entries fit again, and the next one clears the text once more.
    EXPECT_EQ(w.Text(), "next\n");
}
