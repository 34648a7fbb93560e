#pragma once
// thmon --headless as a process for integration tests: no display and no Qt platform plugin within
// reach, so that any window-system object would end it; its standard output gathered as it comes.

#include "support/sim_process.h"

#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

inline void startHeadless(QProcess &p, const QString &folder, const QStringList &more = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *v : {"DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(v);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("QT_QPA_PLATFORM_PLUGIN_PATH", "/nonexistent");
    env.insert("QT_PLUGIN_PATH", "/nonexistent");
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(QStringLiteral(THMON_PATH), QStringList{"--headless", "--data-dir", folder} + more);
    ASSERT_TRUE(p.waitForStarted(10000));
}

// A process's standard output so far (kept across calls).
struct Output {
    QProcess &p;
    QString text;
    const QString &operator()()
    {
        text += QString::fromUtf8(p.readAllStandardOutput());
        return text;
    }
};

// Sends the signal and waits for the end; the milliseconds it took, or -1.
inline qint64 stopWith(QProcess &p, int signo)
{
    QElapsedTimer t;
    t.start();
    ::kill(static_cast<pid_t>(p.processId()), signo);
    if (!p.waitForFinished(10000))
        return -1;
    return t.elapsed();
}
