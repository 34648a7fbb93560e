#pragma once
// The row at the top of both history windows: what to look for (a station, or a type of event),
// the span ("开始时间", "结束时间", the last day at first), "查询", "导出" and the "查询中…" text that
// holds its place while hidden; and the red line that says why there is no database.

#include <QDateTime>
#include <QDateTimeEdit>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>

class DbClient;

struct SearchRow {
    QDateTimeEdit *from = nullptr; // "DTP1"
    QDateTimeEdit *to = nullptr;   // "DTP2"
};

// Lays the row out in controls (which holds all of its widgets) and names the parts as the
// windows' tests find them.
SearchRow BuildSearchRow(QWidget *controls, const QString &label, QWidget *field, const QDateTime &now,
                         QPushButton *search, QPushButton *exportButton, QLabel *busy, QLabel *dbState);

// While a query runs: "查询中…" shown, 查询 and 导出 disabled.
void ShowBusy(bool busy, QLabel *busyLabel, QPushButton *search, QPushButton *exportButton);

// Puts why there is no database (empty when connected) into the red line; shown keeps the text last
// put there. Returns whether it changed, so that the window lays itself out again.
bool UpdateDbStateLine(QLabel *dbState, const DbClient *db, QString &shown);
