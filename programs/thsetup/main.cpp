// thsetup: reads and writes the settings of one temperature and humidity sensor.

#include "core/data_folder.h"
#include "app/fonts.h"
#include "app/program_start.h"
#include "runtime/qt_runtime.h"
#include "serial/serial_port_driver.h"
#include "setup_tool/frm_setup.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <QScreen>


// Starts the sensor settings tool. The command line is parsed before any display exists; then the
// Qt application is built, the data folder is resolved and handed to the serial driver, and the
// settings window opens centred on its screen. The runtime is declared before the window, so it is
// destroyed after the window that uses it.
int main(int argc, char **argv)
{
    // The command line first: --help, --version and a wrong option need no display.
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("MERO 调试软件"));
    const QCommandLineOption dataDir(QStringLiteral("data-dir"),
                                     QStringLiteral("Folder whose ports/COMn links name the serial ports (default: "
                                                    "THMON_DATA_DIR, the program's folder, or the per-user data folder)."),
                                     QStringLiteral("DIR"));
    parser.addOption(dataDir);
    const CommandLineOutcome cmd =
        parseCommandLine(parser, argumentsOf(argc, argv), QStringLiteral("thsetup"), QStringLiteral("MERO 调试软件"));
    if (!reportCommandLine(cmd))
        return cmd.exitCode;

    QApplication app(argc, argv);
    InitApplication(QStringLiteral("thsetup"));
    SubstituteMissingFonts();

    // An empty --data-dir value still goes through currentDataFolderChoice, so the chosen folder
    // comes from there rather than from the option alone.
    const QString folder = resolveDataFolder(currentDataFolderChoice(parser.value(dataDir)));
    rt::QtRuntime runtime;
    frmSetup window(runtime, std::make_unique<SerialPortDriver>(folder));
    // Each message is a modal box parented to the window, so the box stays over it.
    window.message = [&window](const QString &text) {
        QMessageBox::information(&window, QStringLiteral("MERO 调试软件"), text, QMessageBox::Ok);
    };
    window.show();
    // Puts the window's centre on the centre of the screen's available area. A window with no
    // screen keeps its position.
    if (const QScreen *s = window.screen())
        window.move(s->availableGeometry().center() - window.rect().center());
    return QApplication::exec();
}
