#pragma once
// Virtual time for tests: a clock that only moves when the test says so, and timers that fire on it
// in time order. A minute of polling runs in milliseconds and gives the same result every run.

#include "runtime/runtime.h"

#include <QPointer>

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace rt {

class VirtualTimer;

class VirtualRuntime final : public Runtime {
public:
    // startTick is the tick count at virtual time 0; tests of the wrap start just below 2^32.
    explicit VirtualRuntime(uint32_t startTick = 0);
    ~VirtualRuntime() override;

    uint32_t tickCount() const override { return static_cast<uint32_t>(m_startTick + m_now); }
    // The date and time at virtual time 0 plus the virtual time passed.
    QDateTime currentDateTime() const override { return m_dateBase.addMSecs(static_cast<qint64>(m_now)); }
    void setDateTime(const QDateTime &atNow) { m_dateBase = atNow.addMSecs(-static_cast<qint64>(m_now)); }
    Timer *createTimer(QObject *parent = nullptr) override;
    // Runs posted work, then moves the clock by pumpStep() ms (firing what falls due), so that a
    // loop that waits for a tick count to pass, letting events run meanwhile, ends on virtual time.
    void processEvents() override;
    void post(std::function<void()> fn) override;

    // Milliseconds since virtual time 0 (64 bits, never wraps).
    uint64_t now() const { return m_now; }

    // Moves the clock forward by ms. Every timer that falls due on the way fires at its own due
    // time, in time order; timers due at the same time fire in the order they were armed. Posted
    // work runs before the timers of each instant and at the end.
    void advance(uint64_t ms);
    // Moves the clock to the absolute virtual time t (no-op if t is not in the future).
    void advanceTo(uint64_t t);
    // Advances in steps of stepMs until pred() holds or limitMs have passed; returns pred().
    bool advanceUntil(const std::function<bool()> &pred, uint64_t limitMs, uint64_t stepMs = 1);

    // Runs posted work until none is left.
    void runPosted();

    uint64_t pumpStep() const { return m_pumpStep; }
    void setPumpStep(uint64_t ms) { m_pumpStep = ms; }

    // Total timer ticks fired so far.
    uint64_t ticksFired() const { return m_fired; }

private:
    friend class VirtualTimer;
    void arm(VirtualTimer *t);
    void disarm(VirtualTimer *t);
    VirtualTimer *nextDue(uint64_t limit) const;

    uint64_t m_startTick;
    QDateTime m_dateBase{QDate(2026, 3, 5), QTime(8, 7, 9)};
    uint64_t m_now = 0;
    uint64_t m_seq = 0;
    uint64_t m_pumpStep = 1;
    uint64_t m_fired = 0;
    std::vector<VirtualTimer *> m_timers;
    std::deque<std::function<void()>> m_posted;
};

class VirtualTimer final : public Timer {
    Q_OBJECT
public:
    VirtualTimer(VirtualRuntime *rt, QObject *parent);
    ~VirtualTimer() override;

    int interval() const override { return m_interval; }
    void setInterval(int ms) override;
    bool isEnabled() const override { return m_enabled; }
    void setEnabled(bool enabled) override;

private:
    friend class VirtualRuntime;
    VirtualRuntime *m_rt;
    int m_interval = 0;
    bool m_enabled = false;
    uint64_t m_due = 0;
    uint64_t m_seq = 0;
};

} // namespace rt
