/*
 * Converts between QString and code page 936 bytes, building a fresh encoder or decoder on each
 * call so no state carries over.
 */
#include "core/codepage.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace {
constexpr const char *kCodePage = "windows-936";
}

QByteArray toCodePage(const QString &text)
{
    QStringEncoder encoder(kCodePage);
    return encoder.encode(text);
}

QString fromCodePage(const QByteArray &bytes)
{
    QStringDecoder decoder(kCodePage);
    return decoder.decode(bytes);
}
