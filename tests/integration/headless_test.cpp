// thmon --headless as a real process, with no display and no Qt platform plugin to be had, against
// the simulated bus and modem: what it records, sends and writes, its status lines and signals.

#include "core/settings.h"
#include "support/db_script.h"
#include "support/headless_process.h"
#include "support/sim_process.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Settings that poll stations first to last with a small record interval and delay, so records
// show up within the tests' deadlines.
Settings busSettings(int first, int last)
{
    Settings s;
    s.StartAddr = first;
    s.EndAddr = last;
    s.RecInterval = 1;
    s.DelayTime = 50;
    return s;
}

void save(Settings s, const QString &folder) { SettingsFile(s, folder).SaveSettings(); }

} // namespace

TEST(ThmonHeadless, MonitorsRecordsSendsTheAlarmWritesTheDatabaseAndStopsOnSigterm)
{
    SimProcess sensors({"--stations", "1-3", "--set", "2:10=352", "--silent", "3"}); // 2: 35.2 ℃
    ASSERT_TRUE(sensors.started()) << sensors.output().toStdString();
    const QString folder = sensors.dataFolder();
    // The modem simulator sits on port 2 of the same data folder, matching SMSComPort below.
    SimProcess modem("modem", {}, 2, folder);
    ASSERT_TRUE(modem.started()) << modem.output().toStdString();
    const QString db = newSqliteFile(folder + "/DeviceData.db");
    {
        // The schema goes in through QtSql under its own connection name; the block ends the
        // handle before removeDatabase, which must not run while a QSqlDatabase for that name is
        // still alive.
        QSqlDatabase c = QSqlDatabase::addDatabase("QSQLITE", "schema");
        c.setDatabaseName(db);
        ASSERT_TRUE(c.open());
        ASSERT_TRUE(runScript(c, QStringLiteral(TH_SOURCE_DIR "/db/create_sqlite.sql")));
        c.close();
    }
    QSqlDatabase::removeDatabase("schema");

    Settings s = busSettings(1, 3);
    s.SMSComPort = 2;
    s.RecvPhone = {"13800000001", "", "", "", ""};
    s.SMSImmediatelySend = true;
    s.SMSTempMax.fill(50);
    // The limit at index 2 drops to 30, below station 2's 35.2, while the others stay at 50, so
    // only station 2 raises an alarm.
    s.SMSTempMax[2] = 30;
    s.DBDriver = "SQLite3";
    s.DBHost = db;
    s.DBPwd = "s3cret-pw";
    // A password is set so the test can check that it never shows up in the status output.
    s.ConnectString = sqliteConnectText(db) + "Password=s3cret-pw;";
    SettingsFile(s, folder).SaveSettings();

    QProcess thmon;
    startHeadless(thmon, folder);
    Output out{thmon, {}};
    // A record line: CRLF, record number, time, station 1's temperature and humidity, then station
    // 2 at exactly 35.2 ℃.
    const QRegularExpression record("\r\n\\d+\t[^\t]+\t-?\\d+\\.\\d℃\\d+\\.\\d%\t35\\.2℃\\d+\\.\\d%\t");
    const bool done = waitFor(
        [&] {
            // All four must hold together within 40 s: the modem got the SMS, thmon reported it
            // sent, a record with 35.2 ℃ reached the day file and silent station 3 was reported.
            return modem.output().contains("SMS to +8613800000001:") && out().contains("短信已发送") &&
                   dayFile(folder).contains(record) &&
                   out().contains("站 3 通讯异常");
        },
        40000);
    ASSERT_TRUE(done) << out().toStdString() << QString::fromUtf8(thmon.readAllStandardError()).toStdString()
                      << modem.output().toStdString() << dayFile(folder).toStdString();

    // stopWith gives the milliseconds until the process ended; a normal exit with code 0 in under
    // 2 s is expected.
    const qint64 ms = stopWith(thmon, SIGTERM);
    EXPECT_GE(ms, 0);
    EXPECT_LT(ms, 2000) << "to stop after SIGTERM";
    EXPECT_EQ(thmon.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(thmon.exitCode(), 0);
    const QString text = out();

    // Status lines: each with its local time; the start, the port, a station lost, the SMS, the stop.
    const QStringList lines = text.split('\n', Qt::SkipEmptyParts);
    // Each status line must open with an ISO 8601 time with Z or an offset, then a level.
    for (const QString &l : lines)
        EXPECT_TRUE(l.contains(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d) (INFO|WARN|ERROR) )")))
            << l.toStdString();
    for (const char *expected : {"INFO thmon 2.0 无界面监控启动：数据文件夹 ", "INFO 串口已打开：COM1（9600 bit/s）",
                                 "WARN 站 3 通讯异常", "短信已发送：13800000001", "INFO 收到 SIGTERM，停止监控。",
                                 "INFO 已停止。"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n" << text.toStdString();
    EXPECT_FALSE(text.contains("s3cret-pw"));
    EXPECT_TRUE(thmon.readAllStandardError().isEmpty());

    // Every line of the day file is whole.
    const QString day = dayFile(folder);
    // A day file ending in CRLF shows the stop left no half-written line behind.
    EXPECT_TRUE(day.endsWith("\r\n"));
    // The database has the readings and the alarm's fate.
    {
        QSqlDatabase c = QSqlDatabase::addDatabase("QSQLITE", "headless");
        c.setDatabaseName(db);
        ASSERT_TRUE(c.open());
        QSqlQuery q(c);
        ASSERT_TRUE(q.exec("SELECT COUNT(*) FROM TB_RAWData WHERE DeviceID = 2"));
        ASSERT_TRUE(q.next());
        EXPECT_GT(q.value(0).toInt(), 0);
        ASSERT_TRUE(q.exec("SELECT COUNT(*) FROM TB_Event WHERE EventType = 3"));
        ASSERT_TRUE(q.next());
        EXPECT_GT(q.value(0).toInt(), 0);
    }
    QSqlDatabase::removeDatabase("headless");
}

TEST(ThmonHeadless, SighupAppliesANewRange)
{
    SimProcess sensors({"--stations", "1-4", "--set", "4:10=-55"});
    ASSERT_TRUE(sensors.started()) << sensors.output().toStdString();
    const QString folder = sensors.dataFolder();
    save(busSettings(1, 2), folder);

    QProcess thmon;
    startHeadless(thmon, folder);
    Output out{thmon, {}};
    // Record number 2 at the start of a line shows thmon has written at least two records under
    // the first settings.
    ASSERT_TRUE(waitFor([&] { return dayFile(folder).contains(QRegularExpression("\r\n2\t")); }, 30000))
        << out().toStdString();

    // A file cut short (still being copied in) is not taken: the running settings stay, and the
    // file is left as it is.
    QFile config(folder + "/config.bin");
    ASSERT_TRUE(config.open(QIODevice::ReadWrite));
    // config.bin is cut to 500 bytes; the SIGHUP must bring the read warning, leave the file at
    // 500 bytes and keep the running settings.
    config.resize(500);
    config.close();
    ::kill(static_cast<pid_t>(thmon.processId()), SIGHUP);
    EXPECT_TRUE(waitFor([&] { return out().contains("WARN 无法读取设置文件"); }, 5000)) << out().toStdString();
    // The pause gives thmon time to rewrite or reload if it were going to.
    idleFor(500);
    EXPECT_EQ(QFileInfo(folder + "/config.bin").size(), 500);
    EXPECT_FALSE(out().contains("已重新读取设置"));

    save(busSettings(3, 4), folder);
    ::kill(static_cast<pid_t>(thmon.processId()), SIGHUP);
    // The new range shows as a new header with columns 3(003) and 4(004), followed by a record in
    // which station 4 reads −5.5 ℃ (register 10 set to −55).
    const QRegularExpression newRange("序号\t记录时间\t3\\(003\\)\t4\\(004\\)\t\r\n\r\n(.*\r\n)?\\d+\t[^\t]+\t-?\\d+\\.\\d℃[^\t]*\t-5\\.5℃");
    const bool polled = waitFor([&] { return dayFile(folder).contains(newRange); }, 30000);
    EXPECT_TRUE(out().contains("已重新读取设置，变化：StartAddr、EndAddr")) << out().toStdString();
    stopWith(thmon, SIGTERM);
    EXPECT_TRUE(polled) << dayFile(folder).toStdString() << out().toStdString();
    EXPECT_EQ(thmon.exitCode(), 0);
}

TEST(ThmonHeadless, ComesBackWhenTheBusIsPulledOutAndQuietSaysOnlyWhatIsWrong)
{
    SimProcess sensors({"--stations", "1-2"});
    ASSERT_TRUE(sensors.started()) << sensors.output().toStdString();
    const QString folder = sensors.dataFolder();
    save(busSettings(1, 2), folder);

    QProcess thmon;
    // --quiet keeps only lines that are not INFO, which the last check relies on.
    startHeadless(thmon, folder, {"--quiet"});
    Output out{thmon, {}};
    const QRegularExpression fresh("\r\n\\d+\t[^\t]+\t-?\\d+\\.\\d℃");
    ASSERT_TRUE(waitFor([&] { return dayFile(folder).contains(fresh); }, 30000)) << out().toStdString();

    // Killing the simulator takes the bus away; thmon must report the lost port.
    sensors.kill();
    EXPECT_TRUE(waitFor([&] { return out().contains("WARN 串口已断开："); }, 10000)) << out().toStdString();
    // Only text written after this offset counts as proof that polling came back.
    const qsizetype before = dayFile(folder).size();
    ASSERT_TRUE(sensors.restart()) << sensors.output().toStdString();
    const bool back = waitFor([&] { return dayFile(folder).mid(before).contains(fresh); }, 15000);
    // SIGINT must end the process with code 0, as SIGTERM does.
    stopWith(thmon, SIGINT);
    EXPECT_TRUE(back) << out().toStdString();
    EXPECT_EQ(thmon.exitCode(), 0);
    EXPECT_FALSE(out().contains(" INFO ")) << out().toStdString();
}

TEST(ThmonHeadless, ADataFolderThatCannotBeMadeEndsWithStatusThree)
{
    QProcess thmon;
    // A folder under /proc cannot be created, so thmon must end with code 3 and an ERROR line.
    startHeadless(thmon, "/proc/no-such-folder/data");
    ASSERT_TRUE(thmon.waitForFinished(10000));
    EXPECT_EQ(thmon.exitCode(), 3);
    EXPECT_TRUE(QString::fromUtf8(thmon.readAllStandardOutput()).contains("ERROR 无法读取或创建数据文件夹"));
}
