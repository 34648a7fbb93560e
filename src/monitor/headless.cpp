/*
 * Runs the monitor without a window on a QCoreApplication. It loads the settings, builds the
 * database writer and the monitoring service, and turns every message, status line and station
 * event into a timestamped stdout line. Then it opens the bus port and starts recording. Signals
 * come back into the event loop as bytes on a socket pair: SIGHUP rereads the settings file and
 * reapplies what changed, while SIGTERM and SIGINT stop recording, polling and the modem and wait
 * briefly for queued database rows before exiting. The output handlers are connected before
 * ApplySettings, Connect, ConnectModem and ApplyPublishing are called.
 */
#include "monitor/headless.h"

#include "app/app_context.h"
#include "app/program_start.h"
#include "core/data_folder.h"
#include "history/db_client.h"
#include "history/db_writer.h"
#include "monitor/monitor_service.h"
#include "mqtt/mqtt_publisher.h"
#include "runtime/qt_runtime.h"
#include "serial/serial_port_driver.h"
#include "sms/dtu.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// How long a stop waits for the database to take the rows still queued.
constexpr int kStopDbWaitMs = 1500;

// Severity of a line: it picks the tag, and quiet mode drops only Info.
enum class Level { Info, Warning, Error };

// Writes each message as one stdout line of time, tag and text, with the text's newlines turned
// into spaces so that one event never spans two lines.
class StatusOut {
public:
    StatusOut(rt::Runtime &rt, bool quiet) : m_rt(rt), m_quiet(quiet) {}

    void say(Level level, const QString &text) const
    {
        if (m_quiet && level == Level::Info)
            return;
        const QDateTime now = m_rt.currentDateTime();
        // Converting to its own offset from UTC makes the ISO text carry that offset explicitly.
        const QString time = now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate);
        const char *tag = level == Level::Info ? "INFO" : level == Level::Warning ? "WARN" : "ERROR";
        QString oneLine = text;
        oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
        // Flushed after every line so that a pipe or log file gets it at once rather than when the
        // buffer fills.
        std::fprintf(stdout, "%s %s %s\n", qPrintable(time), tag, oneLine.toUtf8().constData());
        std::fflush(stdout);
    }

private:
    rt::Runtime &m_rt;
    bool m_quiet;
};

// Signals arrive through a socket pair, so that they are handled in the event loop, not inside
// the signal handler.
int g_signalFd[2] = {-1, -1};

// Does nothing but write the signal number as one byte into the pair; the result is ignored
// because a handler has nowhere to report a failure.
void onSignal(int signo)
{
    const char c = static_cast<char>(signo);
    [[maybe_unused]] const auto n = ::write(g_signalFd[0], &c, 1);
}

// False when the pair or any of the three handlers cannot be set up. SA_RESTART lets system calls
// interrupted by a signal resume instead of failing.
bool catchSignals()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalFd) != 0)
        return false;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    return ::sigaction(SIGTERM, &sa, nullptr) == 0 && ::sigaction(SIGINT, &sa, nullptr) == 0 &&
           ::sigaction(SIGHUP, &sa, nullptr) == 0;
}

// Used for the stop message; a signal without a name prints as its number.
QString signalName(int signo)
{
    switch (signo) {
    case SIGTERM: return QStringLiteral("SIGTERM");
    case SIGINT: return QStringLiteral("SIGINT");
    case SIGHUP: return QStringLiteral("SIGHUP");
    default: return QString::number(signo);
    }
}

// For example, port 3 at 9600 gives "COM3（9600 bit/s）".
QString portText(int port, int baud) { return QStringLiteral("COM%1（%2 bit/s）").arg(port).arg(baud); }

} // namespace

// Returns kExitNoDataFolder before anything is built when the folder is unusable; otherwise
// returns the event loop's exit code.
int RunHeadless(int argc, char **argv, const QString &dataDir, bool quiet)
{
    QCoreApplication app(argc, argv);
    InitApplication(QStringLiteral("thmon"), QStringLiteral("2.0"));
    rt::QtRuntime runtime;
    const StatusOut out(runtime, quiet);

    const QString folder = resolveDataFolder(currentDataFolderChoice(dataDir));
    const QFileInfo folderInfo(folder);
    // The folder must be a directory that can be both read and entered; otherwise nothing is
    // started.
    if (!folderInfo.isDir() || !folderInfo.isReadable() || !folderInfo.isExecutable()) {
        out.say(Level::Error, QStringLiteral("无法读取或创建数据文件夹 %1").arg(folder));
        return kExitNoDataFolder;
    }
    // A failure here is only a warning: monitoring runs, but without the stop and reload handled
    // below.
    if (!catchSignals())
        out.say(Level::Warning, QStringLiteral("无法接收停止信号；请用 SIGKILL 结束。"));

    AppContext ctx(runtime, folder, [folder] { return std::make_unique<SerialPortDriver>(folder); });
    // Message boxes become log lines: Critical prints as ERROR, Warning as WARN and anything else
    // as INFO. The title is dropped.
    ctx.message = [&out](const QString &, const QString &text, AppContext::MessageIcon icon) {
        out.say(icon == AppContext::MessageIcon::Critical  ? Level::Error
                : icon == AppContext::MessageIcon::Warning ? Level::Warning
                                                           : Level::Info,
                text);
    };
    ctx.debugLogSink = [&out](const QString &text) { out.say(Level::Info, text); };

    QObject::connect(&ctx.settingsFile, &SettingsFile::warning,
                     [&out](const QString &w) { out.say(Level::Warning, w); });
    // Checked before LoadSettings, so the warning can say the defaults were used and the file was
    // created.
    const bool hadFile = QFileInfo::exists(ctx.settingsFile.path());
    ctx.settingsFile.LoadSettings();
    if (!hadFile)
        out.say(Level::Warning, QStringLiteral("没有设置文件，使用默认设置（已创建 %1）。").arg(ctx.settingsFile.path()));

    DbClient dbClient;
    // The writer asks for the connect string through this lambda, so it sees ctx.settings as they
    // stand when it asks.
    DbWriter dbWriter(runtime, dbClient, [&ctx] { return ctx.settings.ConnectString; });
    ctx.dbClient = &dbClient;
    ctx.dbWriter = &dbWriter;
    QObject::connect(&dbWriter, &DbWriter::StatusLine, [&out](const QString &line) { out.say(Level::Warning, line); });
    // Last known database state: "connected" is printed only on a change from down to up, and the
    // stop only waits for the database while this is true.
    bool dbUp = false;
    QObject::connect(&dbClient, &DbClient::ConnectionChanged, [&](bool connected, const QString &) {
        if (connected && !dbUp)
            out.say(Level::Info, QStringLiteral("数据库已连接。"));
        dbUp = connected;
    });
    dbWriter.SetSettings(ctx.settings);

    MonitorService service(ctx);
    PollCycle &poll = service.Poll();
    QObject::connect(&poll, &PollCycle::PortDown, [&](const QString &reason) {
        out.say(Level::Warning, QStringLiteral("串口已断开：%1 每 %2 秒重试一次。").arg(reason).arg(PollCycle::kRetryMs / 1000));
    });
    QObject::connect(&poll, &PollCycle::PortBack, [&] {
        out.say(Level::Info, QStringLiteral("串口已恢复：%1，继续监控。").arg(portText(ctx.settings.ComPort, ctx.settings.Baudrate)));
    });
    // Stations lost and back (type 1) and bad replies (type 2, at most once a station an hour);
    // the port's own outage is said above.
    QObject::connect(&poll, &PollCycle::StationEvent, [&](int type, int addr, const QString &text) {
        if (addr == 0)
            return;
        // A type 1 event whose text says "恢复" is a station coming back and prints as INFO; every
        // other event prints as WARN.
        out.say(type == 1 && text.contains(QStringLiteral("恢复")) ? Level::Info : Level::Warning, text);
    });
    QObject::connect(&service.Recorder(), &ReadingRecorder::warning, [&](const QString &w) { out.say(Level::Error, w); });
    // Only the monitor edition has a modem; in the lite edition none of these lines exist.
    if (cDTU *dtu = service.Modem()) {
        QObject::connect(dtu, &cDTU::CmdResult, [&out, dtu](int32_t lRet, int32_t state) {
            const QString text = cDTU::ResultText(lRet, state, dtu->SMSCenterNumber());
            // ResultText may return nothing for a result that needs no line; a return code of 0
            // prints as INFO and any other as WARN.
            if (!text.isEmpty())
                out.say(lRet == 0 ? Level::Info : Level::Warning, QStringLiteral("短信模块：") + text);
        });
        QObject::connect(dtu, &cDTU::StatusLine, [&out](const QString &text) {
            out.say(Level::Info, QStringLiteral("短信模块：") + text);
        });
        QObject::connect(dtu, &cDTU::MessageOutcome, [&out](cDTU::Outcome o, const QString &dest, const QString &about) {
            // Only messages that failed, were given up or were refused are printed; other outcomes
            // stay quiet.
            if (o == cDTU::Outcome::Failed || o == cDTU::Outcome::GivenUp || o == cDTU::Outcome::Refused)
                out.say(Level::Warning, QStringLiteral("短信未发出：%1 %2").arg(dest, about));
        });
    }

    // Applying the settings, at start and after SIGHUP, as confirming the settings dialog does.
    QObject::connect(&ctx.settingsFile, &SettingsFile::applied, [&] {
        // The same order as the settings dialog: the service first, then the writer takes the new
        // settings and reconnects.
        service.ApplySettings();
        dbWriter.SettingsApplied(ctx.settings);
        dbWriter.Connect();
    });
    const Settings &s = ctx.settings;
    out.say(Level::Info, QStringLiteral("thmon %1 无界面监控启动：数据文件夹 %2，串口 %3，站号 %4-%5")
                             .arg(QCoreApplication::applicationVersion(), folder,
                                  portText(s.ComPort, s.Baudrate))
                             .arg(s.StartAddr)
                             .arg(s.EndAddr));
    // Called directly at start, after every output handler above is in place, so the first
    // messages reach stdout.
    service.ApplySettings();
    dbWriter.Connect();
    service.ConnectModem();
    QObject::connect(service.Publisher(), &MqttPublisher::StatusLine,
                     [&out](const QString &text, bool problem) { out.say(problem ? Level::Warning : Level::Info, text); });
    service.ApplyPublishing();

    // Only a result of 0 prints the port as opened.
    const auto startBus = [&] {
        if (poll.Start(true) == 0)
            out.say(Level::Info, QStringLiteral("串口已打开：%1").arg(portText(s.ComPort, s.Baudrate)));
    };
    startBus();
    // Recording starts at once, because there is no button to press.
    service.Recorder().StartRecording();

    const auto reload = [&] {
        // Read as it is, never replaced: a file that is missing, cut short (being copied in) or of
        // another version leaves the running settings as they are.
        Settings fresh;
        QFile file(ctx.settingsFile.path());
        // At most 32 MiB is read. Decoding goes into a separate object, so a failure leaves
        // ctx.settings untouched.
        if (!file.open(QIODevice::ReadOnly) || !fresh.decode(file.read(32 * 1024 * 1024))) {
            out.say(Level::Warning, QStringLiteral("无法读取设置文件 %1，沿用当前设置。").arg(ctx.settingsFile.path()));
            return;
        }
        // A copy of the settings, used to list the changes and to tell whether either port must be
        // reopened.
        const Settings before = ctx.settings;
        ctx.settings = fresh;
        ctx.settings.WorkState = before.WorkState; // who uses the bus is this run's business
        const QStringList changed = ChangedFields(before, ctx.settings);
        out.say(Level::Info, changed.isEmpty() ? QStringLiteral("已重新读取设置：没有变化。")
                                               : QStringLiteral("已重新读取设置，变化：%1").arg(changed.join(QStringLiteral("、"))));
        // s refers to ctx.settings, so it already holds the new range. A cursor at 40 after the
        // range shrinks to 1-32 restarts at 1.
        if (poll.CurAddr < s.StartAddr || poll.CurAddr > s.EndAddr)
            poll.CurAddr = s.StartAddr;
        // Runs the same applied handler as at start: service, writer settings, database reconnect.
        emit ctx.settingsFile.applied();
        // The bus port is closed and reopened only when its port number or baud rate changed.
        if (before.ComPort != s.ComPort || before.Baudrate != s.Baudrate) {
            poll.Stop();
            startBus();
        }
        // The modem likewise reconnects only when its own port or baud rate changed.
        if (cDTU *dtu = service.Modem(); dtu && (before.SMSComPort != s.SMSComPort || before.SMSBaudrate != s.SMSBaudrate)) {
            dtu->Disconnect();
            service.ConnectModem();
        }
        service.ApplyPublishing(); // thmon.ini too: reconnects only when it changed
    };
    // Recording stops first so that no new rows are queued, then the bus and the modem are shut.
    const auto stop = [&](int signo) {
        out.say(Level::Info, QStringLiteral("收到 %1，停止监控。").arg(signalName(signo)));
        service.Recorder().StopRecording();
        poll.Stop();
        if (cDTU *dtu = service.Modem())
            dtu->Disconnect();
        // Rows still queued go in if the database takes them soon; the day file has them anyway.
        QElapsedTimer waited;
        // The wait ends on the first 20 ms check that finds the database down, the queue empty or
        // 1500 ms passed.
        waited.start();
        QEventLoop wait;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &wait, [&] {
            if (!dbUp || dbWriter.QueuedRows() == 0 || waited.elapsed() >= kStopDbWaitMs)
                wait.quit();
        });
        check.start(20);
        // The nested loop runs only when there are rows and a connected database to take them.
        if (dbUp && dbWriter.QueuedRows() > 0)
            wait.exec();
        if (dbWriter.QueuedRows() > 0)
            out.say(Level::Warning, QStringLiteral("%1 行未写入数据库（日文件中有这些记录）。").arg(dbWriter.QueuedRows()));
        out.say(Level::Info, QStringLiteral("已停止。"));
        // Makes the main event loop return, so RunHeadless returns 0.
        QCoreApplication::exit(0);
    };

    QSocketNotifier signalNotifier(g_signalFd[1], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
        char c = 0;
        // A failed or short read is ignored and no signal is acted on.
        if (::read(g_signalFd[1], &c, 1) != 1)
            return;
        // Read as unsigned so that the byte gives back the signal number as a non-negative value.
        const int signo = static_cast<unsigned char>(c);
        if (signo == SIGHUP)
            reload();
        else
            stop(signo);
    });
    return QCoreApplication::exec();
}
