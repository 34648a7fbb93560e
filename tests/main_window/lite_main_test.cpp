// The lite edition's main window on the offscreen platform, on virtual time, against simulated
// stations: temperature alone, "ERR" for failures, records of the temperature whether or not the
// port is open.

#include "main_window/frm_main.h"

#include "core/codepage.h"
#include "protocol/frames.h"
#include "support/main_fixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "support/test_bytes.h"

namespace {

struct LiteFixture : MainFixture {
    explicit LiteFixture(int first, int last)
        : MainFixture([first, last](Settings &s) { setRange(s, first, last); }, {}, Edition::Lite)
    {
    }
    // The day file of today, as text.
    QString dayFile() const
    {
        QFile f(ctx->recFolder() + "/" + rt.currentDateTime().toString("yyyy-MM-dd") + ".txt");
        return f.open(QIODevice::ReadOnly) ? fromCodePage(f.readAll()) : QString();
    }
};

// A device that answers every request with the bytes the test holds.
struct ScriptedReplies {
    QByteArray reply;
    sim::FunctionDevice device{[this](const QByteArray &, double at, int baud, sim::Line &line) {
        if (!reply.isEmpty())
            line.sendToHost(reply, at + 20, baud);
    }};
};

} // namespace

TEST(LiteEdition, WindowAndToolbar)
{
    LiteFixture f(1, 4);
    EXPECT_EQ(f.win->windowTitle(), "RS485温湿度监控系统 Norvane V1.0");
    EXPECT_EQ(f.win->Toolbar()->actions().size(), 6);
    QStringList captions;
    for (QAction *a : f.win->Toolbar()->actions())
        captions << a->text();
    EXPECT_EQ(captions, (QStringList{"开始监控", "停止监控", "记录数据", "数据监视", "软件配置", "关于"}));
    EXPECT_EQ(f.win->Toolbar()->height(), 57);
    EXPECT_FALSE(f.win->findChild<QWidget *>("spSMS")->isVisible());
    EXPECT_TRUE(f.win->Popup()->actions().isEmpty());
    EXPECT_NE(f.service().PortControl(), nullptr);
    EXPECT_EQ(f.service().Comm(), nullptr);
    EXPECT_EQ(f.ctx->device.WaitDataDelay(), 100);
    EXPECT_EQ(f.ctx->device.WaitDataOvertime(), 300);
    EXPECT_EQ(f.win->Pane(2)->ShowType(), 0);

    // Start and stop: each releases the other; a start that fails releases itself.
    f.win->ClickButton(1);
    EXPECT_TRUE(f.win->Button(1)->isChecked());
    EXPECT_FALSE(f.win->Button(2)->isChecked());
    f.win->ClickButton(2);
    EXPECT_FALSE(f.win->Button(1)->isChecked());
    EXPECT_TRUE(f.win->Button(2)->isChecked());
    f.ctx->settings.ComPort = 7; // no such port
    f.win->ClickButton(1);
    EXPECT_FALSE(f.win->Button(1)->isChecked());
    ASSERT_EQ(f.messages.size(), 1);
    EXPECT_TRUE(f.messages[0].startsWith("错误: COM7")) << f.messages[0].toStdString();
}

TEST(LiteEdition, TemperatureRequestsAndReplies)
{
    // The request for station 12, and what two replies show.
    LiteFixture f(12, 12);
    ScriptedReplies r;
    f.line.attach(&r.device);
    r.reply = hex("0C 03 02 00 FA 15 C6");
    f.win->ClickButton(1);
    f.rt.advance(700);
    ASSERT_GE(f.line.writes.size(), 1);
    EXPECT_EQ(f.line.writes[0], hex("0C 03 00 00 00 01 85 17"));
    EXPECT_EQ(f.shown(12), "25.0℃");
    EXPECT_EQ(f.colour(12), DataPane::kRed); // above the default upper limit 15

    LiteFixture g(5, 5);
    ScriptedReplies r5;
    g.line.attach(&r5.device);
    r5.reply = hex("05 03 02 FF 9C 08 1D");
    g.win->ClickButton(1);
    g.rt.advance(700);
    EXPECT_EQ(g.shown(5), "-10.0℃");
    EXPECT_EQ(g.colour(5), DataPane::kBlue);

    // A reply that passes the CRC but is too short to hold the register is a bad reply.
    r5.reply = withCrc("05 03 01 9C");
    g.rt.advanceUntil([&] { return g.shown(5) != "-10.0℃"; }, 3000);
    EXPECT_EQ(g.shown(5), "ERR");
}

TEST(LiteEdition, ASilentStationShowsErrAtOnceAndItsReadingAgainLater)
{
    LiteFixture f(3, 3);
    ScriptedReplies r;
    f.line.attach(&r.device);
    f.win->ClickButton(1);
    f.rt.advanceUntil([&] { return !f.dataAt.empty(); }, 3000); // the first time-out
    EXPECT_EQ(f.poll().TimeoutCount(3), 1);
    EXPECT_EQ(f.shown(3), "ERR");
    EXPECT_EQ(f.colour(3), DataPane::kRed);

    r.reply = withCrc("03 03 02 00 7B"); // 12.3
    f.rt.advanceUntil([&] { return f.shown(3) != "ERR"; }, 3000);
    EXPECT_EQ(f.shown(3), "12.3℃");
    EXPECT_EQ(f.colour(3), DataPane::kGreen);
}

TEST(LiteEdition, RecordsHoldTheTemperatureAloneAndGoOnWhileStopped)
{
    LiteFixture f(1, 2);
    f.ctx->settings.RecInterval = 2;
    ScriptedReplies r;
    f.line.attach(&r.device);
    r.reply = withCrc("01 03 02 00 FA"); // every request is answered as station 1 …
    f.win->ClickButton(1);
    f.rt.advanceUntil([&] { return f.shown(1) == "25.0℃"; }, 3000);
    r.reply.clear(); // … until the line goes silent: station 2 fails
    f.rt.advanceUntil([&] { return f.shown(2) == "ERR"; }, 3000);
    f.win->ClickButton(2); // monitoring stopped: records go on all the same
    EXPECT_FALSE(f.ctx->device.IsWorking());
    f.win->ClickButton(3);
    f.rt.advance(3500);
    const QStringList lines = f.dayFile().split("\r\n", Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 3) << f.dayFile().toStdString();
    EXPECT_EQ(lines[1], "序号\t记录时间\t1(001)\t2(002)\t");
    const QStringList fields = lines[2].split('\t');
    ASSERT_EQ(fields.size(), 4);
    EXPECT_EQ(fields[0], "1");
    EXPECT_EQ(fields[2], "25.0℃");
    EXPECT_EQ(fields[3], "ERR℃");
}

TEST(LiteEdition, ALostPortIsRetriedAsInTheMonitor)
{
    LiteFixture f(1, 1);
    f.stations.set(1, 0x00, 200);
    f.win->ClickButton(1);
    f.rt.advanceUntil([&] { return f.shown(1) == "20.0℃"; }, 3000);
    f.bus->unplug();
    f.rt.advance(1000);
    EXPECT_TRUE(f.poll().PortLost());
    EXPECT_TRUE(f.win->PortStateLabel()->isVisible());
    EXPECT_EQ(f.shown(1), "ERR"); // silent from its first missed round
    f.bus->plugIn();
    f.rt.advance(5500);
    EXPECT_FALSE(f.poll().PortLost());
    f.rt.advanceUntil([&] { return f.shown(1) == "20.0℃"; }, 3000);
    EXPECT_EQ(f.shown(1), "20.0℃");
}
