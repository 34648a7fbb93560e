/*
 * Turns system requests to stop or reload into Qt signals emitted in the event loop. On POSIX, one
 * handler for SIGTERM, SIGINT and SIGHUP writes the signal number as one byte into a socket pair;
 * a QSocketNotifier on the other end reads the byte and calls deliver. On Windows, a console
 * control handler queues deliver onto the object's thread. For close, logoff and shutdown it then
 * waits a few seconds for Stopped(). On other systems Install refuses and nothing is caught.
 */
#include "app/stop_signals.h"

#include <QtGlobal>

#include <atomic>

#if defined(Q_OS_UNIX)
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <QMetaObject>

#include <windows.h>
#endif

namespace {

// Set by Stopped() and read from the Windows console handler's own thread, hence atomic.
std::atomic<bool> g_stopped{false};

} // namespace

#if defined(Q_OS_UNIX)

namespace {

// Signals arrive through a socket pair, so that they are handled in the event loop, not inside the
// signal handler.
int g_signalFd[2] = {-1, -1};

void onSignal(int signo)
{
    // The number is narrowed to one byte. write is usable inside a signal handler; if the write
    // fails, the request is dropped.
    const char c = static_cast<char>(signo);
    [[maybe_unused]] const auto n = ::write(g_signalFd[0], &c, 1);
}

} // namespace

struct StopSignals::Impl {
    QSocketNotifier *notifier = nullptr;
};

bool StopSignals::Install()
{
    // A failed socket pair makes Install return false before any handler is set.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalFd) != 0)
        return false;
    m_impl->notifier = new QSocketNotifier(g_signalFd[1], QSocketNotifier::Read, this);
    connect(m_impl->notifier, &QSocketNotifier::activated, this, [this] {
        char c = 0;
        // The byte is read back as unsigned char and handed to deliver, which matches it against
        // the signal numbers.
        if (::read(g_signalFd[1], &c, 1) == 1)
            deliver(static_cast<unsigned char>(c));
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART lets system calls interrupted by one of these signals resume instead of failing
    // with EINTR.
    sa.sa_flags = SA_RESTART;
    // The && chain stops at the first failing sigaction, leaving the later signals with their
    // default action, and Install returns false.
    return ::sigaction(SIGTERM, &sa, nullptr) == 0 && ::sigaction(SIGINT, &sa, nullptr) == 0 &&
           ::sigaction(SIGHUP, &sa, nullptr) == 0;
}

bool StopSignals::CanReload() { return true; }

void StopSignals::deliver(int code)
{
    switch (code) {
    case SIGHUP: emit ReloadRequested(); break;
    case SIGTERM: emit StopRequested(QStringLiteral("SIGTERM")); break;
    case SIGINT: emit StopRequested(QStringLiteral("SIGINT")); break;
    default: emit StopRequested(QString::number(code)); break;
    }
}

#elif defined(Q_OS_WIN)

namespace {

std::atomic<StopSignals *> g_target{nullptr};

BOOL WINAPI onConsoleEvent(DWORD type)
{
    // Runs on a thread of its own: the request is queued to the event loop.
    StopSignals *target = g_target;
    // Before Install, or after the object is destroyed, there is no target, and FALSE passes the
    // event on to the next handler.
    if (!target)
        return FALSE;
    const int code = static_cast<int>(type);
    // The request is queued, so deliver and the signals it emits run on the StopSignals object's
    // thread, not on this handler thread.
    QMetaObject::invokeMethod(target, [target, code] { target->deliver(code); }, Qt::QueuedConnection);
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
        // The process ends when this returns: give the clean stop a few seconds.
        for (int i = 0; i < 40 && !g_stopped; ++i)
            ::Sleep(100);
    }
    // TRUE marks the event as handled, so for Ctrl+C and Ctrl+Break the default handler, which
    // would end the process, is not run.
    return TRUE;
}

} // namespace

struct StopSignals::Impl {};

bool StopSignals::Install()
{
    g_target = this;
    return ::SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
}

bool StopSignals::CanReload() { return false; }

void StopSignals::deliver(int code)
{
    switch (code) {
    case CTRL_C_EVENT: emit StopRequested(QStringLiteral("CTRL_C_EVENT")); break;
    case CTRL_BREAK_EVENT: emit StopRequested(QStringLiteral("CTRL_BREAK_EVENT")); break;
    case CTRL_CLOSE_EVENT: emit StopRequested(QStringLiteral("CTRL_CLOSE_EVENT")); break;
    case CTRL_LOGOFF_EVENT: emit StopRequested(QStringLiteral("CTRL_LOGOFF_EVENT")); break;
    case CTRL_SHUTDOWN_EVENT: emit StopRequested(QStringLiteral("CTRL_SHUTDOWN_EVENT")); break;
    default: emit StopRequested(QString::number(code)); break;
    }
}

#else

struct StopSignals::Impl {};
bool StopSignals::Install() { return false; }
bool StopSignals::CanReload() { return false; }
void StopSignals::deliver(int) {}

#endif

StopSignals::StopSignals(QObject *parent) : QObject(parent), m_impl(new Impl) {}

StopSignals::~StopSignals()
{
#if defined(Q_OS_WIN)
    // Cleared before the object goes, so the console handler stops queuing requests to it.
    g_target = nullptr;
#endif
    delete m_impl;
}

void StopSignals::Stopped() { g_stopped = true; }
