/*
 * Hands every database call to a worker object on its own thread; the worker owns a cDB made on
 * the first connect. Each request is posted to the worker as a queued call, and its result is
 * posted back to the client's thread as another queued call, so answers arrive in request order.
 * The connection state (m_connected, m_pendingConnects, m_error) is only touched on the client's
 * thread. The destructor has the worker drop its connection before the thread quits, and the
 * worker is then deleted through deleteLater.
 */
#include "history/db_client.h"

#include <QMutex>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QWaitCondition>

#include <memory>

// Lives on the worker thread; every slot runs there.
class DbWorker : public QObject {
public:
    // Rows per INSERT: a few hundred parameters, well inside every driver's limit.
    static constexpr int kRowsPerStatement = 100;

    void connectTo(const QString &text, bool &ok, QString &error)
    {
        // Made here, on the worker thread, so every connection it opens is created and used on
        // that thread, as Qt's SQL module requires.
        if (!m_db)
            m_db = std::make_unique<cDB>();
        // An empty text only disconnects: ok is false with an empty error, which StateText shows
        // as "没有连接数据库".
        if (text.isEmpty()) {
            m_db->DisconnectDB();
            ok = false;
            error.clear();
            return;
        }
        ok = m_db->ConnectDB(text) == 1;
        error = ok ? QString() : m_db->LastError();
    }

    bool query(const QString &sql, const QVariantList &params, DbClient::Rows &rows, QString &error)
    {
        if (!m_db || !m_db->IsConnected()) {
            error = QStringLiteral("没有连接数据库");
            return false;
        }
        // Reads columns by position into plain value lists, so each row keeps the statement's
        // column order and no QSqlQuery leaves this thread.
        QSqlQuery q(m_db->Database());
        q.setForwardOnly(true);
        if (!q.prepare(sql)) {
            error = q.lastError().text();
            return false;
        }
        for (const QVariant &v : params)
            q.addBindValue(v);
        if (!q.exec()) {
            error = q.lastError().text();
            return false;
        }
        // Rows are only appended after a successful exec, so a failed prepare or exec leaves them
        // empty.
        while (q.next()) {
            QVariantList row;
            const int n = q.record().count();
            row.reserve(n);
            for (int i = 0; i < n; ++i)
                row << q.value(i);
            rows << row;
        }
        return true;
    }

    bool insert(const QList<RawRow> &readings, const QList<EventRow> &events, QString &error)
    {
        if (!m_db || !m_db->IsConnected()) {
            error = QStringLiteral("没有连接数据库");
            return false;
        }
        QSqlDatabase db = m_db->Database();
        // When the driver cannot open a transaction, the statements still run, but nothing is
        // committed or rolled back.
        const bool tx = db.transaction();
        bool ok = insertAll(db, readings, QStringLiteral("INSERT INTO TB_RAWData (DeviceID, TempData, RHData, RecvTime) VALUES "),
                            QStringLiteral("(?, ?, ?, ?)"),
                            [](QSqlQuery &q, const RawRow &r) {
                                q.addBindValue(r.station);
                                q.addBindValue(r.temp);
                                q.addBindValue(r.rh);
                                q.addBindValue(r.time);
                            },
                            error);
        // Events are only inserted when every reading batch went in.
        ok = ok && insertAll(db, events, QStringLiteral("INSERT INTO TB_Event (EventType, EventDescription, EventTime) VALUES "),
                             QStringLiteral("(?, ?, ?)"),
                             [](QSqlQuery &q, const EventRow &e) {
                                 q.addBindValue(e.type);
                                 q.addBindValue(e.text);
                                 q.addBindValue(e.time);
                             },
                             error);
        // The comma expression rolls back and yields false; a failed commit also makes ok false.
        if (tx)
            ok = ok ? db.commit() : (db.rollback(), false);
        // A failed commit leaves error empty, so the connection's own last error is used.
        if (!ok && error.isEmpty())
            error = db.lastError().text();
        return ok;
    }

    void finish() { m_db.reset(); }

private:
    // One multi-row INSERT per kRowsPerStatement rows: head, then placeholders once per row.
    template <class Row, class Bind>
    static bool insertAll(QSqlDatabase db, const QList<Row> &rows, const QString &head, const QString &placeholders,
                          Bind bind, QString &error)
    {
        // For example, 250 rows give statements of 100, 100 and 50 rows; no rows gives no
        // statement and true.
        for (qsizetype i = 0; i < rows.size(); i += kRowsPerStatement) {
            const qsizetype n = std::min<qsizetype>(kRowsPerStatement, rows.size() - i);
            QStringList values;
            for (qsizetype k = 0; k < n; ++k)
                values << placeholders;
            QSqlQuery q(db);
            // Two readings, for example, give head plus "(?, ?, ?, ?),(?, ?, ?, ?)", and bind then
            // adds 8 values in row order.
            if (!q.prepare(head + values.join(u','))) {
                error = q.lastError().text();
                return false;
            }
            for (qsizetype k = 0; k < n; ++k)
                bind(q, rows.at(i + k));
            if (!q.exec()) {
                error = q.lastError().text();
                return false;
            }
        }
        return true;
    }

    std::unique_ptr<cDB> m_db;
};

namespace {

// Runs fn on the worker's thread, then answer on the client's thread.
template <class Work, class Answer>
void roundTrip(DbWorker *worker, QObject *client, Work work, Answer answer)
{
    // work runs on the worker's thread; the answer is posted only while the client still exists,
    // otherwise it is dropped.
    QMetaObject::invokeMethod(worker, [worker, client = QPointer<QObject>(client), work, answer]() mutable {
        auto result = work(worker);
        if (client)
            QMetaObject::invokeMethod(client, [answer, result]() mutable { answer(result); }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

} // namespace

// The worker has no parent so it can move to the thread; deleteLater removes it once the thread
// has finished.
DbClient::DbClient(QObject *parent) : QObject(parent), m_worker(new DbWorker)
{
    m_thread.setObjectName(QStringLiteral("database"));
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

DbClient::~DbClient()
{
    DbWorker *worker = m_worker;
    // Blocks until every request queued before it, then finish, has run, so the connection is
    // closed on the thread that opened it before the thread stops.
    QMetaObject::invokeMethod(worker, [worker] { worker->finish(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void DbClient::Connect(const QString &connectString)
{
    // Only the newest Connect's answer counts: with two pending, the first answer takes the count
    // from 2 to 1 and is ignored, the second takes it to 0 and is applied.
    ++m_pendingConnects;
    m_connected = false;
    struct Outcome {
        bool ok = false;
        QString error;
    };
    roundTrip(
        m_worker, this,
        [connectString](DbWorker *w) {
            Outcome o;
            w->connectTo(connectString, o.ok, o.error);
            return o;
        },
        [this](const Outcome &o) {
            --m_pendingConnects;
            if (m_pendingConnects > 0)
                return; // a later Connect decides
            m_connected = o.ok;
            m_error = o.error;
            emit ConnectionChanged(o.ok, o.error);
        });
}

void DbClient::Query(QObject *context, const QString &sql, const QVariantList &params, QueryDone done)
{
    struct Outcome {
        bool ok = false;
        Rows rows;
        QString error;
    };
    // A null context means always answer; a context given and since destroyed means the answer is
    // dropped.
    QPointer<QObject> ctx(context);
    roundTrip(
        m_worker, this,
        [sql, params](DbWorker *w) {
            Outcome o;
            o.ok = w->query(sql, params, o.rows, o.error);
            return o;
        },
        [ctx, hadContext = context != nullptr, done](const Outcome &o) {
            if (hadContext && !ctx)
                return;
            if (done)
                done(o.ok, o.rows, o.error);
        });
}

void DbClient::Insert(const QList<RawRow> &readings, const QList<EventRow> &events,
                      std::function<void(bool ok, const QString &error)> done)
{
    struct Outcome {
        bool ok = false;
        QString error;
    };
    roundTrip(
        m_worker, this,
        [readings, events](DbWorker *w) {
            Outcome o;
            o.ok = w->insert(readings, events, o.error);
            return o;
        },
        [done](const Outcome &o) {
            if (done)
                done(o.ok, o.error);
        });
}

void DbClient::WaitForIdle()
{
    // The empty call returns once the worker has run every earlier request; their answers are
    // still waiting in this thread's queue.
    QMetaObject::invokeMethod(m_worker, [] {}, Qt::BlockingQueuedConnection);
}

QString DbClient::StateText(const DbClient *db)
{
    // Checked in this order: no client, a connect under way, a failed or absent connection, then
    // connected (empty); simplified folds a multi-line driver error into one line.
    if (!db)
        return QStringLiteral("数据库未连接：没有设置数据库");
    if (db->Connecting())
        return QStringLiteral("数据库未连接：正在连接…");
    if (!db->IsConnected())
        return QStringLiteral("数据库未连接：") +
               (db->LastError().isEmpty() ? QStringLiteral("没有连接数据库") : db->LastError().simplified());
    return {};
}
