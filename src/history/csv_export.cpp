/*
 * Builds and writes CSV exports of history rows: Field quotes each cell, Build joins the cells
 * with commas and CRLF line ends behind a UTF-8 byte order mark, WriteFile replaces the target
 * only after a complete write, and ExportFile chains these and reports the outcome. HistoryTime
 * and its two text helpers turn database times and numbers into cell texts.
 */
#include "history/csv_export.h"

#include <QDir>

#include <QSaveFile>

namespace csv {

QString Field(const QString &text)
{
    static const QString special = QStringLiteral(",\"\r\n");
    bool quote = false;
    for (QChar c : text)
        quote = quote || special.contains(c);
    // A cell is quoted only when it holds a comma, double quote, CR or LF; inner quotes are
    // doubled, so a"b becomes "a""b".
    if (!quote)
        return text;
    QString out = text;
    out.replace(u'"', QStringLiteral("\"\""));
    return u'"' + out + u'"';
}

QByteArray Build(const QStringList &header, const QList<QStringList> &rows)
{
    QString text;
    const auto line = [&text](const QStringList &fields) {
        for (qsizetype i = 0; i < fields.size(); ++i) {
            if (i > 0)
                text += u',';
            text += Field(fields.at(i));
        }
        text += QStringLiteral("\r\n");
    };
    line(header);
    for (const QStringList &row : rows)
        line(row);
    // Prefixes the UTF-8 byte order mark to the encoded text.
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

bool WriteFile(const QString &path, const QByteArray &bytes, QString &error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
        return false;
    }
    // On a short write or a failed commit, the temporary file is discarded and any existing target
    // is left unchanged.
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        error = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

QList<QStringList> CurveLines(const QList<QVariantList> &rows)
{
    QList<QStringList> lines;
    lines.reserve(rows.size());
    for (const QVariantList &r : rows)
        lines << QStringList{HistoryTimeText(r.value(3)), HistoryNumberText(r.value(1)), HistoryNumberText(r.value(2))};
    return lines;
}


bool ExportFile(const QString &path, const QStringList &header, const QList<QStringList> &rows, const QString &what,
                const std::function<void(const QString &title, const QString &text, bool ok)> &report)
{
    QString error;
    const bool ok = WriteFile(path, Build(header, rows), error);
    if (report) {
        const QString file = QDir::toNativeSeparators(path);
        // The success text gives the row count, the caller's word for the rows, and the native
        // path.
        report(QStringLiteral("导出"),
               ok ? QStringLiteral("已导出 %1 条%2到 %3").arg(rows.size()).arg(what, file)
                  : QStringLiteral("无法写入文件 %1：%2").arg(file, error),
               ok);
    }
    return ok;
}

} // namespace csv

QDateTime HistoryTime(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::QDateTime)
        return value.toDateTime();
    if (value.metaType().id() == QMetaType::QDate)
        return QDateTime(value.toDate(), QTime(0, 0));
    QString text = value.toString().trimmed();
    text.replace(u'T', u' ');
    // A 'T' separator is replaced by a space first, so ISO-style times match the same formats,
    // which are tried from the most precise down.
    for (const char *format : {"yyyy-MM-dd HH:mm:ss.zzz", "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm"}) {
        const QDateTime t = QDateTime::fromString(text, QString::fromLatin1(format));
        if (t.isValid())
            return t;
    }
    // More or fewer than three digits of a fraction ("…:09.5", "…:09.123456").
    const qsizetype dot = text.indexOf(u'.');
    // Drops any fraction, so "…:09.5" parses as whole seconds; the text before the dot must still
    // match seconds precision, or the result is invalid.
    if (dot > 0)
        return QDateTime::fromString(text.left(dot), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return {};
}

QString HistoryTimeText(const QVariant &value)
{
    const QDateTime t = HistoryTime(value);
    // A value that cannot be parsed falls back to its own text rather than an empty cell.
    return t.isValid() ? t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : value.toString();
}

QString HistoryNumberText(const QVariant &value)
{
    bool ok = false;
    const double v = value.toDouble(&ok);
    // Numbers keep one decimal, so 23.456 becomes "23.5"; non-numeric values pass through as text.
    return ok ? QString::number(v, 'f', 1) : value.toString();
}
