// Writes the config.bin of the demonstration: stations 1-24 with captions, panel limits that fit
// the simulated readings, a short recording interval, and SMS alarms through the simulated modem on
// COM2 to two phones, with SMS limits that only the too-warm station (35.2 ℃) exceeds, and the
// history database DATA_FOLDER/DeviceData.db (SQLite). The same range, captions and limits go into
// config.bin.v2, the lite edition's settings kept beside, which thmon_lite reads when started in
// the folder.
//
//   th_demo_config DATA_FOLDER [FIRST LAST]

#include "core/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if ((argc != 2 && argc != 4) || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: th_demo_config DATA_FOLDER [FIRST LAST]\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    Settings s;
    s.MainCaption = QStringLiteral("演示：冷库与机房温湿度");
    s.StartAddr = argc == 4 ? std::atoi(argv[2]) : 1;
    s.EndAddr = argc == 4 ? std::atoi(argv[3]) : 24;
    s.RecInterval = 10;
    s.PaneWidth = 120;
    s.PaneHeight = 90;
    s.FontSize = 16;
    for (int i = 1; i <= 255; ++i) {
        const auto a = static_cast<size_t>(i);
        s.TempMax[a] = 28;
        s.TempMin[a] = 12;
        s.RHMax[a] = 75;
        s.RHMin[a] = 30;
        s.SMSTempMax[a] = 30;
        s.SMSTempMin[a] = 5;
        s.SMSRHMax[a] = 90;
        s.SMSRHMin[a] = 10;
        s.Caption[a] = i <= 12 ? QStringLiteral("冷库%1").arg(i, 2, 10, QLatin1Char('0'))
                               : QStringLiteral("机房%1").arg(i - 12, 2, 10, QLatin1Char('0'));
    }
    // History in an SQLite file beside the settings (created by scripts/demo).
    const QString dbFile = QDir(folder).absoluteFilePath(QStringLiteral("DeviceData.db"));
    s.DBDriver = QStringLiteral("SQLite3");
    s.DBHost = dbFile;
    s.DBName.clear();
    s.DBUser.clear();
    s.DBPwd.clear();
    s.ConnectString = QStringLiteral("Provider=SQLite3;Data Source=%1;Initial Catalog=;User Id=;Password=;").arg(dbFile);
    s.SMSComPort = 2;
    s.RecvPhone = {QStringLiteral("13800000001"), QStringLiteral("13900000002"), QString(), QString(), QString()};
    s.SMSImmediatelySend = true;
    SettingsFile file(s, folder);
    bool failed = false;
    QObject::connect(&file, &SettingsFile::warning, [&](const QString &w) {
        std::fprintf(stderr, "%s\n", qPrintable(w));
        failed = true;
    });
    file.SaveSettings();

    // The lite edition's settings, kept beside the monitor's (with its own defaults otherwise).
    Settings lite;
    LiteFileRecord liteRecord(lite);
    liteRecord.setDefaults();
    lite.MainCaption = s.MainCaption;
    lite.StartAddr = s.StartAddr;
    lite.EndAddr = s.EndAddr;
    lite.RecInterval = s.RecInterval;
    lite.PaneWidth = s.PaneWidth;
    lite.PaneHeight = s.PaneHeight;
    lite.FontSize = s.FontSize;
    lite.TempMax = s.TempMax;
    lite.TempMin = s.TempMin;
    lite.Caption = s.Caption;
    QFile kept(file.keptCopyPath(LiteSettings::kVersion));
    const QByteArray liteBytes = liteRecord.encode();
    if (!kept.open(QIODevice::WriteOnly) || kept.write(liteBytes) != liteBytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(kept.fileName()));
        failed = true;
    }
    return failed ? 1 : 0;
}
