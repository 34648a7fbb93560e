#pragma once
// Databases for the tests: the connection text of an SQLite file through the SQLite3 ODBC driver,
// and a creation script (db/create_*.sql) run on an open connection: each statement separated by
// ';', comment lines ("-- …") left out.

#include "history/db.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

// An empty file where an SQLite database is to be (the program opens files, it never makes them).
inline QString newSqliteFile(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    return path;
}

inline QString sqliteConnectText(const QString &file)
{
    return cDB::BuildConnectString(QStringLiteral("SQLite3"), file, QStringLiteral("DeviceData"), QString(), QString());
}

inline bool runScript(QSqlDatabase db, const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    QString text;
    for (const QString &line : QString::fromUtf8(f.readAll()).split('\n'))
        if (!line.trimmed().startsWith("--"))
            text += line + '\n';
    for (const QString &statement : text.split(';', Qt::SkipEmptyParts)) {
        if (statement.trimmed().isEmpty())
            continue;
        QSqlQuery q(db);
        if (!q.exec(statement))
            return false;
    }
    return true;
}
