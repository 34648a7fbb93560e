// cDB through real ODBC drivers: an SQLite file through the SQLite3 ODBC driver, and a PostgreSQL
// server through its ODBC driver (started by scripts/test; skipped when it is not configured).

#include "history/db.h"
#include "support/db_script.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Inserts events and checks queries with bound values on an open connection whose tables exist.
void checkEventQueries(cDB &db, const QString &table, const QString &descCol, const QString &typeCol)
{
    const QString nasty = QStringLiteral("x'); DROP TABLE %1; -- 温度 \"quoted\"").arg(table);
    QSqlQuery ins(db.Database());
    ASSERT_TRUE(ins.prepare(QStringLiteral("INSERT INTO %1 (%2, %3, %4) VALUES (?, ?, ?)")
                                .arg(table, typeCol, descCol, "EventTime")));
    for (const auto &[type, text] : {std::pair{1, QStringLiteral("开始监控")}, std::pair{2, nasty}, std::pair{2, QStringLiteral("y")}}) {
        ins.addBindValue(type);
        ins.addBindValue(text);
        ins.addBindValue(QDateTime(QDate(2026, 3, 5), QTime(8, 7, 9)));
        ASSERT_TRUE(ins.exec());
    }

    RecordSet rs;
    const QString byType = QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ? ORDER BY %1").arg(descCol, table, typeCol);
    EXPECT_EQ(db.RunQuery(byType, rs, {2}), 2);
    EXPECT_TRUE(rs.IsOpen());
    rs.MoveFirst();
    QStringList got;
    while (!rs.EOF_()) {
        got << rs.Fields(descCol.contains('"') ? descCol.mid(1, descCol.size() - 2) : descCol).toString();
        rs.MoveNext();
    }
    EXPECT_EQ(got.size(), 2);
    EXPECT_TRUE(got.contains(nasty));

    // The quote is matched literally and the table is still there.
    const QString byText = QStringLiteral("SELECT %1 FROM %2 WHERE %1 = ?").arg(descCol, table);
    EXPECT_EQ(db.RunQuery(byText, rs, {nasty}), 1);
    EXPECT_EQ(db.RunQuery(QStringLiteral("SELECT %1 FROM %2").arg(descCol, table), rs), 3);

    // A statement the server refuses gives 0, like a query without rows.
    EXPECT_EQ(db.RunQuery(QStringLiteral("SELECT nothing FROM nowhere"), rs), 0);
    EXPECT_FALSE(rs.IsOpen());
}

} // namespace

TEST(cDB, DriverBuffer)
{
    bool noZero = false;
    EXPECT_EQ(cDB::ParseDriverBuffer(QByteArray("SQLite3\0PostgreSQL Unicode\0\0      ", 35), noZero),
              (QStringList{"SQLite3", "PostgreSQL Unicode"}));
    EXPECT_FALSE(noZero);
    EXPECT_EQ(cDB::ParseDriverBuffer(QByteArray("One\0\0   ", 8), noZero), QStringList{"One"});
    // A full buffer: the last name, cut short, is not listed.
    EXPECT_EQ(cDB::ParseDriverBuffer(QByteArray("One\0Two\0Driver numbe", 20), noZero), (QStringList{"One", "Two"}));
    EXPECT_FALSE(noZero);
    EXPECT_EQ(cDB::ParseDriverBuffer(QByteArray("\0\0    ", 6), noZero), QStringList{});
    EXPECT_FALSE(noZero); // an empty list, no message
    EXPECT_EQ(cDB::ParseDriverBuffer(QByteArray(1024, ' '), noZero), QStringList{});
    EXPECT_TRUE(noZero);
}

TEST(cDB, InstalledDriversAreListed)
{
    QStringList warnings;
    cDB db([&](const QString &w) { warnings << w; });
    EXPECT_TRUE(db.GetDBDriverList().contains("SQLite3"));
    EXPECT_TRUE(db.GetDBDriverList().contains("PostgreSQL Unicode"));
    EXPECT_TRUE(warnings.isEmpty());
}

TEST(cDB, ConnectionStrings)
{
    const QString s = cDB::BuildConnectString("PostgreSQL Unicode", "db.local:5433", "DeviceData", "sa", "p;w}d=1;");
    EXPECT_EQ(s, "Provider=PostgreSQL Unicode;Data Source=db.local:5433;Initial Catalog=DeviceData;User Id=sa;Password=p;w}d=1;;");
    const auto parts = cDB::ParseConnectString(s);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->password, "p;w}d=1;");
    EXPECT_EQ(parts->dataSource, "db.local:5433");
    // Quoted, a value cannot end its attribute or add another one.
    EXPECT_EQ(cDB::ToOdbc(*parts), "DRIVER=PostgreSQL Unicode;Server=db.local;Port=5433;Database=DeviceData;"
                                   "Uid=sa;Pwd={p;w}}d=1;};");
    EXPECT_EQ(cDB::ToOdbc({"SQLite3", "/data/DeviceData.db", "", "", ""}),
              "DRIVER=SQLite3;Database=/data/DeviceData.db;NoCreat=1;");
    // Only what ODBC requires is braced: ordinary values with '@', '(', ',' go as they are.
    EXPECT_EQ(cDB::ToOdbc({"SQL Server Native Client 10.0", "srv,1433", "Device(Data)", "name@server", " x y"}),
              "DRIVER=SQL Server Native Client 10.0;Server=srv,1433;Database=Device(Data);Uid=name@server;Pwd={ x y};");
    EXPECT_EQ(cDB::ToOdbc({"SQLite3", "a.db;DRIVER=evil", "", "", ""}), "DRIVER=SQLite3;Database={a.db;DRIVER=evil};NoCreat=1;");
    // Where the driver would keep the braces, the value is refused, naming the field.
    const struct {
        cDB::ConnectParts parts;
        const char *field;
    } refused[] = {
        {{"SQLite3", "a.db;x", "", "", ""}, "目标服务器（数据库文件）"},
        {{"SQLite3", "C:\\Program Files (x86)\\my data (1)\\DeviceData.db", "", "", ""}, ""},
        {{"PostgreSQL Unicode", "h", "Device{Data}", "u", "p"}, "目标数据库"},
        {{"PostgreSQL Unicode", "h", "DeviceData", "u;x", "p"}, "用户名"},
        {{"PostgreSQL Unicode", "h", "Device(Data)", "name@server", "p;{}"}, ""},
    };
    for (const auto &r : refused)
        EXPECT_EQ(cDB::RefusedField(r.parts), QString::fromUtf8(r.field)) << r.parts.dataSource.toStdString();
    cDB db;
    EXPECT_EQ(db.ConnectDB(cDB::BuildConnectString("SQLite3", "a.db;x", "", "", "")), 0);
    EXPECT_EQ(db.LastError(), "目标服务器（数据库文件）不能含有分号、花括号或首尾空格。");
    EXPECT_FALSE(cDB::ParseConnectString("Driver=x;"));
    EXPECT_FALSE(cDB::ParseConnectString(""));
}

TEST(cDB, UnconnectedObjectQueriesNothing)
{
    cDB db;
    RecordSet rs;
    EXPECT_EQ(db.RunQuery("SELECT 1", rs), 0);
    EXPECT_FALSE(rs.IsOpen());
    EXPECT_EQ(db.ConnectDB("not a connection text"), 0);
    db.DisconnectDB();
    db.DisconnectDB(); // harmless
}

TEST(cDB, SQLiteFileThroughOdbc)
{
    QTemporaryDir dir;
    // A mistyped file is refused by name and not made.
    const QString typo = dir.filePath("DeviceDta.db");
    cDB missing;
    EXPECT_EQ(missing.ConnectDB(cDB::BuildConnectString("SQLite3", typo, "", "", "")), 0);
    EXPECT_TRUE(missing.LastError().contains(typo)) << missing.LastError().toStdString();
    EXPECT_FALSE(QFile::exists(typo));

    // A folder as users name them: blanks and parentheses.
    QDir(dir.path()).mkpath("my data (1)");
    const QString file = newSqliteFile(dir.filePath("my data (1)/DeviceData.db"));
    cDB db;
    ASSERT_EQ(db.ConnectDB(cDB::BuildConnectString("SQLite3", file, "DeviceData", "", "")), 1) << db.LastError().toStdString();
    ASSERT_TRUE(runScript(db.Database(), QStringLiteral(TH_SOURCE_DIR "/db/create_sqlite.sql")));
    checkEventQueries(db, "TB_Event", "EventDescription", "EventType");
    db.DisconnectDB();
    EXPECT_TRUE(QFile::exists(file));
}

TEST(cDB, PostgreSqlServerThroughOdbc)
{
    const QString host = qEnvironmentVariable("THMON_TEST_PG_HOST");
    if (host.isEmpty())
        GTEST_SKIP() << "no PostgreSQL server configured (scripts/test starts one)";
    const QString user = qEnvironmentVariable("THMON_TEST_PG_USER");
    const QString password = qEnvironmentVariable("THMON_TEST_PG_PASSWORD");

    cDB wrong;
    EXPECT_EQ(wrong.ConnectDB(cDB::BuildConnectString("PostgreSQL Unicode", host, "DeviceData", user, password + "x")), 0);
    EXPECT_FALSE(wrong.LastError().contains(password + "x"));
    wrong.DisconnectDB();

    // The test role's password holds ';', '}' and a quote: it must arrive as it is.
    cDB db;
    ASSERT_EQ(db.ConnectDB(cDB::BuildConnectString("PostgreSQL Unicode", host, "DeviceData", user, password)), 1)
        << db.LastError().toStdString();
    QSqlQuery(db.Database()).exec("DELETE FROM TB_Event");
    checkEventQueries(db, "TB_Event", "EventDescription", "EventType");
    RecordSet rs;
    EXPECT_EQ(db.RunQuery("SELECT COUNT(*) AS n FROM TB_RAWData", rs), 1);
    QSqlQuery(db.Database()).exec("DELETE FROM TB_Event");

    // A role and a database named as users name them ("name@server", "Device(Data)"), made by
    // scripts/test-db: they arrive as typed.
    const QString otherUser = qEnvironmentVariable("THMON_TEST_PG_OTHER_USER");
    const QString otherDb = qEnvironmentVariable("THMON_TEST_PG_OTHER_DB");
    if (!otherUser.isEmpty()) {
        cDB other;
        EXPECT_EQ(other.ConnectDB(cDB::BuildConnectString("PostgreSQL Unicode", host, otherDb, otherUser, password)), 1)
            << other.LastError().toStdString();
    }
}
