/*
 * Turns QSerialPort failures and link problems into the Chinese messages users see, each naming
 * the device by its native path. portErrorText picks a message for each error code. Resource, read
 * and write errors share portLostText's wording, and isDeviceGone picks out exactly those three
 * codes, so a vanished device reads the same from either side.
 */
#include "serial/port_errors.h"

#include <QDir>

namespace {

// Gives the path the platform's own separators, so on Windows it prints with backslashes.
QString shown(const QString &path) { return QDir::toNativeSeparators(path); }

} // namespace

QString portErrorText(QSerialPort::SerialPortError error, const QString &qtText, const QString &path)
{
    switch (error) {
    case QSerialPort::NoError:
        return {};
    case QSerialPort::DeviceNotFoundError:
        return QStringLiteral("找不到串口设备 %1。").arg(shown(path));
    case QSerialPort::PermissionError:
        // Qt locks a port with a lock file; a port held by another program fails there.
        if (qtText.contains(QLatin1String("lock"), Qt::CaseInsensitive))
            return QStringLiteral("串口 %1 正被其他程序使用。").arg(shown(path));
        return QStringLiteral("没有权限打开串口 %1（请确认当前用户可以使用串口，例如属于 dialout 组）。").arg(shown(path));
    case QSerialPort::OpenError:
        return QStringLiteral("串口 %1 已经打开。").arg(shown(path));
    case QSerialPort::UnsupportedOperationError:
        return QStringLiteral("串口 %1 不支持此操作或设置。").arg(shown(path));
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
        // These three codes are exactly the ones isDeviceGone treats as a vanished device.
        // Changing one list without the other would make the message and the lost handling
        // disagree.
        return portLostText(path);
    case QSerialPort::TimeoutError:
        return QStringLiteral("串口 %1 操作超时。").arg(shown(path));
    case QSerialPort::NotOpenError:
        return QStringLiteral("串口 %1 没有打开。").arg(shown(path));
    default:
        // Any other code, including one not listed here, keeps Qt's own text after the path.
        return QStringLiteral("串口 %1 出错：%2").arg(shown(path), qtText);
    }
}

QString portLostText(const QString &path)
{
    return QStringLiteral("串口 %1 已断开（设备被拔出或不再可用）。").arg(shown(path));
}

QString danglingLinkText(int portNumber, const QString &link, const QString &target)
{
    return QStringLiteral("串口 COM%1 的链接 %2 指向 %3，但该设备不存在（适配器是否已拔出？）。")
        .arg(portNumber)
        .arg(shown(link), shown(target));
}

QString missingLinkText(int portNumber, const QString &link)
{
    return QStringLiteral("串口 COM%1 的链接 %2 已不存在（适配器或模拟器是否已移除？）。").arg(portNumber).arg(shown(link));
}

QString unsupportedSettingsText(const QString &path, int baud)
{
    return QStringLiteral("串口 %1 不支持 %2 波特率或所选的线路设置。").arg(shown(path)).arg(baud);
}

bool isDeviceGone(QSerialPort::SerialPortError error)
{
    return error == QSerialPort::ResourceError || error == QSerialPort::ReadError ||
           error == QSerialPort::WriteError;
}
