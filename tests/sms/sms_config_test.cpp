// The SMS settings dialog and the modem's place in the main window, on the offscreen platform and
// virtual time, with thsim's modem on a simulated line of its own.

#include "app/monitor_assembly.h"
#include "main_window/frm_main.h"
#include "sms/dtu.h"
#include "sms/frm_sms_config.h"

#include "core/program_settings.h"
#include "support/modem_device.h"
#include "support/sim_line.h"
#include "support/virtual_runtime.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Port 1 is the sensor bus, port 3 the modem: each on its own simulated line.
class TwoLineDriver : public PortDriver {
public:
    // The bus driver gets port 1 and the modem driver port 3; which of them serves the calls is
    // settled only at open.
    TwoLineDriver(sim::Line &bus, sim::Line &modem) : m_bus(bus, {1}), m_modem(modem, {3}) {}
    bool open(int n) override
    {
        // Port 3 goes to the modem line and every other number to the bus line. All later calls go
        // to the driver opened last, which is the bus driver before any open.
        m_at = n == 3 ? static_cast<PortDriver *>(&m_modem) : &m_bus;
        return m_at->open(n);
    }
    void close() override { m_at->close(); }
    bool isOpen() const override { return m_at->isOpen(); }
    bool configure(const LineSettings &s) override { return m_at->configure(s); }
    bool setFlowControl(bool h, bool s) override { return m_at->setFlowControl(h, s); }
    bool setDtr(bool on) override { return m_at->setDtr(on); }
    bool setRts(bool on) override { return m_at->setRts(on); }
    int speed() const override { return m_at->speed(); }
    int writeTimeout() const override { return m_at->writeTimeout(); }
    void setWriteTimeout(int ms) override { m_at->setWriteTimeout(ms); }
    qint64 write(const QByteArray &d) override { return m_at->write(d); }
    qint64 read(char *b, qint64 max) override { return m_at->read(b, max); }
    bool lost() const override { return m_at->lost(); }
    QString errorString() const override { return m_at->errorString(); }

private:
    sim::SimPortDriver m_bus;
    sim::SimPortDriver m_modem;
    PortDriver *m_at = &m_bus;
};

struct SmsFixture {
    SmsFixture()
    {
        // The modem device answers whatever the program writes on this line. Attaching nullptr
        // later leaves the line with no answer.
        modemLine.attach(&modem);
        // Each port object the program makes is a new TwoLineDriver over the same two lines.
        ctx = std::make_unique<AppContext>(rt, dir.path(), [this] {
            return std::make_unique<TwoLineDriver>(busLine, modemLine);
        });
        ctx->programSettingsFile = dir.filePath("program-settings.ini");
        ctx->message = [this](const QString &title, const QString &text, AppContext::MessageIcon) {
            messages << title + ": " + text;
        };
        ctx->debugLogSink = [this](const QString &text) { log << text; };
        // TwoLineDriver puts the modem on port 3, so the SMS module opens the simulated modem.
        ctx->settings.SMSComPort = 3;
        ctx->settings.RecvPhone = {"13800000001", "13800000002", "", "", ""};
        // Unlike ServiceFixture, no SMS recorder is passed here, and sends made through Modem()
        // reach the simulated device.
        monitor = std::make_unique<MonitorAssembly>(*ctx, MonitorAssembly::Options{nullptr, false});
        win = std::make_unique<frmMain>(*ctx, monitor->WindowLinks());
        monitor->Start();
        // Three virtual seconds are enough for the open, initialisation, PDU mode and centre
        // query, whose four log lines the first test expects.
        rt.advance(3000); // the modem's start-up dialogue
    }
    // Opens the dialog the way the toolbar does and runs test code inside it.
    void withDialog(const std::function<void(frmSMSConfig &)> &body)
    {
        // The window calls this hook with the dialog it has made. Yes/No/Cancel questions get the
        // fixture's answer, and the body runs while the dialog is shown.
        win->runSmsConfig = [&](frmSMSConfig &dlg) {
            dlg.askYesNoCancel = [this](const QString &, const QString &) { return answer; };
            dlg.show();
            body(dlg);
        };
        win->ClickButton(8);
    }
    template <typename T>
    static T *child(QWidget *w, const char *name)
    {
        // Looks up a dialog widget by its object name.
        return w->findChild<T *>(QString::fromLatin1(name));
    }

    QTemporaryDir dir;
    rt::VirtualRuntime rt;
    sim::Line busLine{rt};
    sim::Line modemLine{rt};
    sim::ModemDevice modem;
    std::unique_ptr<AppContext> ctx;
    std::unique_ptr<MonitorAssembly> monitor;
    std::unique_ptr<frmMain> win;
    QStringList messages;
    QStringList log;
    // Yes by default, so a test send goes to every number unless a test sets another answer.
    frmSMSConfig::Answer answer = frmSMSConfig::Answer::Yes;
};

} // namespace

TEST(SmsModemInTheMainWindow, ReadyLampAndStatusLinesWrittenOnce)
{
    SmsFixture f;
    // A green lamp and a hidden state label are the state after the start-up dialogue succeeds.
    EXPECT_EQ(f.win->SmsLamp()->FillColor(), QColor(0, 176, 80));
    EXPECT_FALSE(f.win->SmsStateLabel()->isVisibleTo(f.win.get()));
    EXPECT_EQ(f.log, (QStringList{"串口打开成功.", "SMS模块初始化OK.", "设置为PDU模式OK.",
                                  "获取短信中心号码OK,短信中心号码=+8613800100500"}));
    EXPECT_TRUE(f.win->SmsLamp()->toolTip().endsWith("获取短信中心号码OK,短信中心号码=+8613800100500"));

    // With the dialog open (which reconnects the modem), each line comes once.
    f.log.clear();
    // Three seconds inside the dialog let its reconnect of the modem finish.
    f.withDialog([&](frmSMSConfig &) { f.rt.advance(3000); });
    EXPECT_EQ(f.log, (QStringList{"串口打开成功.", "SMS模块初始化OK.", "设置为PDU模式OK.",
                                  "获取短信中心号码OK,短信中心号码=+8613800100500"}));

    // An alarm through the poll cycle's sender reaches the modem; its outcome is written.
    f.log.clear();
    f.monitor->Modem()->SendSMS("alarm", "13800000001");
    // Eight seconds are enough for the send exchange, after which the modem has recorded exactly
    // one message.
    f.rt.advance(8000);
    ASSERT_EQ(f.modem.modem.sent().size(), 1);
    EXPECT_TRUE(f.log.contains("短信已发送：13800000001")) << f.log.join('|').toStdString();
    EXPECT_TRUE(f.log.contains("发送短信:收到回应,发送成功."));

    // A modem that stops answering turns the lamp red.
    f.modemLine.attach(nullptr);
    f.monitor->Modem()->SendSMS("alarm", "13800000001");
    f.rt.advance(3000);
    EXPECT_EQ(f.win->SmsLamp()->FillColor(), QColor(220, 0, 0));
    // Said in the window too, where the toolbar does not cover it.
    EXPECT_TRUE(f.win->SmsStateLabel()->isVisibleTo(f.win.get()));
    EXPECT_TRUE(f.win->SmsStateLabel()->toolTip().contains("60 秒后自动重新连接"));
    EXPECT_TRUE(f.win->SmsLamp()->toolTip().contains("60 秒后自动重新连接")) << f.win->SmsLamp()->toolTip().toStdString();
}

TEST(SmsConfig, MarkersAreInsertedAtTheCaret)
{
    const struct {
        int start, length;
        const char *marker, *result;
        int caret;
    } cases[] = {
        {3, 0, "[Tm]", "ab3[Tm]cd", 7},
        {2, 2, "[Tm]", "ab[Tm]d", 6},
        {0, 0, "[ID]", "ab3cd[ID]", 9}, // no caret placed yet: appended
        {5, 0, "[T]", "ab3cd[T]", 8},
    };
    SmsFixture f;
    f.withDialog([&](frmSMSConfig &dlg) {
        auto *sms = SmsFixture::child<QPlainTextEdit>(&dlg, "txtSMS");
        for (const auto &c : cases) {
            SCOPED_TRACE(c.result);
            // Each case starts from the same five characters. Anchor and position are set apart so
            // that a length above zero makes a selection, which the marker replaces: in {2, 2}, 3c
            // becomes [Tm], giving ab[Tm]d.
            sms->setPlainText("ab3cd");
            QTextCursor cur = sms->textCursor();
            cur.setPosition(c.start);
            cur.setPosition(c.start + c.length, QTextCursor::KeepAnchor);
            sms->setTextCursor(cur);
            // The caret ends up after the inserted marker, at start plus marker length: 3 + 4 = 7
            // in the first case.
            dlg.InsertMarker(c.marker);
            EXPECT_EQ(sms->toPlainText(), c.result);
            EXPECT_EQ(sms->textCursor().position(), c.caret);
        }
        // By a click on the label, as the user does.
        sms->setPlainText("x");
        QLabel *time = SmsFixture::child<QLabel>(&dlg, "labDateTime");
        QTest::mouseClick(time, Qt::LeftButton);
        EXPECT_EQ(sms->toPlainText(), "x[Tm]");
    });
}

TEST(SmsConfig, BothTemplatesRecipientsAndIntervalAreStored)
{
    const struct {
        const char *interval;
        int stored; // -1: refused
    } intervals[] = {{"12.5", 12}, {"13.5", 14}, {" 600 ", 600}, {"0", 0},          {"abc", -1},
                     {"1e3", -1},  {"-5", -1},   {"99999999999", -1}};
    // Each interval gets a fresh fixture, so one case's stored settings cannot affect the next.
    for (const auto &iv : intervals) {
        SCOPED_TRACE(iv.interval);
        SmsFixture f;
        // 77 differs from the default 600, so an interval that is refused shows up as still 77.
        f.ctx->settings.SMSSendInterval = 77;
        bool accepted = false;
        f.withDialog([&](frmSMSConfig &dlg) {
            auto *sms = SmsFixture::child<QPlainTextEdit>(&dlg, "txtSMS");
            auto *tabs = SmsFixture::child<QTabBar>(&dlg, "TabStrip1");
            EXPECT_EQ(sms->toPlainText(), "[Tm]:设备[ID]温度超标:[T]");
            sms->setPlainText("T [T]");
            // Switching to tab 1 keeps the edited temperature text and shows the humidity
            // template, along with the label that inserts [RH].
            tabs->setCurrentIndex(1);
            EXPECT_EQ(SmsFixture::child<QLabel>(&dlg, "labTH")->text(), "湿度[RH]");
            EXPECT_EQ(sms->toPlainText(), "[Tm]:设备[ID]湿度超标:[RH]");
            sms->setPlainText("H ");
            QTextCursor cur = sms->textCursor();
            cur.setPosition(2);
            sms->setTextCursor(cur);
            // The label click inserts [RH] at caret 2, after H and the blank.
            QTest::mouseClick(SmsFixture::child<QLabel>(&dlg, "labTH"), Qt::LeftButton);
            // Switching back and forth shows that each tab has kept its own text.
            tabs->setCurrentIndex(0);
            EXPECT_EQ(sms->toPlainText(), "T [T]");
            tabs->setCurrentIndex(1);
            EXPECT_EQ(sms->toPlainText(), "H [RH]");
            SmsFixture::child<QPlainTextEdit>(&dlg, "txtRecvPhone")
                ->setPlainText("13800000001\n139 0000 0002\n 13800000003 \n+8613800000004\n5\n13800000006");
            SmsFixture::child<QLineEdit>(&dlg, "txtSMSSendInterval")->setText(iv.interval);
            SmsFixture::child<QCheckBox>(&dlg, "chkSMSImmediatelySend")->setChecked(true);
            SmsFixture::child<QComboBox>(&dlg, "cbBaudrate")->setCurrentText("19200");
            dlg.cmdOK_Click();
            accepted = dlg.result() == QDialog::Accepted;
        });
        const Settings &s = f.ctx->settings;
        if (iv.stored < 0) {
            EXPECT_FALSE(accepted);
            EXPECT_EQ(f.messages, QStringList{"数据错误: 请输入一个正确的数值!"});
            // A refused interval leaves every setting untouched, templates included.
            EXPECT_EQ(s.SMSSendInterval, 77);
            EXPECT_EQ(s.SMSTempText, "[Tm]:设备[ID]温度超标:[T]");
            continue;
        }
        EXPECT_TRUE(accepted);
        // Halves round to the even neighbour: 12.5 gives 12 and 13.5 gives 14. Blanks around 600
        // are accepted, and so is 0.
        EXPECT_EQ(s.SMSSendInterval, iv.stored);
        EXPECT_EQ(s.SMSTempText, "T [T]");
        EXPECT_EQ(s.SMSRHText, "H [RH]");
        EXPECT_EQ(s.RecvPhone, (std::array<QString, 5>{"13800000001", "139 0000 0002", " 13800000003 ",
                                                       "+8613800000004", "5"}));
        // The two that can never receive anything are pointed out.
        ASSERT_EQ(f.messages.size(), 1);
        EXPECT_EQ(f.messages[0], "接收手机号: 以下号码格式不对，收不到短信（应为 11 位数字，或 +86 加 11 位数字）：\n"
                                 "139 0000 0002\n5");
        EXPECT_TRUE(s.SMSImmediatelySend);
        EXPECT_EQ(s.SMSBaudrate, 19200);
        EXPECT_EQ(s.SMSComPort, 3);
        // The settings are read back from the data folder's file, which shows that OK saved them
        // there.
        Settings back;
        SettingsFile(back, f.dir.path()).LoadSettings();
        EXPECT_EQ(back.SMSRHText, "H [RH]");
        ProgramSettingsStore store("thmon", f.ctx->programSettingsFile);
        // The program-settings file records other values for the same choices: 2 for port 3 and 6
        // for 19200.
        EXPECT_EQ(store.GetSetting("SMSConfig", "ComPort"), "2");
        EXPECT_EQ(store.GetSetting("SMSConfig", "Baudrate"), "6");
    }
}

TEST(SmsConfig, AStoredValueNoListOffersIsKeptAndCancelStoresNothing)
{
    SmsFixture f;
    f.ctx->settings.SMSComPort = 20; // the modem there cannot be opened; the lists show no selection
    f.ctx->settings.SMSBaudrate = 14400;
    f.withDialog([&](frmSMSConfig &dlg) {
        EXPECT_EQ(SmsFixture::child<QComboBox>(&dlg, "cbComPort")->currentIndex(), -1);
        // OK with no selection in the lists keeps the stored port and baud rate.
        dlg.cmdOK_Click();
    });
    EXPECT_EQ(f.ctx->settings.SMSComPort, 20);
    EXPECT_EQ(f.ctx->settings.SMSBaudrate, 14400);
    // The dialog's attempt to reconnect on port 20 writes this failure line.
    EXPECT_TRUE(f.log.contains("串口打开失败."));

    f.withDialog([&](frmSMSConfig &dlg) {
        SmsFixture::child<QLineEdit>(&dlg, "txtSMSSendInterval")->setText("5");
        // Close discards the typed 5, and the interval keeps 600, the value the settings start
        // with.
        SmsFixture::child<QPushButton>(&dlg, "cmdClose")->click();
    });
    EXPECT_EQ(f.ctx->settings.SMSSendInterval, 600);
}

TEST(SmsConfig, TestSendToAllToTheFirstOrToNobody)
{
    const struct {
        frmSMSConfig::Answer answer;
        const char *phones;
        QStringList expected;
    } cases[] = {
        {frmSMSConfig::Answer::Yes, "13800000001\n\n 13800000002 \n13800000003\n13800000004\n13800000005\n13800000006",
         {"+8613800000001", "+8613800000002", "+8613800000003", "+8613800000004", "+8613800000005"}},
        {frmSMSConfig::Answer::No, "13800000001\n13800000002", {"+8613800000001"}},
        {frmSMSConfig::Answer::Cancel, "13800000001\n13800000002", {}},
    };
    for (const auto &c : cases) {
        SmsFixture f;
        f.answer = c.answer;
        f.withDialog([&](frmSMSConfig &dlg) {
            // Three seconds let the dialog's reconnect to the modem finish before the test send.
            f.rt.advance(3000);
            SmsFixture::child<QTabBar>(&dlg, "TabStrip1")->setCurrentIndex(1);
            // The markers are filled with test values, 001, 99.9, 99.9 and a date, as the check on
            // each sent text shows.
            SmsFixture::child<QPlainTextEdit>(&dlg, "txtSMS")->setPlainText("[ID]/[RH]/[T]/[Tm]");
            SmsFixture::child<QPlainTextEdit>(&dlg, "txtRecvPhone")->setPlainText(c.phones);
            SmsFixture::child<QPushButton>(&dlg, "cmdTest")->click();
            // Forty seconds cover up to five sends one after another.
            f.rt.advance(40000);
        });
        QStringList numbers;
        // Numbers reach the modem with +86 in front. With Yes, the empty line is passed over,
        // blanks around a number are removed, and the sixth number is not sent, so at most five go
        // out.
        for (const thsim::SentSms &m : f.modem.modem.sent()) {
            numbers << m.number;
            EXPECT_TRUE(m.text.startsWith("001/99.9/99.9/2026-")) << m.text.toStdString();
        }
        EXPECT_EQ(numbers, c.expected);
    }

    SmsFixture f;
    f.withDialog([&](frmSMSConfig &dlg) {
        // Lines holding only blanks count as no number at all, so cmdTest_Click stops with the
        // message below.
        SmsFixture::child<QPlainTextEdit>(&dlg, "txtRecvPhone")->setPlainText("  \n ");
        dlg.cmdTest_Click();
    });
    EXPECT_EQ(f.messages, QStringList{"没有填写手机号: 请填写接收手机号!"});
}
