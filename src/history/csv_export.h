#pragma once
// CSV files of the history windows, and how their database values are shown. Logic only (QtCore):
// the windows hand over rows and get bytes or texts back.
//
// A file is UTF-8 with a byte order mark (so that spreadsheet programs on Windows read the Chinese
// header), every line ends with CR LF, and a field holding a comma, a quote, CR or LF is written in
// quotes with its quotes doubled (RFC 4180).

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

namespace csv {

// One field as written to the file.
QString Field(const QString &text);

// The whole file: the header line, then one line per row.
QByteArray Build(const QStringList &header, const QList<QStringList> &rows);

// Writes the bytes to path, replacing the file only when everything was written; on failure
// error tells why (without the path).
bool WriteFile(const QString &path, const QByteArray &bytes, QString &error);

// The lines of a curve export ("时间,温度,湿度") from rows of
// "DeviceID, TempData, RHData, RecvTime".
QList<QStringList> CurveLines(const QList<QVariantList> &rows);
inline QStringList CurveHeader() { return {QStringLiteral("时间"), QStringLiteral("温度"), QStringLiteral("湿度")}; }

// Writes the file and tells the user how it went through report(title, text, ok): "已导出 n 条<what>
// 到 <file>" or why it could not be written.
bool ExportFile(const QString &path, const QStringList &header, const QList<QStringList> &rows, const QString &what,
                const std::function<void(const QString &title, const QString &text, bool ok)> &report);

} // namespace csv

// A date and time column as the driver returned it: a QDateTime, or a text such as
// "2026-03-05 08:07:09", "2026-03-05T08:07:09" or "2026-03-05 08:07:09.000". Invalid when it is
// neither.
QDateTime HistoryTime(const QVariant &value);
// "yyyy-MM-dd HH:mm:ss"; an unreadable value is shown as the driver gave it.
QString HistoryTimeText(const QVariant &value);
// A temperature or humidity with one decimal ("23.5"); an unreadable value as the driver gave it.
QString HistoryNumberText(const QVariant &value);
