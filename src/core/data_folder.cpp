#include "core/data_folder.h"

#include <QCoreApplication>
#include <QDir>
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
    if (folderWritable(choice.programDir))
        return QDir(choice.programDir).absolutePath();
    return absolute(choice.perUserDir);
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
    if (QFileInfo::exists(mapped))
        return mapped;
    return QStringLiteral("/dev/ttyS%1").arg(portNumber - 1);
#endif
}
