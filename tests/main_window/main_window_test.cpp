// The main window on the offscreen platform, on virtual time, against simulated stations.

#include "main_window/frm_main.h"

#include "protocol/frames.h"
#include "support/main_fixture.h"

#include <QTemporaryDir>

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include "support/test_bytes.h"

#include <functional>


// Register 0x0A holds the temperature and 0x0B the humidity, both in tenths. For example, -100 is
// shown as -10.0℃, which is below 10, so blue, and 299 is 29.9%, which is below 30, so blue.
TEST(MainWindow, RepliesShownAndColouredByThePanelLimits)
{
    // Default panel limits: temperature 10…15, humidity 30…80.
    const struct {
        int16_t t, rh;
        const char *shownT, *shownRH;
        QColor colT, colRH;
    } cases[] = {
        {-100, 600, "-10.0℃", "60.0%", DataPane::kBlue, DataPane::kGreen},
        {250, 850, "25.0℃", "85.0%", DataPane::kRed, DataPane::kRed},
        {150, 300, "15.0℃", "30.0%", DataPane::kGreen, DataPane::kGreen},
        {0, 299, "0.0℃", "29.9%", DataPane::kBlue, DataPane::kBlue},
    };
    for (const auto &c : cases) {
        // A new fixture for each case keeps one case's reading and colour from carrying over into
        // the next.
        MainFixture f([](Settings &s) { setRange(s, 5, 5); });
        f.stations.set(5, 0x0A, c.t);
        f.stations.set(5, 0x0B, c.rh);
        f.win->ClickButton(1);
        f.rt.advance(600);
        EXPECT_EQ(f.shown(5), QString::fromUtf8(c.shownT));
        EXPECT_EQ(f.shown(5, "lab2"), QString::fromUtf8(c.shownRH));
        EXPECT_EQ(f.colour(5), c.colT) << c.t;
        EXPECT_EQ(f.colour(5, "lab2"), c.colRH) << c.rh;
    }
}

TEST(MainWindow, StartFailureStopAndResume)
{
    MainFixture f([](Settings &s) {
        setRange(s, 1, 3);
        s.ComPort = 4; // not there
    });
    f.win->ClickButton(1);
    // The failed open gives one message naming the port. WorkState stays 0 and the stop button
    // stays checked, so nothing is written to the line.
    EXPECT_EQ(f.messages, QStringList{"错误: 打开串口失败!\n\nCOM4: no such port"});
    EXPECT_EQ(f.ctx->settings.WorkState, 0);
    EXPECT_TRUE(f.win->Button(2)->isChecked());
    f.rt.advance(1000);
    EXPECT_TRUE(f.line.writes.isEmpty());

    f.ctx->settings.ComPort = 1;
    for (int a : {1, 2, 3})
        f.stations.set(a, 0x0A, 100);
    // Replies arrive after the time-out, so stopping at 250 ms leaves station 1's request
    // outstanding.
    f.stations.turnaroundMs = 1000; // station replies after the time-out
    f.win->ClickButton(1);
    EXPECT_TRUE(f.win->Button(1)->isChecked());
    f.rt.advance(250); // station 1 is being asked
    f.win->ClickButton(2);
    EXPECT_EQ(f.ctx->settings.WorkState, 0);
    EXPECT_TRUE(f.win->Button(2)->isChecked());
    f.rt.advance(5000);
    // Only station 1 was ever asked: after the stop, neither the late reply nor the time-out moves
    // the cycle on.
    EXPECT_EQ(f.askedStations(), QList<int>{1});
    EXPECT_EQ(f.shown(1), "---"); // the late events were ignored: still no reading
    EXPECT_EQ(f.colour(1), DataPane::kGrey);
    f.stations.turnaroundMs = 20;
    f.win->ClickButton(1);
    f.rt.advance(250);
    // Resuming asks station 1 again instead of moving to 2, so the cycle kept its place through
    // the stop.
    EXPECT_EQ(f.askedStations(), (QList<int>{1, 1})); // continues with the station being asked
}

TEST(MainWindow, RaisingTheFirstAddressWhileAStationIsAsked)
{
    MainFixture f([](Settings &s) { setRange(s, 1, 12); });
    for (int a = 1; a <= 12; ++a)
        f.stations.set(a, 0x0A, 100);
    f.win->ClickButton(1);
    // Waits until stations 1 to 5 have been asked, then raises the first address to 8 in the
    // middle of the cycle.
    f.rt.advanceUntil([&] { return f.askedStations().size() == 5; }, 10000);
    f.ctx->settings.StartAddr = 8;
    // Saving through the settings file is what pushes the new range to the window and the poll
    // cycle.
    f.ctx->settingsFile.SaveSettings();
    f.rt.advanceUntil([&] { return f.askedStations().size() == 15; }, 10000);
    // The pause timer restarts with the settings and asks station 5 again (replacing the request
    // outstanding); 6 and 7 are still asked once, then the cycle wraps into the new range.
    EXPECT_EQ(f.askedStations(), (QList<int>{1, 2, 3, 4, 5, 5, 6, 7, 8, 9, 10, 11, 12, 8, 9}));
    // Panel 6 lies below the new first address of 8, so it is hidden.
    EXPECT_FALSE(f.win->Pane(6)->isVisibleTo(f.win.get()));
}

TEST(MainWindow, LampsBlinkForFiftyMilliseconds)
{
    MainFixture f([](Settings &s) { setRange(s, 1, 1); });
    f.stations.set(1, 0x0A, 100);
    auto *tx = f.win->findChild<Lamp *>("spTx");
    auto *rx = f.win->findChild<Lamp *>("spRx");
    f.win->ClickButton(1);
    // After 200 ms the first request has gone out and the transmit lamp is lit; 50 ms later it is
    // off again.
    f.rt.advance(200);
    EXPECT_EQ(tx->FillColor(), frmMain::kTxOn);
    f.rt.advance(50);
    EXPECT_EQ(tx->FillColor(), Lamp::kOff);
    // The receive lamp lights when the reply comes in and is off again 50 ms later.
    f.rt.advanceUntil([&] { return rx->FillColor() == frmMain::kRxOn; }, 1000);
    f.rt.advance(50);
    EXPECT_EQ(rx->FillColor(), Lamp::kOff);
}

TEST(MainWindow, GridPositions)
{
    MainFixture f;
    // Panels start just below the caption label and 5 pixels in from the left edge.
    const int capH = f.win->findChild<QLabel *>("labCaption")->height();
    // 900 pixels wide: 12 columns of 75.
    EXPECT_EQ(f.win->Pane(1)->pos(), QPoint(5, capH));
    // Column 12 sits at 5 + 11 * 75 = 830.
    EXPECT_EQ(f.win->Pane(12)->pos(), QPoint(830, capH));
    EXPECT_EQ(f.win->Pane(13)->pos(), QPoint(5, capH + 55));
    // This is the number of whole 55-pixel rows that fit below the caption in the 700-pixel
    // window.
    const int rows = (700 - capH) / 55;
    // Panels beyond the last row go over the first rows again.
    EXPECT_EQ(f.win->Pane(12 * rows + 1)->pos(), QPoint(5, capH));
    // Panel 255 is still shown, even though its cell has wrapped onto a row already in use.
    EXPECT_TRUE(f.win->Pane(255)->isVisibleTo(f.win.get()));

    f.ctx->settings.StartAddr = 10;
    f.ctx->settings.EndAddr = 20;
    f.ctx->settingsFile.SaveSettings(); // re-applies the settings to the window
    for (int i = 1; i <= 9; ++i)
        EXPECT_FALSE(f.win->Pane(i)->isVisibleTo(f.win.get())) << i;
    // Panel 10 keeps the cell of address 10 (x = 5 + 9 * 75 = 680) instead of moving into the
    // first cell.
    EXPECT_EQ(f.win->Pane(10)->pos(), QPoint(680, capH)); // the address's own cell
    EXPECT_FALSE(f.win->Pane(21)->isVisibleTo(f.win.get()));

    // Panels wider than the window: one column, rows wrapping as before. Width and height 0:
    // each cell is taken as one pixel wide and high (900 columns, so all in the first row), and
    // nothing hangs.
    f.ctx->settings.StartAddr = 1;
    f.ctx->settings.EndAddr = 255;
    f.ctx->settings.PaneWidth = 2000;
    // initDataPane is called directly to lay out the panels again from the changed sizes.
    f.win->initDataPane();
    // A panel wider than the window leaves one column. Panel 2 goes one row down, and panel rows +
    // 1 wraps back to the top.
    EXPECT_EQ(f.win->Pane(2)->pos(), QPoint(5, capH + 55));
    EXPECT_EQ(f.win->Pane(rows + 1)->pos(), QPoint(5, capH));
    EXPECT_EQ(f.win->Pane(rows + 2)->pos(), QPoint(5, capH + 55));
    f.ctx->settings.PaneWidth = 0;
    f.ctx->settings.PaneHeight = 0;
    f.win->initDataPane();
    // With width and height 0 each cell is 1 x 1 pixel. All 255 panels fit in the first row of 900
    // one-pixel columns, so panel 255 stays at the first x.
    EXPECT_EQ(f.win->Pane(255)->pos(), QPoint(5, capH));
    EXPECT_EQ(f.win->Pane(255)->size(), QSize(1, 1));
    EXPECT_EQ(f.win->minimumSize(), QSize(892, 600));
}

TEST(MainWindow, ToolbarAutoHide)
{
    const struct {
        QPoint mouse;
        std::optional<bool> want;
    } cases[] = {
        {{10, 30}, true}, {{0, 30}, false}, {{900, 30}, false}, {{10, 62}, std::nullopt},
        {{10, 1}, std::nullopt}, {{10, 63}, false}, {{10, -5}, false},
    };
    // The result is true to show the toolbar, false to hide it and nullopt to leave it as it is.
    // From the cases: x 10 at y 30 shows it; x 0 or x 900 hides it; y 1 and y 62 leave it; y 63
    // and y -5 hide it.
    for (const auto &c : cases)
        EXPECT_EQ(frmMain::ToolbarVisibility(c.mouse, 0, 62, 900), c.want) << c.mouse.x() << "," << c.mouse.y();

    MainFixture f;
    QPoint mouse(10, 300);
    // The injected mouse position lets the test move the pointer. Each 50 ms step of virtual time
    // lets the window check the position again.
    f.win->mousePosition = [&] { return mouse; };
    f.win->show();
    f.rt.advance(50);
    EXPECT_FALSE(f.win->Toolbar()->isVisible());
    mouse = {10, 20};
    f.rt.advance(50);
    EXPECT_TRUE(f.win->Toolbar()->isVisible());
}

TEST(MainWindow, PanelClicksSelectTheStation)
{
    MainFixture f;
    // MouseUp and DblClick both select the station whose index they carry.
    emit f.win->Pane(7)->MouseUp(7, 1, 0, 0, 0);
    EXPECT_EQ(f.win->SelectedStation(), 7);
    emit f.win->Pane(9)->DblClick(9);
    EXPECT_EQ(f.win->SelectedStation(), 9);
    QStringList visible;
    for (QAction *a : f.win->Popup()->actions())
        if (a->isVisible())
            visible << a->text();
    // Of the popup's actions, only the curve entry is visible.
    EXPECT_EQ(visible, QStringList{"查看曲线"});
}

TEST(MainWindow, DataMonitorAndSettingsButtons)
{
    MainFixture f([](Settings &s) { setRange(s, 1, 1); });
    // Log lines written before the debug window is opened are not kept, so its text holds only the
    // later line.
    f.ctx->DebugLog("before"); // dropped: the window was never opened
    f.win->ClickButton(4);
    ASSERT_NE(f.win->DebugWindow(), nullptr);
    EXPECT_TRUE(f.win->DebugWindow()->isVisible());
    f.ctx->DebugLog("status line");
    EXPECT_EQ(f.win->DebugWindow()->Text(), "status line\n");

    f.stations.set(1, 0x0A, 100);
    f.win->ClickButton(1);
    f.rt.advance(600);
    // Each request sent shows up in the debug window as hex bytes after the send prefix.
    EXPECT_TRUE(f.win->DebugWindow()->Text().contains("发送: 01 03 00 0A 00 02 E4 09"));

    int shown = 0;
    // runConfig stands in for running the settings dialog. The toolbar is hidden while the dialog
    // is up, and saving from the dialog updates the settings and the caption label.
    f.win->runConfig = [&](frmConfig &dlg) {
        ++shown;
        EXPECT_FALSE(f.win->Toolbar()->isVisible());
        dlg.findChild<QLineEdit *>("txtCaption")->setText("新标题");
        dlg.cmdSave_Click();
    };
    f.win->ClickButton(7);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(f.ctx->settings.MainCaption, "新标题");
    EXPECT_EQ(f.win->findChild<QLabel *>("labCaption")->text(), "新标题"); // re-applied
}

namespace {

// Adds up the sizes of the .txt files in the folder; growth in this total shows that records were
// written.
qint64 dayFilesSize(const QString &folder)
{
    qint64 total = 0;
    for (const QFileInfo &fi : QDir(folder).entryInfoList({"*.txt"}, QDir::Files))
        total += fi.size();
    return total;
}

} // namespace

TEST(MainWindow, ALostPortIsRetriedEveryFiveSecondsAndPollingComesBack)
{
    // The port is pulled at three points in a poll: idle between requests, just after a write, and
    // with part of a reply received.
    enum class When { BetweenRequests, RightAfterARequest, WhileAReplyArrives };
    const struct {
        When when;
        const char *what;
    } cases[] = {
        {When::BetweenRequests, "between requests"},
        {When::RightAfterARequest, "right after a request"},
        {When::WhileAReplyArrives, "while a reply arrives"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        MainFixture f([](Settings &s) {
            setRange(s, 1, 2);
            s.RecInterval = 1;
        });
        f.stations.set(1, 0x0A, 215);
        f.stations.set(2, 0x0A, 225);
        QSignalSpy down(&f.poll(), &PollCycle::PortDown);
        QSignalSpy back(&f.poll(), &PollCycle::PortBack);
        f.win->ClickButton(1);
        f.win->ClickButton(3); // recording
        ASSERT_TRUE(f.rt.advanceUntil([&] { return f.shown(2) == "22.5℃"; }, 5000));
        cComm *comm = f.ctx->device.Comm();
        switch (c.when) {
        case When::BetweenRequests:
            // Waits until no request is outstanding.
            ASSERT_TRUE(f.rt.advanceUntil([&] { return !f.ctx->device.Waiting(); }, 2000));
            break;
        case When::RightAfterARequest: {
            const qsizetype n = f.line.writes.size();
            ASSERT_TRUE(f.rt.advanceUntil([&] { return f.line.writes.size() > n; }, 2000));
            break;
        }
        case When::WhileAReplyArrives:
            // Waits until the driver has buffered part of a reply.
            ASSERT_TRUE(f.rt.advanceUntil([&] { return comm->DataLen() > 0; }, 2000));
            break;
        }
        f.bus->unplug();
        const uint64_t lostAt = f.rt.now();
        const qsizetype writes = f.line.writes.size();
        // Counts taken at the moment of loss, against which later retries and writes are measured.
        const int opens = f.bus->opens;

        // Within 100 ms the loss is reported exactly once: through PortDown, the state label and
        // the log, with no message box.
        f.rt.advance(100);
        ASSERT_EQ(down.count(), 1);
        EXPECT_TRUE(f.win->PortStateLabel()->isVisible());
        EXPECT_EQ(f.win->PortStateLabel()->text(), "串口已断开，正在重试…");
        ASSERT_EQ(f.log.filter("串口已断开").size(), 1);
        EXPECT_TRUE(f.messages.isEmpty()); // nothing modal on an unattended PC
        const qint64 recorded = dayFilesSize(f.ctx->recFolder());

        // Retried every 5 s; nothing is written meanwhile; silent stations turn to "---".
        f.rt.advanceTo(lostAt + 4900);
        EXPECT_EQ(f.bus->opens, opens);
        f.rt.advanceTo(lostAt + 5200);
        EXPECT_EQ(f.bus->opens, opens + 1);
        f.rt.advanceTo(lostAt + 10200);
        EXPECT_EQ(f.bus->opens, opens + 2);
        EXPECT_EQ(f.line.writes.size(), writes);
        EXPECT_EQ(f.shown(1), "---");
        EXPECT_EQ(f.shown(2), "---");
        // WorkState stays 1: monitoring is still switched on while the port is missing.
        EXPECT_EQ(f.ctx->settings.WorkState, 1);
        EXPECT_EQ(dayFilesSize(f.ctx->recFolder()), recorded); // no records while the port is gone
        EXPECT_EQ(down.count(), 1);

        // Plugged back in: the next retry opens it and polling resumes by itself.
        f.bus->plugIn();
        // The third retry, at about 15 s, finds the adapter again and reopens the port.
        f.rt.advanceTo(lostAt + 15300);
        ASSERT_EQ(back.count(), 1);
        EXPECT_EQ(f.win->PortStateLabel()->text(), "串口已恢复");
        EXPECT_EQ(f.log.filter("串口已恢复").size(), 1);
        ASSERT_GT(f.line.writes.size(), writes);
        const uint64_t firstPoll = f.line.writeTimes[writes];
        // The loss is seen at the next 50 ms receive tick; the retries count from there, and the
        // first request follows the reopening after one pause.
        EXPECT_GE(firstPoll, lostAt + 15000 + 200);
        // The upper bound allows for the 50 ms receive tick plus 1 ms of slack on top of the 200
        // ms pause.
        EXPECT_LE(firstPoll, lostAt + 15000 + 50 + 200 + 1);
        ASSERT_TRUE(f.rt.advanceUntil([&] { return f.shown(1) == "21.5℃" && f.shown(2) == "22.5℃"; }, 5000));
        EXPECT_GT(dayFilesSize(f.ctx->recFolder()), recorded);
        // Ten seconds later the recovery label has been hidden again, and no second loss has been
        // reported.
        f.rt.advance(10000);
        EXPECT_FALSE(f.win->PortStateLabel()->isVisible());
        EXPECT_EQ(down.count(), 1);
    }
}

TEST(MainWindow, StopEndsTheRetriesAndStartWaitsForAPortNotThereYet)
{
    MainFixture f([](Settings &s) { setRange(s, 1, 1); });
    f.stations.set(1, 0x0A, 215);

    // "开始监控" by hand on a missing port is refused, as always.
    f.bus->unplug();
    // A manual start on a missing port is refused with a message, and WorkState stays 0.
    f.win->ClickButton(1);
    EXPECT_EQ(f.messages, QStringList{"错误: 打开串口失败!\n\nCOM1: no such port"});
    EXPECT_EQ(f.ctx->settings.WorkState, 0);

    // --start: monitoring starts and waits for the adapter.
    f.messages.clear();
    QSignalSpy back(&f.poll(), &PollCycle::PortBack);
    // StartMonitoring(true) starts even with no port present. It shows the state label instead of
    // a message and keeps retrying until the adapter appears.
    f.win->StartMonitoring(true);
    EXPECT_EQ(f.ctx->settings.WorkState, 1);
    EXPECT_TRUE(f.win->Button(1)->isChecked());
    EXPECT_TRUE(f.win->PortStateLabel()->isVisible());
    EXPECT_TRUE(f.messages.isEmpty());
    f.rt.advance(7000);
    f.bus->plugIn();
    // The adapter is plugged in at 7 s. The next 5 s retry reopens the port, and the reading
    // arrives within the 3.5 s allowed.
    f.rt.advance(3500);
    EXPECT_EQ(back.count(), 1);
    EXPECT_EQ(f.shown(1), "21.5℃");

    // Lost again, then stopped by the user: no more retries.
    f.bus->unplug();
    f.rt.advance(6000);
    const int opens = f.bus->opens;
    f.win->ClickButton(2);
    f.rt.advance(20000);
    // After the stop there are no reopen attempts in 20 s, and both the state label and the retry
    // timer are off.
    EXPECT_EQ(f.bus->opens, opens);
    EXPECT_FALSE(f.win->PortStateLabel()->isVisible());
    EXPECT_FALSE(f.poll().timerRetry()->isEnabled());
}

TEST(MainWindow, FrozenAndOldReadingsAreNotTakenForLive)
{
    MainFixture f([](Settings &s) { setRange(s, 1, 1); });
    f.stations.set(1, 0x0A, 123);
    // Before the start, the monitor-state label is visible with its stopped text; it is hidden
    // while monitoring runs.
    EXPECT_TRUE(f.win->MonitorStateLabel()->isVisibleTo(f.win.get()));
    EXPECT_EQ(f.win->MonitorStateLabel()->text(), "监控已停止");
    f.win->ClickButton(1);
    EXPECT_FALSE(f.win->MonitorStateLabel()->isVisibleTo(f.win.get()));
    f.rt.advance(1000);
    ASSERT_EQ(f.shown(1), "12.3℃");
    // The tooltip records the time of the last valid reading.
    EXPECT_TRUE(f.win->Pane(1)->toolTip().startsWith("最后有效读数：2026-03-05 08:07:")) << f.win->Pane(1)->toolTip().toStdString();

    // The station falls silent: grey after three rounds without a reading, "---" after four.
    f.line.attach(nullptr);
    ASSERT_TRUE(f.rt.advanceUntil([&] { return f.poll().TimeoutCount(1) == 3; }, 10000));
    // After three time-outs the old value stays on screen, but grey and with a stale-reading
    // tooltip. The fourth time-out replaces it with "---".
    EXPECT_EQ(f.shown(1), "12.3℃");
    EXPECT_EQ(f.colour(1), DataPane::kGrey);
    EXPECT_TRUE(f.win->Pane(1)->toolTip().startsWith("读数已过时"));
    ASSERT_TRUE(f.rt.advanceUntil([&] { return f.poll().TimeoutCount(1) == 4; }, 10000));
    EXPECT_EQ(f.shown(1), "---");
    EXPECT_TRUE(f.win->Pane(1)->toolTip().startsWith("没有应答\n最后有效读数：2026-03-05"));

    f.win->ClickButton(2);
    EXPECT_TRUE(f.win->MonitorStateLabel()->isVisibleTo(f.win.get()));
}

TEST(MainWindow, HistoryWindowsFromTheToolbarAndFromAPanel)
{
    MainFixture f([](Settings &s) { setRange(s, 1, 9); });
    // Button 6 opens the log manager window.
    f.win->ClickButton(6);
    ASSERT_NE(f.win->findChild<QWidget *>("frmLogMgr"), nullptr);
    EXPECT_TRUE(f.win->findChild<QWidget *>("frmLogMgr")->isVisible());

    // A double-click on panel 7 shows station 7's curve; the window is made once.
    QTest::mouseDClick(f.win->Pane(7), Qt::LeftButton, {}, QPoint(30, 30));
    auto *curve = f.win->findChild<QWidget *>("frmCurve");
    ASSERT_NE(curve, nullptr);
    EXPECT_TRUE(curve->isVisible());
    // The curve window's device field takes the double-clicked panel's station, 7.
    EXPECT_EQ(curve->findChild<QLineEdit *>("txtDeviceID")->text(), "7");
    f.win->ClickButton(5);
    // Button 5 reuses the curve window already made instead of creating a second one.
    EXPECT_EQ(f.win->findChildren<QWidget *>("frmCurve").size(), 1);
    EXPECT_TRUE(f.messages.isEmpty()) << f.messages.join('|').toStdString(); // no database: said inside
}
