#pragma once
// Runs the simulator program for an integration test: starts `thsim sensors` (or another of its
// simulators) with the test's options, its link at DATA/ports/COMn of a fresh data folder, and stops
// it at the end.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

class SimProcess {
public:
    // Starts the simulator; check started() afterwards.
    SimProcess(const QStringList &options, int portNumber = 1);
    // The same for another simulator, e.g. "modem"; with folder, its link goes into that data
    // folder (another simulator's) instead of a fresh one.
    SimProcess(const QString &simulator, const QStringList &options, int portNumber = 1, const QString &folder = {});
    ~SimProcess();

    bool started() const { return m_started; }
    QString dataFolder() const { return m_folder.isEmpty() ? m_dir.path() : m_folder; }
    QString linkPath() const;
    // What it has printed since it was (re)started.
    QString output();
    // Stops it with SIGTERM; true when it ended cleanly and removed its link.
    bool stop();
    // Kills it outright (SIGKILL): the pseudo-terminal goes away and the link is left dangling, as
    // when a USB adapter is pulled out.
    void kill();
    // Starts it again with the same options on the same link; true when it listens.
    bool restart();

private:
    bool launch();

    QTemporaryDir m_dir;
    QString m_folder;
    QProcess m_process;
    int m_port;
    bool m_started = false;
    QString m_output;
};

// Lets events run until pred() holds or timeoutMs of real time have passed; returns pred().
bool waitFor(const std::function<bool()> &pred, int timeoutMs);

// Runs the event loop for ms of real time without spinning (so the test's own CPU use stays low).
void idleFor(int ms);

// The newest day file in folder/RECData, as text (empty while there is none).
QString dayFile(const QString &folder);

// CPU time (user and system) a process has used so far, in seconds, from /proc; 0 for the test's
// own process. Negative when it cannot be read.
double cpuSeconds(qint64 pid = 0);
