#pragma once
// Runs the simulator program for an integration test: starts `thsim sensors` with the test's
// options, its link at DATA/ports/COMn of a fresh data folder, and stops it at the end.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

class SimProcess {
public:
    // Starts the simulator; check started() afterwards.
    SimProcess(const QStringList &options, int portNumber = 1);
    ~SimProcess();

    bool started() const { return m_started; }
    QString dataFolder() const { return m_dir.path(); }
    QString linkPath() const;
    QString output() const { return m_output; }
    // Stops it with SIGTERM; true when it ended cleanly and removed its link.
    bool stop();

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port;
    bool m_started = false;
    QString m_output;
};

// Lets events run until pred() holds or timeoutMs of real time have passed; returns pred().
bool waitFor(const std::function<bool()> &pred, int timeoutMs);
