#include "core/data_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace {

bool folderWritable(const QString &dir)
{
    if (dir.isEmpty() || !QFileInfo(dir).isDir())
        return false;
    // isWritable() does not see every reason a write fails (read-only mounts, ACLs); try one.
    QTemporaryFile probe(QDir(dir).filePath(QStringLiteral(".write-test-XXXXXX")));
    return probe.open();
}

QString absolute(const QString &dir)
{
    QDir().mkpath(dir);
    return QDir(dir).absolutePath();
}

} // namespace

QString resolveDataFolder(const DataFolderChoice &choice)
{
    if (!choice.cliValue.isEmpty())
        return absolute(choice.cliValue);
    if (!choice.envValue.isEmpty())
        return absolute(choice.envValue);
    const bool writable = choice.canWrite ? choice.canWrite(choice.programDir) : folderWritable(choice.programDir);
    if (writable)
        return QDir(choice.programDir).absolutePath();
    return absolute(choice.perUserDir);
}

QString carryOverSettingsFile(const DataFolderChoice &choice, const QString &folder, const QString &fileName)
{
    if (!choice.cliValue.isEmpty() || !choice.envValue.isEmpty() || choice.programDir.isEmpty())
        return {};
    const QDir programDir(choice.programDir);
    const QDir dataDir(folder);
    if (programDir.absolutePath() == dataDir.absolutePath())
        return {};
    const QString source = programDir.filePath(fileName);
    const QString target = dataDir.filePath(fileName);
    if (!QFileInfo(source).isFile() || QFileInfo::exists(target))
        return {};
    if (!QFile::copy(source, target))
        return QStringLiteral("程序文件夹 %1 不能写入，其中的设置文件也无法复制到 %2。\n本次使用默认设置。")
            .arg(QDir::toNativeSeparators(programDir.absolutePath()), QDir::toNativeSeparators(target));
    // A copy of a read-only file is read-only too; the settings must be savable here.
    QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::WriteOwner | QFileDevice::ReadOwner);
    return QStringLiteral("程序文件夹 %1 不能写入。\n设置已从那里复制到 %2，今后的设置保存在这个文件中。")
        .arg(QDir::toNativeSeparators(programDir.absolutePath()), QDir::toNativeSeparators(target));
}

DataFolderChoice currentDataFolderChoice(const QString &cliValue)
{
    DataFolderChoice c;
    c.cliValue = cliValue;
    c.envValue = qEnvironmentVariable("THMON_DATA_DIR");
    c.programDir = QCoreApplication::applicationDirPath();
    c.perUserDir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    return c;
}

QString portDevicePath(int portNumber, const QString &dataFolder)
{
#ifdef Q_OS_WIN
    Q_UNUSED(dataFolder);
    return QStringLiteral("COM%1").arg(portNumber);
#else
    const QString mapped = QDir(dataFolder).filePath(QStringLiteral("ports/COM%1").arg(portNumber));
    // A link counts even when its target is gone (an unplugged adapter): falling back to the PC's
    // own serial port would send the bus's requests to whatever equipment is connected there.
    const QFileInfo info(mapped);
    if (info.isSymLink() || info.exists())
        return mapped;
    return QStringLiteral("/dev/ttyS%1").arg(portNumber - 1);
#endif
}
