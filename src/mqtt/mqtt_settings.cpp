/*
 * Reads, writes and checks the [mqtt] section of thmon.ini. load starts from a default-constructed
 * MqttSettings, so every missing key keeps its default. save makes the file owner-only before and
 * after writing. validate returns only the first problem it finds.
 */
#include "mqtt/mqtt_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <algorithm>
#include <QSettings>

namespace {

// Client ids name topics (Home Assistant's object ids among them): letters, digits, - and _ only.
bool isClientIdChar(QChar c) { return (c.isLetterOrNumber() && c.unicode() < 128) || c == u'-' || c == u'_'; }

} // namespace

QString MqttSettings::defaultClientId()
{
    // Every character outside ASCII letters, digits, - and _ becomes -, so host lab pc.local gives
    // thmon-lab-pc-local.
    QString host = QSysInfo::machineHostName();
    for (QChar &c : host)
        if (!isClientIdChar(c))
            c = u'-';
    return QStringLiteral("thmon-") + host;
}

QString MqttSettings::iniPath(const QString &dataFolder) { return QDir(dataFolder).filePath(QStringLiteral("thmon.ini")); }

MqttSettings MqttSettings::load(const QString &iniPath)
{
    MqttSettings m;
    QSettings ini(iniPath, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("mqtt"));
    m.enabled = ini.value(QStringLiteral("enabled"), m.enabled).toBool();
    m.host = ini.value(QStringLiteral("host"), m.host).toString();
    bool ok = false;
    const int port = ini.value(QStringLiteral("port"), m.port).toInt(&ok);
    // A missing key yields the default 1883 with ok true; only a value present but not numeric,
    // like abc, becomes 0.
    m.port = ok ? port : 0; // not a number: refused by validate(), not taken for the default
    m.username = ini.value(QStringLiteral("username"), m.username).toString();
    m.password = ini.value(QStringLiteral("password"), m.password).toString();
    m.topicPrefix = ini.value(QStringLiteral("topic_prefix"), m.topicPrefix).toString();
    m.clientId = ini.value(QStringLiteral("client_id"), m.clientId).toString();
    // An explicitly empty client_id is replaced too, so a loaded id is never empty.
    if (m.clientId.isEmpty())
        m.clientId = defaultClientId();
    m.haDiscovery = ini.value(QStringLiteral("ha_discovery"), m.haDiscovery).toBool();
    m.tlsCaFile = ini.value(QStringLiteral("tls_ca_file"), m.tlsCaFile).toString();
    return m;
}

bool MqttSettings::save(const QString &iniPath, QString *error) const
{
    {
        // Created empty and owner-only first, so the password is never readable by others.
        QFile f(iniPath);
        // An existing file is not rewritten here; only its permissions are narrowed below, before
        // the password goes in.
        if (!f.exists() && !f.open(QIODevice::WriteOnly)) {
            if (error)
                *error = f.errorString();
            return false;
        }
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    QSettings ini(iniPath, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("mqtt"));
    ini.setValue(QStringLiteral("enabled"), enabled);
    ini.setValue(QStringLiteral("host"), host);
    ini.setValue(QStringLiteral("port"), port);
    ini.setValue(QStringLiteral("username"), username);
    ini.setValue(QStringLiteral("password"), password);
    ini.setValue(QStringLiteral("topic_prefix"), topicPrefix);
    ini.setValue(QStringLiteral("client_id"), clientId);
    ini.setValue(QStringLiteral("ha_discovery"), haDiscovery);
    ini.setValue(QStringLiteral("tls_ca_file"), tlsCaFile);
    ini.endGroup();
    // sync forces the write now, so status() reports whether it worked.
    ini.sync();
    if (ini.status() != QSettings::NoError) {
        if (error)
            *error = QStringLiteral("无法写入 %1").arg(QDir::toNativeSeparators(iniPath));
        return false;
    }
    // Applied again to the finished file, so it ends owner-only whatever the write did to it.
    QFile(iniPath).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

QString MqttSettings::validate() const
{
    // Checks run in this order and the first failure wins.
    if (host.trimmed().isEmpty())
        return QStringLiteral("请输入服务器地址。");
    if (port < 1 || port > 65535)
        return QStringLiteral("端口必须是 1 到 65535 之间的整数。");
    // + and # are MQTT wildcards and cannot appear in published topics. A trailing / would put an
    // empty level in every topic, as in thmon//5/state.
    if (topicPrefix.isEmpty() || topicPrefix.contains(u'+') || topicPrefix.contains(u'#') || topicPrefix.endsWith(u'/'))
        return QStringLiteral("主题前缀不能为空，不能含 + 或 #，也不能以 / 结尾。");
    if (clientId.trimmed().isEmpty())
        return QStringLiteral("请输入客户端标识。");
    if (!std::all_of(clientId.begin(), clientId.end(), isClientIdChar))
        return QStringLiteral("客户端标识只能包含字母、数字、- 和 _。");
    if (!tlsCaFile.isEmpty() && !QFileInfo(tlsCaFile).isReadable())
        return QStringLiteral("无法读取 CA 证书文件 %1。").arg(tlsCaFile);
    return {};
}
