#pragma once
// Text in files and on serial lines is code page 936 (GBK with the Windows mapping), whatever the
// local system uses, so that files stay byte-compatible with those written on Windows.

#include <QByteArray>
#include <QString>

QByteArray toCodePage(const QString &text);
QString fromCodePage(const QByteArray &bytes);
