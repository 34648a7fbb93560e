// The production driver on real pseudo-terminals: ports held by another program, links whose device
// is gone, and a device that goes away while open.

#include "core/data_folder.h"
#include "serial/port_errors.h"
#include "serial/serial_port_driver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// A pseudo-terminal whose device end is linked at folder/ports/COMn.
struct Pty {
    // Opens a pseudo-terminal master and links its slave device at folder/ports/COMn; ok is true
    // only when every step, including the link, succeeded, so each test asserts it before using
    // the port.
    Pty(const QString &folder, int port)
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        // Any failure returns early with ok false and no link; a master that was opened stays in
        // master so the destructor still closes it.
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return;
        QDir(folder).mkpath("ports");
        link = QDir(folder).filePath(QStringLiteral("ports/COM%1").arg(port));
        ok = QFile::link(QString::fromLocal8Bit(ptsname(master)), link);
    }
    ~Pty() { closeMaster(); }
    // Closing the master hangs up the slave end, which is how the tests pull the adapter out;
    // resetting to -1 keeps the destructor from closing the descriptor a second time.
    void closeMaster()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }
    int master = -1;
    QString link;
    bool ok = false;
};

} // namespace

// The same Qt error code can map to different messages by its Qt text: a locking failure reads as
// "in use", a plain denial as "no permission". The raw Qt text must never leak into the result.
TEST(PortErrors, TextsInChineseWithTheDevice)
{
    const QString dev = "/dev/ttyUSB0";
    const struct {
        QSerialPort::SerialPortError error;
        const char *qtText;
        const char *expected;
    } cases[] = {
        {QSerialPort::DeviceNotFoundError, "No such file or directory", "找不到串口设备 /dev/ttyUSB0。"},
        {QSerialPort::PermissionError, "Permission error while locking the device", "串口 /dev/ttyUSB0 正被其他程序使用。"},
        {QSerialPort::PermissionError, "Permission denied", "没有权限打开串口 /dev/ttyUSB0"},
        {QSerialPort::ResourceError, "Input/output error", "串口 /dev/ttyUSB0 已断开"},
        {QSerialPort::WriteError, "Input/output error", "串口 /dev/ttyUSB0 已断开"},
        {QSerialPort::UnsupportedOperationError, "Invalid argument", "串口 /dev/ttyUSB0 不支持"},
    };
    for (const auto &c : cases) {
        const QString text = portErrorText(c.error, QString::fromUtf8(c.qtText), dev);
        EXPECT_TRUE(text.startsWith(QString::fromUtf8(c.expected))) << text.toStdString();
        EXPECT_FALSE(text.contains(QString::fromUtf8(c.qtText))) << text.toStdString();
    }
}

TEST(SerialPortDriver, ADanglingLinkIsRefusedWithItsTargetAndNeverFallsBackToTheSystemPort)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("ports");
    const QString link = dir.filePath("ports/COM1");
    ASSERT_TRUE(QFile::link("/dev/serial/by-id/usb-gone-if00-port0", link));

    // A link is returned even when its target is gone; with no link, port n maps to
    // /dev/ttyS(n-1), so port 2 gives /dev/ttyS1.
    EXPECT_EQ(portDevicePath(1, dir.path()), link);
    EXPECT_EQ(portDevicePath(2, dir.path()), "/dev/ttyS1"); // no link at all: the PC's own port
    SerialPortDriver driver(dir.path());
    EXPECT_FALSE(driver.open(1));
    EXPECT_FALSE(driver.isOpen());
    // The refusal names both the link and its missing target, so the user can see which device is
    // absent.
    EXPECT_TRUE(driver.errorString().contains(link)) << driver.errorString().toStdString();
    EXPECT_TRUE(driver.errorString().contains("/dev/serial/by-id/usb-gone-if00-port0"));
}

TEST(SerialPortDriver, APortHeldByAnotherProgramIsSaidToBeInUse)
{
    QTemporaryDir dir;
    Pty pty(dir.path(), 2);
    ASSERT_TRUE(pty.ok);
    SerialPortDriver first(dir.path());
    ASSERT_TRUE(first.open(2)) << first.errorString().toStdString();
    SerialPortDriver second(dir.path());
    // The first driver holds the device's lock, so the second open fails with the "in use" text
    // rather than a permission text.
    EXPECT_FALSE(second.open(2));
    EXPECT_TRUE(second.errorString().contains("正被其他程序使用")) << second.errorString().toStdString();
}

TEST(SerialPortDriver, ADeviceThatGoesAwayIsClosedAndReportedLost)
{
    QTemporaryDir dir;
    Pty pty(dir.path(), 1);
    ASSERT_TRUE(pty.ok);
    SerialPortDriver driver(dir.path());
    ASSERT_TRUE(driver.open(1)) << driver.errorString().toStdString();
    ASSERT_TRUE(driver.configure(LineSettings{}));
    // Bytes written to the master arrive as input on the slave that the driver has open.
    ASSERT_EQ(::write(pty.master, "AB", 2), 2);
    char buf[16];
    qint64 n = 0;
    // Reads are polled up to 100 times with event processing in between, because the bytes arrive
    // asynchronously.
    for (int i = 0; i < 100 && n <= 0; ++i) {
        QCoreApplication::processEvents();
        n = driver.read(buf, sizeof buf);
    }
    ASSERT_EQ(n, 2);
    EXPECT_FALSE(driver.lost());

    pty.closeMaster(); // the adapter is pulled out
    // After the hang-up the driver only notices the loss on a later read, so reads are repeated
    // until lost() turns true.
    for (int i = 0; i < 100 && !driver.lost(); ++i) {
        QCoreApplication::processEvents();
        driver.read(buf, sizeof buf);
    }
    EXPECT_TRUE(driver.lost());
    EXPECT_FALSE(driver.isOpen());
    EXPECT_TRUE(driver.errorString().contains("已断开")) << driver.errorString().toStdString();
    EXPECT_LT(driver.write("x"), 0);

    // The same link with a device behind it again: opening clears the loss.
    Pty again(dir.path(), 3);
    ASSERT_TRUE(again.ok);
    QFile::remove(pty.link);
    // The COM1 link is pointed at the new pty's slave, and a fresh open is expected to clear the
    // lost state.
    ASSERT_TRUE(QFile::link(QFileInfo(again.link).symLinkTarget(), pty.link));
    ASSERT_TRUE(driver.open(1)) << driver.errorString().toStdString();
    EXPECT_FALSE(driver.lost());
    EXPECT_TRUE(driver.isOpen());

    // The link itself removed (a simulator that ends cleanly): the port is missing, and the
    // system's own port of that number (another device) is never opened in its place.
    driver.close();
    // With the link removed, open must fail with "no longer exists" naming COM1, and must not fall
    // back to /dev/ttyS0.
    QFile::remove(pty.link);
    EXPECT_FALSE(driver.open(1));
    EXPECT_FALSE(driver.isOpen());
    EXPECT_TRUE(driver.errorString().contains("已不存在")) << driver.errorString().toStdString();
    EXPECT_TRUE(driver.errorString().contains("COM1")) << driver.errorString().toStdString();
}
