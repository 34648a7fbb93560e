/*
 * Runs the external simulator for integration tests. The constructor builds the command line
 * around linkPath() and launches at once. launch counts as started only once the merged output
 * contains "listening" and the link file exists. stop, kill and restart manage the process
 * afterwards, and m_output gathers what it prints per run. The free helpers wait on the real event
 * loop, read the last day file and read CPU time from /proc.
 */
#include "support/sim_process.h"

#include "core/codepage.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <unistd.h>

#include <algorithm>

SimProcess::SimProcess(const QStringList &options, int portNumber)
    : SimProcess(QStringLiteral("sensors"), options, portNumber)
{
}

SimProcess::SimProcess(const QString &simulator, const QStringList &options, int portNumber, const QString &folder)
    : m_folder(folder), m_port(portNumber)
{
    // m_port is already initialised here, so linkPath() names the right COMn.
    QStringList args{simulator, "--port", linkPath()};
    args += options;
    m_process.setProgram(QStringLiteral(THSIM_PATH));
    m_process.setArguments(args);
    // With the channels merged, "listening" is seen on either stream.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_started = launch();
}

bool SimProcess::launch()
{
    // Cleared on each launch, so after restart() output() holds only the new run.
    m_output.clear();
    m_process.start();
    // Up to 10 s to start, then up to 10 s more to report it is listening.
    if (!m_process.waitForStarted(10000))
        return false;
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired() && !m_output.contains("listening")) {
        // At least 1 ms, so a nearly expired deadline never turns into a zero wait.
        m_process.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
        m_output += QString::fromLocal8Bit(m_process.readAll());
        // A process that exits early ends the wait instead of running out the deadline.
        if (m_process.state() != QProcess::Running)
            break;
    }
    return m_output.contains("listening") && QFileInfo::exists(linkPath());
}

void SimProcess::kill()
{
    m_process.kill();
    // Waits up to 5 s so the process is reaped before returning.
    m_process.waitForFinished(5000);
}

bool SimProcess::restart()
{
    // A running simulator is killed, not terminated, before it is launched again.
    if (m_process.state() != QProcess::NotRunning)
        kill();
    m_started = launch();
    return m_started;
}

SimProcess::~SimProcess() { stop(); }

QString SimProcess::output()
{
    m_output += QString::fromUtf8(m_process.readAll());
    return m_output;
}

QString SimProcess::linkPath() const { return QDir(dataFolder()).filePath(QStringLiteral("ports/COM%1").arg(m_port)); }

bool SimProcess::stop()
{
    // Already ended: clean when it exited normally and no link is left. The exit code is not
    // looked at in this case.
    if (m_process.state() == QProcess::NotRunning)
        return m_process.exitStatus() == QProcess::NormalExit && !QFileInfo(linkPath()).isSymLink();
    m_process.terminate();
    // A process that ignores SIGTERM for 10 s is killed, and the stop counts as failed.
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
        return false;
    }
    // isSymLink also sees a dangling link, so a link left behind always counts as unclean.
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0 &&
           !QFileInfo(linkPath()).isSymLink();
}

bool waitFor(const std::function<bool()> &pred, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // pred is checked before the deadline, so a pred that already holds returns true even with
    // timeout 0.
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        // Events run meanwhile; the test does not spin a core while it waits.
        idleFor(static_cast<int>(std::min<qint64>(20, std::max<qint64>(1, deadline.remainingTime()))));
    }
    return true;
}

void idleFor(int ms)
{
    QEventLoop loop;
    // The timer belongs to the loop and quits it after ms.
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QString dayFile(const QString &folder)
{
    const QString rec = folder + "/RECData";
    // Files come back in name order, and the last name is taken.
    const QStringList days = QDir(rec).entryList({"*.txt"}, QDir::Files);
    if (days.isEmpty())
        return {};
    QFile f(rec + "/" + days.last());
    // The day file is decoded with fromCodePage; an unreadable file gives an empty string.
    return f.open(QIODevice::ReadOnly) ? fromCodePage(f.readAll()) : QString();
}

double cpuSeconds(qint64 pid)
{
    QFile stat(pid == 0 ? QStringLiteral("/proc/self/stat") : QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The command name may hold blanks; the fields after it start behind its closing parenthesis.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    // Fields 14 and 15 of the line (utime, stime) are the 12th and 13th after the name.
    const double ticks = fields[11].toDouble() + fields[12].toDouble();
    // utime and stime count clock ticks, and sysconf gives ticks per second.
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}
