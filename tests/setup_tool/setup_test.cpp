// The setup tool's window on the offscreen platform and virtual time, against the simulated sensor
// of thsim on a simulated line.

#include "setup_tool/frm_setup.h"

#include "protocol/frames.h"
#include "sensor_bus.h"
#include "support/sim_line.h"
#include "support/virtual_runtime.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "support/test_bytes.h"

namespace {

// thsim's sensor model behind the simulated line.
class BusDevice : public sim::Device {
public:
    explicit BusDevice(const thsim::BusOptions &o) : bus(o) {}
    void onFrame(const QByteArray &frame, double atMs, int baud, sim::Line &line) override
    {
        if (const auto a = bus.handle(frame, baud, atMs / 1000.0))
            line.sendToHost(a->bytes, atMs + a->delayMs, baud);
    }
    thsim::SensorBus bus;
};

thsim::BusOptions sensorAt(int station, int baud = 9600, QList<thsim::FixedRegister> fixed = {})
{
    thsim::BusOptions o;
    o.stations = {station};
    o.baud = baud;
    o.fixed = std::move(fixed);
    return o;
}

struct SetupFixture {
    explicit SetupFixture(const thsim::BusOptions &o = sensorAt(1)) : device(o)
    {
        line.attach(&device);
        auto d = std::make_unique<sim::SimPortDriver>(line, QSet<int>{1});
        driver = d.get();
        win = std::make_unique<frmSetup>(rt, std::move(d));
        win->message = [this](const QString &m) { messages << m; };
        win->show();
    }
    template <typename T>
    T *child(const char *name) const
    {
        return win->findChild<T *>(QString::fromLatin1(name));
    }
    QString text(const char *name) const { return child<QLineEdit>(name)->text(); }
    void setText(const char *name, const QString &t) { child<QLineEdit>(name)->setText(t); }
    void click(const char *name) { win->Button(name)->click(); }
    void open()
    {
        click("cmdOpenPort");
        ASSERT_TRUE(win->Port().PortOpen()) << messages.join('|').toStdString();
    }
    QString monitor() const { return child<QTextEdit>("txtMonitor")->toPlainText(); }

    rt::VirtualRuntime rt;
    sim::Line line{rt};
    BusDevice device;
    sim::SimPortDriver *driver = nullptr;
    std::unique_ptr<frmSetup> win;
    QStringList messages;
};

} // namespace

TEST(SetupTool, FramesOfTheButtons)
{
    const struct {
        const char *button;
        const char *addr;
        const char *field;
        const char *value;
        const char *frame; // without CRC
    } cases[] = {
        {"Command8", "1", nullptr, nullptr, "01 03 00 00 00 01"},
        {"Command17", "1", nullptr, nullptr, "01 03 00 0B 00 01"},
        {"Command20", "0", nullptr, nullptr, "00 03 00 01 00 01"},
        {"Command21", "0", "fhGPRSaddr", "300", "00 06 00 01 01 2C"},
        {"Command12", "1", nullptr, nullptr, "01 03 00 02 00 01"},
        {"Command16", "1", "zhsj", "30", "01 06 00 02 00 1E"},
        {"Command29", "1", nullptr, nullptr, "01 03 00 11 00 02"},
        {"Command2", "1", nullptr, nullptr, "01 03 00 04 00 01"},
        {"Command3", "1", "tadjust", "-1", "01 06 00 04 FF F6"},
        {"Command3", "1", "tadjust", "0.25", "01 06 00 04 00 02"}, // 2.5 tenths, halves to even
        {"Command18", "1", nullptr, nullptr, "01 03 00 05 00 01"},
        {"Command9", "1", "RHJUST", "1.5", "01 06 00 05 00 0F"},
        {"Command7", "1", nullptr, nullptr, "01 03 00 03 00 01"},
        {"Command15", "1", nullptr, nullptr, "01 03 00 06 00 01"},
        {"Command13", "1", nullptr, nullptr, "01 06 00 06 00 01"},
        {"Command14", "1", nullptr, nullptr, "01 06 00 06 00 00"},
        {"Command11", "1", nullptr, nullptr, "01 03 00 07 00 01"},
        {"Command23", "1", nullptr, nullptr, "01 03 00 0E 00 01"},
        {"Command19", "1", nullptr, nullptr, "01 06 00 0E 00 01"},
        {"Command22", "1", nullptr, nullptr, "01 06 00 0E 00 00"},
        {"Command24", "1", nullptr, nullptr, "01 03 00 10 00 01"},
        {"Command26", "1", nullptr, nullptr, "01 03 00 0F 00 01"},
        {"Command27", "1", "SNEDTIME", "60", "01 06 00 0F 00 3C"},
        {"Command5", "1", nullptr, nullptr, "00 03 00 00 00 05"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.button);
        SetupFixture f;
        f.open();
        f.setText("addr", c.addr);
        if (c.field)
            f.setText(c.field, c.value);
        f.click(c.button);
        ASSERT_EQ(f.line.writes.size(), 1);
        EXPECT_EQ(f.line.writes[0], withCrc(c.frame));
        EXPECT_TRUE(f.messages.isEmpty()) << f.messages.join('|').toStdString();
    }
    EXPECT_EQ(withCrc("01 03 00 00 00 01"), hex("01 03 00 00 00 01 84 0A"));
    EXPECT_EQ(withCrc("00 03 00 00 00 05"), hex("00 03 00 00 00 05 84 18"));
}

TEST(SetupTool, ListWritesAndTheirSelections)
{
    SetupFixture f;
    f.open();
    f.setText("addr", "1");
    f.click("Command6");
    f.click("Command25");
    f.click("Command10"); // nothing selected: nothing, silently
    EXPECT_EQ(f.messages, (QStringList{"请先选择\n", "请先选择\n"}));
    EXPECT_TRUE(f.line.writes.isEmpty());

    f.child<QComboBox>("bt")->setCurrentIndex(6);
    f.child<QComboBox>("protocol")->setCurrentIndex(1);
    f.child<QComboBox>("LEDMS")->setCurrentIndex(2);
    f.click("Command25");
    f.click("Command10");
    f.click("Command6");
    ASSERT_EQ(f.line.writes.size(), 3);
    EXPECT_EQ(f.line.writes[0], withCrc("01 06 00 10 00 01"));
    EXPECT_EQ(f.line.writes[1], withCrc("01 06 00 07 00 02"));
    EXPECT_EQ(f.line.writes[2], withCrc("01 06 00 03 00 06"));

    // 43000 is never chosen: it becomes 9600.
    f.child<QComboBox>("bt")->setCurrentIndex(8);
    EXPECT_EQ(f.child<QComboBox>("bt")->currentText(), "9600");
}

TEST(SetupTool, RepliesShown)
{
    SetupFixture f(sensorAt(1, 9600,
                            {{1, 0x00, 0xF800}, {1, 0x0B, 456}, {1, 0x04, 0xFFF6}, {1, 0x05, 0xFFF1},
                             {1, 0x06, 1}, {1, 0x07, 2}, {1, 0x0E, 0}, {1, 0x10, 1},
                             {1, 0x0F, 45}, {1, 0x02, 300}, {1, 0x11, 0x8123}, {1, 0x12, 0x4567}}));
    f.open();
    f.setText("addr", "1");
    const struct {
        const char *button;
        const char *control;
        const char *shown;
    } texts[] = {
        {"Command8", "TC", "错误"},    {"Command17", "RH", "45.6"},  {"Command2", "tadjust", "-1"},
        {"Command18", "RHJUST", "-1.5"}, {"Command12", "zhsj", "300"}, {"Command20", "fhGPRSaddr", "1"},
        {"Command26", "SNEDTIME", "45"}, {"Command29", "ID", "2166572391"}, // 0x81234567, unsigned
    };
    for (const auto &t : texts) {
        f.click(t.button);
        EXPECT_EQ(f.text(t.control), QString::fromUtf8(t.shown)) << t.button;
    }
    f.click("Command15");
    EXPECT_EQ(f.child<SetupLamp>("LEDEN")->FillColor(), 255u); // pure red: on
    f.click("Command23");
    EXPECT_EQ(f.child<SetupLamp>("autosenden")->FillColor(), 0u); // black: off
    f.click("Command11");
    EXPECT_EQ(f.child<QComboBox>("LEDMS")->currentText(), "模式2");
    f.click("Command24");
    EXPECT_EQ(f.child<QComboBox>("protocol")->currentText(), "协议2");
    f.click("Command7");
    EXPECT_EQ(f.child<QComboBox>("bt")->currentIndex(), 5);

    // The monitor box: the request, then the reply, each on its line.
    f.click("Command17");
    const QByteArray request = withCrc("01 03 00 0B 00 01");
    const QByteArray replyCrc = withCrc("01 03 02 01 C8").right(2);
    EXPECT_EQ(f.monitor(), QStringLiteral("发送:\t01\t03\t00\t0B\t00\t01\t%1\t%2\t\n接收: 01 03 02 01 C8 %3 %4 \n")
                               .arg(GetHEXString(request.mid(6, 1)), GetHEXString(request.mid(7, 1)),
                                    GetHEXString(replyCrc.left(1)), GetHEXString(replyCrc.right(1))));
}

TEST(SetupTool, AutoFindFindsTheRateAndShowsTheBlock)
{
    SetupFixture f(sensorAt(7, 19200, {{7, 0x00, 0xF800}, {7, 0x04, 0xFFF6}}));
    f.click("Command1");
    f.rt.advanceUntil([&] { return !f.win->Timer2()->isEnabled(); }, 10000, 10);
    EXPECT_EQ(f.text("TC"), " 错误");
    EXPECT_EQ(f.text("fhGPRSaddr"), "7");
    EXPECT_EQ(f.text("tadjust"), "-1");
    EXPECT_EQ(f.child<QComboBox>("bt")->currentText(), "19200");
    EXPECT_TRUE(f.monitor().contains("使用19200波特率连接\t\n"));
    EXPECT_TRUE(f.win->Port().PortOpen()); // left open at the rate that answered
    EXPECT_EQ(f.win->Port().Settings(), "19200,n,8,1");
    EXPECT_EQ(f.line.writes.first(), hex("00 03 00 00 00 05 84 18"));
    EXPECT_TRUE(f.messages.isEmpty());
}

TEST(SetupTool, AutoFindThatFindsNothing)
{
    SetupFixture f(sensorAt(7, 9600));
    f.device.bus.handle(withCrc("07 06 00 03 00 08"), 9600, 0); // now at 43000, which is never tried
    // At 0 the search starts at 300 bit/s; each rate is given 300 ms, or what its exchange needs
    // and 100 ms more: 967 ms at 300, 584 at 600, 392 at 1200.
    f.click("Command1");
    EXPECT_EQ(f.win->Timer2()->interval(), 967);
    const int end = 967 + 584 + 392 + 8 * 300;
    f.rt.advanceTo(end - 1);
    EXPECT_TRUE(f.messages.isEmpty());
    EXPECT_TRUE(f.win->Timer2()->isEnabled());
    f.rt.advanceTo(end);
    EXPECT_EQ(f.messages, QStringList{"未找到\n请确定硬件连接是否正常\n"});
    EXPECT_FALSE(f.win->Timer2()->isEnabled());
    EXPECT_EQ(f.line.writes.size(), 11);
    EXPECT_TRUE(f.monitor().contains("使用115200波特率连接"));
    EXPECT_EQ(f.child<QComboBox>("Combt")->currentText(), "115200"); // the rate the port was left at
    EXPECT_EQ(f.win->BaudList().at(8), 56000); // the ninth rate tried is 56000, not 43000

    // Stopped at the third rate: the port stays there, and the rate list says so.
    SetupFixture g(sensorAt(7, 9600));
    g.click("Command1");
    g.rt.advanceTo(967 + 584 + 10); // the click itself waited for the first exchange
    g.click("Command4");
    EXPECT_EQ(g.win->Port().Settings(), "1200,n,8,1");
    EXPECT_EQ(g.child<QComboBox>("Combt")->currentText(), "1200");
}

TEST(SetupTool, CodesOutsideTheListsAndBaudCode43000)
{
    SetupFixture f;
    QByteArray reply;
    sim::FunctionDevice device([&](const QByteArray &, double at, int baud, sim::Line &line) {
        line.sendToHost(reply, at + 20, baud);
    });
    f.line.attach(&device);
    f.open();
    f.setText("addr", "1");
    reply = withCrc("01 03 02 00 08"); // 43000: shown as 9600
    f.click("Command7");
    EXPECT_EQ(f.child<QComboBox>("bt")->currentText(), "9600");
    reply = withCrc("01 03 02 00 0B"); // no entry 11: the list stays
    f.click("Command7");
    EXPECT_EQ(f.child<QComboBox>("bt")->currentText(), "9600");
    reply = withCrc("01 03 02 00 05"); // no flash mode 5
    f.click("Command11");
    EXPECT_EQ(f.child<QComboBox>("LEDMS")->currentIndex(), -1);
    reply = withCrc("01 03 02 00"); // passes the CRC but too short for its decoder
    f.click("Command8");
    EXPECT_EQ(f.text("TC"), "当前温度");
}

TEST(SetupTool, ASplitReplyIsDecodedOnce)
{
    SetupFixture f;
    sim::FunctionDevice split([](const QByteArray &, double at, int, sim::Line &line) {
        const QByteArray reply = withCrc("01 03 02 00 FA");
        line.deliverAt(at + 20, reply.left(3));
        line.deliverAt(at + 50, reply.mid(3));
    });
    f.line.attach(&split);
    f.open();
    f.setText("addr", "1");
    QSignalSpy decoded(&f.win->Protocol(), &SetupProtocol::fieldText);
    f.click("Command8");
    f.rt.advance(500);
    EXPECT_EQ(decoded.count(), 1);
    EXPECT_EQ(f.text("TC"), "25");
    EXPECT_EQ(f.monitor().count("接收: "), 1);
    EXPECT_TRUE(f.monitor().contains("接收: 01 03 02 00 FA "));
}

TEST(SetupTool, NothingWithThePortClosedAndRefusedEntries)
{
    SetupFixture f;
    const QString help = f.monitor();
    // Entries that would be refused say nothing while the port is closed: the port comes first.
    f.setText("fhGPRSaddr", "70000");
    f.setText("tadjust", "abc");
    f.setText("SNEDTIME", "300");
    for (const char *b : {"Command8", "Command21", "Command3", "Command13", "Command27", "Command10", "Command29"})
        f.click(b);
    EXPECT_TRUE(f.line.writes.isEmpty());
    EXPECT_EQ(f.monitor(), help);
    EXPECT_TRUE(f.messages.isEmpty());
    EXPECT_TRUE(help.startsWith("本软件不支持43000波特率\n自动查找功能只能接一个设备\n"));

    f.open();
    const struct {
        const char *field;
        const char *value;
        const char *button;
        const char *message;
    } refused[] = {
        {"addr", "256", "Command8", "站地址必须是 0 到 255 之间的整数。"},
        {"fhGPRSaddr", "70000", "Command21", "新站地址必须是 0 到 65535 之间的整数。"},
        {"zhsj", "abc", "Command16", "温度更新时间必须是 0 到 65535 之间的整数。"},
        {"SNEDTIME", "300", "Command27", "自动发送时间间隔必须是 0 到 255 之间的整数。"},
        {"tadjust", "4000", "Command3", "温度偏移值必须是 -12.8 到 12.7 之间的数值。"},
        {"tadjust", "12.8", "Command3", "温度偏移值必须是 -12.8 到 12.7 之间的数值。"},
        {"RHJUST", "-12.9", "Command9", "湿度偏移值必须是 -12.8 到 12.7 之间的数值。"},
    };
    for (const auto &r : refused) {
        SetupFixture g;
        g.open();
        g.setText("addr", "1");
        g.setText(r.field, r.value);
        g.click(r.button);
        EXPECT_TRUE(g.line.writes.isEmpty()) << r.field;
        EXPECT_EQ(g.messages, QStringList{QString::fromUtf8(r.message)});
    }
}

TEST(SetupTool, OpeningAndClosingThePort)
{
    SetupFixture f;
    EXPECT_TRUE(f.win->Button("cmdOpenPort")->isEnabled());
    EXPECT_FALSE(f.win->Button("cmdClosePort")->isEnabled());
    f.child<QComboBox>("ComboPort")->setCurrentIndex(4); // COM5: not there
    f.click("cmdOpenPort");
    ASSERT_EQ(f.messages.size(), 1);
    EXPECT_TRUE(f.messages[0].startsWith("打开串口出错\n串口号：COM5\n\n")) << f.messages[0].toStdString();
    EXPECT_FALSE(f.win->Protocol().AllowMonitor);

    f.child<QComboBox>("ComboPort")->setCurrentIndex(0);
    f.open();
    EXPECT_FALSE(f.child<QComboBox>("ComboPort")->isEnabled());
    EXPECT_TRUE(f.win->Button("cmdClosePort")->isEnabled());
    EXPECT_TRUE(f.win->Protocol().AllowMonitor);
    // Auto-find while open: the first opening fails (the port number cannot change), later ticks go on.
    f.click("Command1");
    EXPECT_TRUE(f.messages.last().startsWith("打开串口出错\n串口号：COM1"));
    // The block read still went out on the port as it was, and the sensor there answered.
    EXPECT_FALSE(f.win->Timer2()->isEnabled());
    EXPECT_EQ(f.child<QComboBox>("Combt")->currentText(), "9600");
    f.click("Command4");
    EXPECT_FALSE(f.win->Timer2()->isEnabled());
    f.click("cmdClosePort");
    EXPECT_FALSE(f.win->Port().PortOpen());
    EXPECT_TRUE(f.win->Button("cmdOpenPort")->isEnabled());
}

TEST(SetupTool, APulledOutAdapterClosesThePortAndNothingIsShownAsSent)
{
    // Found while the port idles, or by the write of a read button.
    for (const bool byButton : {false, true}) {
        SCOPED_TRACE(byButton ? "by a button" : "while idle");
        SetupFixture f;
        f.open();
        f.setText("addr", "1");
        const QString shown = f.monitor();
        f.driver->unplug();
        if (byButton)
            f.click("Command8");
        f.rt.advance(100);

        EXPECT_FALSE(f.win->Port().PortOpen());
        EXPECT_TRUE(f.win->Button("cmdOpenPort")->isEnabled());
        EXPECT_FALSE(f.win->Button("cmdClosePort")->isEnabled());
        EXPECT_TRUE(f.child<QComboBox>("ComboPort")->isEnabled());
        ASSERT_EQ(f.messages.size(), 1) << f.messages.join('|').toStdString();
        EXPECT_TRUE(f.messages[0].startsWith("串口已断开，请检查连接后重新打开。")) << f.messages[0].toStdString();
        EXPECT_EQ(f.monitor(), shown); // no "发送:" for a request that never went out
        EXPECT_TRUE(f.line.writes.isEmpty());

        // Plugged back in and opened by the user: it works as before.
        f.driver->plugIn();
        f.open();
        f.click("Command8");
        EXPECT_EQ(f.line.writes.size(), 1);
    }
}

TEST(SetupTool, TheSearchWaitsBehindAMessageBox)
{
    // A hook that blocks like a real box: while it is "open", time passes and timers fire.
    SetupFixture f(sensorAt(7, 9600));
    int depth = 0;
    int deepest = 0;
    QStringList shown;
    f.win->message = [&](const QString &m) {
        shown << m;
        deepest = std::max(deepest, ++depth);
        f.rt.advance(2000); // the user reads it for two seconds
        --depth;
    };
    f.child<QComboBox>("ComboPort")->setCurrentIndex(4); // COM5: not there
    f.click("Command1");
    f.rt.advance(60000);
    EXPECT_EQ(deepest, 1) << "a box opened behind another";
    ASSERT_EQ(shown.size(), 12) << shown.join("|").toStdString(); // one per rate, then "未找到"
    EXPECT_EQ(shown.last(), "未找到\n请确定硬件连接是否正常\n");
    EXPECT_FALSE(f.win->Timer2()->isEnabled());

    // Found: the last line names the rate found, with nothing after it.
    SetupFixture g(sensorAt(7, 19200));
    g.win->message = [&](const QString &) { g.rt.advance(2000); };
    g.click("Command1");
    g.rt.advance(20000);
    EXPECT_TRUE(g.monitor().trimmed().endsWith("使用19200波特率连接")) << g.monitor().toStdString();
}

TEST(SetupTool, GroupsHoldTheirControlsSideBySideAndEveryValueFits)
{
    SetupFixture f;
    const auto groups = f.win->findChildren<QGroupBox *>();
    ASSERT_FALSE(groups.isEmpty());
    for (QGroupBox *g : groups) {
        SCOPED_TRACE(g->title().toStdString());
        QList<QWidget *> shown;
        for (QWidget *w : g->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (w->isVisible())
                shown << w;
        for (qsizetype i = 0; i < shown.size(); ++i) {
            EXPECT_TRUE(g->rect().contains(shown[i]->geometry())) << shown[i]->objectName().toStdString();
            for (qsizetype j = i + 1; j < shown.size(); ++j)
                EXPECT_FALSE(shown[i]->geometry().intersects(shown[j]->geometry()))
                    << shown[i]->objectName().toStdString() << " and " << shown[j]->objectName().toStdString();
        }
    }
    // Text boxes hold their largest values; lists show each of their entries whole.
    const auto fits = [](QLineEdit *e, const QString &text) {
        QStyleOptionFrame o;
        o.initFrom(e);
        o.lineWidth = e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &o, e) : 0;
        const QRect r = e->style()->subElementRect(QStyle::SE_LineEditContents, &o, e);
        return e->fontMetrics().horizontalAdvance(text) <= r.width() - 4; // QLineEdit's own text margin
    };
    EXPECT_TRUE(fits(f.child<QLineEdit>("ID"), "4294967295"));
    EXPECT_TRUE(fits(f.child<QLineEdit>("fhGPRSaddr"), "65535"));
    EXPECT_TRUE(fits(f.child<QLineEdit>("tadjust"), "-204.8"));
    EXPECT_TRUE(fits(f.child<QLineEdit>("TC"), "-204.8"));
    for (const char *name : {"bt", "LEDMS", "protocol", "Combt", "ComboPort"}) {
        auto *c = f.child<QComboBox>(name);
        QStyleOptionComboBox o;
        o.initFrom(c);
        o.editable = c->isEditable();
        const QRect field = c->style()->subControlRect(QStyle::CC_ComboBox, &o, QStyle::SC_ComboBoxEditField, c);
        QStringList texts{c->placeholderText()};
        for (int i = 0; i < c->count(); ++i)
            texts << c->itemText(i);
        for (const QString &t : texts)
            EXPECT_LE(c->fontMetrics().horizontalAdvance(t), field.width()) << name << " " << t.toStdString();
    }
}

TEST(SetupTool, ListsOpenOnAClickAnywhereAndTheKeysReachEveryRate)
{
    SetupFixture f;
    f.win->activateWindow();
    for (const char *name : {"bt", "LEDMS", "protocol"}) {
        auto *c = f.child<QComboBox>(name);
        SCOPED_TRACE(name);
        EXPECT_EQ(c->currentIndex(), -1);
        EXPECT_EQ(c->placeholderText(), "请选择");
        // A click on the text and one on the arrow, each taken by whatever control lies there.
        for (const QPoint at : {QPoint(8, c->height() / 2), QPoint(c->width() - 6, c->height() / 2)}) {
            const QPoint inWindow = c->mapTo(f.win.get(), at);
            QWidget *under = f.win->childAt(inWindow);
            ASSERT_TRUE(under == c || c->isAncestorOf(under)) << (under ? under->objectName().toStdString() : "nothing");
            QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(f.win.get(), inWindow));
            EXPECT_TRUE(c->view()->isVisible()) << "clicked at " << at.x();
            c->hidePopup();
        }
    }
    // The Down key walks the rates past 43000 (never chosen) to 57600 and 115200.
    auto *bt = f.child<QComboBox>("bt");
    bt->setFocus();
    bt->setCurrentIndex(5);
    QStringList seen;
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(bt, Qt::Key_Down);
        seen << bt->currentText();
    }
    EXPECT_EQ(seen, (QStringList{"19200", "38400", "57600", "115200", "115200"}));
}

TEST(SetupTool, AutoFindAtEveryRate)
{
    // The block read and its reply are 8 + 15 bytes: 767 ms of line time at 300 bit/s.
    for (const int rate : {300, 600, 1200, 9600, 115200}) {
        SCOPED_TRACE(rate);
        SetupFixture f(sensorAt(7, rate, {{7, 0x00, 253}}));
        f.click("Command1");
        ASSERT_TRUE(f.rt.advanceUntil([&] { return !f.win->Timer2()->isEnabled(); }, 30000, 10));
        EXPECT_TRUE(f.messages.isEmpty()) << f.messages.join('|').toStdString();
        EXPECT_EQ(f.text("TC"), "25.3");
        EXPECT_EQ(f.child<QComboBox>("bt")->currentText(), QString::number(rate));
        EXPECT_EQ(f.win->Port().Settings(), QStringLiteral("%1,n,8,1").arg(rate));
        EXPECT_TRUE(f.monitor().trimmed().endsWith(QStringLiteral("使用%1波特率连接").arg(rate)));

        // The rate found is the port's rate from now on: closed and opened again, it still talks.
        EXPECT_EQ(f.child<QComboBox>("Combt")->currentText(), QString::number(rate));
        f.click("cmdClosePort");
        f.open();
        f.setText("addr", "7");
        f.setText("TC", "");
        f.click("Command8");
        EXPECT_EQ(f.text("TC"), "25.3");
    }
}

TEST(SetupTool, SilenceAndBadRepliesAreShownAndTheOldValueCleared)
{
    // Each wait covers the exchange at the port's rate: at 300 bit/s a read of the ID (8 + 9 bytes)
    // takes 567 ms of line time, and the value is there when the button's work is done.
    {
        SetupFixture f(sensorAt(5, 300, {{5, 0x11, 0x0134}, {5, 0x12, 0x5F65}})); // 20209509
        f.child<QComboBox>("Combt")->setCurrentIndex(0);
        f.open();
        f.setText("addr", "5");
        f.click("Command29");
        EXPECT_EQ(f.text("ID"), "20209509");
        EXPECT_FALSE(f.monitor().contains("无应答")) << f.monitor().toStdString();
    }

    // A station that does not answer: the box of that read is emptied and the monitor says why.
    SetupFixture f(sensorAt(5, 9600, {{5, 0x00, 253}, {5, 0x0B, 456}, {5, 0x07, 1}, {5, 0x06, 1}}));
    f.open();
    f.setText("addr", "5");
    for (const char *b : {"Command8", "Command17", "Command11", "Command15"})
        f.click(b);
    ASSERT_EQ(f.text("TC"), "25.3");
    f.setText("addr", "9");
    const struct {
        const char *button;
        std::function<bool()> cleared;
    } reads[] = {
        {"Command8", [&] { return f.text("TC").isEmpty(); }},
        {"Command17", [&] { return f.text("RH").isEmpty(); }},
        {"Command11", [&] { return f.child<QComboBox>("LEDMS")->currentIndex() == -1; }},
        {"Command15", [&] { return f.child<SetupLamp>("LEDEN")->FillColor() == 0x404040u; }},
    };
    for (const auto &r : reads) {
        f.click(r.button);
        EXPECT_TRUE(r.cleared()) << r.button;
        EXPECT_TRUE(f.monitor().endsWith("无应答\n")) << f.monitor().toStdString();
    }
    f.click("Command13"); // a write that is not answered
    EXPECT_TRUE(f.monitor().endsWith("无应答\n"));

    // Bytes that never pass the CRC check.
    sim::FunctionDevice garbled([](const QByteArray &, double at, int baud, sim::Line &line) {
        QByteArray reply = withCrc("05 03 02 00 FA");
        reply[6] = static_cast<char>(reply[6] ^ 0x55);
        line.sendToHost(reply, at + 20, baud);
    });
    f.line.attach(&garbled);
    f.setText("TC", "25");
    f.click("Command8");
    EXPECT_TRUE(f.text("TC").isEmpty());
    EXPECT_TRUE(f.monitor().endsWith("校验错误\n")) << f.monitor().toStdString();
    EXPECT_TRUE(f.messages.isEmpty());
}
