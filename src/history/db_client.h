#pragma once
// The database seen from the window thread. A worker thread owns its own connection (a cDB) and does
// all the waiting: connecting (a server that does not answer can take seconds), the writer's
// inserts and the windows' queries. Calls return at once; results come back on the calling thread
// as queued calls, in the order the requests were made.

#include "history/db.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QVariant>

#include <functional>

// One reading for TB_RAWData.
struct RawRow {
    int32_t station = 0;
    double temp = 0;
    double rh = 0;
    QDateTime time;
};

// One event for TB_Event. Types: 1 通讯异常, 2 数据异常, 3 短信发送, 4 配置变更.
struct EventRow {
    int32_t type = 0;
    QString text;
    QDateTime time;
};

class DbWorker;

class DbClient : public QObject {
    Q_OBJECT
public:
    using Rows = QList<QVariantList>;
    using QueryDone = std::function<void(bool ok, const Rows &rows, const QString &error)>;

    explicit DbClient(QObject *parent = nullptr);
    // Waits for the statement under way, then ends the worker.
    ~DbClient() override;

    // Connects with a connection text of the program's format ("Provider=…;Password=…;"); an empty
    // text disconnects. ConnectionChanged tells the outcome.
    void Connect(const QString &connectString);
    // The outcome of the last Connect as known on this thread (false while one is under way).
    bool IsConnected() const { return m_connected; }
    bool Connecting() const { return m_pendingConnects > 0; }
    QString LastError() const { return m_error; }

    // Runs a statement with bound parameters (?). done(ok, rows, error) runs on this thread, unless
    // context is gone by then. Each row holds the columns in the statement's order. A failed query
    // (no connection, refused statement) gives ok false and no rows.
    void Query(QObject *context, const QString &sql, const QVariantList &params, QueryDone done);

    // Inserts readings and events in one transaction (one multi-row statement per table and batch);
    // done(ok, error) on this thread.
    void Insert(const QList<RawRow> &readings, const QList<EventRow> &events,
                std::function<void(bool ok, const QString &error)> done);

    // One line for the windows that need the database: empty when connected, else why not
    // ("数据库未连接：…").
    static QString StateText(const DbClient *db);

    // For tests: blocks until every request made so far has been answered (the answers are then
    // queued for this thread's event loop).
    void WaitForIdle();

signals:
    void ConnectionChanged(bool connected, const QString &error);

private:
    QThread m_thread;
    DbWorker *m_worker;
    bool m_connected = false;
    int m_pendingConnects = 0;
    QString m_error;
};
