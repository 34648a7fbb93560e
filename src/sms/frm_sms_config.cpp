/*
 * Edits the SMS settings in one fixed-size dialog: modem port and baud rate, recipient numbers one
 * per line, two alarm templates shown one at a time under a tab bar, the send interval and the
 * immediate-send flag. The constructor builds the controls, fills them from the settings,
 * reconnects the modem with the stored port and rate, and logs each of its command results. The
 * two templates live in m_kept, and the editor shows the slot of m_tab. onTextChanged copies edits
 * back only while m_tracking is set, and onTabChanged and InsertMarker clear it while they rewrite
 * the editor themselves. Only cmdOK_Click writes the settings and saves them.
 */
#include "sms/frm_sms_config.h"

#include "widgets/window_utils.h"

#include "core/alarm.h"
#include "core/numeric.h"
#include "core/phone_number.h"
#include "core/program_settings.h"
#include "sms/dtu.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {

// A label that acts on a click, as the marker labels do.
class MarkerLabel : public QLabel {
public:
    // Styled like a link (blue, underlined, hand cursor) so the marker labels read as clickable.
    MarkerLabel(const QString &text, std::function<void()> onClick, QWidget *parent)
        : QLabel(text, parent), m_onClick(std::move(onClick))
    {
        setCursor(Qt::PointingHandCursor);
        QPalette p = palette();
        p.setColor(QPalette::WindowText, Qt::blue);
        setPalette(p);
        QFont f = font();
        f.setUnderline(true);
        setFont(f);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // Acts only on a left-button release inside the label, so pressing and then dragging off
        // cancels the click; an empty callback is ignored.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_onClick)
            m_onClick();
    }

private:
    std::function<void()> m_onClick;
};

// Splits on CRLF, LF or a lone CR, with CRLF tried first so it counts as one break. An empty text
// yields one empty string, and a trailing break yields a trailing empty one.
QStringList lines(const QString &text) { return text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r"))); }

} // namespace

// m_labTH starts null and is created in the body before the tab signal that uses it is connected;
// m_tab starts at 0, the first tab.
frmSMSConfig::frmSMSConfig(ProgramContext &ctx, cDTU *dtu, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_ctx(ctx), m_dtu(dtu), m_port(new QComboBox(this)), m_baud(new QComboBox(this)),
      m_phones(new QPlainTextEdit(this)), m_tabs(new QTabBar(this)), m_sms(new QPlainTextEdit(this)),
      m_labTH(nullptr), m_interval(new QLineEdit(this)), m_immediately(new QCheckBox(QStringLiteral("超限后立即发送短信"), this))
{
    setObjectName(QStringLiteral("frmSMSConfig"));
    setWindowTitle(QStringLiteral("短信相关设置"));
    m_port->setObjectName(QStringLiteral("cbComPort"));
    m_baud->setObjectName(QStringLiteral("cbBaudrate"));
    m_phones->setObjectName(QStringLiteral("txtRecvPhone"));
    m_tabs->setObjectName(QStringLiteral("TabStrip1"));
    m_sms->setObjectName(QStringLiteral("txtSMS"));
    m_interval->setObjectName(QStringLiteral("txtSMSSendInterval"));
    m_immediately->setObjectName(QStringLiteral("chkSMSImmediatelySend"));
    m_phones->setTabChangesFocus(true);
    m_sms->setTabChangesFocus(true);

    auto *labDeviceID = new MarkerLabel(QStringLiteral("设备号[ID]"), [this] { InsertMarker(QStringLiteral("[ID]")); }, this);
    labDeviceID->setObjectName(QStringLiteral("labDeviceID"));
    // One label serves both tabs: it inserts [T] on tab 0 and [RH] on tab 1, and onTabChanged
    // changes its caption to match.
    m_labTH = new MarkerLabel(QStringLiteral("温度[T]"), [this] {
        InsertMarker(m_tab == 0 ? QStringLiteral("[T]") : QStringLiteral("[RH]"));
    }, this);
    m_labTH->setObjectName(QStringLiteral("labTH"));
    auto *labDateTime = new MarkerLabel(QStringLiteral("时间[Tm]"), [this] { InsertMarker(QStringLiteral("[Tm]")); }, this);
    labDateTime->setObjectName(QStringLiteral("labDateTime"));
    auto *label5 = new QLabel(QStringLiteral("点击插入转义符："), this);
    label5->setObjectName(QStringLiteral("Label5"));

    const auto button = [this](const char *name, const QString &text) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    auto *cmdTest = button("cmdTest", QStringLiteral("测试发送"));
    auto *cmdOK = button("cmdOK", QStringLiteral("确定"));
    auto *cmdClose = button("cmdClose", QStringLiteral("取消"));
    // Called after all three buttons exist, since it only touches the push buttons that are
    // children at that moment.
    UseOkAsDefault(this, cmdOK);
    connect(cmdTest, &QPushButton::clicked, this, &frmSMSConfig::cmdTest_Click);
    connect(cmdOK, &QPushButton::clicked, this, &frmSMSConfig::cmdOK_Click);
    connect(cmdClose, &QPushButton::clicked, this, &frmSMSConfig::cmdClose_Click);

    m_tabs->addTab(QStringLiteral("温度超限"));
    m_tabs->addTab(QStringLiteral("湿度超限"));
    m_tabs->setTabData(0, QStringLiteral("tabTemp"));
    m_tabs->setTabData(1, QStringLiteral("tabRH"));

    auto *left = new QGridLayout;
    left->addWidget(new QLabel(QStringLiteral("串口号"), this), 0, 0);
    left->addWidget(m_port, 0, 1);
    left->addWidget(new QLabel(QStringLiteral("波特率"), this), 1, 0);
    left->addWidget(m_baud, 1, 1);
    left->addWidget(new QLabel(QStringLiteral("接收手机号\n(一行一个,最多5个,多的忽略)"), this), 2, 0, 1, 2);
    left->addWidget(m_phones, 3, 0, 1, 2);

    auto *markers = new QHBoxLayout;
    markers->setSpacing(14);
    markers->addWidget(label5);
    markers->addWidget(labDeviceID);
    markers->addWidget(m_labTH);
    markers->addWidget(labDateTime);
    markers->addStretch();
    auto *right = new QVBoxLayout;
    right->setSpacing(0);
    right->addWidget(m_tabs);
    right->addWidget(m_sms);
    right->addSpacing(4);
    right->addLayout(markers);
    auto *interval = new QHBoxLayout;
    interval->addWidget(new QLabel(QStringLiteral("短信发送间隔(秒)"), this));
    interval->addWidget(m_interval);
    interval->addSpacing(12);
    interval->addWidget(m_immediately);
    interval->addStretch();
    right->addSpacing(8);
    right->addLayout(interval);

    auto *top = new QHBoxLayout;
    top->addLayout(left, 2);
    top->addSpacing(12);
    top->addLayout(right, 3);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdTest);
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdClose);
    auto *all = new QVBoxLayout(this);
    all->addLayout(top);
    all->addLayout(buttons);
    m_phones->setFixedWidth(170);
    m_interval->setFixedWidth(70);

    // Opening: the settings into the controls, the modem reconnected, the kept texts.
    const Settings &s = m_ctx.settings;
    // Ports COM1 to COM16 only; a stored port outside that range matches no item.
    for (int i = 1; i <= 16; ++i)
        m_port->addItem(QStringLiteral("COM%1").arg(i));
    m_baud->addItems(BaudrateList().split(u','));
    // findText gives -1 for a value not offered, which leaves the combo without a selection;
    // cmdOK_Click then keeps the stored value instead of reading the list.
    m_port->setCurrentIndex(m_port->findText(QStringLiteral("COM%1").arg(s.SMSComPort)));
    m_baud->setCurrentIndex(m_baud->findText(QString::number(s.SMSBaudrate)));
    QStringList phones;
    // Every slot becomes a line, empty ones included, so a gap between stored numbers shows as a
    // blank line.
    for (const QString &p : s.RecvPhone)
        phones << p;
    m_phones->setPlainText(phones.join(QStringLiteral("\n")));
    // The editor opens on the first template because m_tab is 0; textChanged is not connected yet,
    // so this load does not reach m_kept.
    m_sms->setPlainText(s.SMSTempText);
    m_immediately->setChecked(s.SMSImmediatelySend);
    m_interval->setText(QString::number(s.SMSSendInterval));

    // Without a modem nothing is logged or reconnected, and the test send asks its question but
    // sends nothing.
    if (m_dtu) {
        // While open, each step of the modem is written to the data monitor.
        connect(m_dtu, &cDTU::CmdResult, this, [this](int32_t lRet, int32_t state) {
            // Results whose text comes back empty are not logged.
            const QString text = cDTU::ResultText(lRet, state, m_dtu->SMSCenterNumber());
            if (!text.isEmpty())
                m_ctx.DebugLog(text);
        });
        // Disconnecting first makes the stored port and rate take effect even if the modem was
        // already connected.
        m_dtu->Disconnect();
        m_dtu->Connect(s.SMSComPort, s.SMSBaudrate);
    }
    // Both slots are filled before the signals are connected and tracking is turned on, so the
    // initial load is never taken for an edit.
    m_kept = {s.SMSTempText, s.SMSRHText};
    connect(m_sms, &QPlainTextEdit::textChanged, this, &frmSMSConfig::onTextChanged);
    connect(m_tabs, &QTabBar::currentChanged, this, &frmSMSConfig::onTabChanged);
    m_tracking = true;
    adjustSize();
    // adjustSize runs first so sizeHint reflects the finished layout; the dialog is then fixed at
    // that size, but never smaller than 560 by 300.
    setFixedSize(sizeHint().expandedTo(QSize(560, 300)));
}

// m_tab is only ever 0 or 1, the two tabs, so the index stays inside the two slots.
void frmSMSConfig::onTextChanged()
{
    if (m_tracking)
        m_kept[static_cast<std::size_t>(m_tab)] = m_sms->toPlainText();
}

// An index of -1 (no current tab) and reselecting the current tab change nothing. The editor is
// saved into the old tab's slot before m_tab moves, and tracking is off so the change signal fired
// by setPlainText writes nowhere.
void frmSMSConfig::onTabChanged(int index)
{
    if (index < 0 || index == m_tab)
        return;
    m_tracking = false;
    m_kept[static_cast<std::size_t>(m_tab)] = m_sms->toPlainText();
    m_tab = index;
    m_sms->setPlainText(m_kept[static_cast<std::size_t>(m_tab)]);
    m_labTH->setText(m_tab == 1 ? QStringLiteral("湿度[RH]") : QStringLiteral("温度[T]"));
    m_tracking = true;
}

// Replaces the selection with the marker, or inserts it at the caret, but appends it when the
// caret is at 0 with nothing selected. Example: "ABCD" with "BC" selected and marker "[ID]" gives
// "A[ID]D" with the caret at 5; "AB" with the caret at 0 gives "AB[ID]" with the caret at 6.
// m_kept is not updated here because tracking is off; onTabChanged and cmdOK_Click copy the editor
// text explicitly, so the insertion still reaches them.
void frmSMSConfig::InsertMarker(const QString &marker)
{
    m_tracking = false;
    QTextCursor c = m_sms->textCursor();
    const int s = c.selectionStart();
    const int l = c.selectionEnd() - c.selectionStart();
    const QString text = m_sms->toPlainText();
    int caret = 0;
    if (s + l == 0) {
        m_sms->setPlainText(text + marker);
        caret = static_cast<int>(text.size() + marker.size());
    } else {
        m_sms->setPlainText(text.left(s) + marker + text.mid(s + l));
        caret = static_cast<int>(s + marker.size());
    }
    // The cursor is fetched again because setPlainText replaced the document the old one pointed
    // into.
    c = m_sms->textCursor();
    c.setPosition(caret);
    m_sms->setTextCursor(c);
    // Focus goes back to the editor, since the click landed on a label.
    m_sms->setFocus();
    m_tracking = true;
}

void frmSMSConfig::cmdTest_Click()
{
    // Markers are expanded with fixed sample values and the current time from the context's
    // runtime.
    const QString text = ExpandAlarmText(m_sms->toPlainText(), QStringLiteral("001"), m_ctx.runtime.currentDateTime(),
                                         QStringLiteral("99.9"), QStringLiteral("99.9"));

    // The box is trimmed first, so a blank box gives no numbers and its first line cannot be
    // empty; empty lines inside it stay in the list as empty strings.
    const QString box = m_phones->toPlainText().trimmed();
    QStringList numbers;
    if (!box.isEmpty()) {
        for (const QString &line : lines(box))
            numbers << line.trimmed();
    }
    if (numbers.isEmpty()) {
        if (m_ctx.message)
            m_ctx.message(QStringLiteral("没有填写手机号"), QStringLiteral("请填写接收手机号!"), ProgramContext::MessageIcon::Information);
        return;
    }
    // With no question handler set, the answer is Cancel and nothing is sent.
    const Answer a = askYesNoCancel
                         ? askYesNoCancel(QStringLiteral("测试短信发送"),
                                          QStringLiteral("要往列表中所有手机发送测试短信吗?\n选择\"否\"只往第一个手机发送."))
                         : Answer::Cancel;
    if (!m_dtu || a == Answer::Cancel)
        return;
    // "No" sends only to the first line, which the trimming above makes non-empty.
    if (a == Answer::No) {
        m_dtu->SendSMS(text, numbers.first());
        return;
    }
    // "Yes" sends to the first five non-empty lines; blank lines do not count towards the five,
    // and any later lines are skipped.
    int sent = 0;
    for (const QString &n : numbers) {
        if (n.isEmpty() || sent == 5)
            continue;
        m_dtu->SendSMS(text, n);
        ++sent;
    }
}

void frmSMSConfig::cmdOK_Click()
{
    // The interval must parse as a 32-bit integer; zero is accepted.
    const Converted<int32_t> interval = toInt32(m_interval->text());
    // A negative interval is no interval at all.
    if (!interval.ok() || interval.value < 0) {
        if (m_ctx.message)
            m_ctx.message(QStringLiteral("数据错误"), QStringLiteral("请输入一个正确的数值!"), ProgramContext::MessageIcon::Information);
        m_interval->setFocus();
        return;
    }
    // Numbers that can never receive an alarm are pointed out (and stored as typed all the same).
    QStringList unusable;
    // Only the first five lines are checked, and blank ones are skipped; the warning does not stop
    // the save.
    const QStringList typed = lines(m_phones->toPlainText());
    for (qsizetype i = 0; i < std::min<qsizetype>(5, typed.size()); ++i) {
        const QString n = typed.at(i).trimmed();
        if (!n.isEmpty() && !IsUsablePhoneNumber(n))
            unusable << n;
    }
    if (!unusable.isEmpty() && m_ctx.message)
        m_ctx.message(QStringLiteral("接收手机号"),
                      QStringLiteral("以下号码格式不对，收不到短信（应为 11 位数字，或 +86 加 11 位数字）：\n%1")
                          .arg(unusable.join(u'\n')),
                      ProgramContext::MessageIcon::Warning);
    // The combos' item indices, not their texts, go to the program settings store under SMSConfig;
    // -1 is written when nothing is selected.
    ProgramSettingsStore store(m_ctx.programName, m_ctx.programSettingsFile);
    store.SaveSetting(QStringLiteral("SMSConfig"), QStringLiteral("ComPort"), QString::number(m_port->currentIndex()));
    store.SaveSetting(QStringLiteral("SMSConfig"), QStringLiteral("Baudrate"), QString::number(m_baud->currentIndex()));

    Settings &s = m_ctx.settings;
    // A list without a selection (a stored value it does not offer) keeps the stored value.
    if (m_port->currentIndex() >= 0)
        s.SMSComPort = m_port->currentText().mid(3).toInt();
    if (m_baud->currentIndex() >= 0)
        s.SMSBaudrate = m_baud->currentText().toInt();
    const QStringList phones = lines(m_phones->toPlainText());
    // Each slot takes the line at its index untrimmed, or an empty string when there are fewer
    // lines; lines beyond the last slot are dropped.
    for (std::size_t i = 0; i < s.RecvPhone.size(); ++i)
        s.RecvPhone[i] = static_cast<qsizetype>(i) < phones.size() ? phones.at(static_cast<qsizetype>(i)) : QString();
    // Needed because InsertMarker changes the editor without updating m_kept.
    m_kept[static_cast<std::size_t>(m_tab)] = m_sms->toPlainText();
    s.SMSTempText = m_kept[0];
    s.SMSRHText = m_kept[1];
    s.SMSImmediatelySend = m_immediately->isChecked();
    s.SMSSendInterval = interval.value;
    // The settings file is written before accept, so the dialog closes only after SaveSettings
    // returns.
    m_ctx.settingsFile.SaveSettings();
    accept();
}

// Closes without touching the settings.
void frmSMSConfig::cmdClose_Click() { reject(); }
