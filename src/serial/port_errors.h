#pragma once
// The texts users see when a serial port fails, in their language and with the device's path.

#include <QSerialPort>
#include <QString>

// A failure of QSerialPort on device path. qtText is Qt's own (English) description, used to tell a
// port locked by another program from one the user may not open.
QString portErrorText(QSerialPort::SerialPortError error, const QString &qtText, const QString &path);

// The device is gone while in use.
QString portLostText(const QString &path);

// ports/COMn is a link whose target no longer exists.
QString danglingLinkText(int portNumber, const QString &link, const QString &target);
// The port was found through its link before, and the link is gone now.
QString missingLinkText(int portNumber, const QString &link);

// The port does not take the rate or line settings.
QString unsupportedSettingsText(const QString &path, int baud);

// Whether an error means the device has gone away (as opposed to a refused request).
bool isDeviceGone(QSerialPort::SerialPortError error);
