#pragma once
// The runtime seam: every timing rule of the logic goes through this interface, never through the
// wall clock or a QTimer of its own, so that the same code runs on Qt's event loop in the programs
// and on virtual time in the tests.

#include <QDateTime>
#include <QObject>

#include <cstdint>
#include <functional>

namespace rt {

// Milliseconds between two readings of the 32-bit tick count. Correct across the wrap of the
// counter (2^32 ms, about 49.7 days) as long as the interval itself is shorter than that.
constexpr uint32_t elapsedMs(uint32_t now, uint32_t then) { return now - then; }

// A repeating timer with an interval and an enabled state, like a window timer: while enabled it
// raises tick() every interval milliseconds, counted from the moment it was enabled (or from its
// last tick). Enabling an enabled timer changes nothing; changing the interval of an enabled
// timer restarts its count.
class Timer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~Timer() override = default;

    virtual int interval() const = 0;
    virtual void setInterval(int ms) = 0;
    virtual bool isEnabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;

    void start() { setEnabled(true); }
    void stop() { setEnabled(false); }

signals:
    void tick();
};

class Runtime {
public:
    virtual ~Runtime() = default;

    // The system's 32-bit millisecond tick count.
    virtual uint32_t tickCount() const = 0;

    // Local date and time (for day files and message texts, never for measuring time).
    virtual QDateTime currentDateTime() const = 0;

    // A new, stopped timer (interval 0) owned by parent.
    virtual Timer *createTimer(QObject *parent = nullptr) = 0;

    // Lets pending events run (timer ticks, port notifications, posted work) and returns.
    virtual void processEvents() = 0;

    // Runs fn from the event loop as soon as possible (zero-time work).
    virtual void post(std::function<void()> fn) = 0;
};

} // namespace rt
