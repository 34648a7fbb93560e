/*
 * Checks the virtual runtime that the protocol tests run on. advance moves a simulated clock and
 * fires due timers in time order, breaking ties by the order the timers were armed. Tick handlers
 * may stop and restart timers, and posted work runs without the clock moving. processEvents moves
 * the clock so that busy-wait loops end, and elapsedMs copes with the 32-bit tick counter
 * wrapping. The last test runs a real QtRuntime timer on the Qt event loop.
 */
#include "support/virtual_runtime.h"

#include "runtime/qt_runtime.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using rt::Timer;
using rt::VirtualRuntime;

namespace {

// Records the virtual time and timer name on every tick, so expected logs can be written as
// literals.
struct Log {
    VirtualRuntime &rt;
    std::vector<std::pair<uint64_t, std::string>> entries;
    void watch(Timer *t, std::string name)
    {
        QObject::connect(t, &Timer::tick, [this, name] { entries.emplace_back(rt.now(), name); });
    }
};

// Returns a raw pointer, which each caller wraps in a unique_ptr.
Timer *makeTimer(VirtualRuntime &rt, int interval)
{
    Timer *t = rt.createTimer();
    t->setInterval(interval);
    return t;
}

} // namespace

TEST(VirtualRuntime, TimersFireAtTheirDueTimesInTimeOrder)
{
    VirtualRuntime rt;
    Log log{rt, {}};
    std::unique_ptr<Timer> a(makeTimer(rt, 50));
    std::unique_ptr<Timer> b(makeTimer(rt, 25));
    log.watch(a.get(), "a");
    log.watch(b.get(), "b");
    a->start();
    b->start();

    rt.advance(49);
    EXPECT_EQ(log.entries, (decltype(log.entries){{25, "b"}}));
    rt.advance(1);
    // At 50 both are due; a was armed first.
    EXPECT_EQ(log.entries, (decltype(log.entries){{25, "b"}, {50, "a"}, {50, "b"}}));
    rt.advance(50);
    EXPECT_EQ(log.entries.size(), 6u);
    // The entries run 25 b, 50 a, 50 b, 75 b, 100 a, 100 b, so index 3 is b at 75.
    EXPECT_EQ(log.entries[3], std::make_pair(uint64_t{75}, std::string("b")));
    EXPECT_EQ(rt.now(), 100u);
}

TEST(VirtualRuntime, TiesFireInTheOrderTheTimersWereArmed)
{
    VirtualRuntime rt;
    Log log{rt, {}};
    std::vector<std::unique_ptr<Timer>> timers;
    for (const char *name : {"c", "a", "b"}) {
        timers.emplace_back(makeTimer(rt, 10));
        log.watch(timers.back().get(), name);
    }
    // Armed in the order b, c, a.
    timers[2]->start();
    timers[0]->start();
    timers[1]->start();
    rt.advance(20);
    std::string order;
    for (const auto &e : log.entries)
        order += e.second;
    // Each tick time repeats the arming order b, c, a, so two rounds give bcabca.
    EXPECT_EQ(order, "bcabca");
}

TEST(VirtualRuntime, StoppingAndRestartingFromAHandler)
{
    VirtualRuntime rt;
    std::unique_ptr<Timer> poll(makeTimer(rt, 200));
    std::vector<uint64_t> at;
    // poll stops itself at 200. kick, started at 200, fires at 230 and restarts poll, which next
    // fires at 430.
    QObject::connect(poll.get(), &Timer::tick, [&] {
        at.push_back(rt.now());
        poll->stop(); // one-shot use, as the poll pause is
    });
    std::unique_ptr<Timer> kick(makeTimer(rt, 30));
    QObject::connect(kick.get(), &Timer::tick, [&] {
        kick->stop();
        poll->start();
    });
    poll->start();
    rt.advance(200);
    kick->start();
    rt.advance(1000);
    EXPECT_EQ(at, (std::vector<uint64_t>{200, 430}));
}

TEST(VirtualRuntime, EnablingAnEnabledTimerKeepsItsPhaseAndNewIntervalRestartsIt)
{
    VirtualRuntime rt;
    std::unique_ptr<Timer> t(makeTimer(rt, 100));
    std::vector<uint64_t> at;
    QObject::connect(t.get(), &Timer::tick, [&] { at.push_back(rt.now()); });
    t->start();
    rt.advance(60);
    // Starting a timer that is already running at 60 keeps its phase, so it fires at 100 rather
    // than 160.
    t->start();
    rt.advance(60);
    EXPECT_EQ(at, (std::vector<uint64_t>{100}));
    t->setInterval(50); // at 120: next tick at 170
    rt.advance(50);
    EXPECT_EQ(at, (std::vector<uint64_t>{100, 170}));
}

TEST(VirtualRuntime, PostedWorkRunsWithoutTimePassing)
{
    VirtualRuntime rt;
    int runs = 0;
    rt.post([&] {
        ++runs;
        // Work posted from posted work still runs within the same advance(0).
        rt.post([&] { ++runs; });
    });
    rt.advance(0);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(rt.now(), 0u);
}

TEST(VirtualRuntime, ProcessEventsMovesTheClockSoWaitLoopsEnd)
{
    VirtualRuntime rt;
    const uint32_t deadline = rt.tickCount() + 100;
    int loops = 0;
    // A difference above 0x7FFFFFFF means the deadline is still ahead. Each processEvents moves
    // the clock 1 ms, which takes 100 loops.
    while (rt::elapsedMs(rt.tickCount(), deadline) > 0x7FFFFFFFu) {
        rt.processEvents();
        ++loops;
    }
    EXPECT_EQ(loops, 100);
}

TEST(VirtualRuntime, ElapsedTimeAcrossTheTickCounterWrap)
{
    VirtualRuntime rt(0xFFFFFFFFu - 30); // wraps 31 ms from now
    std::unique_ptr<Timer> t(makeTimer(rt, 25));
    std::vector<uint32_t> ticks;
    QObject::connect(t.get(), &Timer::tick, [&] { ticks.push_back(rt.tickCount()); });
    const uint32_t start = rt.tickCount();
    t->start();
    rt.advance(100);
    // The first tick lands at 0xFFFFFFFF-5. The next lands 25 ms later, which wraps to 19.
    EXPECT_EQ(ticks, (std::vector<uint32_t>{0xFFFFFFFFu - 5, 19, 44, 69}));
    // elapsedMs uses unsigned subtraction, so differences across the wrap still come out as 100
    // and 25.
    EXPECT_EQ(rt::elapsedMs(rt.tickCount(), start), 100u);
    EXPECT_EQ(rt::elapsedMs(ticks[1], ticks[0]), 25u);
}

TEST(VirtualRuntime, TenVirtualMinutesOfPollTimersRunInWellUnderASecond)
{
    VirtualRuntime rt;
    std::unique_ptr<Timer> device(makeTimer(rt, 25));
    std::unique_ptr<Timer> port(makeTimer(rt, 50));
    uint64_t deviceTicks = 0;
    uint64_t portTicks = 0;
    QObject::connect(device.get(), &Timer::tick, [&] { ++deviceTicks; });
    QObject::connect(port.get(), &Timer::tick, [&] { ++portTicks; });
    device->start();
    port->start();

    QElapsedTimer wall;
    wall.start();
    rt.advance(10 * 60 * 1000);
    EXPECT_LT(wall.elapsed(), 1000);
    // 600000 virtual ms give 24000 ticks at 25 ms and 12000 ticks at 50 ms.
    EXPECT_EQ(deviceTicks, 24000u);
    EXPECT_EQ(portTicks, 12000u);
}

TEST(QtRuntime, TimerTicksOnTheEventLoopAndTickCountAdvances)
{
    rt::QtRuntime rt;
    std::unique_ptr<Timer> t(rt.createTimer());
    t->setInterval(5);
    int ticks = 0;
    QObject::connect(t.get(), &Timer::tick, [&] { ++ticks; });
    const uint32_t start = rt.tickCount();
    t->start();
    // No event loop is running, so the test pumps events itself. The 5000 ms bound ends the loop
    // if the timer never ticks.
    while (ticks < 3 && rt::elapsedMs(rt.tickCount(), start) < 5000)
        rt.processEvents();
    t->stop();
    EXPECT_GE(ticks, 3);
    EXPECT_GE(rt::elapsedMs(rt.tickCount(), start), 10u);
}
