/*
 * Builds and updates the search row shared by the history windows. BuildSearchRow creates the two
 * date-time pickers, names the widgets it is given and lays them all out left to right in
 * controls. ShowBusy switches the busy text and the two buttons while a query runs.
 * UpdateDbStateLine rewrites the red database line only when its text differs from the one last
 * shown.
 */
#include "history/search_row.h"

#include "history/db_client.h"

#include <QHBoxLayout>

namespace {

QDateTimeEdit *timeEdit(const QDateTime &value, const char *name, QWidget *parent)
{
    auto *e = new QDateTimeEdit(value, parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    e->setCalendarPopup(true);
    return e;
}

} // namespace

SearchRow BuildSearchRow(QWidget *controls, const QString &label, QWidget *field, const QDateTime &now,
                         QPushButton *search, QPushButton *exportButton, QLabel *busy, QLabel *dbState)
{
    // The start picker begins one day before now and the end picker at now, so the first search
    // covers the last 24 hours.
    SearchRow r{timeEdit(now.addDays(-1), "DTP1", controls), timeEdit(now, "DTP2", controls)};
    search->setObjectName(QStringLiteral("cmdSearch"));
    exportButton->setObjectName(QStringLiteral("cmdExport"));
    busy->setObjectName(QStringLiteral("lblBusy"));
    // Keeping the busy label's size while it is hidden means the widgets after it do not shift
    // each time it appears or disappears.
    QSizePolicy keep = busy->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    busy->setSizePolicy(keep);
    busy->hide();

    auto *row = new QHBoxLayout(controls);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new QLabel(label, controls));
    row->addWidget(field);
    row->addSpacing(8);
    row->addWidget(new QLabel(QStringLiteral("开始时间"), controls));
    row->addWidget(r.from);
    row->addSpacing(8);
    row->addWidget(new QLabel(QStringLiteral("结束时间"), controls));
    row->addWidget(r.to);
    row->addSpacing(8);
    row->addWidget(search);
    row->addWidget(exportButton);
    row->addWidget(busy);
    row->addStretch(1);

    dbState->setObjectName(QStringLiteral("lblDbState"));
    dbState->setStyleSheet(QStringLiteral("color: red;"));
    dbState->hide();
    return r;
}

void ShowBusy(bool busy, QLabel *busyLabel, QPushButton *search, QPushButton *exportButton)
{
    busyLabel->setVisible(busy);
    search->setEnabled(!busy);
    exportButton->setEnabled(!busy);
}

bool UpdateDbStateLine(QLabel *dbState, const DbClient *db, QString &shown)
{
    const QString text = DbClient::StateText(db);
    // Comparing with shown leaves the label untouched, and the caller's relayout skipped, when the
    // state is unchanged. An empty text hides the line.
    if (text == shown)
        return false;
    shown = text;
    dbState->setToolTip(text);
    dbState->setVisible(!text.isEmpty());
    return true;
}
