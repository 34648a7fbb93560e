// Publishing over MQTT, against a real mosquitto broker started by the test on a free loopback
// port, with mosquitto_sub as the subscriber, and thmon --headless polling the simulated bus.

#include "core/settings.h"
#include "mqtt/frm_mqtt_config.h"
#include "mqtt/mqtt_settings.h"
#include "support/headless_process.h"
#include "support/sim_process.h"

#include <QCheckBox>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace {

// Asks the OS for an unused loopback port by listening on port 0. The server is destroyed on
// return, which releases the port so a broker, or a test that needs an address where nobody
// listens, can take it.
int freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// A mosquitto broker of the test's own (no system service), plain on port(), optionally also
// with TLS on tlsPort(), optionally with a password file.
class Broker {
public:
    // Settings for one broker. Left at their defaults they give an anonymous plain listener on a
    // free port, started at once.
    struct Options {
        QString user;     // with a password: anonymous clients are refused
        QString password;
        QString certFile; // TLS listener with this server certificate and key
        QString keyFile;
        int port = 0;     // 0: a free one
        // With false, the constructor only writes the config, and start() must be called later.
        // This lets a client be made to wait for a broker that is not there yet.
        bool start = true;
    };
    Broker() : Broker(Options()) {}
    // Writes mosquitto.conf into the broker's own temporary folder, then starts it unless told not
    // to. m_options is declared before m_port, so it is initialised first and the port choice can
    // read it.
    explicit Broker(Options o) : m_options(std::move(o)), m_port(m_options.port ? m_options.port : freePort())
    {
        // The TLS listener gets a second free port only when a certificate is given. Otherwise
        // m_tlsPort stays 0, and that 0 later decides that no TLS listener is written.
        if (!m_options.certFile.isEmpty())
            m_tlsPort = freePort();
        QFile conf(m_dir.filePath("mosquitto.conf"));
        conf.open(QIODevice::WriteOnly);
        QString c = QStringLiteral("persistence false\nlistener %1 127.0.0.1\n").arg(m_port);
        if (!m_options.user.isEmpty()) {
            // -b takes the password from the command line and -c creates the password file afresh
            // in the broker's folder; the config line below then points mosquitto at it.
            QProcess::execute("mosquitto_passwd", {"-b", "-c", m_dir.filePath("passwd"), m_options.user, m_options.password});
            c += QStringLiteral("allow_anonymous false\npassword_file %1\n").arg(m_dir.filePath("passwd"));
        } else {
            c += "allow_anonymous true\n";
        }
        if (m_tlsPort) {
            // The second listener takes the certificate and key. With per_listener_settings false,
            // the password file and anonymous rule written above cover it too.
            c += QStringLiteral("listener %1 127.0.0.1\ncertfile %2\nkeyfile %3\n").arg(m_tlsPort).arg(m_options.certFile, m_options.keyFile);
            c += m_options.user.isEmpty() ? "allow_anonymous true\n" : "";
        }
        // Started as root, mosquitto would become the user "mosquitto", who cannot read this test's
        // private folder: it stays the user that runs the test.
        if (const passwd *pw = ::getpwuid(::getuid()))
            c.prepend(QStringLiteral("user %1\n").arg(QString::fromLocal8Bit(pw->pw_name)));
        // Prepended after the user line, so this line ends up first in the file, ahead of the user
        // line and every listener.
        c.prepend("per_listener_settings false\n");
        conf.write(c.toUtf8());
        conf.close();
        if (m_options.start)
            m_started = start();
    }
    // Kills rather than asks the broker to stop. A test resetting its broker pointer therefore
    // makes the broker vanish abruptly, as a crash would.
    ~Broker() { kill(); }
    bool started() const { return m_started; }

    // Launching the process is not enough: ready means mosquitto_pub can publish on the plain port
    // within five seconds, retried until then.
    bool start()
    {
        m_started = true;
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start("mosquitto", {"-c", m_dir.filePath("mosquitto.conf")});
        if (!m_process.waitForStarted(5000))
            return false;
        // Listening once a client can connect.
        return waitFor([this] {
            QProcess probe;
            // The probe carries the same credentials as every other client, so a broker with a
            // password file is probed as its authorised user.
            probe.start("mosquitto_pub", credentials() + QStringList{"-h", "127.0.0.1", "-p", QString::number(m_port),
                                                                      "-t", "probe", "-m", "x"});
            return probe.waitForFinished(2000) && probe.exitCode() == 0;
        }, 5000);
    }
    // Does nothing when the broker is not running, so a test may kill it and the destructor call
    // this again afterwards.
    void kill()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    // Empty for an anonymous broker, so it can be put in front of any mosquitto_pub or
    // mosquitto_sub argument list unchanged.
    QStringList credentials() const
    {
        return m_options.user.isEmpty() ? QStringList{} : QStringList{"-u", m_options.user, "-P", m_options.password};
    }
    int port() const { return m_port; }
    int tlsPort() const { return m_tlsPort; }

private:
    Options m_options;
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port;
    int m_tlsPort = 0;
    bool m_started = false;
};

// mosquitto_sub printing "<retained> <topic> <payload>" per message.
class Subscriber {
public:
    // Subscribes on the plain port with the format retain flag, topic, payload, then idles 300 ms
    // so the subscription is in place before anything is published; earlier messages would be
    // missed.
    Subscriber(const Broker &b, const QStringList &topics)
    {
        QStringList args = b.credentials() + QStringList{"-h", "127.0.0.1", "-p", QString::number(b.port()), "-F", "%r %t %p"};
        for (const QString &t : topics)
            args << "-t" << t;
        m_process.start("mosquitto_sub", args);
        m_process.waitForStarted(5000);
        idleFor(300); // subscribed
    }
    ~Subscriber()
    {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
    // Appends whatever mosquitto_sub printed since the last call to m_text, so every call sees all
    // messages from the start. An empty payload shows as a line like "1 topic " with a trailing
    // space.
    QStringList lines()
    {
        m_text += QString::fromUtf8(m_process.readAllStandardOutput());
        return m_text.split('\n', Qt::SkipEmptyParts);
    }
    // The payloads of messages on topic (retained or not as asked, when asked).
    QList<QJsonObject> json(const QString &topic, int retained = -1)
    {
        QList<QJsonObject> out;
        for (const QString &l : lines()) {
            const QStringList parts = l.split(' ');
            // Skips short lines and other topics. When retained is 0 or 1, lines with the other
            // retain flag are skipped too; -1 accepts both.
            if (parts.size() < 3 || parts[1] != topic || (retained >= 0 && parts[0] != QString::number(retained)))
                continue;
            // section(' ', 2) keeps everything after the second space, so payloads containing
            // spaces stay whole. An empty or non-object payload yields an empty QJsonObject, which
            // is still counted.
            out << QJsonDocument::fromJson(l.section(' ', 2).toUtf8()).object();
        }
        return out;
    }
    bool has(const QString &line) { return lines().contains(line); }

private:
    QProcess m_process;
    QString m_text;
};

// An ASSERT inside a void helper only returns from the helper, so a failed save is reported but
// the calling test carries on.
void writeIni(const QString &folder, const MqttSettings &m)
{
    ASSERT_TRUE(m.save(MqttSettings::iniPath(folder)));
}

// Enabled settings on the broker's plain port with the fixed client id "test-pc", which the
// discovery topics are built from, e.g. homeassistant/sensor/test-pc_1_temperature/config.
MqttSettings mqttTo(const Broker &b)
{
    MqttSettings m;
    m.enabled = true;
    m.port = b.port();
    m.clientId = "test-pc";
    return m;
}

// Saves the monitor's settings for stations 1 to last, with a 50 ms delay and a caption for
// station 1. The discovery test expects both captions in its configs. `more` may change anything
// further before the save.
void saveBus(const QString &folder, int last, const std::function<void(Settings &)> &more = {})
{
    Settings s;
    s.MainCaption = "冷库监控";
    s.StartAddr = 1;
    s.EndAddr = last;
    s.DelayTime = 50;
    s.Caption[1] = "一号库";
    if (more)
        more(s);
    SettingsFile(s, folder).SaveSettings();
}

} // namespace

TEST(MqttPublishing, StatesAlarmsDiscoveryAndTheLastWill)
{
    Broker broker;
    ASSERT_TRUE(broker.started());
    // Station 1's registers 10 and 11 hold 253 and 510, read as 25.3 and 51.0. Station 2 reads
    // 35.2, and station 3 never answers.
    SimProcess sensors({"--stations", "1-3", "--set", "1:10=253", "--set", "1:11=510", "--set", "2:10=352", "--silent", "3"});
    ASSERT_TRUE(sensors.started()) << sensors.output().toStdString();
    const QString folder = sensors.dataFolder();
    saveBus(folder, 3, [](Settings &s) {
        // Every SMS maximum is 50 first, then one is lowered to 30, so only station 2 at 35.2 is
        // over its limit.
        s.SMSTempMax.fill(50);
        s.SMSTempMax[2] = 30; // station 2 at 35.2 is an alarm
        s.SMSImmediatelySend = true;
    });
    writeIni(folder, mqttTo(broker));

    // Subscribed before thmon starts, so no live state or alarm is missed.
    Subscriber sub(broker, {"thmon/#"});
    QProcess thmon;
    startHeadless(thmon, folder);
    Output out{thmon, {}};
    // Returns the first non-retained state message of the station carrying the given status, or an
    // empty object. A test can thus wait for a status and then read its fields.
    const auto stateOf = [&](int station, const char *status) {
        for (const QJsonObject &o : sub.json(QStringLiteral("thmon/%1/state").arg(station), 0))
            if (o["status"] == QLatin1String(status))
                return o;
        return QJsonObject();
    };
    // Waits up to 30 s for both station 3 being reported as not replying and an alarm for station
    // 2. On failure it prints thmon's output and every message seen.
    ASSERT_TRUE(waitFor([&] { return !stateOf(3, "no_reply").isEmpty() && !sub.json("thmon/2/alarm").isEmpty(); }, 30000))
        << out().toStdString() << sub.lines().join('\n').toStdString();

    const QJsonObject one = stateOf(1, "ok");
    // Exact comparison works because the JSON number 25.3 parses to the same double as the
    // literal.
    EXPECT_EQ(one["temperature"].toDouble(), 25.3);
    EXPECT_EQ(one["humidity"].toDouble(), 51.0);
    EXPECT_TRUE(one["temperature"].isDouble()); // numbers as numbers
    // ISO 8601 with seconds, ending either in Z or in a numeric UTC offset such as +08:00.
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)$)").match(one["time"].toString()).hasMatch());
    const QJsonObject three = stateOf(3, "no_reply");
    EXPECT_TRUE(three["temperature"].isNull());
    EXPECT_TRUE(three["humidity"].isNull());
    // A station that never answers must never have been reported ok.
    EXPECT_TRUE(stateOf(3, "ok").isEmpty());
    const QJsonObject alarm = sub.json("thmon/2/alarm").first();
    EXPECT_EQ(alarm["quantity"].toString(), "temperature");
    EXPECT_EQ(alarm["value"].toDouble(), 35.2);
    EXPECT_TRUE(alarm["text"].toString().contains("设备2温度超标:35.2")) << alarm["text"].toString().toStdString();
    // The online status may come live or retained, depending on whether thmon published it before
    // or after the subscription took effect.
    EXPECT_TRUE(sub.has("1 thmon/status online") || sub.has("0 thmon/status online")) << sub.lines().join('\n').toStdString();

    // Discovery: retained, so a subscriber that comes later has them at once.
    Subscriber later(broker, {"homeassistant/#", "thmon/status"});
    // Retained configs are delivered right after subscribing. Exactly one retained copy of station
    // 3's humidity config is expected.
    ASSERT_TRUE(waitFor([&] { return later.json("homeassistant/sensor/test-pc_3_humidity/config", 1).size() == 1; }, 5000))
        << later.lines().join('\n').toStdString();
    EXPECT_TRUE(later.has("1 thmon/status online"));
    const QJsonObject t1 = later.json("homeassistant/sensor/test-pc_1_temperature/config", 1).value(0);
    EXPECT_EQ(t1["name"].toString(), "一号库");
    EXPECT_EQ(t1["device_class"].toString(), "temperature");
    EXPECT_EQ(t1["unit_of_measurement"].toString(), QStringLiteral("\u00B0C"));
    EXPECT_EQ(t1["state_topic"].toString(), "thmon/1/state");
    EXPECT_EQ(t1["value_template"].toString(), "{{ value_json.temperature }}");
    EXPECT_EQ(t1["availability_topic"].toString(), "thmon/status");
    EXPECT_EQ(t1["unique_id"].toString(), "test-pc_1_temperature");
    EXPECT_EQ(t1["device"].toObject()["name"].toString(), "冷库监控");
    const QJsonObject h1 = later.json("homeassistant/sensor/test-pc_1_humidity/config", 1).value(0);
    EXPECT_EQ(h1["unit_of_measurement"].toString(), "%");
    EXPECT_EQ(h1["device_class"].toString(), "humidity");

    // The range shrinks (SIGHUP): station 3's configs are cleared.
    saveBus(folder, 2);
    ::kill(static_cast<pid_t>(thmon.processId()), SIGHUP);
    // A cleared config arrives as an empty payload, i.e. a line ending in the topic and a space,
    // with either retain flag.
    EXPECT_TRUE(waitFor([&] { return later.has("1 homeassistant/sensor/test-pc_3_temperature/config ") ||
                                     later.lines().contains("0 homeassistant/sensor/test-pc_3_temperature/config "); }, 5000))
        << later.lines().join('\n').toStdString();

    // Another client id: the configs under the old one are cleared, the new ones published.
    MqttSettings renamed = mqttTo(broker);
    // Changing only the client id changes every discovery topic and unique_id built from it.
    renamed.clientId = "other-pc";
    writeIni(folder, renamed);
    ::kill(static_cast<pid_t>(thmon.processId()), SIGHUP);
    // True when the topic was seen with an empty payload, live or retained.
    const auto cleared = [&](const QString &topic) {
        return later.lines().contains("0 " + topic + " ") || later.lines().contains("1 " + topic + " ");
    };
    // Both halves are required: the old id's config removed and a config under the new id
    // published.
    EXPECT_TRUE(waitFor([&] { return cleared("homeassistant/sensor/test-pc_1_temperature/config") &&
                                     !later.json("homeassistant/sensor/other-pc_1_temperature/config").isEmpty(); }, 10000))
        << later.lines().join('\n').toStdString();

    // Killed: the broker says "offline" for it (the last will, retained).
    thmon.kill();
    // QProcess::kill sends SIGKILL, so thmon cannot announce its own departure. The offline seen
    // next is the broker delivering the will.
    thmon.waitForFinished(5000);
    // The live subscriber gets the will with retain flag 0. The fresh subscriber below must
    // receive it as a retained message.
    EXPECT_TRUE(waitFor([&] { return later.has("0 thmon/status offline"); }, 5000)) << later.lines().join('\n').toStdString();
    Subscriber after(broker, {"thmon/status"});
    EXPECT_TRUE(waitFor([&] { return after.has("1 thmon/status offline"); }, 3000));
}

TEST(MqttPublishing, ReconnectsAfterTheBrokerRestartsAndNeverHoldsUpPolling)
{
    // Held by pointer so it can be destroyed mid-test and a new broker created on the same port.
    auto broker = std::make_unique<Broker>();
    ASSERT_TRUE(broker->started());
    SimProcess sensors({"--stations", "1"});
    ASSERT_TRUE(sensors.started()) << sensors.output().toStdString();
    const QString folder = sensors.dataFolder();
    // Recording every second gives the day file something to grow by while MQTT is down.
    saveBus(folder, 1, [](Settings &s) { s.RecInterval = 1; });
    writeIni(folder, mqttTo(*broker));
    // Remembered so the restarted broker listens where thmon keeps retrying.
    const int port = broker->port();

    QProcess thmon;
    startHeadless(thmon, folder);
    Output out{thmon, {}};
    ASSERT_TRUE(waitFor([&] { return out().contains("MQTT：已连接"); }, 10000)) << out().toStdString();

    broker->kill();
    ASSERT_TRUE(waitFor([&] { return out().contains("MQTT：与服务器的连接中断"); }, 10000)) << out().toStdString();
    // Meanwhile polling and recording go on.
    const qsizetype recorded = dayFile(folder).size();
    EXPECT_TRUE(waitFor([&] { return dayFile(folder).size() > recorded; }, 5000));
    EXPECT_TRUE(out().contains("MQTT：1 秒后重试"));
    EXPECT_TRUE(waitFor([&] { return out().contains("MQTT：2 秒后重试"); }, 5000)) << out().toStdString(); // doubling

    // The same broker again on the same port.
    broker.reset();
    Broker::Options again;
    again.port = port;
    Broker restarted(again);
    ASSERT_TRUE(restarted.started());
    // Counting two connection messages tells the reconnect apart from the first connection.
    const bool back = waitFor([&] { return out().count("MQTT：已连接") == 2; }, 20000);
    // Stopped before the check, so thmon does not outlive a failed expectation.
    stopWith(thmon, SIGTERM);
    EXPECT_TRUE(back) << out().toStdString();
}

TEST(MqttPublishing, AWrongPasswordIsReportedWithoutIt)
{
    Broker::Options login;
    login.user = "monitor";
    login.password = "right-pass";
    Broker broker(login);
    ASSERT_TRUE(broker.started());
    SimProcess sensors({"--stations", "1"});
    ASSERT_TRUE(sensors.started()) << sensors.output().toStdString();
    const QString folder = sensors.dataFolder();
    saveBus(folder, 1);
    MqttSettings m = mqttTo(broker);
    m.username = "monitor";
    m.password = "Wr0ng-Secret";
    writeIni(folder, m);
    // The ini holds a password, so it must not be readable by group or others.
    EXPECT_EQ(QFile(MqttSettings::iniPath(folder)).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());

    QProcess thmon;
    // Even with --quiet the WARN line about the refused login must be printed, since that is what
    // is waited for.
    startHeadless(thmon, folder, {"--quiet"});
    Output out{thmon, {}};
    const bool said = waitFor([&] { return out().contains("WARN MQTT：无法连接：服务器拒绝连接：未获授权"); }, 10000);
    stopWith(thmon, SIGTERM);
    EXPECT_TRUE(said) << out().toStdString();
    // The wrong password must never appear in what thmon prints.
    EXPECT_FALSE(out().contains("Wr0ng-Secret"));
    EXPECT_FALSE(QString::fromUtf8(thmon.readAllStandardError()).contains("Wr0ng-Secret"));

    // With the right one it connects.
    m.password = "right-pass";
    // Rewriting the ini and starting a second process shows that only the password decided the
    // refusal above.
    writeIni(folder, m);
    QProcess second;
    startHeadless(second, folder);
    Output out2{second, {}};
    const bool connected = waitFor([&] { return out2().contains("MQTT：已连接"); }, 10000);
    stopWith(second, SIGTERM);
    EXPECT_TRUE(connected) << out2().toStdString();
}

TEST(MqttPublishing, TlsWithTheBrokersCaAndNotWithAnother)
{
    // A test CA, a broker certificate for 127.0.0.1 signed by it, and another CA.
    QTemporaryDir pki;
    // Runs openssl in the pki folder. Success means exit code 0 within 20 s.
    const auto run = [&](const QStringList &args) {
        QProcess p;
        p.setWorkingDirectory(pki.path());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start("openssl", args);
        return p.waitForFinished(20000) && p.exitCode() == 0;
    };
    // A self-signed CA valid for two days. -nodes leaves the keys unencrypted, so mosquitto reads
    // them without a passphrase.
    ASSERT_TRUE(run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.crt", "-days", "2",
                     "-subj", "/CN=thmon test CA"}));
    // A second CA, unrelated to the broker certificate, used to make verification fail.
    ASSERT_TRUE(run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "other.key", "-out", "other.crt",
                     "-days", "2", "-subj", "/CN=another CA"}));
    ASSERT_TRUE(run({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj",
                     "/CN=127.0.0.1"}));
    QFile ext(pki.filePath("san.ext"));
    ext.open(QIODevice::WriteOnly);
    ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    ext.close();
    ASSERT_TRUE(run({"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial", "-out",
                     "server.crt", "-days", "2", "-extfile", "san.ext"}));

    Broker::Options tls;
    tls.certFile = pki.filePath("server.crt");
    tls.keyFile = pki.filePath("server.key");
    Broker broker(tls);
    ASSERT_TRUE(broker.started());
    SimProcess sensors({"--stations", "1"});
    ASSERT_TRUE(sensors.started()) << sensors.output().toStdString();
    const QString folder = sensors.dataFolder();
    saveBus(folder, 1);
    MqttSettings m = mqttTo(broker);
    // thmon connects over TLS, while the subscriber stays on the plain port. With
    // per_listener_settings false, both listeners share the same topics.
    m.port = broker.tlsPort();
    // First the wrong CA, so the handshake must fail.
    m.tlsCaFile = pki.filePath("other.crt");
    writeIni(folder, m);

    Subscriber sub(broker, {"thmon/#"});
    QProcess thmon;
    startHeadless(thmon, folder);
    Output out{thmon, {}};
    EXPECT_TRUE(waitFor([&] { return out().contains("MQTT：无法连接：TLS"); }, 10000)) << out().toStdString();
    // Nothing may be published over a connection whose certificate was rejected.
    EXPECT_TRUE(sub.json("thmon/1/state").isEmpty());

    m.tlsCaFile = pki.filePath("ca.crt");
    writeIni(folder, m);
    ::kill(static_cast<pid_t>(thmon.processId()), SIGHUP);
    const bool published = waitFor([&] { return !sub.json("thmon/1/state").isEmpty(); }, 15000);
    stopWith(thmon, SIGTERM);
    EXPECT_TRUE(published) << out().toStdString();
    // Once connected, the output must also state that TLS is in use.
    EXPECT_TRUE(out().contains("（TLS）"));
}

TEST(MqttPublishing, WhileTheBrokerIsAwayOnlyTheLatestStateOfEachStationWaits)
{
    Broker::Options later;
    // The config is written but mosquitto is not launched, so thmon starts with no broker to
    // reach.
    later.start = false;
    Broker broker(later);
    SimProcess sensors({"--stations", "1-2"});
    ASSERT_TRUE(sensors.started()) << sensors.output().toStdString();
    const QString folder = sensors.dataFolder();
    saveBus(folder, 2);
    writeIni(folder, mqttTo(broker));

    // About seven seconds of polling (a state every ~0.3 s a station) before the broker is there.
    QProcess thmon;
    startHeadless(thmon, folder);
    Output out{thmon, {}};
    // With retries doubling from 1 s, reaching the 4 s retry means seconds of polling have passed
    // with states held back.
    ASSERT_TRUE(waitFor([&] { return out().contains("MQTT：4 秒后重试"); }, 10000)) << out().toStdString();
    ASSERT_TRUE(broker.start());
    Subscriber sub(broker, {"thmon/#"});
    ASSERT_TRUE(waitFor([&] { return out().contains("MQTT：已连接"); }, 10000)) << out().toStdString();
    // Reference time: a state made well before this was held back while the broker was away.
    const QDateTime connectedAt = QDateTime::currentDateTime();
    // One more second, so states made after connecting arrive too.
    idleFor(1000);
    stopWith(thmon, SIGTERM);

    // What was published while the broker was away is not sent late: only the latest state of each
    // station (made just before the connection), then the new ones.
    for (const int station : {1, 2}) {
        int old = 0;
        int fresh = 0;
        for (const QJsonObject &o : sub.json(QStringLiteral("thmon/%1/state").arg(station))) {
            const QDateTime t = QDateTime::fromString(o["time"].toString(), Qt::ISODate);
            (t.secsTo(connectedAt) >= 2 ? old : fresh) += 1;
        }
        EXPECT_EQ(old, 0) << station << "\n" << sub.lines().join('\n').toStdString();
        // At least the held-back latest state plus one made after connecting.
        EXPECT_GE(fresh, 2) << station;
    }
}

TEST(MqttSettingsFile, DefaultsAndWhatIsRefused)
{
    QTemporaryDir dir;
    const QString ini = MqttSettings::iniPath(dir.path());
    // No file in an empty folder gives the defaults checked below.
    const MqttSettings none = MqttSettings::load(ini);
    EXPECT_FALSE(none.enabled);
    EXPECT_EQ(none.host, "127.0.0.1");
    EXPECT_EQ(none.port, 1883);
    EXPECT_EQ(none.topicPrefix, "thmon");
    EXPECT_TRUE(none.haDiscovery);
    EXPECT_TRUE(none.clientId.startsWith("thmon-"));
    EXPECT_EQ(none.validate(), QString()); // the default client id is always a valid one

    const struct {
        const char *ini;
        const char *refused;
    } cases[] = {
        {"port=abc", "端口必须是 1 到 65535 之间的整数。"},
        {"port=0", "端口必须是 1 到 65535 之间的整数。"},
        {"client_id=cold pc", "客户端标识只能包含字母、数字、- 和 _。"},
        {"client_id=pc+1", "客户端标识只能包含字母、数字、- 和 _。"},
        {"topic_prefix=a/#", "主题前缀不能为空，不能含 + 或 #，也不能以 / 结尾。"},
        {"host=", "请输入服务器地址。"},
    };
    // Each case truncates the file and writes an enabled section with one bad key. validate() must
    // return exactly that refusal, an empty string meaning valid.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ini);
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray("[mqtt]\nenabled=true\n") + c.ini + "\n");
        f.close();
        EXPECT_EQ(MqttSettings::load(ini).validate(), QString::fromUtf8(c.refused));
    }
}

TEST(MqttDialog, ShowsSavesAndTestsTheConnection)
{
    Broker broker;
    ASSERT_TRUE(broker.started());
    QTemporaryDir dir;
    MqttSettings m = mqttTo(broker);
    m.password = "hidden-pass";
    frmMqttConfig dlg(m, MqttSettings::iniPath(dir.path()));
    QStringList messages;
    // The callbacks collect messages and saved settings, so the test can check them instead of any
    // shown box.
    dlg.message = [&](const QString &t) { messages << t; };
    MqttSettings saved;
    dlg.saved = [&](const MqttSettings &s) { saved = s; };
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), "数据发布设置");
    auto *password = dlg.findChild<QLineEdit *>("txtPassword");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dlg.findChild<QLineEdit *>("txtPort")->text(), QString::number(broker.port()));

    // The test runs without blocking, so the result label is polled until it changes.
    dlg.TestConnection();
    EXPECT_TRUE(waitFor([&] { return dlg.TestResult()->text() == "连接成功。"; }, 5000)) << dlg.TestResult()->text().toStdString();
    dlg.findChild<QLineEdit *>("txtPort")->setText(QString::number(freePort())); // nobody listens there
    dlg.TestConnection();
    EXPECT_TRUE(waitFor([&] { return dlg.TestResult()->text().startsWith("连接失败："); }, 5000)) << dlg.TestResult()->text().toStdString();
    // A failure text must not carry the password.
    EXPECT_FALSE(dlg.TestResult()->text().contains("hidden-pass"));

    dlg.findChild<QLineEdit *>("txtPort")->setText("70000");
    // accept() with an out-of-range port reports through message and leaves the dialog open,
    // unsaved.
    dlg.accept();
    EXPECT_EQ(messages, QStringList{"端口必须是 1 到 65535 之间的整数。"});
    EXPECT_TRUE(dlg.isVisible());

    dlg.findChild<QLineEdit *>("txtPort")->setText("1884");
    dlg.findChild<QLineEdit *>("txtPrefix")->setText("site-a/thmon");
    dlg.accept();
    // A valid accept closes the dialog and hands the settings to saved.
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(saved.port, 1884);
    const MqttSettings back = MqttSettings::load(MqttSettings::iniPath(dir.path()));
    // The file written by the dialog reads back equal to what saved received, password included,
    // and is again private to its owner.
    EXPECT_EQ(back, saved);
    EXPECT_EQ(back.password, "hidden-pass");
    EXPECT_EQ(back.topicPrefix, "site-a/thmon");
    EXPECT_EQ(QFile(MqttSettings::iniPath(dir.path())).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());
}
