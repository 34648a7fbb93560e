/*
 * Moves time only when the test calls advance, advanceTo, advanceUntil or processEvents. The
 * runtime keeps raw pointers to the timers it creates. arm gives a timer a due time and a sequence
 * number. advanceTo repeatedly picks the earliest enabled timer, moves the clock to it, re-arms
 * it, emits tick and runs posted work. A runtime and its timers unlink from each other in
 * whichever order they are destroyed.
 */
#include "virtual_runtime.h"

#include <algorithm>

namespace rt {

VirtualRuntime::VirtualRuntime(uint32_t startTick) : m_startTick(startTick) {}

VirtualRuntime::~VirtualRuntime()
{
    // Timers that outlive the runtime must not call back into it.
    for (VirtualTimer *t : m_timers)
        t->m_rt = nullptr;
}

Timer *VirtualRuntime::createTimer(QObject *parent)
{
    auto *t = new VirtualTimer(this, parent);
    // Registered but disabled; it fires only after setEnabled(true).
    m_timers.push_back(t);
    return t;
}

void VirtualRuntime::processEvents()
{
    runPosted();
    advance(m_pumpStep);
}

void VirtualRuntime::post(std::function<void()> fn) { m_posted.push_back(std::move(fn)); }

void VirtualRuntime::runPosted()
{
    while (!m_posted.empty()) {
        // Moved out and popped before the call, so fn may post more work, which runs in this same
        // loop.
        auto fn = std::move(m_posted.front());
        m_posted.pop_front();
        fn();
    }
}

VirtualTimer *VirtualRuntime::nextDue(uint64_t limit) const
{
    VirtualTimer *best = nullptr;
    for (VirtualTimer *t : m_timers) {
        if (!t->m_enabled || t->m_due > limit)
            continue;
        // Earliest due time wins; ties go to the lower m_seq, which is the earlier arming.
        if (!best || t->m_due < best->m_due || (t->m_due == best->m_due && t->m_seq < best->m_seq))
            best = t;
    }
    return best;
}

void VirtualRuntime::advance(uint64_t ms) { advanceTo(m_now + ms); }

void VirtualRuntime::advanceTo(uint64_t target)
{
    runPosted();
    while (VirtualTimer *t = nextDue(target)) {
        // The max keeps the clock from moving back.
        m_now = std::max(m_now, t->m_due);
        // Re-arm before firing, so that a handler that stops or restarts the timer wins.
        t->m_due = m_now + static_cast<uint64_t>(std::max(t->m_interval, 1));
        // A fresh sequence number puts it behind timers already armed for the same instant.
        t->m_seq = ++m_seq;
        ++m_fired;
        emit t->tick();
        runPosted();
    }
    // The clock ends exactly at target when target is in the future; an earlier target leaves it
    // where it is.
    if (target > m_now)
        m_now = target;
    runPosted();
}

bool VirtualRuntime::advanceUntil(const std::function<bool()> &pred, uint64_t limitMs, uint64_t stepMs)
{
    const uint64_t end = m_now + limitMs;
    runPosted();
    while (!pred()) {
        // pred is rechecked after every step, and false is returned once limitMs have passed
        // without it.
        if (m_now >= end)
            return false;
        // The last step is shortened so the clock stops exactly at the limit.
        advance(std::min(stepMs, end - m_now));
    }
    return true;
}

void VirtualRuntime::arm(VirtualTimer *t)
{
    // A window timer with interval 0 does not tick; treat it as 1 ms so it cannot spin in place.
    t->m_due = m_now + static_cast<uint64_t>(std::max(t->m_interval, 1));
    t->m_seq = ++m_seq;
}

void VirtualRuntime::disarm(VirtualTimer *t)
{
    // Once off the list, a destroyed timer can never be picked by nextDue.
    m_timers.erase(std::remove(m_timers.begin(), m_timers.end(), t), m_timers.end());
}

VirtualTimer::VirtualTimer(VirtualRuntime *rt, QObject *parent) : Timer(parent), m_rt(rt) {}

VirtualTimer::~VirtualTimer()
{
    if (m_rt)
        m_rt->disarm(this);
}

void VirtualTimer::setInterval(int ms)
{
    // Negative intervals are clamped to 0, and arm then treats them as 1 ms.
    m_interval = ms < 0 ? 0 : ms;
    // Changing the interval of a running timer restarts its countdown from now.
    if (m_enabled && m_rt)
        m_rt->arm(this);
}

void VirtualTimer::setEnabled(bool enabled)
{
    // Enabling a running timer does not restart it; a disabled one stays listed, but nextDue skips
    // it.
    if (enabled && !m_enabled && m_rt)
        m_rt->arm(this);
    m_enabled = enabled;
}

} // namespace rt
