// thsetup: reads and writes the settings of one temperature and humidity sensor.

#include "core/data_folder.h"
#include "app/fonts.h"
#include "runtime/qt_runtime.h"
#include "serial/serial_port_driver.h"
#include "setup_tool/frm_setup.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <QScreen>

#include <cstdio>

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "--version") {
            std::printf("MERO 调试软件\n");
            return 0;
        }
        if (a == "--help" || a == "-h") {
            std::printf("usage: thsetup [--data-dir DIR]\n"
                        "  --data-dir DIR  folder whose ports/COMn links name the serial ports\n"
                        "                  (default: THMON_DATA_DIR, the program's folder, or the per-user data folder)\n");
            return 0;
        }
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("thsetup"));
    QCommandLineParser parser;
    const QCommandLineOption dataDir(QStringLiteral("data-dir"), QStringLiteral("Folder of the ports links."),
                                     QStringLiteral("DIR"));
    parser.addOption(dataDir);
    parser.process(app);
    SubstituteMissingFonts();

    const QString folder = resolveDataFolder(currentDataFolderChoice(parser.value(dataDir)));
    rt::QtRuntime runtime;
    frmSetup window(runtime, std::make_unique<SerialPortDriver>(folder));
    window.message = [&window](const QString &text) {
        QMessageBox::information(&window, QStringLiteral("MERO 调试软件"), text, QMessageBox::Ok);
    };
    window.show();
    if (const QScreen *s = window.screen())
        window.move(s->availableGeometry().center() - window.rect().center());
    return QApplication::exec();
}
