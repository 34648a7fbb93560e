#pragma once
// "数据发布设置": where readings and alarms are published over MQTT (thmon.ini, section [mqtt]),
// with a connection test that uses what the boxes say. The password box never shows its text.

#include "mqtt/mqtt_link.h"
#include "mqtt/mqtt_settings.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <functional>
#include <memory>

class frmMqttConfig : public QDialog {
    Q_OBJECT
public:
    frmMqttConfig(const MqttSettings &current, QString iniPath, QWidget *parent = nullptr);
    ~frmMqttConfig() override;

    // The settings the boxes hold now.
    MqttSettings Entered() const;
    // Runs after a successful save (the program applies the new settings).
    std::function<void(const MqttSettings &)> saved;
    // Shows a message (a message box; tests capture it).
    std::function<void(const QString &)> message;

    void TestConnection();
    QLabel *TestResult() const { return m_result; }
    // "确定": checks, saves thmon.ini, then closes.
    void accept() override;

private:
    QString m_iniPath;
    QCheckBox *m_enabled;
    QLineEdit *m_host, *m_port, *m_user, *m_password, *m_prefix, *m_clientId, *m_ca;
    QCheckBox *m_discovery;
    QPushButton *m_test;
    QLabel *m_result;
    std::shared_ptr<MqttLink::TestHandle> m_testing;
};
