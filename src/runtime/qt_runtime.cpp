/*
 * The runtime seam on Qt: QtTimer wraps a QTimer and forwards its timeout as tick, the tick count
 * comes from the monotonic clock, and posted work runs as a zero-time single shot on the
 * application object.
 */
#include "runtime/qt_runtime.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>

namespace rt {

namespace {

class QtTimer final : public Timer {
public:
    explicit QtTimer(QObject *parent) : Timer(parent)
    {
        // Precise timers aim for millisecond accuracy, which the 10, 25 and 50 ms ticks of the
        // port objects and the device use.
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &Timer::tick);
    }

    int interval() const override { return m_timer.interval(); }
    void setInterval(int ms) override { m_timer.setInterval(ms < 0 ? 0 : ms); }
    bool isEnabled() const override { return m_timer.isActive(); }
    void setEnabled(bool enabled) override
    {
        // QTimer::start on an active timer would restart its count, so it is called only when the
        // timer is stopped.
        if (enabled && !m_timer.isActive())
            m_timer.start();
        else if (!enabled)
            m_timer.stop();
    }

private:
    QTimer m_timer;
};

} // namespace

uint32_t QtRuntime::tickCount() const
{
    // The monotonic clock in milliseconds, cut to 32 bits like the system tick count.
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

Timer *QtRuntime::createTimer(QObject *parent) { return new QtTimer(parent); }

void QtRuntime::processEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void QtRuntime::post(std::function<void()> fn)
{
    QTimer::singleShot(0, QCoreApplication::instance(), std::move(fn));
}

} // namespace rt
