// thmon as a real process (offscreen) against the simulated bus: monitoring and recording start
// from the command line and the day file fills with the simulated readings.

#include "core/settings.h"
#include "support/sim_process.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// A monitor program (offscreen) monitoring and recording from its start.
void startMonitorProcess(QProcess &p, const char *program, const QString &folder)
{
    // Offscreen lets the GUI program run without a display. Merged channels put everything it
    // prints into one stream for failure messages.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    // --start and --record make it poll and record from launch, with no user input.
    p.start(QString::fromUtf8(program), {"--data-dir", folder, "--start", "--record"});
    ASSERT_TRUE(p.waitForStarted(10000));
}

// thmon (offscreen) polling stations 1…last with a short pause and recording every second.
void startRecordingMonitor(QProcess &thmon, const QString &folder, int last)
{
    // The settings are saved into the folder before the launch, so the program finds them when it
    // starts.
    Settings s;
    s.StartAddr = 1;
    s.EndAddr = last;
    // Recording every second makes the day file gain a row quickly.
    s.RecInterval = 1;
    s.DelayTime = 50;
    SettingsFile file(s, folder);
    file.SaveSettings();
    startMonitorProcess(thmon, THMON_PATH, folder);
}

} // namespace

TEST(ThmonProcess, StartsMonitoringAndRecordsTheSimulatedReadings)
{
    // Station 2's registers 10 and 11 hold -55 and 456, expected as -5.5℃ and 45.6%. Station 3
    // stays silent.
    SimProcess sim({"--stations", "1-3", "--set", "2:10=-55", "--set", "2:11=456", "--silent", "3"});
    ASSERT_TRUE(sim.started()) << sim.output().toStdString();

    QProcess thmon;
    startRecordingMonitor(thmon, sim.dataFolder(), 3);

    QString content;
    const bool recorded = waitFor(
        [&] {
            content = dayFile(sim.dataFolder());
            // A row starting with 3 means the third record has been written.
            return content.contains(QStringLiteral("\r\n3\t"));
        },
        30000);
    thmon.terminate();
    thmon.waitForFinished(10000);
    ASSERT_TRUE(recorded) << content.toStdString() << thmon.readAll().toStdString();

    // The day file header names each station with its address padded to three digits.
    EXPECT_TRUE(content.contains(QStringLiteral(" 数据记录\r\n\r\n序号\t记录时间\t1(001)\t2(002)\t3(003)\t\r\n\r\n")));
    const QStringList lines = content.split("\r\n");
    // The third record split on tabs: number, time, one field per station, and a trailing empty
    // field from the final tab, hence five.
    const QStringList last = lines.filter(QRegularExpression("^3\t")).first().split('\t');
    ASSERT_EQ(last.size(), 5);
    // Station 1's values are not set by the test, so only their form is checked.
    EXPECT_TRUE(last[2].contains(QRegularExpression("^\\d+\\.\\d℃\\d+\\.\\d%$"))) << last[2].toStdString();
    EXPECT_EQ(last[3], QStringLiteral("-5.5℃45.6%"));
    // Silent: "0" through its first three time-outs, then "---".
    EXPECT_TRUE(last[4] == QStringLiteral("0℃0%") || last[4] == QStringLiteral("---℃---%")) << last[4].toStdString();
}

TEST(ThmonLiteProcess, RecordsTheTemperaturesAndKeepsTheMonitorsSettings)
{
    // For the lite edition the temperature is set in register 0, expected as -5.5℃.
    SimProcess sim({"--stations", "1-3", "--set", "2:0=-55", "--silent", "3"});
    ASSERT_TRUE(sim.started()) << sim.output().toStdString();
    const QString folder = sim.dataFolder();

    // The folder holds the monitor's settings, and the lite edition's own kept beside them.
    Settings full;
    // The monitor's settings with a caption, and their exact bytes, so the end of the test can
    // compare them.
    full.Caption[1] = QStringLiteral("冷库一");
    SettingsFile(full, folder).SaveSettings();
    QFile fullFile(folder + "/config.bin");
    ASSERT_TRUE(fullFile.open(QIODevice::ReadOnly));
    const QByteArray fullBytes = fullFile.readAll();
    fullFile.close();
    Settings lite;
    // The lite settings are encoded in the lite format and written beside the monitor's file as
    // config.bin.v2.
    LiteFileRecord liteRecord(lite);
    liteRecord.setDefaults();
    lite.StartAddr = 1;
    lite.EndAddr = 3;
    lite.RecInterval = 1;
    lite.DelayTime = 50;
    QFile keptLite(folder + "/config.bin.v2");
    ASSERT_TRUE(keptLite.open(QIODevice::WriteOnly));
    keptLite.write(liteRecord.encode());
    keptLite.close();

    QProcess thmon;
    startMonitorProcess(thmon, THMON_LITE_PATH, folder);

    QString content;
    const bool recorded = waitFor(
        [&] {
            content = dayFile(folder);
            return content.contains(QStringLiteral("\r\n4\t"));
        },
        30000);
    thmon.terminate();
    thmon.waitForFinished(10000);
    ASSERT_TRUE(recorded) << content.toStdString() << thmon.readAll().toStdString();

    EXPECT_TRUE(content.contains(QStringLiteral("序号\t记录时间\t1(001)\t2(002)\t3(003)\t\r\n")));
    const QStringList last = content.split("\r\n").filter(QRegularExpression("^4\t")).first().split('\t');
    ASSERT_EQ(last.size(), 5);
    EXPECT_TRUE(last[2].contains(QRegularExpression("^-?\\d+\\.\\d℃$"))) << last[2].toStdString();
    EXPECT_EQ(last[3], QStringLiteral("-5.5℃"));
    EXPECT_EQ(last[4], QStringLiteral("ERR℃")); // silent: ERR from its first time-out

    // The monitor's settings were kept, whole, for its next start.
    QFile kept(folder + "/config.bin.v9");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), fullBytes);
}

TEST(ProgramsWithoutADisplay, AnswerTheCommandLine)
{
    // With the display variables removed, each program must still parse its options and answer,
    // exiting normally.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(v);
    const struct {
        const char *program;
        QStringList args;
        int exitCode;
        const char *output;
    } cases[] = {
        {THMON_PATH, {"--bogus"}, 2, "thmon: Unknown option 'bogus'."},
        {THMON_PATH, {"--help-all"}, 0, "--data-dir"},
        {THMON_PATH, {"--headless", "--bogus"}, 2, "thmon: Unknown option 'bogus'."},
        {THMON_PATH, {"--help"}, 0, "--headless"},
        {THMON_PATH, {"--version"}, 0, "RS485温湿度监控系统 Norvane V2.0"},
        {THMON_LITE_PATH, {"--version"}, 0, "RS485温湿度监控系统 Norvane V1.0"},
        {THMON_LITE_PATH, {"--bogus"}, 2, "thmon_lite: Unknown option 'bogus'."},
        {THSETUP_PATH, {"--bogus"}, 2, "thsetup: Unknown option 'bogus'."},
        {THSETUP_PATH, {"--help"}, 0, "--data-dir"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.program << " " << c.args.join(' ').toStdString());
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QString::fromUtf8(c.program), c.args);
        ASSERT_TRUE(p.waitForFinished(20000));
        // Output is decoded in the local encoding, as the programs print it.
        const QString out = QString::fromLocal8Bit(p.readAll());
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << out.toStdString();
        EXPECT_EQ(p.exitCode(), c.exitCode) << out.toStdString();
        EXPECT_TRUE(out.contains(QString::fromUtf8(c.output))) << out.toStdString();
    }
}

TEST(ThmonProcess, ComesBackByItselfWhenTheBusAdapterIsPulledOut)
{
    SimProcess sim({"--stations", "1-2"});
    ASSERT_TRUE(sim.started()) << sim.output().toStdString();
    QProcess thmon;
    startRecordingMonitor(thmon, sim.dataFolder(), 2);

    // Shadows the free function, so each call rereads the day file of the simulator's folder.
    const auto dayFile = [&] { return ::dayFile(sim.dataFolder()); };
    // A row whose first station field is a real temperature. Rows holding other text in that field
    // do not match.
    const QRegularExpression fresh("\r\n\\d+\t[^\t]+\t-?\\d+\\.\\d℃");
    ASSERT_TRUE(waitFor([&] { return dayFile().contains(fresh); }, 30000)) << dayFile().toStdString();

    sim.kill(); // the adapter is pulled out; its link stays behind, pointing nowhere
    // One second for thmon to notice the lost port before its CPU time is measured.
    idleFor(1000);
    const double before = cpuSeconds(thmon.processId());
    idleFor(5000);
    const double used = cpuSeconds(thmon.processId()) - before;
    ASSERT_GE(before, 0);
    // Five seconds must cost under 5% of one core, so a lost port is retried without spinning.
    EXPECT_LT(used / 5.0, 0.05) << "share of a core while the port was gone";
    RecordProperty("cpu_share_while_lost", QString::number(used / 5.0, 'f', 4).toStdString());

    // Only rows written after the restart count as proof of recovery.
    const qsizetype recordedBefore = dayFile().size();
    ASSERT_TRUE(sim.restart()) << sim.output().toStdString();
    const bool back = waitFor([&] { return dayFile().mid(recordedBefore).contains(fresh); }, 10000);
    thmon.terminate();
    thmon.waitForFinished(10000);
    EXPECT_TRUE(back) << dayFile().mid(recordedBefore).toStdString() << thmon.readAll().toStdString();
}

TEST(ThmonProcess, SendsTheAlarmThroughTheModemAndAgainOnceTheModemIsBack)
{
    SimProcess sensors({"--stations", "1-2", "--set", "2:10=352"}); // station 2 at 35.2 ℃
    ASSERT_TRUE(sensors.started()) << sensors.output().toStdString();
    // The modem on port 3 with the sensors' folder, matching SMSComPort 3 below.
    SimProcess modem("modem", {}, 3, sensors.dataFolder());
    ASSERT_TRUE(modem.started()) << modem.output().toStdString();

    Settings s;
    s.StartAddr = 1;
    s.EndAddr = 2;
    s.DelayTime = 50;
    s.SMSComPort = 3;
    // Two phone numbers; the empty entries fill the remaining slots.
    s.RecvPhone = {"13800000001", "13900000002", "", "", ""};
    s.SMSImmediatelySend = true;
    s.SMSSendInterval = 20;
    s.SMSTempMax[1] = 50; // only station 2 is outside its SMS limits
    SettingsFile(s, sensors.dataFolder()).SaveSettings();

    QProcess thmon;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    thmon.setProcessEnvironment(env);
    thmon.setProcessChannelMode(QProcess::MergedChannels);
    // Without --record: only polling and SMS alarms are exercised.
    thmon.start(QStringLiteral(THMON_PATH), {"--data-dir", sensors.dataFolder(), "--start"});
    ASSERT_TRUE(thmon.waitForStarted(10000));

    const QString alarm = QStringLiteral(":设备2温度超标:35.2");
    // The modem prints each number with +86 in front and the text as a date and time followed by
    // the alarm.
    const auto delivered = [&](const QString &number) {
        return modem.output().contains(QRegularExpression(
            "SMS to \\+86" + number + ": \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d" + QRegularExpression::escape(alarm)));
    };
    EXPECT_TRUE(waitFor([&] { return delivered("13800000001") && delivered("13900000002"); }, 30000))
        << modem.output().toStdString();
    // Station 1 is within its limits, so no message may name it.
    EXPECT_FALSE(modem.output().contains("设备1")) << modem.output().toStdString();

    // The modem is pulled out and comes back: the monitor reconnects by itself (within a minute)
    // and the alarms reach the phones again.
    modem.kill();
    // Two seconds without a modem before it returns.
    idleFor(2000);
    ASSERT_TRUE(modem.restart()) << modem.output().toStdString();
    // Up to 100 s, since the monitor may take up to a minute to reconnect before it sends again.
    const bool again = waitFor([&] { return delivered("13800000001") && delivered("13900000002"); }, 100000);
    thmon.terminate();
    thmon.waitForFinished(10000);
    EXPECT_TRUE(again) << modem.output().toStdString() << thmon.readAll().toStdString();
}
