// The setup tool's window with the production driver against thsim on a pseudo-terminal (real time).

#include "runtime/qt_runtime.h"
#include "serial/serial_port_driver.h"
#include "setup_tool/frm_setup.h"
#include "support/sim_process.h"

#include <QComboBox>
#include <QLineEdit>

#include <gtest/gtest.h>

TEST(ThsetupOverAPseudoTerminal, AutoFindThenReadAndWriteTheAddress)
{
    SimProcess sim({"--stations", "23", "--baud", "19200"});
    ASSERT_TRUE(sim.started()) << sim.output().toStdString();
    rt::QtRuntime runtime;
    frmSetup win(runtime, std::make_unique<SerialPortDriver>(sim.dataFolder()));
    QStringList messages;
    win.message = [&](const QString &m) { messages << m; };
    win.show();

    win.Button("Command1")->click();
    ASSERT_TRUE(waitFor([&] { return !win.Timer2()->isEnabled(); }, 20000));
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
    EXPECT_EQ(win.findChild<QComboBox *>("bt")->currentText(), "19200");
    EXPECT_EQ(win.findChild<QLineEdit *>("fhGPRSaddr")->text(), "23");
    EXPECT_EQ(win.Port().Settings(), "19200,n,8,1");

    auto *addr = win.findChild<QLineEdit *>("addr");
    auto *station = win.findChild<QLineEdit *>("fhGPRSaddr");
    addr->setText("23");
    station->clear();
    win.Button("Command20")->click();
    ASSERT_TRUE(waitFor([&] { return !station->text().isEmpty(); }, 5000));
    EXPECT_EQ(station->text(), "23");

    station->setText("42");
    win.Button("Command21")->click();
    waitFor([] { return false; }, 300); // the write's reply
    addr->setText("42");
    station->clear();
    win.Button("Command20")->click();
    ASSERT_TRUE(waitFor([&] { return !station->text().isEmpty(); }, 5000));
    EXPECT_EQ(station->text(), "42");
}

TEST(ThsetupOverAPseudoTerminal, APulledOutAdapterIsShownClosedAndNothingSpins)
{
    SimProcess sim({"--stations", "5"});
    ASSERT_TRUE(sim.started()) << sim.output().toStdString();
    rt::QtRuntime runtime;
    frmSetup win(runtime, std::make_unique<SerialPortDriver>(sim.dataFolder()));
    QStringList messages;
    win.message = [&](const QString &m) { messages << m; };
    win.show();
    win.Button("cmdOpenPort")->click();
    ASSERT_TRUE(win.Port().PortOpen()) << messages.join('|').toStdString();

    sim.kill();
    ASSERT_TRUE(waitFor([&] { return !win.Port().PortOpen(); }, 5000));
    EXPECT_TRUE(win.Button("cmdOpenPort")->isEnabled());
    EXPECT_FALSE(win.Button("cmdClosePort")->isEnabled());
    ASSERT_EQ(messages.size(), 1) << messages.join('|').toStdString();
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("串口已断开"))) << messages[0].toStdString();

    const double before = cpuSeconds();
    idleFor(3000);
    EXPECT_LT((cpuSeconds() - before) / 3.0, 0.05) << "share of a core with the port gone";

    // Opening again names the link and its missing target.
    win.Button("cmdOpenPort")->click();
    EXPECT_FALSE(win.Port().PortOpen());
    ASSERT_EQ(messages.size(), 2);
    EXPECT_TRUE(messages[1].contains(sim.linkPath())) << messages[1].toStdString();
}
