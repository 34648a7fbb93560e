/*
 * Publishes over MQTT with libmosquitto on a detached worker thread: the MqttLink constructor
 * starts Worker::run, which connects, announces "online" (retained) on the prefix's status topic
 * with "offline" as its will, then sends what publish puts in the queue and reconnects with
 * growing pauses when the connection fails. The worker reaches the MqttLink only through post, as
 * queued calls on the MqttLink's thread, and only while owner is set. The destructor clears owner,
 * sets stop and waits up to a second for a clean end. testConnection makes one connection attempt
 * with a Worker of its own and reports through a cancellable TestHandle.
 */
#include "mqtt/mqtt_link.h"

#include <QMetaObject>

#include <mosquitto.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// The library is set up once per process, for every worker and test thread alike.
std::once_flag g_libInit;

constexpr int kConnackWaitMs = 10000;
constexpr int kLoopMs = 100;
constexpr int kGoodbyeMs = 800;

struct Outgoing {
    QByteArray topic;
    QByteArray payload;
    bool retain;
};

} // namespace

struct MqttLink::Worker {
    // The Worker is shared between the MqttLink and its thread, so it lives on while the thread
    // runs after the MqttLink has gone.
    explicit Worker(MqttSettings s) : settings(std::move(s)) {}

    MqttSettings settings;
    std::mutex m;
    std::condition_variable cv;
    QObject *owner = nullptr; // cleared when the owner goes
    std::deque<Outgoing> queue;
    bool stop = false;
    bool done = false;
    // -1 until the connect callback stores the broker's answer: 0 accepted, above 0 a refusal
    // code.
    int connack = -1;
    // The publish callback counts down for every acknowledged message, "online" and ordinary ones
    // included, so the count is set to 0 at the start of a clean end.
    int unacked = 0; // messages of a clean end not yet acknowledged (the worker's thread only)

    // Calls fn on the owner's thread, unless the owner is gone.
    void post(std::function<void(MqttLink *)> fn)
    {
        std::lock_guard<std::mutex> lock(m);
        // The lock is the one the destructor takes to clear owner, so nothing is queued once the
        // destructor has cleared it.
        if (auto *o = qobject_cast<MqttLink *>(owner))
            QMetaObject::invokeMethod(o, [o, fn] { fn(o); }, Qt::QueuedConnection);
    }

    bool stopping()
    {
        std::lock_guard<std::mutex> lock(m);
        return stop;
    }

    // A topic prefix "lab" gives "lab/status".
    QByteArray statusTopic() const { return (settings.topicPrefix + QStringLiteral("/status")).toUtf8(); }

    // A configured client; nullptr when libmosquitto refuses the settings (reason says why).
    mosquitto *make(const QString &clientId, QString &reason)
    {
        std::call_once(g_libInit, [] { mosquitto_lib_init(); });
        // A clean session, with this Worker as the callbacks' user data.
        mosquitto *mosq = mosquitto_new(clientId.toUtf8().constData(), true, this);
        if (!mosq) {
            reason = QStringLiteral("无法创建 MQTT 客户端");
            return nullptr;
        }
        // Both callbacks run inside mosquitto_loop, on the worker's thread, which is why connack
        // and unacked are used without the lock.
        mosquitto_connect_callback_set(mosq, [](mosquitto *, void *obj, int rc) { static_cast<Worker *>(obj)->connack = rc; });
        mosquitto_publish_callback_set(mosq, [](mosquitto *, void *obj, int) { --static_cast<Worker *>(obj)->unacked; });
        int rc = MOSQ_ERR_SUCCESS;
        // Credentials are set only with a user name; an empty password is passed as null, a user
        // name alone.
        if (!settings.username.isEmpty())
            rc = mosquitto_username_pw_set(mosq, settings.username.toUtf8().constData(),
                                           settings.password.isEmpty() ? nullptr : settings.password.toUtf8().constData());
        const QByteArray offline("offline");
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_will_set(mosq, statusTopic().constData(), static_cast<int>(offline.size()), offline.constData(), 1, true);
        if (rc == MOSQ_ERR_SUCCESS && !settings.tlsCaFile.isEmpty()) {
            // The CA file name goes in the local 8-bit encoding, as a file path.
            rc = mosquitto_tls_set(mosq, settings.tlsCaFile.toLocal8Bit().constData(), nullptr, nullptr, nullptr, nullptr);
            if (rc == MOSQ_ERR_SUCCESS)
                rc = mosquitto_tls_opts_set(mosq, 1, nullptr, nullptr); // the broker's certificate is checked
            if (rc == MOSQ_ERR_SUCCESS)
                rc = mosquitto_tls_insecure_set(mosq, false); // and its name
        }
        // Any step refused destroys the client, so a nullptr is the only thing the caller must
        // handle.
        if (rc != MOSQ_ERR_SUCCESS) {
            reason = errorText(rc);
            mosquitto_destroy(mosq);
            return nullptr;
        }
        return mosq;
    }

    // Connects and waits for the broker's answer: 0 connected; else reason (refused: the broker
    // answered no).
    bool attempt(mosquitto *mosq, QString &reason, bool &refused)
    {
        // errno is cleared so that the system's text is added only when this connect set it.
        connack = -1;
        refused = false;
        errno = 0;
        int rc = mosquitto_connect(mosq, settings.host.toUtf8().constData(), settings.port, kKeepAliveS);
        if (rc != MOSQ_ERR_SUCCESS) {
            reason = errorText(rc);
            if (rc == MOSQ_ERR_ERRNO && errno != 0)
                reason += QStringLiteral("（%1）").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnackWaitMs);
        // Each loop pass waits up to 100 ms, so a stop is noticed within about that; the wait ends
        // at the broker's answer, a loop error, a stop or after 10 s.
        while (connack == -1 && rc == MOSQ_ERR_SUCCESS && !stopping() && std::chrono::steady_clock::now() < until)
            rc = mosquitto_loop(mosq, kLoopMs, 1);
        if (connack == 0)
            return true;
        // A refusal code gives refused true and the broker's reason; otherwise the reason is the
        // loop error, or no answer within the wait.
        if (connack > 0) {
            refused = true;
            reason = refusalText(connack);
        } else {
            reason = rc != MOSQ_ERR_SUCCESS ? errorText(rc) : QStringLiteral("服务器没有应答");
        }
        // The half-made connection is closed before the caller tries again.
        mosquitto_disconnect(mosq);
        return false;
    }

    void run()
    {
        QString reason;
        mosquitto *mosq = make(settings.clientId, reason);
        // A client that cannot be made is reported once, not as refused, and the thread ends
        // without retrying.
        if (!mosq) {
            post([reason](MqttLink *l) { emit l->connectFailed(reason, false); });
            finish();
            return;
        }
        // The pause starts at kFirstRetryS, doubles after each failed attempt or lost connection
        // up to kMaxRetryS, and goes back to kFirstRetryS after each successful connection.
        int delay = kFirstRetryS;
        while (!stopping()) {
            bool refused = false;
            if (attempt(mosq, reason, refused)) {
                delay = kFirstRetryS;
                const QByteArray online("online");
                // The retained "online" replaces the retained "offline" the will may have left.
                mosquitto_publish(mosq, nullptr, statusTopic().constData(), static_cast<int>(online.size()), online.constData(), 1, true);
                // m_connected changes on the owner's thread, where publish reads it; until this
                // call has run, publish refuses messages.
                post([](MqttLink *l) {
                    l->m_connected = true;
                    emit l->connected();
                });
                int rc = MOSQ_ERR_SUCCESS;
                while (rc == MOSQ_ERR_SUCCESS && !stopping()) {
                    // The queue is taken whole under the lock and sent outside it, so publish
                    // never waits for the network.
                    std::deque<Outgoing> out;
                    {
                        std::lock_guard<std::mutex> lock(m);
                        out.swap(queue);
                    }
                    for (const Outgoing &o : out)
                        mosquitto_publish(mosq, nullptr, o.topic.constData(), static_cast<int>(o.payload.size()),
                                          o.payload.constData(), 1, o.retain);
                    // A loop error ends the connected phase and leads to a reconnect.
                    rc = mosquitto_loop(mosq, kLoopMs, 1);
                }
                if (stopping()) {
                    // A clean end: what was handed over goes out, then "offline" (the will is only for
                    // an end that is not clean).
                    std::deque<Outgoing> rest;
                    {
                        std::lock_guard<std::mutex> lock(m);
                        rest.swap(queue);
                    }
                    // Only messages accepted for sending are counted in what the goodbye waits
                    // for.
                    unacked = 0;
                    for (const Outgoing &o : rest)
                        if (mosquitto_publish(mosq, nullptr, o.topic.constData(), static_cast<int>(o.payload.size()),
                                              o.payload.constData(), 1, o.retain) == MOSQ_ERR_SUCCESS)
                            ++unacked;
                    const QByteArray offline("offline");
                    if (mosquitto_publish(mosq, nullptr, statusTopic().constData(), static_cast<int>(offline.size()),
                                          offline.constData(), 1, true) == MOSQ_ERR_SUCCESS)
                        ++unacked;
                    // Until the broker has taken them all (or a short while has passed): closing with
                    // packets half written would lose them, the ones before included.
                    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGoodbyeMs);
                    // The wait ends when all are acknowledged, after 800 ms, or at a loop error.
                    while (unacked > 0 && std::chrono::steady_clock::now() < until &&
                           mosquitto_loop(mosq, kLoopMs / 2, 1) == MOSQ_ERR_SUCCESS) {
                    }
                    // One more loop pass after the disconnect lets it go out; break skips the
                    // retry pause.
                    mosquitto_disconnect(mosq);
                    mosquitto_loop(mosq, kLoopMs / 2, 1);
                    break;
                }
                // A lost connection: messages put in the queue before m_connected turned false
                // stay in it and go out after the next connection.
                reason = errorText(rc);
                post([reason](MqttLink *l) {
                    l->m_connected = false;
                    emit l->disconnected(reason);
                });
            } else {
                // An attempt ended by a stop is not reported.
                if (stopping())
                    break;
                post([reason, refused](MqttLink *l) { emit l->connectFailed(reason, refused); });
            }
            // The pause is given in seconds; the wait ends early when the destructor sets stop and
            // notifies.
            post([delay](MqttLink *l) { emit l->retrying(delay); });
            std::unique_lock<std::mutex> lock(m);
            cv.wait_for(lock, std::chrono::seconds(delay), [this] { return stop; });
            delay = std::min(delay * 2, kMaxRetryS);
        }
        // finish lets a waiting destructor return.
        mosquitto_destroy(mosq);
        finish();
    }

    void finish()
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_all();
    }
};

MqttLink::MqttLink(const MqttSettings &settings, QObject *parent)
    : QObject(parent), m_worker(std::make_shared<Worker>(settings))
{
    // owner is set before the thread exists, so no lock is needed here.
    m_worker->owner = this;
    // The thread holds its own copy of the shared pointer, keeping the Worker alive until run
    // returns.
    std::thread([w = m_worker] { w->run(); }).detach();
}

MqttLink::~MqttLink()
{
    // Under the worker's lock: no post can reach this object once owner is cleared; the wait
    // releases the lock so the worker can finish.
    std::unique_lock<std::mutex> lock(m_worker->m);
    m_worker->owner = nullptr;
    m_worker->stop = true;
    m_worker->cv.notify_all();
    // Time to say "offline"; a connection attempt under way is not waited for.
    m_worker->cv.wait_for(lock, std::chrono::milliseconds(1000), [this] { return m_worker->done; });
}

bool MqttLink::publish(const QString &topic, const QByteArray &payload, bool retain)
{
    // While not connected the message is refused and false returned; it is not kept.
    if (!m_connected)
        return false;
    std::lock_guard<std::mutex> lock(m_worker->m);
    m_worker->queue.push_back({topic.toUtf8(), payload, retain});
    return true;
}

// Under the handle's lock, so the test thread cannot be between its check and its posting while
// context is cleared.
void MqttLink::TestHandle::cancel()
{
    std::lock_guard<std::mutex> lock(m);
    context = nullptr;
}

std::shared_ptr<MqttLink::TestHandle> MqttLink::testConnection(const MqttSettings &settings, QObject *context,
                                                               std::function<void(const QString &)> done)
{
    auto handle = std::make_shared<TestHandle>();
    handle->context = context;
    // Destroying the context cancels the handle on its own.
    QObject::connect(context, &QObject::destroyed, [handle] { handle->cancel(); });
    // This Worker has no owner, so its post calls do nothing; the result goes only through done.
    auto w = std::make_shared<Worker>(settings);
    std::thread([w, handle, done] {
        QString reason;
        bool refused = false;
        // The "-test" suffix keeps the test's client identifier apart from a running link's, which
        // a broker would otherwise disconnect.
        mosquitto *mosq = w->make(w->settings.clientId + QStringLiteral("-test"), reason);
        bool ok = false;
        if (mosq) {
            ok = w->attempt(mosq, reason, refused);
            if (ok) {
                // A successful test disconnects at once, with one loop pass to send the
                // disconnect.
                mosquitto_disconnect(mosq);
                mosquitto_loop(mosq, kLoopMs, 1);
            }
            mosquitto_destroy(mosq);
        }
        // An empty result means success.
        const QString result = ok ? QString() : reason;
        std::lock_guard<std::mutex> lock(handle->m);
        // The lock is held while posting, so a cancel comes either before the check or after the
        // call is queued.
        if (handle->context)
            QMetaObject::invokeMethod(handle->context, [done, result] { done(result); }, Qt::QueuedConnection);
    }).detach();
    return handle;
}

// Common libmosquitto codes get their own text; any other code gets libmosquitto's own message.
QString MqttLink::errorText(int e)
{
    switch (e) {
    case MOSQ_ERR_SUCCESS: return QStringLiteral("成功");
    case MOSQ_ERR_NO_CONN: return QStringLiteral("没有连接");
    case MOSQ_ERR_CONN_LOST: return QStringLiteral("连接中断");
    case MOSQ_ERR_CONN_REFUSED: return QStringLiteral("连接被拒绝");
    case MOSQ_ERR_TLS: return QStringLiteral("TLS 失败（CA 证书文件无效、服务器证书不被信任或名称不符，或服务器不用 TLS）");
    case MOSQ_ERR_TLS_HANDSHAKE: return QStringLiteral("TLS 握手失败");
    case MOSQ_ERR_EAI: return QStringLiteral("无法解析服务器地址");
    case MOSQ_ERR_ERRNO: return QStringLiteral("网络错误");
    case MOSQ_ERR_KEEPALIVE: return QStringLiteral("服务器长时间没有应答");
    case MOSQ_ERR_INVAL: return QStringLiteral("设置无效");
    default: return QString::fromUtf8(mosquitto_strerror(e));
    }
}

// Codes 1 to 5 are the MQTT 3.1.1 connection refusal codes; any other code is shown with its
// number.
QString MqttLink::refusalText(int code)
{
    switch (code) {
    case 1: return QStringLiteral("服务器拒绝连接：协议版本不被接受");
    case 2: return QStringLiteral("服务器拒绝连接：客户端标识不被接受");
    case 3: return QStringLiteral("服务器拒绝连接：服务不可用");
    case 4: return QStringLiteral("服务器拒绝连接：用户名或密码错误");
    case 5: return QStringLiteral("服务器拒绝连接：未获授权（用户名或密码错误）");
    default: return QStringLiteral("服务器拒绝连接（代码 %1）").arg(code);
    }
}
