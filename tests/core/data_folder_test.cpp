/*
 * Tests for choosing, creating and filling the data folder, and for turning a port number into a
 * device path. resolveDataFolder is given a DataFolderChoice of command-line, environment, program
 * and user folders plus an optional usability check, and returns the absolute path of the folder
 * it picks. carryOverSettingsFile is then given that same choice and the picked folder, and
 * reports in a notice when it copies a settings file across.
 */
#include "core/data_folder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(DataFolder, OrderOfChoice)
{
    QTemporaryDir tmp;
    // A plain file here means no folder can be made below it, so "plain/prog" can never be
    // written.
    QFile plain(tmp.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString cli = tmp.filePath("cli");
    const QString env = tmp.filePath("env");
    const QString prog = tmp.filePath("prog");
    const QString user = tmp.filePath("user");
    const QString unwritableProg = tmp.filePath("plain/prog");
    QDir().mkpath(prog);

    // Each case blanks one more of the earlier choices, so the first non-empty, usable folder
    // wins; the last case falls to the user folder.
    const struct {
        DataFolderChoice choice;
        QString want;
    } cases[] = {
        {{cli, env, prog, user, {}}, cli},
        {{"", env, prog, user, {}}, env},
        {{"", "", prog, user, {}}, prog},
        {{"", "", unwritableProg, user, {}}, user},
    };
    for (const auto &c : cases) {
        // Compared as absolute paths, so relative temporary paths still match.
        EXPECT_EQ(resolveDataFolder(c.choice), QDir(c.want).absolutePath());
        EXPECT_TRUE(QDir(c.want).exists()); // created when missing
    }
}

TEST(DataFolder, SettingsBesideAReadOnlyProgramAreCarriedOver)
{
    QTemporaryDir tmp;
    const QString prog = tmp.filePath("prog");
    const QString user = tmp.filePath("user");
    QDir().mkpath(prog);
    {
        QFile f(prog + "/config.bin");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("the user's settings");
        // The original is made read-only; the check below that the copy opens for ReadWrite shows
        // the copy is writable.
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    }
    // The callable answers false for prog alone, so the existing program folder is passed over and
    // the user folder is chosen.
    DataFolderChoice choice{"", "", prog, user, [&](const QString &dir) { return dir != prog; }};

    const QString folder = resolveDataFolder(choice);
    ASSERT_EQ(folder, QDir(user).absolutePath());
    const QString notice = carryOverSettingsFile(choice, folder, "config.bin");
    // The notice gives the copy's location in native separators.
    EXPECT_TRUE(notice.contains(QDir::toNativeSeparators(QDir(user).filePath("config.bin")))) << notice.toStdString();
    QFile copy(QDir(user).filePath("config.bin"));
    ASSERT_TRUE(copy.open(QIODevice::ReadWrite)); // can be saved over
    EXPECT_EQ(copy.readAll(), "the user's settings");
    copy.close();

    // Said once: the next start finds its own file and copies nothing.
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly | QIODevice::Truncate));
    copy.write("changed since");
    copy.close();
    EXPECT_EQ(carryOverSettingsFile(choice, resolveDataFolder(choice), "config.bin"), "");
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), "changed since");

    // Nothing is carried when the folder was chosen by the user or the program's folder is used.
    QDir(user).remove("config.bin");
    // No copy is made when the folder came from the command line or environment, or when the
    // program folder itself is in use.
    EXPECT_EQ(carryOverSettingsFile({tmp.filePath("cli"), "", prog, user, {}}, user, "config.bin"), "");
    EXPECT_EQ(carryOverSettingsFile({"", tmp.filePath("env"), prog, user, {}}, user, "config.bin"), "");
    EXPECT_EQ(carryOverSettingsFile({"", "", prog, user, {}}, prog, "config.bin"), "");
    EXPECT_FALSE(QFile::exists(QDir(user).filePath("config.bin")));
}

TEST(DataFolder, PortNumbersMapToDevices)
{
    QTemporaryDir tmp;
    QDir(tmp.path()).mkpath("ports");
    QFile::link("/dev/null", tmp.filePath("ports/COM3"));
    EXPECT_EQ(portDevicePath(3, tmp.path()), tmp.filePath("ports/COM3"));
    // Only port 3 has a link under "ports"; others map to /dev/ttyS with the number minus one, so
    // 16 gives ttyS15.
    EXPECT_EQ(portDevicePath(1, tmp.path()), "/dev/ttyS0");
    EXPECT_EQ(portDevicePath(16, tmp.path()), "/dev/ttyS15");
}
