#pragma once
// The settings of publishing over MQTT, section [mqtt] of thmon.ini in the data folder (a plain INI
// file beside config.bin, which stays as it is). The file holds the broker's password, so it is
// written readable by its owner only.

#include <QString>

struct MqttSettings {
    bool enabled = false;
    QString host = QStringLiteral("127.0.0.1");
    int port = 1883;
    QString username;
    QString password;
    QString topicPrefix = QStringLiteral("thmon");
    QString clientId = defaultClientId();
    bool haDiscovery = true;
    QString tlsCaFile; // empty: no TLS; else TLS with this CA, the host name verified

    // "thmon-<host name>".
    static QString defaultClientId();
    static QString iniPath(const QString &dataFolder);

    // The file's [mqtt] section, the defaults where it says nothing.
    static MqttSettings load(const QString &iniPath);
    // Writes the section (owner-only permissions); false with error on failure.
    bool save(const QString &iniPath, QString *error = nullptr) const;

    // The first invalid field's message, or empty.
    QString validate() const;

    bool operator==(const MqttSettings &o) const = default;
};
