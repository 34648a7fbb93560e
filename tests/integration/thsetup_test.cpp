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
