/*
 * A dialog for the MQTT settings: the constructor fills the boxes from the current settings,
 * Entered reads them back, TestConnection tries a connection with what the boxes hold on a
 * background thread and shows the outcome in the result label, and accept checks, saves to the ini
 * file, calls saved and closes. At most one test belongs to the dialog at a time: starting
 * another, or destroying the dialog, cancels the earlier test's callback.
 */
#include "mqtt/frm_mqtt_config.h"

#include "widgets/window_utils.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QVBoxLayout>

frmMqttConfig::frmMqttConfig(const MqttSettings &m, QString iniPath, QWidget *parent)
    : QDialog(parent), m_iniPath(std::move(iniPath)), m_enabled(new QCheckBox(QStringLiteral("发布数据"), this)),
      m_host(new QLineEdit(m.host, this)), m_port(new QLineEdit(QString::number(m.port), this)),
      m_user(new QLineEdit(m.username, this)), m_password(new QLineEdit(m.password, this)),
      m_prefix(new QLineEdit(m.topicPrefix, this)), m_clientId(new QLineEdit(m.clientId, this)),
      m_ca(new QLineEdit(m.tlsCaFile, this)),
      m_discovery(new QCheckBox(QStringLiteral("Home Assistant 自动发现"), this)),
      m_test(new QPushButton(QStringLiteral("测试连接"), this)), m_result(new QLabel(this))
{
    setObjectName(QStringLiteral("frmMqttConfig"));
    setWindowTitle(QStringLiteral("数据发布设置"));
    // Messages go to a message box by default; replacing message changes where they go.
    message = [this](const QString &text) { QMessageBox::information(this, windowTitle(), text); };
    m_enabled->setObjectName(QStringLiteral("chkEnabled"));
    m_enabled->setChecked(m.enabled);
    m_host->setObjectName(QStringLiteral("txtHost"));
    m_port->setObjectName(QStringLiteral("txtPort"));
    m_user->setObjectName(QStringLiteral("txtUser"));
    m_password->setObjectName(QStringLiteral("txtPassword"));
    m_password->setEchoMode(QLineEdit::Password);
    m_prefix->setObjectName(QStringLiteral("txtPrefix"));
    m_clientId->setObjectName(QStringLiteral("txtClientId"));
    m_ca->setObjectName(QStringLiteral("txtCaFile"));
    m_ca->setPlaceholderText(QStringLiteral("不用 TLS 时留空"));
    m_discovery->setObjectName(QStringLiteral("chkDiscovery"));
    m_discovery->setChecked(m.haDiscovery);
    m_test->setObjectName(QStringLiteral("cmdTest"));
    m_result->setObjectName(QStringLiteral("labResult"));
    m_result->setWordWrap(true);

    auto *browse = new QPushButton(QStringLiteral("浏览…"), this);
    browse->setObjectName(QStringLiteral("cmdBrowse"));
    // The file dialog opens at the path already typed; a cancelled dialog returns an empty name
    // and leaves the box unchanged.
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString f = QFileDialog::getOpenFileName(this, QStringLiteral("CA 证书"), m_ca->text(),
                                                       QStringLiteral("证书 (*.pem *.crt);;所有文件 (*)"));
        if (!f.isEmpty())
            m_ca->setText(f);
    });
    auto *caRow = new QHBoxLayout;
    caRow->addWidget(m_ca, 1);
    caRow->addWidget(browse);

    auto *form = new QFormLayout;
    form->addRow(m_enabled);
    form->addRow(QStringLiteral("服务器"), m_host);
    form->addRow(QStringLiteral("端口"), m_port);
    form->addRow(QStringLiteral("用户名"), m_user);
    form->addRow(QStringLiteral("密码"), m_password);
    form->addRow(QStringLiteral("主题前缀"), m_prefix);
    form->addRow(QStringLiteral("客户端标识"), m_clientId);
    form->addRow(QStringLiteral("CA 证书"), caRow);
    form->addRow(m_discovery);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    // Added with ActionRole, the test button does not accept or reject the dialog, so a test
    // leaves it open.
    buttons->addButton(m_test, QDialogButtonBox::ActionRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &frmMqttConfig::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &frmMqttConfig::reject);
    connect(m_test, &QPushButton::clicked, this, &frmMqttConfig::TestConnection);

    auto *root = new QVBoxLayout(this);
    root->addLayout(form);
    root->addWidget(m_result);
    root->addWidget(buttons);
    UseOkAsDefault(this, buttons->button(QDialogButtonBox::Ok));
    setMinimumWidth(420);
}

frmMqttConfig::~frmMqttConfig()
{
    // Cancelling keeps the pending test's callback from running on a destroyed dialog.
    if (m_testing)
        m_testing->cancel();
}

MqttSettings frmMqttConfig::Entered() const
{
    MqttSettings m;
    m.enabled = m_enabled->isChecked();
    m.host = m_host->text().trimmed();
    bool ok = false;
    // A port that is not a whole number, such as "18a3", becomes 0.
    m.port = m_port->text().trimmed().toInt(&ok);
    if (!ok)
        m.port = 0;
    // User name and password are taken as typed, spaces included; the other text boxes are
    // trimmed.
    m.username = m_user->text();
    m.password = m_password->text();
    m.topicPrefix = m_prefix->text().trimmed();
    m.clientId = m_clientId->text().trimmed();
    m.haDiscovery = m_discovery->isChecked();
    m.tlsCaFile = m_ca->text().trimmed();
    return m;
}

void frmMqttConfig::TestConnection()
{
    const MqttSettings m = Entered();
    // Settings that fail validation are not tested: the old result is cleared and the reason
    // shown.
    if (const QString bad = m.validate(); !bad.isEmpty()) {
        m_result->clear();
        message(bad);
        return;
    }
    // An earlier test still running is cancelled, so its late result cannot overwrite this one's.
    if (m_testing)
        m_testing->cancel();
    // The button stays disabled until the callback below has run.
    m_test->setEnabled(false);
    m_result->setText(QStringLiteral("正在连接 %1:%2…").arg(m.host).arg(m.port));
    // The callback runs on the dialog's thread, queued there by testConnection; an empty error
    // means the broker accepted the connection.
    m_testing = MqttLink::testConnection(m, this, [this](const QString &error) {
        m_test->setEnabled(true);
        m_testing.reset();
        m_result->setText(error.isEmpty() ? QStringLiteral("连接成功。") : QStringLiteral("连接失败：%1").arg(error));
    });
}

void frmMqttConfig::accept()
{
    const MqttSettings m = Entered();
    // Invalid settings or a failed save keep the dialog open with a message; saved runs only after
    // the file was written.
    if (const QString bad = m.validate(); !bad.isEmpty()) {
        message(bad);
        return;
    }
    QString error;
    if (!m.save(m_iniPath, &error)) {
        message(QStringLiteral("设置未保存：%1").arg(error));
        return;
    }
    if (saved)
        saved(m);
    QDialog::accept();
}
