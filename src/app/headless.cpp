/*
 * Runs the monitor without a window, writing everything it would show as lines on standard output.
 * It builds the core application and the program context, routes messages, status, station events,
 * modem results and failed alarm messages to StatusOut, and loads the settings. Then it starts the
 * assembly, the polling service and the recorder, and waits in the event loop. A stop signal ends
 * the recorder, the polling and the modem, waits briefly for queued database rows and exits. A
 * reload signal re-reads the settings file.
 */
#include "app/headless.h"

#include "app/monitor_assembly.h"
#include "app/program_start.h"
#include "app/stop_signals.h"
#include "core/data_folder.h"
#include "history/db_writer.h"
#include "runtime/qt_runtime.h"
#include "serial/serial_port_driver.h"
#include "sms/dtu.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

namespace {

// How long a stop waits for the database to take the rows still queued.
constexpr int kStopDbWaitMs = 1500;

// Writes each message as one line of ISO time, level tag and text. Newlines in the text become
// spaces, so a message never spans lines. stdout is flushed after each line, so a reader sees it
// at once. Quiet mode drops only Info lines; warnings and errors always print.
class StatusOut {
public:
    StatusOut(rt::Runtime &rt, bool quiet) : m_rt(rt), m_quiet(quiet) {}

    void say(StatusLevel level, const QString &text) const
    {
        if (m_quiet && level == StatusLevel::Info)
            return;
        const QDateTime now = m_rt.currentDateTime();
        // Converting to an explicit UTC offset makes the ISO string carry the numeric offset
        // instead of depending on the time spec.
        const QString time = now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate);
        const char *tag = level == StatusLevel::Info ? "INFO" : level == StatusLevel::Warning ? "WARN" : "ERROR";
        QString oneLine = text;
        oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
        std::fprintf(stdout, "%s %s %s\n", qPrintable(time), tag, oneLine.toUtf8().constData());
        std::fflush(stdout);
    }

private:
    rt::Runtime &m_rt;
    bool m_quiet;
};

} // namespace

int RunHeadless(int argc, char **argv, const QString &dataDir, bool quiet)
{
    QCoreApplication app(argc, argv);
    InitApplication(QStringLiteral("thmon"), QStringLiteral("2.0"));
    rt::QtRuntime runtime;
    const StatusOut out(runtime, quiet);

    const QString folder = resolveDataFolder(currentDataFolderChoice(dataDir));
    const QFileInfo folderInfo(folder);
    // The folder must exist and be listable (readable and executable). Otherwise the run ends with
    // kExitNoDataFolder before any settings are loaded.
    if (!folderInfo.isDir() || !folderInfo.isReadable() || !folderInfo.isExecutable()) {
        out.say(StatusLevel::Error, QStringLiteral("无法读取或创建数据文件夹 %1").arg(folder));
        return kExitNoDataFolder;
    }
    StopSignals systemRequests;
    // A failed install is only a warning: monitoring still runs, but stop and reload requests will
    // not arrive.
    if (!systemRequests.Install())
        out.say(StatusLevel::Warning, QStringLiteral("无法接收停止信号；请用 SIGKILL 结束。"));

    AppContext ctx(runtime, folder, [folder] { return std::make_unique<SerialPortDriver>(folder); });
    ctx.message = [&out](const QString &, const QString &text, AppContext::MessageIcon icon) {
        out.say(icon == AppContext::MessageIcon::Critical  ? StatusLevel::Error
                : icon == AppContext::MessageIcon::Warning ? StatusLevel::Warning
                                                           : StatusLevel::Info,
                text);
    };
    ctx.debugLogSink = [&out](const QString &text) { out.say(StatusLevel::Info, text); };

    QObject::connect(&ctx.settingsFile, &SettingsFile::warning,
                     [&out](const QString &w) { out.say(StatusLevel::Warning, w); });
    // Existence is read before LoadSettings, so the warning reflects whether a file was there
    // before loading.
    const bool hadFile = QFileInfo::exists(ctx.settingsFile.path());
    ctx.settingsFile.LoadSettings();
    if (!hadFile)
        out.say(StatusLevel::Warning, QStringLiteral("没有设置文件，使用默认设置（已创建 %1）。").arg(ctx.settingsFile.path()));

    MonitorAssembly monitor(ctx);
    MonitorService &service = monitor.Service();
    QObject::connect(&service, &MonitorService::Status, [&out](StatusLevel level, const QString &text) { out.say(level, text); });
    // Stations lost and back (type 1) and bad replies (type 2, at most once a station an hour);
    // the port's own outage is said as a status line.
    QObject::connect(&service, &MonitorService::StationEvent, [&](EventType type, int addr, const QString &text) {
        // Events with address 0 are not printed here.
        if (addr == 0)
            return;
        // Only a Communication event whose text contains the recovery word is Info. Every other
        // event, bad replies included, is a Warning.
        out.say(type == EventType::Communication && text.contains(QStringLiteral("恢复")) ? StatusLevel::Info
                                                                                          : StatusLevel::Warning,
                text);
    });
    QObject::connect(&service.Recorder(), &ReadingRecorder::warning, [&](const QString &w) { out.say(StatusLevel::Error, w); });
    if (cDTU *dtu = monitor.Modem()) {
        QObject::connect(dtu, &cDTU::CmdResult, [&out, dtu](int32_t lRet, int32_t state) {
            const QString text = cDTU::ResultText(lRet, state, dtu->SMSCenterNumber());
            // Empty result texts print nothing. lRet 0 is Info and any other value a Warning.
            if (!text.isEmpty())
                out.say(lRet == 0 ? StatusLevel::Info : StatusLevel::Warning, QStringLiteral("短信模块：") + text);
        });
        QObject::connect(dtu, &cDTU::StatusLine, [&out](const QString &text) {
            out.say(StatusLevel::Info, QStringLiteral("短信模块：") + text);
        });
    }
    QObject::connect(&service, &MonitorService::AlarmOutcome, [&out](MessageOutcome o, const QString &dest, const QString &about) {
        // Only the three failure outcomes print; sent or pending messages stay silent.
        if (o == MessageOutcome::Failed || o == MessageOutcome::GivenUp || o == MessageOutcome::Refused)
            out.say(StatusLevel::Warning, QStringLiteral("短信未发出：%1 %2").arg(dest, about));
    });

    const Settings &s = ctx.settings;
    out.say(StatusLevel::Info, QStringLiteral("thmon %1 无界面监控启动：数据文件夹 %2，串口 %3，站号 %4-%5")
                                   .arg(QCoreApplication::applicationVersion(), folder,
                                        MonitorService::PortText(s.ComPort, s.Baudrate))
                                   .arg(s.StartAddr)
                                   .arg(s.EndAddr));
    monitor.Start();
    service.Start(true);
    service.Recorder().StartRecording();

    // Decoding into a separate Settings means a failed read never touches ctx.settings.
    const auto reload = [&] {
        // Read as it is, never replaced: a file that is missing, cut short (being copied in) or of
        // another version leaves the running settings as they are.
        Settings fresh;
        QFile file(ctx.settingsFile.path());
        // At most 32 MiB is read, and decode must accept that data or the reload is abandoned.
        if (!file.open(QIODevice::ReadOnly) || !fresh.decode(file.read(32 * 1024 * 1024))) {
            out.say(StatusLevel::Warning, QStringLiteral("无法读取设置文件 %1，沿用当前设置。").arg(ctx.settingsFile.path()));
            return;
        }
        // Reload returns the names of the settings that differ; an empty list is reported as no
        // change.
        const QStringList changed = monitor.Reload(fresh);
        out.say(StatusLevel::Info, changed.isEmpty() ? QStringLiteral("已重新读取设置：没有变化。")
                                                     : QStringLiteral("已重新读取设置，变化：%1").arg(changed.join(QStringLiteral("、"))));
    };
    const auto stop = [&](const QString &signalName) {
        out.say(StatusLevel::Info, QStringLiteral("收到 %1，停止监控。").arg(signalName));
        service.Recorder().StopRecording();
        service.Stop();
        if (cDTU *dtu = monitor.Modem())
            dtu->Disconnect();
        // Rows still queued go in if the database takes them soon; the day file has them anyway.
        DbWriter *writer = monitor.Writer();
        // A missing writer counts as zero queued rows, so the wait below is skipped.
        const auto queued = [writer] { return writer ? writer->QueuedRows() : 0; };
        QElapsedTimer waited;
        waited.start();
        QEventLoop wait;
        QTimer check;
        // Polled every 20 ms, the wait ends at the first of these: database down, queue empty, or
        // kStopDbWaitMs passed. For example, a database that drains 100 rows in 300 ms ends it
        // after about 300 ms.
        QObject::connect(&check, &QTimer::timeout, &wait, [&] {
            if (!monitor.DbUp() || queued() == 0 || waited.elapsed() >= kStopDbWaitMs)
                wait.quit();
        });
        check.start(20);
        // The nested loop runs only when there is something to wait for, so a stop with an empty
        // queue or a down database goes straight on.
        if (monitor.DbUp() && queued() > 0)
            wait.exec();
        if (queued() > 0)
            out.say(StatusLevel::Warning, QStringLiteral("%1 行未写入数据库（日文件中有这些记录）。").arg(queued()));
        out.say(StatusLevel::Info, QStringLiteral("已停止。"));
        // This makes the exec below return 0 as the program's status.
        QCoreApplication::exit(0);
    };

    // Both handlers capture locals of this function by reference; these live until exec returns.
    QObject::connect(&systemRequests, &StopSignals::StopRequested, stop);
    QObject::connect(&systemRequests, &StopSignals::ReloadRequested, reload);
    const int status = QCoreApplication::exec();
    // Runs after the event loop has returned, whatever ended it.
    StopSignals::Stopped();
    return status;
}
