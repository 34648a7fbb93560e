// The database writer against a real SQLite file through the SQLite3 ODBC driver, on virtual time
// for its own timers (the database answers on its own thread).

#include "history/db_client.h"
#include "history/db_writer.h"

#include "support/db_script.h"
#include "support/main_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Holds a temporary SQLite file with the tables created through a separate cDB connection. It also
// holds a virtual runtime, a DbClient and a DbWriter built on both. Members are constructed in
// declaration order, so rt, client and connectText exist before writer takes references to them.
// The writer reads connectText through a lambda, so a test can change the text after construction.
struct DbFixture {
    DbFixture()
    {
        file = newSqliteFile(dir.filePath("DeviceData.db"));
        cDB setup;
        // created stays false when the connection or the schema script fails; each test asserts it
        // before going on.
        if (setup.ConnectDB(sqliteConnectText(file)) == 1)
            created = runScript(setup.Database(), QStringLiteral(TH_SOURCE_DIR "/db/create_sqlite.sql"));
    }
    // Lets the database thread finish and its answers arrive.
    void settle()
    {
        // Repeating lets work that a delivered answer starts also finish. Twenty rounds is a fixed
        // bound, not a check that everything is done.
        for (int i = 0; i < 20; ++i) {
            client.WaitForIdle();
            QCoreApplication::sendPostedEvents();
        }
    }
    // Each call opens its own cDB connection and returns one string per row, with columns joined
    // by '|'. QDateTime columns are formatted to the second so they compare with plain text. A
    // failing statement gives an empty list.
    QStringList rows(const QString &sql)
    {
        cDB db;
        db.ConnectDB(sqliteConnectText(file));
        QSqlQuery q(db.Database());
        q.exec(sql);
        QStringList out;
        while (q.next()) {
            QStringList cols;
            for (int i = 0; i < q.record().count(); ++i) {
                const QVariant v = q.value(i);
                cols << (v.metaType().id() == QMetaType::QDateTime ? v.toDateTime().toString("yyyy-MM-dd HH:mm:ss")
                                                                    : v.toString());
            }
            out << cols.join('|');
        }
        return out;
    }
    void execute(const QString &sql)
    {
        cDB db;
        db.ConnectDB(sqliteConnectText(file));
        QSqlQuery(db.Database()).exec(sql);
    }

    QTemporaryDir dir;
    QString file;
    bool created = false;
    QString connectText;
    rt::VirtualRuntime rt;
    DbClient client;
    DbWriter writer{rt, client, [this] { return connectText; }};
    QStringList lines;
};

const QDateTime kAt(QDate(2026, 3, 5), QTime(8, 7, 9));

// A station's reading in a record: a value in tenths, the sensor's error marker (kSensorErrorRaw) or
// nothing (kNone), with the status Ok when both are values or markers.
constexpr int kNone = 100000;

// kNone becomes an absent quantity before the int16_t cast, which 100000 would not fit. Any other
// number is taken as raw tenths.
Quantity quantity(int tenths)
{
    return tenths == kNone ? Quantity::Absent() : Quantity::FromRaw(static_cast<int16_t>(tenths));
}

struct Station {
    int addr;
    int temp;
    int rh;
};

QList<StationReading> values(std::initializer_list<Station> stations)
{
    QList<StationReading> out;
    for (const Station &st : stations) {
        StationReading r;
        r.addr = st.addr;
        r.temp = quantity(st.temp);
        r.rh = quantity(st.rh);
        // Only a missing value makes the status NoReply. The sensor error marker counts as a
        // value, so station 3 below is Ok.
        r.status = st.temp == kNone || st.rh == kNone ? StationStatus::NoReply : StationStatus::Ok;
        out << r;
    }
    return out;
}

} // namespace

TEST(DbWriter, NumericReadingsAndEventsGoIn)
{
    DbFixture f;
    ASSERT_TRUE(f.created);
    f.connectText = sqliteConnectText(f.file);
    f.writer.Connect();
    f.settle();
    ASSERT_TRUE(f.writer.EverConnected());

    // Of these four stations only 1 and 4 reach TB_RAWData. Station 2 has no reply, and station
    // 3's temperature is the error marker, so it gets no row even though its humidity is valid.
    // Tenths become units: 235 gives 23.5, and 881 gives 88.1.
    f.writer.AddRecord(kAt, values({{1, 235, 450}, {2, kNone, kNone}, {3, kSensorErrorRaw, 500}, {4, -35, 881}}));
    f.writer.AddMessageOutcome(MessageOutcome::Sent, "13800000001", "站 4 温度 -3.5");
    Settings before;
    f.writer.SetSettings(before);
    Settings after = before;
    after.StartAddr = 3;
    after.DBPwd = "s3cret";
    after.TempMax[7] = 30;
    f.writer.SettingsApplied(after);
    f.writer.SettingsApplied(after); // nothing changed: no event
    f.settle();

    EXPECT_EQ(f.rows("SELECT DeviceID, TempData, RHData, RecvTime FROM TB_RAWData ORDER BY DeviceID"),
              (QStringList{"1|23.5|45|2026-03-05 08:07:09", "4|-3.5|88.1|2026-03-05 08:07:09"}));
    const QStringList events = f.rows("SELECT EventType, EventDescription FROM TB_Event ORDER BY mainKey");
    EXPECT_EQ(events, (QStringList{"3|短信已发送：站 4 温度 -3.5，接收号码 13800000001",
                                   "4|配置变更：StartAddr, DBPwd, TempMax"}));
    EXPECT_FALSE(events.join(' ').contains("s3cret"));
    EXPECT_EQ(f.writer.QueuedRows(), 0);
}

TEST(DbWriter, NothingIsQueuedBeforeTheFirstConnection)
{
    DbFixture f;
    ASSERT_TRUE(f.created);
    f.connectText = sqliteConnectText(f.dir.filePath("missing/none.db")); // cannot be opened
    QObject::connect(&f.writer, &DbWriter::StatusLine, [&](const QString &l) { f.lines << l; });
    f.writer.Connect();
    f.settle();
    f.writer.AddRecord(kAt, values({{1, 200, 400}}));
    // Before the first successful connection, records are not kept for later. A single status line
    // reports that the database is unusable.
    EXPECT_EQ(f.writer.QueuedRows(), 0); // the day file is the record
    ASSERT_EQ(f.lines.size(), 1);
    EXPECT_TRUE(f.lines[0].startsWith("数据库不可用"));

    // The quiet retry every 60 s finds the database once it is configured right.
    f.connectText = sqliteConnectText(f.file);
    // Virtual time passes the retry interval by 10 ms. The retry reads connectText again and now
    // finds the valid file.
    f.rt.advance(DbWriter::kRetryMs + 10);
    f.settle();
    EXPECT_TRUE(f.writer.EverConnected());
    f.writer.AddRecord(kAt.addSecs(10), values({{1, 210, 410}}));
    f.settle();
    // Only the record after the connection arrives. Its 210 tenths give 21, and the earlier record
    // with 200 is absent.
    EXPECT_EQ(f.rows("SELECT TempData FROM TB_RAWData"), QStringList{"21"});
}

TEST(DbWriter, ADatabaseThatGoesAwayAndComesBackLosesNothing)
{
    DbFixture f;
    ASSERT_TRUE(f.created);
    f.connectText = sqliteConnectText(f.file);
    f.writer.Connect();
    f.settle();
    f.writer.AddRecord(kAt, values({{1, 200, 400}}));
    f.settle();

    // The table is gone (as good as a server that refuses every write): rows wait.
    f.execute("ALTER TABLE TB_RAWData RENAME TO TB_Away");
    // Records 1 to 5 carry (20 + i) * 10 tenths, that is 21 to 25, 10 s apart. Each holds one row,
    // so five rows wait while the table is missing.
    for (int i = 1; i <= 5; ++i) {
        f.writer.AddRecord(kAt.addSecs(10 * i), values({{1, (20 + i) * 10, 400}}));
        f.settle();
        f.rt.advance(10000);
    }
    EXPECT_EQ(f.writer.QueuedRows(), 5);
    f.execute("ALTER TABLE TB_Away RENAME TO TB_RAWData");
    // After the table is back, the retry writes every waiting row. Together with the first record,
    // ordered by time, this gives 20 through 25.
    f.rt.advance(DbWriter::kRetryMs + 10);
    f.settle();
    EXPECT_EQ(f.writer.QueuedRows(), 0);
    EXPECT_EQ(f.rows("SELECT TempData FROM TB_RAWData ORDER BY RecvTime"),
              (QStringList{"20", "21", "22", "23", "24", "25"}));
}

TEST(DbWriter, TheWindowThreadNeverWaitsForAServerThatDoesNotAnswer)
{
    // A server that accepts connections and never says a word.
    QTcpServer silent;
    // The listening socket accepts the connection but never replies. Connect and Query must
    // therefore hand the work to the database thread rather than wait for the server.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    DbClient client;
    QElapsedTimer t;
    t.start();
    client.Connect(QStringLiteral("Provider=PostgreSQL Unicode;Data Source=127.0.0.1:%1;Initial Catalog=DeviceData;"
                                  "User Id=u;Password=p;")
                       .arg(silent.serverPort()));
    bool answered = false;
    client.Query(nullptr, "SELECT 1", {}, [&](bool, const DbClient::Rows &, const QString &) { answered = true; });
    QCoreApplication::processEvents();
    EXPECT_LT(t.elapsed(), 200) << "calls return at once";
    // The client is still connecting, and the query's callback has not run.
    EXPECT_TRUE(client.Connecting());
    EXPECT_FALSE(answered);
}

TEST(DbWriter, AMinuteOfPollingWritesReadingsAndEvents)
{
    QTemporaryDir dir;
    const QString file = newSqliteFile(dir.filePath("DeviceData.db"));
    {
        cDB setup;
        ASSERT_EQ(setup.ConnectDB(sqliteConnectText(file)), 1);
        ASSERT_TRUE(runScript(setup.Database(), QStringLiteral(TH_SOURCE_DIR "/db/create_sqlite.sql")));
    }
    MainFixture f(
        [&](Settings &s) {
            setRange(s, 1, 2);
            s.RecInterval = 10;
            s.ConnectString = sqliteConnectText(file);
        },
        {}, Edition::Monitor, true);
    DbWriter *writer = f.monitor->Writer();
    DbClient &client = *f.monitor->Db();
    for (int i = 0; i < 20 && !writer->EverConnected(); ++i) {
        client.WaitForIdle();
        QCoreApplication::sendPostedEvents();
    }
    ASSERT_TRUE(writer->EverConnected());
    f.stations.set(1, 0x0A, 215);
    f.stations.set(1, 0x0B, 456);
    f.win->ClickButton(1);
    f.win->ClickButton(3);
    // Sixty one-second steps of virtual time, each followed by letting the database thread finish
    // and its answers arrive.
    for (int s = 0; s < 60; ++s) {
        f.rt.advance(1000);
        client.WaitForIdle();
        QCoreApplication::sendPostedEvents();
    }
    cDB db;
    ASSERT_EQ(db.ConnectDB(sqliteConnectText(file)), 1);
    QSqlQuery q(db.Database());
    ASSERT_TRUE(q.exec("SELECT DeviceID, TempData, RHData FROM TB_RAWData ORDER BY RecvTime"));
    int rows = 0;
    while (q.next()) {
        ++rows;
        EXPECT_EQ(q.value(0).toInt(), 1); // station 2 never answers: "---", no row
        // Station 1 answers with 215 and 456 tenths, stored as 21.5 and 45.6.
        EXPECT_DOUBLE_EQ(q.value(1).toDouble(), 21.5);
        EXPECT_DOUBLE_EQ(q.value(2).toDouble(), 45.6);
    }
    EXPECT_GE(rows, 4); // a record every 11 s or so
    EXPECT_LE(rows, 6);
    ASSERT_TRUE(q.exec("SELECT EventType, EventDescription FROM TB_Event"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 1);
    EXPECT_EQ(q.value(1).toString(), "站 2 通讯异常：连续 4 次没有应答");
    EXPECT_FALSE(q.next()); // once, not at every later time-out
}

TEST(DbWriter, RowsGoIntoPostgreSqlToo)
{
    const QString host = qEnvironmentVariable("THMON_TEST_PG_HOST");
    if (host.isEmpty())
        GTEST_SKIP() << "no PostgreSQL server configured (scripts/test starts one)";
    const QString text = cDB::BuildConnectString("PostgreSQL Unicode", host, "DeviceData",
                                                 qEnvironmentVariable("THMON_TEST_PG_USER"),
                                                 qEnvironmentVariable("THMON_TEST_PG_PASSWORD"));
    cDB check;
    ASSERT_EQ(check.ConnectDB(text), 1) << check.LastError().toStdString();
    // Rows and events left by an earlier run under DeviceID 201 or this text are removed first, so
    // the counts below start from zero.
    QSqlQuery(check.Database()).exec("DELETE FROM TB_RAWData WHERE DeviceID = 201");
    QSqlQuery(check.Database()).exec("DELETE FROM TB_Event WHERE EventDescription = 'writer test'");

    DbFixture f;
    f.connectText = text;
    f.writer.Connect();
    f.settle();
    ASSERT_TRUE(f.writer.EverConnected());
    QList<StationReading> many;
    // Temperatures run through (20 + i % 10) * 10 + 5 tenths, from 20.5 to 29.5, so the minimum
    // checked below is 20.5.
    for (int i = 0; i < 150; ++i) // more than one statement's worth of rows
        many.append(values({{201, (20 + i % 10) * 10 + 5, 400}}));
    f.writer.AddRecord(kAt, many);
    f.writer.AddEvent(EventType::Data, "writer test");
    f.settle();
    EXPECT_EQ(f.writer.QueuedRows(), 0);

    QSqlQuery q(check.Database());
    ASSERT_TRUE(q.exec("SELECT COUNT(*), MIN(TempData), MAX(RecvTime) FROM TB_RAWData WHERE DeviceID = 201"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 150);
    EXPECT_DOUBLE_EQ(q.value(1).toDouble(), 20.5);
    // All 150 rows share kAt, so the latest time equals it.
    EXPECT_EQ(q.value(2).toDateTime(), kAt);
    // An event added as EventType::Data is stored with type 2.
    ASSERT_TRUE(q.exec("SELECT COUNT(*) FROM TB_Event WHERE EventDescription = 'writer test' AND EventType = 2"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 1);
    QSqlQuery(check.Database()).exec("DELETE FROM TB_RAWData WHERE DeviceID = 201");
    QSqlQuery(check.Database()).exec("DELETE FROM TB_Event WHERE EventDescription = 'writer test'");
}
