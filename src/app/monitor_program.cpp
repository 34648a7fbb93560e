/*
 * Runs the windowed monitor for either edition. The command line is parsed before any application
 * object exists, so --help, --version and a bad option end the program early, and --headless hands
 * over to RunHeadless. The program then chooses the data folder, loads the settings into an
 * AppContext, installs fonts and shows a splash. The splash's callback builds the MonitorAssembly,
 * then the main window that takes its links, and then starts both. Settings-file warnings raised
 * before any window is active are held back and shown once the main window is up. When the event
 * loop ends, the window is deleted before the assembly it uses.
 */
#include "app/monitor_program.h"

#include "app/fonts.h"
#include "app/frm_splash.h"
#include "app/headless.h"
#include "app/monitor_assembly.h"
#include "app/program_start.h"
#include "core/data_folder.h"
#include "main_window/frm_main.h"
#include "protocol/auto_comm.h"
#include "runtime/qt_runtime.h"
#include "serial/serial_port_driver.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QMessageBox>
#include <QPointer>

namespace {

// Each call makes a fresh box that deletes itself when closed, so several messages can stand open
// at once. Each AppContext icon maps to the matching QMessageBox icon.
void showMessage(const QString &title, const QString &text, AppContext::MessageIcon icon)
{
    // Not modal: an unattended monitoring PC keeps polling while the message waits to be read.
    auto *box = new QMessageBox;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(title);
    box->setText(text);
    switch (icon) {
    case AppContext::MessageIcon::Information: box->setIcon(QMessageBox::Information); break;
    case AppContext::MessageIcon::Warning: box->setIcon(QMessageBox::Warning); break;
    case AppContext::MessageIcon::Critical: box->setIcon(QMessageBox::Critical); break;
    case AppContext::MessageIcon::Question: box->setIcon(QMessageBox::Question); break;
    }
    box->show();
}

} // namespace

int RunMonitorProgram(int argc, char **argv, Edition edition)
{
    // The edition decides four things: the program name, which names it in command-line messages
    // and is given to InitApplication; the title, which --version prints; the version text; and
    // whether --headless and --quiet exist.
    const bool lite = edition == Edition::Lite;
    const QString program = lite ? QStringLiteral("thmon_lite") : QStringLiteral("thmon");
    const QString title = lite ? QStringLiteral("RS485温湿度监控系统 Norvane V1.0")
                               : QStringLiteral("RS485温湿度监控系统 Norvane V2.0");

    // The command line first: --help, --version and a wrong option need no display.
    QCommandLineParser parser;
    parser.setApplicationDescription(title);
    const QCommandLineOption dataDir(QStringLiteral("data-dir"),
                                     QStringLiteral("Folder of config.bin, RECData and ports (default: THMON_DATA_DIR, "
                                                    "the program's folder, or the per-user data folder)."),
                                     QStringLiteral("DIR"));
    const QCommandLineOption start(QStringLiteral("start"), QStringLiteral("Start monitoring on launch, as \"开始监控\" does."));
    const QCommandLineOption record(QStringLiteral("record"), QStringLiteral("Start recording on launch, as \"记录数据\" does."));
    parser.addOptions({dataDir, start, record});
    const QCommandLineOption headless(QStringLiteral("headless"),
                                      QStringLiteral("Monitor without any window or display (implies --start and --record): "
                                                     "status lines on standard output; SIGTERM or SIGINT stops, SIGHUP "
                                                     "reloads config.bin."));
    const QCommandLineOption quiet(QStringLiteral("quiet"), QStringLiteral("With --headless: print warnings and errors only."));
    // Only the monitor edition registers these two options. For the lite edition they are unknown,
    // so parsing fails with exit status 2.
    if (!lite)
        parser.addOptions({headless, quiet});
    // parseCommandLine adds help, version and Qt's window-system options. When it says not to go
    // on, its texts are printed and its exit status is returned: 0 for help or version, 2 for a
    // parse error.
    const CommandLineOutcome cmd = parseCommandLine(parser, argumentsOf(argc, argv), program, title);
    if (!reportCommandLine(cmd))
        return cmd.exitCode;
    // Headless mode returns before any QApplication is built, so it needs no display. The
    // --data-dir value is passed on as given, possibly empty.
    if (!lite && parser.isSet(headless))
        return RunHeadless(argc, argv, parser.value(dataDir), parser.isSet(quiet));

    QApplication app(argc, argv);
    InitApplication(program, lite ? QStringLiteral("1.0") : QStringLiteral("2.0"));

    const DataFolderChoice folderChoice = currentDataFolderChoice(parser.value(dataDir));
    const QString folder = resolveDataFolder(folderChoice);
    // Shown once the main window is up.
    const QString carriedOver = carryOverSettingsFile(folderChoice, folder, QStringLiteral("config.bin"));
    rt::QtRuntime runtime;
    // The factory captures the resolved folder by value, so every driver it makes later is given
    // the same data folder.
    AppContext ctx(runtime, folder, [folder] { return std::make_unique<SerialPortDriver>(folder); }, edition);
    ctx.title = title;
    ctx.message = showMessage;
    ctx.ask = [](const QString &caption, const QString &text) {
        return QMessageBox::question(QApplication::activeWindow(), caption, text, QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    };
    ctx.startupFlag = true;
    // The lite edition has no auto-detection, no database and no modem.
    cAutoComm autoComm(runtime);
    // autoComm lives on this function's stack. It outlives the assembly, which is reset before the
    // function returns.
    if (!lite)
        ctx.autoComm = &autoComm;

    RegistryStore registry;
    registry.message = [](const QString &text) { showMessage(QString(), text, AppContext::MessageIcon::Information); };
    SubstituteMissingFonts();
    FontInstaller::forSystem(&registry).InstallFonts(QDir(QApplication::applicationDirPath()).filePath(QStringLiteral("fonts")));

    QStringList warnings;
    // The first warning raised while no window is active is held in warnings. After that, while
    // the list is non-empty or a window is active, each further warning is shown at once.
    QObject::connect(&ctx.settingsFile, &SettingsFile::warning, [&](const QString &w) {
        if (QApplication::activeWindow() || !warnings.isEmpty())
            showMessage(QStringLiteral("警告"), w, AppContext::MessageIcon::Warning);
        else
            warnings << w;
    });
    ctx.settingsFile.LoadSettings();

    // A record folder that cannot be created is only queued as a warning; start-up goes on.
    if (!QDir().mkpath(ctx.recFolder()))
        warnings << QStringLiteral("无法创建记录文件夹 %1。").arg(QDir::toNativeSeparators(ctx.recFolder()));

    // The monitoring and its services (database, modem, publishing) start with the main window.
    std::unique_ptr<MonitorAssembly> monitor;
    QPointer<frmMain> mainWindow;
    QPointer<frmSplash> aboutBox;
    // The lambdas capture monitor, mainWindow and aboutBox by reference, so they see the values
    // set later. All three locals outlive the event loop.
    const auto openAbout = [&] { frmSplash::ShowAbout(ctx, aboutBox); };
    // The order matters here. The assembly is built before the window that takes its links. The
    // window is connected and shown before Start() applies the settings. Only after that are the
    // held messages shown and --start and --record acted on.
    auto *splash = new frmSplash(ctx, [&] {
        monitor = std::make_unique<MonitorAssembly>(ctx);
        mainWindow = new frmMain(ctx, monitor->WindowLinks());
        mainWindow->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(mainWindow, &frmMain::aboutRequested, openAbout);
        mainWindow->show();
        monitor->Start();
        if (!carriedOver.isEmpty())
            showMessage(QStringLiteral("提示"), carriedOver, AppContext::MessageIcon::Information);
        // Warnings held before the window existed are shown in the order they arrived, and the
        // list is then emptied.
        for (const QString &w : warnings)
            showMessage(QStringLiteral("警告"), w, AppContext::MessageIcon::Warning);
        warnings.clear();
        if (parser.isSet(start))
            mainWindow->StartMonitoring(true); // an adapter that is not ready yet is waited for
        if (parser.isSet(record))
            mainWindow->ClickButton(frmMain::Tool::Record);
    });
    splash->show();
    // exec runs the event loop until the application quits; its result becomes the program's exit
    // status.
    const int status = QApplication::exec();
    // The window goes before the monitoring it shows.
    delete mainWindow.data();
    // Resetting runs the assembly's destructor while ctx, runtime and autoComm, declared earlier,
    // still exist.
    monitor.reset();
    return status;
}
