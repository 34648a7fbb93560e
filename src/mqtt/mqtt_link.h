#pragma once
// The connection to an MQTT broker, on a thread of its own (libmosquitto's blocking connect and
// its network loop run there), so that a broker that is slow, down or far away never holds up the
// poll cycle. It connects, keeps the connection, and after a failure or a refusal tries again after
// 1 s, then 2, 4, … up to 60 s (reset by a successful connection). The last will "offline" (retained)
// goes to <prefix>/status. Messages handed to publish() while connected go out with QoS 1; while not
// connected they are refused (the caller keeps what it wants to send later).
//
// Events reach the owner's thread as queued calls. Texts never hold the password.

#include "mqtt/mqtt_settings.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

class MqttLink : public QObject {
    Q_OBJECT
public:
    static constexpr int kFirstRetryS = 1;
    static constexpr int kMaxRetryS = 60;
    static constexpr int kKeepAliveS = 30;

    explicit MqttLink(const MqttSettings &settings, QObject *parent = nullptr);
    // Says "offline" (retained) if connected, and ends the connection without waiting for a
    // connection attempt under way (that thread ends on its own).
    ~MqttLink() override;

    // Queues one message for the broker; false when not connected.
    bool publish(const QString &topic, const QByteArray &payload, bool retain);
    bool isConnected() const { return m_connected; }

    // One connection attempt with these settings, on a thread of its own; done (called on context's
    // thread) gets an empty text on success, else what went wrong. cancel() on the handle (or its
    // context going away first) means done is never called.
    class TestHandle {
    public:
        void cancel();

    private:
        friend class MqttLink;
        std::mutex m;
        QObject *context = nullptr;
    };
    static std::shared_ptr<TestHandle> testConnection(const MqttSettings &settings, QObject *context,
                                                      std::function<void(const QString &)> done);

    // What a libmosquitto result or CONNACK code means, in Chinese.
    static QString errorText(int mosqError);
    static QString refusalText(int connackCode);

signals:
    void connected();
    // A connection ended (reason), or could not be made (refused: the broker said no).
    void disconnected(const QString &reason);
    void connectFailed(const QString &reason, bool refused);
    // The next attempt comes after seconds.
    void retrying(int seconds);

public:
    struct Worker; // the thread's side, shared with it

private:
    std::shared_ptr<Worker> m_worker;
    bool m_connected = false;
};
