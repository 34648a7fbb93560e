#pragma once
// Requests from the system to stop or reload, delivered in the event loop (never inside a signal
// handler). On POSIX systems SIGTERM and SIGINT ask to stop and SIGHUP to reload; on Windows a
// console control event (Ctrl+C, Ctrl+Break, the console closed, logoff, shutdown) asks to stop and
// there is no reload.

#include <QObject>
#include <QString>

class StopSignals : public QObject {
    Q_OBJECT
public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

    // Starts catching them; false when the system refused.
    bool Install();
    // Whether this system can ask for a reload (SIGHUP).
    static bool CanReload();
    // The program has stopped cleanly (a Windows console closing waits for this, a few seconds).
    static void Stopped();

signals:
    // name: "SIGTERM", "SIGINT", or the console event ("CTRL_C_EVENT", …).
    void StopRequested(const QString &name);
    void ReloadRequested();

public:
    // Hands one system request (a signal number or console event) to the listeners; called in the
    // event loop by the platform's handler.
    void deliver(int code);

private:
    struct Impl;
    Impl *m_impl;
};
