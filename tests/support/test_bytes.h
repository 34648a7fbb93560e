#pragma once
// Small helpers shared by the tests: frames written as hex text, and whole files.

#include "protocol/frames.h"

#include <QByteArray>
#include <QFile>
#include <QString>

inline QByteArray hex(const char *text) { return QByteArray::fromHex(text); }

// The frame with its two CRC bytes appended.
inline QByteArray withCrc(QByteArray frame)
{
    frame.append(2, '\0');
    FillCRC(frame);
    return frame;
}
inline QByteArray withCrc(const char *text) { return withCrc(hex(text)); }

// The whole file, or nothing when it cannot be read.
inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
