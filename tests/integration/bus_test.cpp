// The port object and the device request object with the production driver, against the simulated
// sensor bus on a real pseudo-terminal. Real time: assertions are about what happened, with
// generous deadlines.

#include "protocol/auto_comm.h"
#include "protocol/device_mero13.h"
#include "protocol/frames.h"
#include "runtime/qt_runtime.h"
#include "serial/ccomm.h"
#include "serial/serial_port_driver.h"
#include "support/sim_process.h"

#include <QFile>
#include <QFileInfo>

#include <modbus/modbus.h>

#include <gtest/gtest.h>

#include "support/test_bytes.h"

#include <cerrno>

namespace {

// Records which of the device's two signals arrived; kind stays None until one of them does.
struct Outcome {
    enum Kind { None, Data, Timeout } kind = None;
    QByteArray bytes;
};

class BusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Station 3 never answers, 4 answers with a bad CRC, 5 reports a sensor error, and station
        // 2's registers 10 and 11 are set to −55 and 456.
        sim = std::make_unique<SimProcess>(QStringList{"--stations", "1-5", "--silent", "3", "--bad-crc", "4",
                                                       "--set", "2:10=-55", "--set", "2:11=456",
                                                       "--sensor-error", "5"});
        ASSERT_TRUE(sim->started()) << sim->output().toStdString();
        comm = std::make_unique<cComm>(runtime, std::make_unique<SerialPortDriver>(sim->dataFolder()));
        commTimer.reset(runtime.createTimer());
        devTimer.reset(runtime.createTimer());
        // The port gets its timer before the device is attached to it; the device then drives its
        // own timer.
        comm->InitObject(commTimer.get());
        device = std::make_unique<cDevice_MERO13>(runtime);
        device->InitDevice(comm.get(), devTimer.get());
        device->setWaitDataDelay(50);
        // The 500 ms overtime lets the silent station end in RecvTimeout well inside poll's 5000
        // ms wait.
        device->setWaitDataOvertime(500);
        QObject::connect(device.get(), &cDevice_MERO13::DataCome, [this](const QByteArray &b, int32_t) {
            outcome = {Outcome::Data, b};
        });
        QObject::connect(device.get(), &cDevice_MERO13::RecvTimeout, [this] { outcome = {Outcome::Timeout, {}}; });
    }

    Outcome poll(int station)
    {
        outcome = {};
        // Builds the request "SS 03 00 0A 00 02": the station as two upper-case hex digits, then
        // function 03 for two registers from 0x000A, the registers the simulator's --set writes;
        // station 2 gives "02 03 00 0A 00 02".
        device->SendDataHexStr(QStringLiteral("%1 03 00 0A 00 02").arg(station, 2, 16, QLatin1Char('0')).toUpper());
        // Waits in real time for either signal; if neither comes within 5 s, outcome still reads
        // None.
        waitFor([this] { return outcome.kind != Outcome::None; }, 5000);
        return outcome;
    }

    rt::QtRuntime runtime;
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<cComm> comm;
    std::unique_ptr<rt::Timer> commTimer;
    std::unique_ptr<rt::Timer> devTimer;
    std::unique_ptr<cDevice_MERO13> device;
    Outcome outcome;
};

} // namespace

TEST_F(BusTest, PollsStationsOverAPseudoTerminal)
{
    // OpenComm answers 0 when the port opened.
    ASSERT_EQ(device->OpenComm(1, 9600), 0) << comm->LastError().toStdString();
    EXPECT_TRUE(device->IsWorking());

    const Outcome one = poll(1);
    ASSERT_EQ(one.kind, Outcome::Data);
    // Nine bytes: address, function, byte count 4, two registers of two bytes each, and two CRC
    // bytes.
    ASSERT_EQ(one.bytes.size(), 9);
    EXPECT_TRUE(CheckFrameCRC(one.bytes));
    EXPECT_EQ(one.bytes.left(3), hex("01 03 04"));
    const int t = ToSigned16(uint8_t(one.bytes[3]), uint8_t(one.bytes[4]));
    // Station 1's temperature is whatever the simulator makes up, so only a range is checked.
    EXPECT_GT(t, 100);
    EXPECT_LT(t, 350);

    const Outcome two = poll(2);
    ASSERT_EQ(two.kind, Outcome::Data);
    EXPECT_TRUE(CheckFrameCRC(two.bytes));
    EXPECT_EQ(ToSigned16(uint8_t(two.bytes[3]), uint8_t(two.bytes[4])), -55);
    EXPECT_EQ(ToSigned16(uint8_t(two.bytes[5]), uint8_t(two.bytes[6])), 456);

    EXPECT_EQ(poll(3).kind, Outcome::Timeout); // silent station

    // Station 4 still answers at full length; the device passes the frame on as Data and the CRC
    // check falls to the caller.
    const Outcome four = poll(4);
    ASSERT_EQ(four.kind, Outcome::Data);
    EXPECT_EQ(four.bytes.size(), 9);
    EXPECT_FALSE(CheckFrameCRC(four.bytes));

    const Outcome five = poll(5);
    ASSERT_EQ(five.kind, Outcome::Data);
    // Station 5 was started with --sensor-error; both of its registers must hold the bytes checked
    // here.
    EXPECT_EQ(five.bytes.mid(3, 4), hex("F8 00 F8 00"));

    // At a rate the sensors do not run at, nobody answers.
    device->CloseComm();
    // Opening at 19200 succeeds; only the sensors' silence shows the rate is wrong.
    ASSERT_EQ(device->OpenComm(1, 19200), 0);
    EXPECT_EQ(poll(1).kind, Outcome::Timeout);
}

TEST_F(BusTest, OpenFailuresAndTheSimulatorStopsCleanly)
{
    // COM9 names something that is not a serial line.
    ASSERT_TRUE(QFile::link(sim->dataFolder(), sim->dataFolder() + "/ports/COM9"));
    // Opening a path that is not a serial line gives code 1 and a LastError text; an unsupported
    // rate of 14400 gives code 3.
    EXPECT_EQ(device->OpenComm(9, 9600), 1);
    EXPECT_FALSE(comm->LastError().isEmpty());
    EXPECT_EQ(device->OpenComm(1, 14400), 3);
    // Stopping the simulator must also take away its pseudo-terminal link.
    EXPECT_TRUE(sim->stop());
    EXPECT_FALSE(QFileInfo(sim->linkPath()).isSymLink());
}

TEST(SimulatorWithAStandardMaster, ReadsAndWritesRegisters)
{
    // libmodbus as the master: code that is not ours checks what the simulator puts on the wire.
    SimProcess sim({"--stations", "1-3", "--set", "2:0=-123"});
    ASSERT_TRUE(sim.started()) << sim.output().toStdString();
    // libmodbus opens the simulator's link at 9600 8N1, and a 1 s response timeout keeps the
    // missing station quick.
    modbus_t *ctx = modbus_new_rtu(sim.linkPath().toLocal8Bit().constData(), 9600, 'N', 8, 1);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(modbus_connect(ctx), 0) << modbus_strerror(errno);
    modbus_set_response_timeout(ctx, 1, 0);

    uint16_t regs[2] = {};
    ASSERT_EQ(modbus_set_slave(ctx, 2), 0);
    ASSERT_EQ(modbus_read_registers(ctx, 0x0000, 2, regs), 2) << modbus_strerror(errno);
    EXPECT_EQ(static_cast<int16_t>(regs[0]), -123);
    EXPECT_EQ(regs[1], 2); // the address register

    modbus_set_slave(ctx, 3);
    EXPECT_EQ(modbus_write_register(ctx, 0x0002, 30), 1) << modbus_strerror(errno);
    ASSERT_EQ(modbus_read_registers(ctx, 0x0002, 1, regs), 1);
    EXPECT_EQ(regs[0], 30);
    EXPECT_EQ(modbus_write_register(ctx, 0x000B, 1), -1); // humidity is read-only
    // EMBXILADD is libmodbus's code for an illegal data address exception from the slave.
    EXPECT_EQ(errno, EMBXILADD);

    modbus_set_slave(ctx, 9);
    // Station 9 lies outside 1–3, so the read times out and returns −1.
    EXPECT_EQ(modbus_read_registers(ctx, 0x0000, 1, regs), -1); // nobody there
    modbus_close(ctx);
    modbus_free(ctx);
}

TEST(AutoDetectionOverAPseudoTerminal, FindsTheSimulatedSensorsPortAndRate)
{
    SimProcess sim({"--stations", "5", "--baud", "19200"});
    ASSERT_TRUE(sim.started()) << sim.output().toStdString();
    rt::QtRuntime runtime;
    cComm comm(runtime, std::make_unique<SerialPortDriver>(sim.dataFolder()));
    std::unique_ptr<rt::Timer> commTimer(runtime.createTimer());
    std::unique_ptr<rt::Timer> scanTimer(runtime.createTimer());
    comm.InitObject(commTimer.get());
    cAutoComm ac(runtime);
    // The probe asks address 0 for one register from 0x0001; the two zero bytes leave room that
    // FillCRC overwrites with the CRC.
    QByteArray probe = hex("00 03 00 01 00 01");
    probe.append(2, '\0');
    FillCRC(probe);
    ac.InitComm(&comm, scanTimer.get(), probe);
    QByteArray answer;
    bool done = false;
    // RecvData's bool flag is left untouched; the handler only keeps the last answer.
    QObject::connect(&ac, &cAutoComm::RecvData, [&](const QByteArray &b, bool &) { answer = b; });
    QObject::connect(&ac, &cAutoComm::AllOK, [&] { done = true; });
    ac.StartAutoDetect();
    // Scanning tries ports and rates one after another, hence the 60 s deadline.
    ASSERT_TRUE(waitFor([&] { return done; }, 60000));
    EXPECT_EQ(ac.ComPort(), 1);
    EXPECT_EQ(ac.Baudrate(), 19200);
    EXPECT_TRUE(CheckFrameCRC(answer));
    // One register of two bytes whose value, 5, is the station's address, as the address register
    // read above holds.
    EXPECT_EQ(answer.left(5), hex("00 03 02 00 05"));
}
