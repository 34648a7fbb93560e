#include "support/sim_process.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>

SimProcess::SimProcess(const QStringList &options, int portNumber) : m_port(portNumber)
{
    QStringList args{"sensors", "--port", linkPath()};
    args += options;
    m_process.setProgram(QStringLiteral(THSIM_PATH));
    m_process.setArguments(args);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start();
    if (!m_process.waitForStarted(10000))
        return;
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired() && !m_output.contains("listening")) {
        m_process.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
        m_output += QString::fromLocal8Bit(m_process.readAll());
        if (m_process.state() != QProcess::Running)
            break;
    }
    m_started = m_output.contains("listening") && QFileInfo::exists(linkPath());
}

SimProcess::~SimProcess() { stop(); }

QString SimProcess::linkPath() const { return m_dir.filePath(QStringLiteral("ports/COM%1").arg(m_port)); }

bool SimProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return m_process.exitStatus() == QProcess::NormalExit && !QFileInfo(linkPath()).isSymLink();
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
        return false;
    }
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0 &&
           !QFileInfo(linkPath()).isSymLink();
}

bool waitFor(const std::function<bool()> &pred, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}
