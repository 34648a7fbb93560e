// The settings dialog and the captions-and-limits dialog, offscreen, on virtual time.

#include "config_ui/frm_config.h"
#include "protocol/auto_comm.h"
#include "config_ui/frm_set_limit.h"

#include "core/program_settings.h"
#include "protocol/frames.h"
#include "support/sim_line.h"
#include "support/virtual_runtime.h"

#include <QComboBox>
#include <QApplication>
#include <QFontDialog>
#include <QTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

#include "support/test_bytes.h"

namespace {

struct ConfigFixture {
    // The edition defaults to Monitor; Lite tests pass Edition::Lite, and the context and every
    // dialog it opens are built from that choice.
    explicit ConfigFixture(Edition edition = Edition::Monitor)
    {
        // The stations are attached before the context exists, so any port driver the context
        // later creates already has sensors on the line to answer.
        line.attach(&stations);
        // The context gets a factory, not a driver: each call makes a new SimPortDriver on the
        // shared line where only ports 1 and 3 exist, which is why later tests treat COM2 as
        // absent and see COM1 and COM3 both reach the sensors.
        ctx = std::make_unique<AppContext>(
            rt, dir.path(), [this] { return std::make_unique<sim::SimPortDriver>(line, QSet<int>{1, 3}); }, edition);
        // Message boxes become entries in messages as "title: text", so tests compare against
        // strings such as "错误: ..." and the icon is ignored.
        ctx->message = [this](const QString &title, const QString &text, AppContext::MessageIcon) {
            messages << title + ": " + text;
        };
        // Each yes/no question is recorded and answered with the value answer holds at that
        // moment, so a test can flip it between two clicks.
        ctx->ask = [this](const QString &, const QString &text) {
            questions << text;
            return answer;
        };
        // The program-settings store is pointed into the temporary directory before the settings
        // are loaded, so each fixture reads and writes only its own files.
        ctx->programSettingsFile = dir.filePath("program-settings.ini");
        ctx->settingsFile.LoadSettings();
        // The service is built after the settings are loaded and before the device timings below
        // are set.
        service = std::make_unique<MonitorService>(*ctx); // the bus port and the device object's binding
        // These device timings are what the monitor dialog shows: the first test expects
        // txtOvertime to read the 500 set here.
        ctx->device.setWaitDataDelay(50);
        ctx->device.setWaitDataOvertime(500);
    }

    // Each call makes and shows a new dialog on the same context and service, so tests can open
    // several in turn; resetting the returned pointer destroys the dialog, which the
    // auto-detection test relies on.
    std::unique_ptr<frmConfig> open()
    {
        auto dlg = std::make_unique<frmConfig>(*ctx, *service);
        dlg->show();
        return dlg;
    }
    // Recursive lookup by object name through Qt's findChild; it yields nullptr when no descendant
    // has that name.
    template <typename T>
    static T *child(QWidget *w, const char *name)
    {
        return w->findChild<T *>(QString::fromLatin1(name));
    }

    QTemporaryDir dir;
    rt::VirtualRuntime rt;
    sim::Line line{rt};
    sim::SensorStations stations;
    std::unique_ptr<AppContext> ctx;
    std::unique_ptr<MonitorService> service;
    // Every message and question the dialogs raise, in order, for exact comparison.
    QStringList messages;
    QStringList questions;
    // Questions are accepted unless a test sets this to false before clicking.
    bool answer = true;
};

} // namespace

TEST(frmConfig, ShowsTheStoredValuesAndSavesThemUnchanged)
{
    ConfigFixture f;
    // Non-default values are saved first so the dialog has something specific to show and the file
    // has a known starting content.
    f.ctx->settings.ComPort = 12;
    f.ctx->settings.Baudrate = 115200;
    f.ctx->settings.StartAddr = 3;
    f.ctx->settingsFile.SaveSettings();
    const QByteArray before = readFile(f.ctx->settingsFile.path());
    int applied = 0;
    // Counts the settings file's applied signal; one save must emit it exactly once.
    QObject::connect(&f.ctx->settingsFile, &SettingsFile::applied, [&] { ++applied; });

    auto dlg = f.open();
    EXPECT_EQ(f.child<QComboBox>(dlg.get(), "cbCommPort")->currentText(), "COM12");
    EXPECT_EQ(f.child<QComboBox>(dlg.get(), "cbBaudrate")->currentText(), "115200");
    // The baud-rate list holds 11 entries; 115200 is the last one, at index 10.
    EXPECT_EQ(f.child<QComboBox>(dlg.get(), "cbBaudrate")->count(), 11);
    EXPECT_EQ(f.child<QLineEdit>(dlg.get(), "txtStartAddr")->text(), "3");
    EXPECT_EQ(f.child<QLineEdit>(dlg.get(), "txtOvertime")->text(), "500");
    EXPECT_EQ(f.child<QComboBox>(dlg.get(), "cbDBDriver")->currentText(), "SQL Server Native Client 10.0");
    EXPECT_EQ(f.child<QLineEdit>(dlg.get(), "txtDBPwd")->echoMode(), QLineEdit::Password);

    // Only ConnectString is new: it is built from the database fields.
    Settings expected = f.ctx->settings;
    // The only derived field: driver, host, database name, user and password from the database
    // boxes, joined as key=value pairs ending in ';'.
    expected.ConnectString = "Provider=SQL Server Native Client 10.0;Data Source=localhost;Initial Catalog=DeviceData;"
                             "User Id=sa;Password=904172;";
    f.child<QPushButton>(dlg.get(), "cmdSave")->click();
    EXPECT_TRUE(f.messages.isEmpty()) << f.messages.join('\n').toStdString();
    EXPECT_EQ(applied, 1);
    // The file must equal the encoding of the stored settings with just ConnectString replaced,
    // which proves every other field round-trips through the dialog unchanged.
    EXPECT_EQ(readFile(f.ctx->settingsFile.path()), expected.encode());
    // The save did change the file, since ConnectString was not part of it before.
    EXPECT_NE(before, expected.encode());
    // The store keeps list positions, not values: COM12 is saved as "11" because the port list
    // starts at COM1, and 115200 as "10", its index among the 11 rates.
    ProgramSettingsStore store("thmon", f.ctx->programSettingsFile);
    EXPECT_EQ(store.GetSetting("Config", "ComPort"), "11");
    EXPECT_EQ(store.GetSetting("Config", "Baudrate"), "10");

    // Saving a second time unchanged gives the same file.
    auto again = f.open();
    // A second untouched save must reproduce the same bytes, so saving is repeatable.
    f.child<QPushButton>(again.get(), "cmdSave")->click();
    EXPECT_EQ(readFile(f.ctx->settingsFile.path()), expected.encode());
}

TEST(frmConfig, InvalidFieldsAreRefusedAndNothingIsSaved)
{
    // Each case names a field, the text typed into it and the single error message expected.
    const struct {
        const char *field;
        const char *text;
        const char *message;
    } cases[] = {
        {"txtStartAddr", "0", "开始站号必须是 1 到 255 之间的整数。"},
        {"txtStartAddr", "abc", "开始站号必须是 1 到 255 之间的整数。"},
        {"txtEndAddr", "256", "结束站号必须是 1 到 255 之间的整数。"},
        {"txtStartAddr", "200", "开始站号不能大于结束站号。"}, // end stays 255 … see below
        {"txtDelayTime", "0", "接收间隔必须是 1 到 32767 之间的整数（毫秒）。"},
        {"txtOvertime", "-5", "超时时间必须是 1 到 32767 之间的整数（毫秒）。"},
        {"txtWidth", "0", "面板宽度必须是 1 到 32767 之间的整数（像素）。"},
        {"txtHeight", "40000", "面板高度必须是 1 到 32767 之间的整数（像素）。"},
        {"txtRecInterval", "", "记录间隔必须是 1 到 32767 之间的整数（秒）。"},
    };
    for (const auto &c : cases) {
        // Every case runs in both editions with a fresh fixture, so messages and files never carry
        // over between runs.
        for (Edition edition : {Edition::Monitor, Edition::Lite}) {
            SCOPED_TRACE(c.field);
            SCOPED_TRACE(edition == Edition::Lite ? "lite" : "monitor");
            ConfigFixture f(edition);
            // EndAddr is 100 for every case, so the StartAddr 200 case passes its own 1 to 255
            // check and fails only on the start-before-end check.
            f.ctx->settings.EndAddr = 100;
            f.ctx->settingsFile.SaveSettings();
            const QByteArray before = readFile(f.ctx->settingsFile.path());
            const Settings settingsBefore = f.ctx->settings;
            auto dlg = f.open();
            // A valid change is made too, so the checks below show that one refused field keeps
            // even valid edits from being saved.
            f.child<QLineEdit>(dlg.get(), "txtCaption")->setText("changed");
            f.child<QLineEdit>(dlg.get(), c.field)->setText(QString::fromUtf8(c.text));
            f.child<QPushButton>(dlg.get(), "cmdSave")->click();
            // Exactly one message: the validation stops at the first refused field.
            EXPECT_EQ(f.messages, QStringList{"错误: " + QString::fromUtf8(c.message)});
            // The dialog stays open after a refusal so the user can correct the field.
            EXPECT_TRUE(dlg->isVisible());
            // Neither the file on disk nor the settings in memory change.
            EXPECT_EQ(readFile(f.ctx->settingsFile.path()), before);
            EXPECT_EQ(f.ctx->settings.encode(), settingsBefore.encode());
        }
    }
}

TEST(frmConfig, StationAddressTool)
{
    ConfigFixture f;
    f.stations.set(0, 1, 7); // the one sensor connected answers at address 0
    auto dlg = f.open();

    // Setting 18: the broadcast write, sent at once on the port chosen in the dialog.
    f.child<QLineEdit>(dlg.get(), "txtAddr")->setText("18");
    // The set command is written straight away: one frame is on the line without any virtual time
    // passing.
    f.child<QPushButton>(dlg.get(), "cmdSetAddr")->click();
    ASSERT_EQ(f.line.writes.size(), 1);
    // The expected frame is the hex bytes plus two zero bytes, with FillCRC then applied to the
    // whole buffer before comparing.
    QByteArray want = QByteArray::fromHex("000600010012");
    want.append(2, '\0');
    FillCRC(want);
    EXPECT_EQ(f.line.writes[0], want);
    // While the tool holds the bus, WorkState is 2; closing the dialog brings it back to 0 below.
    EXPECT_EQ(f.ctx->settings.WorkState, 2);

    // Reading shows the address the sensor reports.
    f.rt.advance(1000);
    f.child<QPushButton>(dlg.get(), "cmdReadAddr")->click();
    // The read request is a fixed frame, compared with its check bytes included.
    EXPECT_EQ(f.line.writes.last(), QByteArray::fromHex("000300010001D41B"));
    // The reply is only handled when virtual time runs; 1000 ms is longer than the 500 ms overtime
    // set in the fixture.
    f.rt.advance(1000);
    EXPECT_EQ(f.child<QLineEdit>(dlg.get(), "txtAddr")->text(), "7");

    // An address out of range is refused before anything is sent.
    f.child<QLineEdit>(dlg.get(), "txtAddr")->setText("256");
    // The write count is kept so that any frame sent by the refused click would show up.
    const auto writes = f.line.writes.size();
    f.child<QPushButton>(dlg.get(), "cmdSetAddr")->click();
    EXPECT_EQ(f.line.writes.size(), writes);
    EXPECT_EQ(f.messages.last(), "错误: 站号必须是 1 到 255 之间的整数。");

    // Closing gives the bus back: port closed, mode 0.
    f.child<QPushButton>(dlg.get(), "cmdClose")->click();
    // After cmdClose, WorkState is back to 0 and the device no longer reports that it is working.
    EXPECT_EQ(f.ctx->settings.WorkState, 0);
    EXPECT_FALSE(f.ctx->device.IsWorking());
}

TEST(frmConfig, AddressToolWhileMonitoring)
{
    ConfigFixture f;
    f.stations.set(0, 1, 9);
    // The port is opened and WorkState set to 1 before the dialog opens, imitating monitoring
    // already in progress.
    ASSERT_EQ(f.ctx->device.OpenComm(1, 9600), 0);
    f.ctx->settings.WorkState = 1;
    auto dlg = f.open();

    // Refusing the question leaves WorkState at 1 and sends nothing.
    f.answer = false;
    f.child<QPushButton>(dlg.get(), "cmdReadAddr")->click();
    EXPECT_EQ(f.questions, QStringList{"软件正在工作，继续操作需要停止工作状态。\n继续吗？"});
    EXPECT_EQ(f.ctx->settings.WorkState, 1);
    EXPECT_TRUE(f.line.writes.isEmpty());

    // Accepting takes the bus (WorkState 2) and the read proceeds, showing the sensor's address 9.
    f.answer = true;
    f.child<QPushButton>(dlg.get(), "cmdReadAddr")->click();
    EXPECT_EQ(f.ctx->settings.WorkState, 2);
    f.rt.advance(1000);
    EXPECT_EQ(f.child<QLineEdit>(dlg.get(), "txtAddr")->text(), "9");
}

TEST(frmConfig, PortFailuresOfTheAddressTool)
{
    ConfigFixture f;
    auto dlg = f.open();
    // With 56000 chosen, the failure message has nothing after the newline; for the absent COM2
    // the detail starts with the port name.
    f.child<QComboBox>(dlg.get(), "cbBaudrate")->setCurrentText("56000");
    f.child<QPushButton>(dlg.get(), "cmdReadAddr")->click();
    EXPECT_EQ(f.messages, QStringList{"错误: 串口打开失败！错误信息：\n"});
    f.child<QComboBox>(dlg.get(), "cbBaudrate")->setCurrentText("9600");
    f.child<QComboBox>(dlg.get(), "cbCommPort")->setCurrentText("COM2"); // not there
    f.child<QPushButton>(dlg.get(), "cmdReadAddr")->click();
    EXPECT_TRUE(f.messages.last().startsWith("错误: 串口打开失败！错误信息：\nCOM2")) << f.messages.last().toStdString();
    // Neither failed open sends anything on the line.
    EXPECT_TRUE(f.line.writes.isEmpty());
}

TEST(frmConfig, AutoDetectionChoosesThePortAndRateThatAnswer)
{
    ConfigFixture f;
    // The sensors use 19200, giving the scan a specific rate to find.
    f.stations.baud = 19200;
    f.stations.set(0, 1, 4);
    cAutoComm ac(f.rt);
    f.ctx->autoComm = &ac;
    // Port 5 is not on the line, so the port shown at the end can only come from the scan, not
    // from the stored setting.
    f.ctx->settings.ComPort = 5; // COM1 and COM3 exist, both on the sensor's line
    auto dlg = f.open();
    int debugShown = 0;
    // showDebug is swapped for a counter; clicking auto-detect calls it exactly once and takes the
    // bus (WorkState 2).
    dlg->showDebug = [&] { ++debugShown; };
    f.child<QPushButton>(dlg.get(), "cmdAutoDetect")->click();
    EXPECT_EQ(debugShown, 1);
    EXPECT_EQ(f.ctx->settings.WorkState, 2);
    // Virtual time runs until IsScanning turns false, bounded by the given limits.
    f.rt.advanceUntil([&] { return !ac.IsScanning(); }, 60000, 10);
    // Both COM1 and COM3 reach the sensors; the scan settles on COM1 and the dialog's lists take
    // the found port and rate.
    EXPECT_EQ(f.child<QComboBox>(dlg.get(), "cbCommPort")->currentText(), "COM1");
    EXPECT_EQ(f.child<QComboBox>(dlg.get(), "cbBaudrate")->currentText(), "19200");
    EXPECT_EQ(ac.ComPort(), 1);

    // A dialog closed during a scan ends it; the next dialog can scan again.
    f.child<QPushButton>(dlg.get(), "cmdAutoDetect")->click();
    EXPECT_TRUE(ac.IsScanning());
    // Destroying the dialog must end the scan at once: IsScanning is checked with no virtual time
    // advanced in between.
    dlg.reset();
    EXPECT_FALSE(ac.IsScanning());
    // Time passes before the next dialog, which must be able to start a new scan on the same
    // cAutoComm.
    f.rt.advance(1000);
    auto next = f.open();
    // The second dialog's showDebug is stubbed out so the scan can start without a debug window.
    next->showDebug = [] {};
    f.child<QPushButton>(next.get(), "cmdAutoDetect")->click();
    EXPECT_TRUE(ac.IsScanning());
}

TEST(frmConfig, FontChooserAndLimits)
{
    ConfigFixture f;
    auto dlg = f.open();
    // The injected chooser gets the current font and returns the pair {initial, chosen}; the first
    // checks show the default face is Consolas and bold.
    dlg->chooseFont = [](const QFont &initial) -> std::optional<frmConfig::FontChoice> {
        EXPECT_EQ(initial.family(), "Consolas");
        EXPECT_TRUE(initial.bold());
        QFont chosen("DejaVu Sans");
        chosen.setItalic(true);
        chosen.setPointSizeF(12.5);
        return frmConfig::FontChoice{initial, chosen};
    };
    f.child<QPushButton>(dlg.get(), "cmdSetFont")->click();
    // The injected runner drives the limits dialog: station 2 is selected and a "9" is typed after
    // its existing text, then confirmed.
    dlg->runLimits = [](frmSetLimit &limits) {
        limits.show();
        limits.SelectStation(2);
        QTest::keyClicks(limits.findChild<QLineEdit *>("txtTempMax"), "9");
        limits.findChild<QPushButton *>("cmdOK")->click();
    };
    f.child<QPushButton>(dlg.get(), "cmdSetMaxMin")->click();
    f.child<QPushButton>(dlg.get(), "cmdSave")->click();
    // Font and limits are checked only after cmdSave, once the dialog has written them into the
    // settings.
    EXPECT_EQ(f.ctx->settings.FontName, "DejaVu Sans");
    EXPECT_TRUE(f.ctx->settings.FontItalic);
    // Bold is false because the chosen font is not bold, even though the initial one was: the
    // chosen font decides every style.
    EXPECT_FALSE(f.ctx->settings.FontBold);
    EXPECT_EQ(f.ctx->settings.FontSize, 12); // 12.5 rounds to even
    EXPECT_EQ(f.ctx->settings.TempMax[2], 159.0f); // "15" and a typed "9"
    // Station 3 was not selected and keeps its 15.
    EXPECT_EQ(f.ctx->settings.TempMax[3], 15.0f);
}

TEST(frmSetLimit, RowsEditsConfirmAndCancel)
{
    QStringList messages;
    frmSetLimit::Arrays in;
    // Every one of the 256 entries gets distinct values; the caption is the zero-padded index, so
    // entry 6 is "006".
    for (int i = 0; i < 256; ++i) {
        const auto a = static_cast<size_t>(i);
        in.Caption[a] = QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0'));
        in.TempMax[a] = 15;
        in.TempMin[a] = 10.5f;
        in.RHMin[a] = -3;
        in.SMSTempMax[a] = 0.1f;
    }
    // Stations 5 to 10 inclusive give 6 rows; the callback records every message the dialog
    // raises.
    frmSetLimit dlg(5, 10, [&](const QString &m) { messages << m; });
    dlg.SetValue(in);
    dlg.show();
    QTreeWidget *list = dlg.List();
    ASSERT_EQ(list->topLevelItemCount(), 6);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "5");
    EXPECT_EQ(list->topLevelItem(5)->text(0), "10");
    // Column 2 holds TempMax, 3 TempMin, 5 RHMin and 6 SMSTempMax, each shown with the shortest
    // text of its value.
    EXPECT_EQ(list->topLevelItem(0)->text(2), "15");
    EXPECT_EQ(list->topLevelItem(0)->text(3), "10.5");
    EXPECT_EQ(list->topLevelItem(0)->text(5), "-3");
    EXPECT_EQ(list->topLevelItem(0)->text(6), "0.1");
    EXPECT_EQ(list->headerItem()->text(6), "短信报警温度上限");
    EXPECT_EQ(list->columnWidth(6), 110);

    auto *max = dlg.findChild<QLineEdit *>("txtTempMax");
    // Until a row is chosen, the boxes show "(请选择)" and typed text reaches no row and raises no
    // message.
    EXPECT_EQ(max->text(), "(请选择)");
    QTest::keyClicks(max, "7"); // nothing selected yet: goes nowhere
    EXPECT_TRUE(messages.isEmpty());

    // Station 6 is row index 1, because the list starts at station 5.
    dlg.SelectStation(6);
    QTreeWidgetItem *row = list->topLevelItem(1);
    EXPECT_EQ(max->text(), "15");
    max->selectAll();
    // An emptied box is silently tolerated: the row keeps 15 until the text is a number again.
    QTest::keyClick(max, Qt::Key_Backspace); // emptied to type anew: not a number yet, nothing said
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(row->text(2), "15");
    QStringList seen;
    // Each keystroke is applied at once, so the row follows the box through "1", "12", the partial
    // "12." and "12.5".
    for (QChar c : QStringLiteral("12.5")) {
        QTest::keyClicks(max, QString(c));
        seen << row->text(2);
    }
    EXPECT_EQ(seen, (QStringList{"1", "12", "12.", "12.5"}));
    // A negative limit typed as a cold store needs it: the "-" alone waits for its digits.
    seen.clear();
    // After clearing, the row still shows 12.5 until "-1" is a number.
    max->clear();
    for (QChar c : QStringLiteral("-18")) {
        QTest::keyClicks(max, QString(c));
        seen << row->text(2);
    }
    EXPECT_EQ(seen, (QStringList{"12.5", "-1", "-18"}));
    EXPECT_TRUE(messages.isEmpty());
    // Typing "x" makes "-18x", which is refused with one message while the row keeps -18.
    QTest::keyClicks(max, "x"); // this can never be a number
    EXPECT_EQ(messages, QStringList{"请输入一个数值！"});
    EXPECT_EQ(row->text(2), "-18");
    max->clear();
    QTest::keyClicks(max, "12.5");
    // Caption edits reach column 1 at once: "006" plus "x".
    QTest::keyClicks(dlg.findChild<QLineEdit *>("txtCaption"), "x");
    EXPECT_EQ(row->text(1), "006x");

    frmSetLimit::Arrays out = in;
    dlg.findChild<QPushButton *>("cmdOK")->click();
    EXPECT_TRUE(dlg.isOK);
    dlg.GetValue(out);
    EXPECT_EQ(out.TempMax[6], 12.5f);
    EXPECT_EQ(out.Caption[6], "006x");
    EXPECT_EQ(out.TempMin[5], 10.5f); // untouched rows come back as they went in
    EXPECT_EQ(out.SMSTempMax[5], 0.1f);
    EXPECT_EQ(out.Caption[4], "004");

    // An empty callback is accepted as the message sink.
    frmSetLimit cancelled(5, 10, {});
    cancelled.SetValue(in);
    cancelled.show();
    cancelled.SelectStation(5);
    QTest::keyClicks(cancelled.findChild<QLineEdit *>("txtTempMin"), "1");
    // Cancelling after an edit leaves isOK false.
    cancelled.findChild<QPushButton *>("cmdCancel")->click();
    EXPECT_FALSE(cancelled.isOK);
}

TEST(Dialogs, EnterInATextBoxMeansConfirm)
{
    // Each dialog shown and active, as the user has it, Enter pressed in one of its text boxes.
    ConfigFixture f;
    auto config = f.open();
    // Each limits dialog covers stations 1 to 3 and drops its messages.
    frmSetLimit limits(1, 3, [](const QString &) {});
    limits.show();
    ConfigFixture lite(Edition::Lite);
    auto liteConfig = lite.open();
    frmSetLimit liteLimits(1, 3, [](const QString &) {}, Edition::Lite);
    liteLimits.show();
    const struct {
        QDialog *dialog;
        const char *field;
    } cases[] = {{config.get(), "txtStartAddr"},
                 {&limits, nullptr},
                 {liteConfig.get(), "txtRecInterval"},
                 {&liteLimits, "txtMax"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dialog->objectName().toStdString() + " " + c.dialog->windowTitle().toStdString());
        c.dialog->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(c.dialog));
        // A null field name means the first QLineEdit found in the dialog.
        QLineEdit *edit = c.field ? ConfigFixture::child<QLineEdit>(c.dialog, c.field) : c.dialog->findChild<QLineEdit *>();
        ASSERT_NE(edit, nullptr);
        edit->setFocus();
        // Return pressed in a text box must close the dialog as accepted.
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(c.dialog->result(), QDialog::Accepted);
        // No button may be autoDefault and only the one labelled "确定" may be default, so Enter can
        // reach no other button, such as auto-detection.
        for (QPushButton *b : c.dialog->findChildren<QPushButton *>())
            EXPECT_TRUE(!b->autoDefault() && (b->isDefault() == (b->text() == "确定"))) << b->text().toStdString();
    }
    // Enter in the settings dialogs started no auto-detection: no question was asked and both
    // fixtures keep WorkState 0.
    EXPECT_TRUE(f.questions.isEmpty()); // no auto-detection asked to take the bus
    EXPECT_EQ(f.ctx->settings.WorkState, 0);
    EXPECT_EQ(lite.ctx->settings.WorkState, 0);
}

TEST(frmConfig, TestingAMistypedSQLiteFileNamesItAndMakesNothing)
{
    ConfigFixture f;
    auto dlg = f.open();
    auto *driver = ConfigFixture::child<QComboBox>(dlg.get(), "cbDBDriver");
    // The driver list must hold an "SQLite3" entry; without it the test stops here.
    const int sqlite = driver->findText("SQLite3");
    ASSERT_GE(sqlite, 0) << "the SQLite3 ODBC driver is installed by scripts/setup";
    driver->setCurrentIndex(sqlite);
    const QString typo = f.dir.filePath("DeviceDta.db");
    // With this driver the host box holds the database file path, here a misspelled one inside the
    // temporary directory.
    ConfigFixture::child<QLineEdit>(dlg.get(), "txtDBHost")->setText(typo);
    // The handler is called directly rather than through a button click.
    dlg->cmdTestConn_Click();
    ASSERT_EQ(f.messages.size(), 1);
    // One message, titled as a failed test, names the missing file.
    EXPECT_EQ(f.messages[0], "测试失败: 数据库连接失败!\n\n数据库文件不存在：" + typo);
    // Testing the connection must not create the misspelled file.
    EXPECT_FALSE(QFile::exists(typo));
}

TEST(frmSetLimit, LimitsOfAnySizeComeBackAsTheyWere)
{
    const struct {
        float value;
        const char *text;
    } cases[] = {{15, "15"},          {10.5f, "10.5"},         {-3, "-3"},           {0.1f, "0.1"},
                 {0, "0"},            {12345678, "12345680"},  {1e-05f, "0.00001"},  {-0.000123456789f, "-0.0001234568"},
                 {1.5e9f, "1500000000"}};
    // Each case pairs a float with its expected text: seven significant digits at most and never
    // an exponent, so 12345678 becomes "12345680" and 1e-05 becomes "0.00001".
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(frmSetLimit::LimitText(c.value), c.text);
        // Through the dialog untouched: the value is kept (as its seven-digit text), never 0.
        frmSetLimit::Arrays in;
        in.TempMax[1] = c.value;
        frmSetLimit dlg(1, 1, [](const QString &) {});
        dlg.SetValue(in);
        dlg.show();
        dlg.findChild<QPushButton *>("cmdOK")->click();
        frmSetLimit::Arrays out;
        dlg.GetValue(out);
        // The value comes back as the float of its seven-digit text, so 12345678 returns as
        // 12345680, not as the original and never as 0.
        EXPECT_EQ(out.TempMax[1], QString::fromUtf8(c.text).toFloat());
    }
}

TEST(frmConfig, TheRealFontChooserChangesNothingWhenTheUserOnlyPressesOK)
{
    ConfigFixture f;
    f.ctx->settings.FontName = "Consolas"; // not installed here: the chooser shows another face
    f.ctx->settings.FontSize = 14;
    f.ctx->settings.FontBold = true;
    auto dlg = f.open();
    // The chooser runs its own event loop, as on the desktop; OK is pressed in it.
    bool pressed = false;
    // A zero-delay timer fires inside the chooser's own modal loop and accepts the active
    // QFontDialog; if none is active, pressed stays false and the check below fails.
    QTimer::singleShot(0, [&] {
        auto *chooser = qobject_cast<QFontDialog *>(QApplication::activeModalWidget());
        if (!chooser)
            return;
        pressed = true;
        chooser->accept();
    });
    f.child<QPushButton>(dlg.get(), "cmdSetFont")->click();
    ASSERT_TRUE(pressed);
    // The save handler is called directly once the chooser has closed.
    dlg->cmdSave_Click();
    // Consolas is not installed, so the chooser showed another face; pressing OK unchanged must
    // still keep every stored font field.
    EXPECT_EQ(f.ctx->settings.FontName, "Consolas");
    EXPECT_EQ(f.ctx->settings.FontSize, 14);
    EXPECT_TRUE(f.ctx->settings.FontBold);
    EXPECT_FALSE(f.ctx->settings.FontItalic);
}

TEST(frmSetLimit, NothingIsChosenWhenTheListTakesTheFocus)
{
    frmSetLimit dlg(1, 5, [](const QString &) {});
    dlg.show();
    dlg.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    // Focus arriving by Tab must not pick a row on its own.
    dlg.List()->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    ASSERT_TRUE(dlg.List()->hasFocus());
    // No current item, and the boxes still show "(请选择)".
    EXPECT_EQ(dlg.List()->currentItem(), nullptr);
    EXPECT_EQ(dlg.findChild<QLineEdit *>("txtAddr")->text(), "(请选择)");
    EXPECT_EQ(dlg.findChild<QLineEdit *>("txtTempMax")->text(), "(请选择)");
    // A row the user picks fills the boxes.
    QTest::keyClick(dlg.List(), Qt::Key_Down);
    // Pressing Down picks a row, and the boxes are filled from it.
    EXPECT_NE(dlg.findChild<QLineEdit *>("txtAddr")->text(), "(请选择)");
}

TEST(frmConfig, EveryTextShowsWhole)
{
    for (Edition edition : {Edition::Monitor, Edition::Lite}) {
        SCOPED_TRACE(edition == Edition::Lite ? "lite" : "monitor");
        ConfigFixture f(edition);
        auto dlg = f.open();
        // Pending events are handled first so the layout has settled before anything is measured.
        QCoreApplication::processEvents();
        if (edition == Edition::Lite) {
            // The narrow column fits its fixed size, so that no field is squeezed over its neighbour.
            QLayout *layout = dlg->layout();
            // The Lite layout must fit inside the dialog's size; heightForWidth is used when the
            // layout has it, because wrapped labels need more height at narrower widths.
            EXPECT_LE(layout->totalMinimumSize().width(), dlg->width());
            const int needed = layout->hasHeightForWidth() ? layout->totalHeightForWidth(dlg->width())
                                                           : layout->totalMinimumSize().height();
            EXPECT_LE(needed, dlg->height());
        }
        // Only labels that are visible and carry text are measured.
        for (QLabel *l : dlg->findChildren<QLabel *>()) {
            if (!l->isVisible() || l->text().isEmpty())
                continue;
            // The contents rectangle excludes the frame and margins, so the width is what the text
            // really gets.
            const QRect r = l->contentsRect();
            if (edition == Edition::Lite && l->wordWrap()) {
                // The narrow form wraps the warning: all its lines are there.
                EXPECT_LE(l->heightForWidth(l->width()), l->height()) << l->objectName().toStdString();
                continue;
            }
            // Each line as written fits the label's width (a wrapping label then needs no extra line).
            for (const QString &line : l->text().split('\n'))
                EXPECT_LE(l->fontMetrics().horizontalAdvance(line), r.width())
                    << l->objectName().toStdString() << ": " << line.toStdString();
        }
        for (const char *name : {"txtFont", "txtCaption"}) {
            auto *e = ConfigFixture::child<QLineEdit>(dlg.get(), name);
            // The whole text of each of these boxes must fit with 8 pixels to spare.
            EXPECT_LE(e->fontMetrics().horizontalAdvance(e->text()) + 8, e->width()) << name;
        }
    }
}

namespace {

// Types text as the keyboard would, one character at a time (QTest::keyClicks takes Latin-1 only).
void typeText(QWidget *w, const QString &text)
{
    // Each character is sent as a key click with Key_unknown and the character as the event text,
    // which lets non-Latin-1 text such as "号" reach the box.
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// The titles of the dialog's groups, top to bottom, and whether they all sit in one column.
QStringList groupsTopToBottom(QWidget *dlg, bool *oneColumn)
{
    // Every group box in the dialog, nested ones included.
    QList<QGroupBox *> groups = dlg->findChildren<QGroupBox *>();
    // Sorted by y only; groups at the same height keep no guaranteed order.
    std::sort(groups.begin(), groups.end(), [](QGroupBox *a, QGroupBox *b) { return a->y() < b->y(); });
    QStringList titles;
    *oneColumn = true;
    // oneColumn stays true only while every group shares the first group's x; with no groups it
    // stays true and the list is empty.
    for (QGroupBox *g : groups) {
        titles << g->title();
        *oneColumn = *oneColumn && g->x() == groups.first()->x();
    }
    return titles;
}

// The title of the group that holds a control.
QString groupOf(QWidget *w)
{
    // Walks up the parent chain and returns the title of the nearest QGroupBox; without one, an
    // empty string.
    for (QWidget *p = w; p; p = p->parentWidget())
        if (auto *g = qobject_cast<QGroupBox *>(p))
            return g->title();
    return {};
}

} // namespace

TEST(frmConfigLite, OneColumnWithoutDatabaseSpeechOrAutoDetection)
{
    ConfigFixture f(Edition::Lite);
    // A cAutoComm is set on the context so the check below shows the Lite button ignores it rather
    // than lacking it.
    cAutoComm ac(f.rt); // even with an auto-detection object at hand, the button does nothing
    f.ctx->autoComm = &ac;
    auto dlg = f.open();
    // The Lite dialog has a fixed size of 345 by 493.
    EXPECT_EQ(dlg->size(), QSize(345, 493));
    bool oneColumn = false;
    EXPECT_EQ(groupsTopToBottom(dlg.get(), &oneColumn),
              (QStringList{"COM通讯口设置", "软件设置", "数据接收设置", "数据记录设置", "显示面板设置", "设备站号设置"}));
    // All six groups share one x, so they form a single column.
    EXPECT_TRUE(oneColumn);
    EXPECT_EQ(groupOf(f.child<QLineEdit>(dlg.get(), "txtRecInterval")), "数据记录设置");
    EXPECT_EQ(groupOf(f.child<QPushButton>(dlg.get(), "cmdSetMaxMin")), "显示面板设置");
    EXPECT_EQ(groupOf(f.child<QPushButton>(dlg.get(), "cmdReadAddr")), "设备站号设置");
    // Monitor-only widgets are not created at all in Lite: each name must find nothing.
    for (const char *name : {"cbDBDriver", "txtDBHost", "txtDBName", "txtDBUser", "txtDBPwd", "cmdTestConn",
                             "lbTTSState", "Combo1", "Slider1", "Slider2", "Command1", "TabStrip1", "txtSMS"})
        EXPECT_EQ(dlg->findChild<QWidget *>(QString::fromLatin1(name)), nullptr) << name;
    // Lite shows 200 here, not the 500 the fixture sets on the device.
    EXPECT_EQ(f.child<QLineEdit>(dlg.get(), "txtOvertime")->text(), "200");

    // The click starts no scan and does not take the bus.
    f.child<QPushButton>(dlg.get(), "cmdAutoDetect")->click();
    EXPECT_FALSE(ac.IsScanning());
    EXPECT_EQ(f.ctx->settings.WorkState, 0);
    // The connection test has nothing to test.
    dlg->cmdTestConn_Click();
    // The connection test raises no message in Lite.
    EXPECT_TRUE(f.messages.isEmpty()) << f.messages.join('\n').toStdString();
}

TEST(frmConfigLite, TheListsStartAtTheStoredPositionsElseAtTheSettings)
{
    // storedPort and storedRate are list positions written to the store before the dialog opens.
    const struct {
        const char *name;
        const char *storedPort; // nullptr: not in the store
        const char *storedRate;
        const char *port, *rate; // shown, and saved on 确定
    } cases[] = {
        {"first opening", nullptr, nullptr, "COM3", "19200"},
        {"both stored", "4", "10", "COM5", "115200"},
        {"only the rate stored", nullptr, "0", "COM3", "300"},
        {"positions that name no entry", "16", "x", "COM3", "19200"},
    };
    // A new Lite fixture per case, with settings COM3 and 19200 saved as the fallback.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ConfigFixture f(Edition::Lite);
        f.ctx->settings.ComPort = 3;
        f.ctx->settings.Baudrate = 19200;
        f.ctx->settingsFile.SaveSettings();
        const QByteArray before = readFile(f.ctx->settingsFile.path());
        // Lite keeps its positions under its own store name, "thmon_lite", apart from the
        // monitor's "thmon".
        ProgramSettingsStore store("thmon_lite", f.ctx->programSettingsFile);
        // Only stored entries are written, so a missing key stays missing.
        if (c.storedPort)
            store.SaveSetting("Config", "ComPort", c.storedPort);
        if (c.storedRate)
            store.SaveSetting("Config", "Baudrate", c.storedRate);

        auto dlg = f.open();
        auto *port = f.child<QComboBox>(dlg.get(), "cbCommPort");
        auto *rate = f.child<QComboBox>(dlg.get(), "cbBaudrate");
        // Position 4 gives COM5 and 10 gives 115200; "0" gives the first rate, 300; positions that
        // name no entry, "16" and "x", fall back to the settings.
        EXPECT_EQ(port->currentText(), c.port);
        EXPECT_EQ(rate->currentText(), c.rate);
        f.child<QPushButton>(dlg.get(), "cmdSave")->click();
        EXPECT_TRUE(f.messages.isEmpty()) << f.messages.join('\n').toStdString();
        // After saving, the settings hold the shown values: "COM5" without its first three letters
        // gives port 5.
        EXPECT_EQ(f.ctx->settings.ComPort, QString(c.port).mid(3).toInt());
        EXPECT_EQ(f.ctx->settings.Baudrate, QString(c.rate).toInt());
        // The store is rewritten with the positions of what was shown, even when it held unusable
        // ones.
        EXPECT_EQ(store.GetSetting("Config", "ComPort"), QString::number(port->findText(c.port)));
        EXPECT_EQ(store.GetSetting("Config", "Baudrate"), QString::number(rate->findText(c.rate)));
        // With nothing stored, saving the untouched dialog leaves the file byte for byte as it
        // was.
        if (!c.storedPort && !c.storedRate) {
            EXPECT_EQ(readFile(f.ctx->settingsFile.path()), before); // an untouched dialog changes nothing
        }
    }
}

TEST(frmConfigLite, ConfirmingWritesTheVersion2FileWithTheLiteFieldsOnly)
{
    ConfigFixture f(Edition::Lite);
    const Settings before = f.ctx->settings;
    int applied = 0;
    QObject::connect(&f.ctx->settingsFile, &SettingsFile::applied, [&] { ++applied; });
    auto dlg = f.open();
    // Edits in both the main dialog and the limits dialog, all saved by one 确定.
    f.child<QComboBox>(dlg.get(), "cbBaudrate")->setCurrentText("115200");
    f.child<QLineEdit>(dlg.get(), "txtCaption")->setText("一号库房");
    f.child<QLineEdit>(dlg.get(), "txtOvertime")->setText("350");
    f.child<QLineEdit>(dlg.get(), "txtRecInterval")->setText("60");
    QString limitsTitle;
    // The runner records the limits dialog's title, then changes station 2's lower limit and
    // caption.
    dlg->runLimits = [&](frmSetLimit &limits) {
        limitsTitle = limits.windowTitle();
        limits.show();
        limits.SelectStation(2);
        // The typed "5" follows the existing "10", giving 105 in the file below.
        QTest::keyClicks(limits.findChild<QLineEdit *>("txtMin"), "5"); // "10" and a typed "5"
        typeText(limits.findChild<QLineEdit *>("txtCaption"), "号");
        limits.findChild<QPushButton *>("cmdOK")->click();
    };
    f.child<QPushButton>(dlg.get(), "cmdSetMaxMin")->click();
    // The Lite limits dialog is titled "Form1".
    EXPECT_EQ(limitsTitle, "Form1");
    f.child<QPushButton>(dlg.get(), "cmdSave")->click();
    EXPECT_TRUE(f.messages.isEmpty()) << f.messages.join('\n').toStdString();
    EXPECT_EQ(applied, 1);

    LiteSettings file;
    // decode returns false when the bytes are not a version-2 file, stopping the test.
    ASSERT_TRUE(file.decode(readFile(f.ctx->settingsFile.path()))) << "not a version-2 file";
    EXPECT_EQ(file.Baudrate, 115200);
    EXPECT_EQ(file.ComPort, 1);
    EXPECT_EQ(file.MainCaption, "一号库房");
    EXPECT_EQ(file.Overtime, 350);
    EXPECT_EQ(file.RecInterval, 60);
    EXPECT_EQ(file.TempMin[2], 105.0f);
    EXPECT_EQ(file.Caption[2], "002号");
    // Station 3 was not edited and keeps its 10.
    EXPECT_EQ(file.TempMin[3], 10.0f);
    // The monitor's fields in memory are left as they were: no connection text is built.
    EXPECT_EQ(f.ctx->settings.ConnectString, before.ConnectString);
    // The monitor-only fields in memory keep their earlier values.
    EXPECT_EQ(f.ctx->settings.DBDriver, before.DBDriver);
    EXPECT_EQ(f.ctx->settings.RHMax, before.RHMax);
    EXPECT_EQ(f.ctx->settings.SMSTempMax, before.SMSTempMax);
}

TEST(frmSetLimitLite, ColumnsBoxesEditsAndConfirm)
{
    QStringList messages;
    frmSetLimit::Arrays in;
    for (size_t a = 0; a < 256; ++a) {
        in.Caption[a] = QStringLiteral("%1").arg(a, 3, 10, QLatin1Char('0'));
        in.TempMax[a] = 15;
        in.TempMin[a] = 10.5f;
        in.RHMax[a] = 80;
    }
    // Stations 5 to 7 give 3 rows; the Lite edition shows a smaller set of columns and boxes.
    frmSetLimit dlg(5, 7, [&](const QString &m) { messages << m; }, Edition::Lite);
    dlg.SetValue(in);
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), "Form1");
    EXPECT_EQ(dlg.size(), QSize(516, 396));
    QTreeWidget *list = dlg.List();
    QStringList headers;
    for (int c = 0; c < list->columnCount(); ++c)
        headers << list->headerItem()->text(c);
    // Four columns: station, upper limit, lower limit, caption.
    EXPECT_EQ(headers, (QStringList{"站号", "上限", "下限", "标题"}));
    ASSERT_EQ(list->topLevelItemCount(), 3);
    QTreeWidgetItem *row = list->topLevelItem(1);
    EXPECT_EQ((QStringList{row->text(0), row->text(1), row->text(2), row->text(3)}),
              (QStringList{"6", "15", "10.5", "006"}));

    QStringList labels;
    for (QLabel *l : dlg.findChildren<QLabel *>())
        labels << l->text();
    labels.sort();
    EXPECT_EQ(labels, (QStringList{"当前上限：", "当前下限：", "当前标题：", "当前站号："}));
    QStringList boxes;
    for (QLineEdit *e : dlg.findChildren<QLineEdit *>()) {
        boxes << e->objectName();
        // Every box starts at "(请选择)" before any row is chosen.
        EXPECT_EQ(e->text(), "(请选择)") << e->objectName().toStdString();
    }
    boxes.sort();
    EXPECT_EQ(boxes, (QStringList{"txtAddr", "txtCaption", "txtMax", "txtMin"}));
    // The address box cannot be edited; it only shows the chosen station.
    EXPECT_TRUE(dlg.findChild<QLineEdit *>("txtAddr")->isReadOnly());

    dlg.SelectStation(6);
    auto *max = dlg.findChild<QLineEdit *>("txtMax");
    auto *min = dlg.findChild<QLineEdit *>("txtMin");
    EXPECT_EQ(dlg.findChild<QLineEdit *>("txtAddr")->text(), "6");
    EXPECT_EQ(max->text(), "15");
    EXPECT_EQ(min->text(), "10.5");
    EXPECT_EQ(dlg.findChild<QLineEdit *>("txtCaption")->text(), "006");

    // A text that is not a number is refused and the row keeps its value; one that can still
    // become a number ("-") keeps the value too, without a word, until it is one.
    const struct {
        // Each case: the box, the text typed after clearing, the row column to check, the value
        // kept there, and whether a message is raised.
        QLineEdit *box;
        const char *typed;
        int column;
        const char *kept;
        bool said;
    } refused[] = {{max, "a", 1, "15", true}, {min, "-", 2, "10.5", false}};
    // Messages are cleared per case so each expectation sees only that case's output.
    for (const auto &c : refused) {
        SCOPED_TRACE(c.typed);
        messages.clear();
        c.box->clear();
        QTest::keyClicks(c.box, c.typed);
        EXPECT_EQ(messages, c.said ? QStringList{"请输入一个数值！"} : QStringList{});
        EXPECT_EQ(row->text(c.column), c.kept);
    }
    // "确定" with the "-" still alone in its box: said, and the dialog stays.
    messages.clear();
    // A lone "-" is still refused at confirm time: one message, and isOK stays false.
    dlg.findChild<QPushButton *>("cmdOK")->click();
    EXPECT_FALSE(dlg.isOK);
    EXPECT_EQ(messages, QStringList{"请输入一个数值！"});
    max->clear();
    QTest::keyClicks(max, "30");
    min->clear();
    QTest::keyClicks(min, "-2.5");
    typeText(dlg.findChild<QLineEdit *>("txtCaption"), "冷库");
    // The row follows the new values at once, and the caption gains the typed characters after
    // "006".
    EXPECT_EQ((QStringList{row->text(1), row->text(2), row->text(3)}), (QStringList{"30", "-2.5", "006冷库"}));

    dlg.findChild<QPushButton *>("cmdOK")->click();
    ASSERT_TRUE(dlg.isOK);
    frmSetLimit::Arrays out;
    dlg.GetValue(out);
    EXPECT_EQ(out.TempMax[6], 30.0f);
    EXPECT_EQ(out.TempMin[6], -2.5f);
    EXPECT_EQ(out.Caption[6], "006冷库");
    EXPECT_EQ(out.TempMin[7], 10.5f); // the other rows come back as they went in
    EXPECT_EQ(out.Caption[5], "005");
    // RHMax has no box in this form, so it comes back as the 80 it went in with.
    EXPECT_EQ(out.RHMax[6], 80.0f); // not in this form: untouched
}
