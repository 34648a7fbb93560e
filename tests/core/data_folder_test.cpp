#include "core/data_folder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(DataFolder, OrderOfChoice)
{
    QTemporaryDir tmp;
    QFile plain(tmp.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString cli = tmp.filePath("cli");
    const QString env = tmp.filePath("env");
    const QString prog = tmp.filePath("prog");
    const QString user = tmp.filePath("user");
    const QString unwritableProg = tmp.filePath("plain/prog");
    QDir().mkpath(prog);

    const struct {
        DataFolderChoice choice;
        QString want;
    } cases[] = {
        {{cli, env, prog, user}, cli},
        {{"", env, prog, user}, env},
        {{"", "", prog, user}, prog},
        {{"", "", unwritableProg, user}, user},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(resolveDataFolder(c.choice), QDir(c.want).absolutePath());
        EXPECT_TRUE(QDir(c.want).exists()); // created when missing
    }
}

TEST(DataFolder, PortNumbersMapToDevices)
{
    QTemporaryDir tmp;
    QDir(tmp.path()).mkpath("ports");
    QFile::link("/dev/null", tmp.filePath("ports/COM3"));
    EXPECT_EQ(portDevicePath(3, tmp.path()), tmp.filePath("ports/COM3"));
    EXPECT_EQ(portDevicePath(1, tmp.path()), "/dev/ttyS0");
    EXPECT_EQ(portDevicePath(16, tmp.path()), "/dev/ttyS15");
}
