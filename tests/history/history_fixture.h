#pragma once
// The history windows' database: a new SQLite file through the SQLite3 ODBC driver, or the
// PostgreSQL server of scripts/test-db (THMON_TEST_PG_*; skipped when not configured), reached
// through a DbClient as the program reaches it. Rows are written the way the database writer
// writes them (DbClient::Insert).

#include "monitoring/app_context.h"
#include "history/db_client.h"
#include "support/db_script.h"
#include "support/virtual_runtime.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <optional>
#include <string>

enum class Backend { SQLite, PostgreSQL };

inline void PrintTo(Backend b, std::ostream *os) { *os << (b == Backend::SQLite ? "SQLite" : "PostgreSQL"); }

inline std::string backendName(const ::testing::TestParamInfo<Backend> &info)
{
    return info.param == Backend::SQLite ? "SQLite" : "PostgreSQL";
}

// The fixture's rows lie in 2031, which no other test writes.
inline const QDateTime kT0(QDate(2031, 5, 6), QTime(10, 0, 0));
inline QDateTime at(int minutes) { return kT0.addSecs(60 * minutes); }

struct HistoryFixture {
    explicit HistoryFixture(Backend backend = Backend::SQLite) : m_backend(backend)
    {
        rt.setDateTime(at(10)); // the windows open on (now − 1 day, now)
        ctx = std::make_unique<AppContext>(rt, dir.path(), PortDriverFactory{});
        ctx->message = [this](const QString &title, const QString &text, AppContext::MessageIcon) {
            messages << title + ": " + text;
        };
        ctx->debugLogSink = [this](const QString &text) { log << text; };
        QString text;
        if (backend == Backend::SQLite) {
            const QString file = newSqliteFile(dir.filePath("DeviceData.db"));
            cDB setup;
            if (setup.ConnectDB(sqliteConnectText(file)) != 1 ||
                !runScript(setup.Database(), QStringLiteral(TH_SOURCE_DIR "/db/create_sqlite.sql"))) {
                problem = "cannot create the SQLite file: " + setup.LastError().toStdString();
                return;
            }
            text = sqliteConnectText(file);
        } else {
            const QString host = qEnvironmentVariable("THMON_TEST_PG_HOST");
            if (host.isEmpty()) {
                skip = true;
                return;
            }
            text = cDB::BuildConnectString(QStringLiteral("PostgreSQL Unicode"), host, QStringLiteral("DeviceData"),
                                           qEnvironmentVariable("THMON_TEST_PG_USER"),
                                           qEnvironmentVariable("THMON_TEST_PG_PASSWORD"));
        }
        client.Connect(text);
        settle();
        if (!client.IsConnected()) {
            problem = "cannot connect: " + client.LastError().toStdString();
            return;
        }
        if (backend == Backend::PostgreSQL && !clearYear())
            problem = "cannot clear the rows of 2031: " + error.toStdString();
    }
    ~HistoryFixture()
    {
        if (m_backend == Backend::PostgreSQL && client.IsConnected())
            clearYear();
    }

    // Lets the database thread finish what was asked and its answers (and what they start) arrive.
    void settle()
    {
        for (int i = 0; i < 3; ++i) {
            client.WaitForIdle();
            QCoreApplication::sendPostedEvents();
        }
    }

    // Runs a statement and waits for its rows; nothing when it fails (error tells why).
    std::optional<DbClient::Rows> query(const QString &sql, const QVariantList &params = {})
    {
        std::optional<DbClient::Rows> out;
        client.Query(nullptr, sql, params, [&](bool ok, const DbClient::Rows &rows, const QString &e) {
            if (ok)
                out = rows;
            error = e;
        });
        settle();
        return out;
    }
    qsizetype count(const QString &table)
    {
        const auto rows = query(QStringLiteral("SELECT COUNT(*) FROM ") + table);
        return rows && !rows->isEmpty() ? rows->first().value(0).toLongLong() : -1;
    }

    bool insert(const QList<RawRow> &readings, const QList<EventRow> &events = {})
    {
        bool done = false;
        client.Insert(readings, events, [&](bool ok, const QString &e) {
            done = ok;
            error = e;
        });
        settle();
        return done;
    }

    // Without the indexes on the times the database returns rows as they were written (SQLite), so
    // that a time order can only come from the statement.
    bool dropTimeIndexes()
    {
        return m_backend != Backend::SQLite || (query(QStringLiteral("DROP INDEX IX_RAWData_Device_Time")) &&
                                               query(QStringLiteral("DROP INDEX IX_Event_Time")));
    }

    // Station 7 three times between at(0) and at(10), written out of time order, and once the day
    // before; station 8 once. Events of types 1 and 3 in the window, type 4 two days before.
    bool insertFixture()
    {
        return insert({{7, 23.5, 61.0, at(3)},
                       {7, 21.0, 45.0, at(1)},
                       {8, 30.0, 30.0, at(1)},
                       {7, 22.3, 60.4, at(2)},
                       {7, 19.0, 50.0, at(-24 * 60)}},
                      {{1, QStringLiteral("通讯异常：站 5 没有回应"), at(2)},
                       {3, QStringLiteral("短信已发送：13800000001\r\n站 7 温度 23.5"), at(1)},
                       {3, QStringLiteral("短信已发送：13800000002, \"值班\""), at(5)},
                       {4, QStringLiteral("配置变更：StartAddr"), at(-2 * 24 * 60)}});
    }

    QTemporaryDir dir;
    rt::VirtualRuntime rt;
    std::unique_ptr<AppContext> ctx;
    DbClient client;
    QStringList messages;
    QStringList log;
    QString error;
    std::string problem; // why the database could not be prepared
    bool skip = false;   // no PostgreSQL server configured

private:
    bool clearYear()
    {
        const QVariantList year{QDateTime(QDate(2029, 1, 1), QTime(0, 0)), QDateTime(QDate(2033, 1, 1), QTime(0, 0))};
        return query(QStringLiteral("DELETE FROM TB_RAWData WHERE RecvTime >= ? AND RecvTime < ?"), year) &&
               query(QStringLiteral("DELETE FROM TB_Event WHERE EventTime >= ? AND EventTime < ?"), year);
    }

    Backend m_backend;
};

#define HISTORY_READY(f)                                                                                         \
    do {                                                                                                         \
        if ((f).skip)                                                                                            \
            GTEST_SKIP() << "no PostgreSQL server configured (scripts/test starts one)";                         \
        ASSERT_TRUE((f).problem.empty()) << (f).problem;                                                         \
    } while (false)

inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

template <typename T>
T *child(QWidget *w, const char *name)
{
    return w->findChild<T *>(QString::fromLatin1(name));
}
