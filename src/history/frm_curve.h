#pragma once
// frmCurve, "曲线查询": the temperature and humidity of one station between two times, as two line
// series, each reading one slot of 50 twips. When the readings need more room than the frame has,
// the chart is wider than the frame (virtually: the plot keeps the frame's size and shows the slice
// of the x axis that the scroll bar points at), so that any number of readings can be looked at.
//
// It searches when "查询" is pressed and whenever the window becomes active (so also right after
// opening). Queries run on the database thread; the window shows "查询中…" meanwhile and never
// waits.

#include "core/program_context.h"
#include "history/db_client.h"

#include <qcustomplot.h>

#include <QDateTimeEdit>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QWidget>

#include <functional>

class frmCurve : public QWidget {
    Q_OBJECT
public:
    enum class Trigger { Button, Activation };

    static constexpr int kPointTwips = 50; // the width of one reading on the chart
    static constexpr int kScrollMax = 32767;
    static const QString kStatement;

    frmCurve(ProgramContext &ctx, DbClient *db, QWidget *parent = nullptr);

    // Shows the curve of a station: sets the station and searches as "查询" does.
    void SearchFor(int station);
    // Searches with the station and times of the window. A search started by "查询" reports "没有数据!"
    // in a message box; one started by the window's activation writes "没有数据" into the chart (a
    // message box would activate the window again when it closes).
    void Search(Trigger trigger);
    bool Busy() const { return m_busy; }

    // "导出": the rows of the latest search to a CSV file that chooseFile names (empty: cancelled).
    void Export();
    std::function<QString()> chooseFile;

    // The chart's width if it were drawn whole: one slot per reading, at least the frame's width.
    int VirtualWidthTwips() const;
    // The part of the x axis shown. Reading i (0-based) sits at i + 0.5 when the readings fill more
    // than the frame; otherwise the readings share the frame's width and the range is 0…n.
    QCPRange VisibleRange() const;
    // The readings drawn (kept when a later search finds none) and the rows of the latest search.
    int DrawnCount() const { return static_cast<int>(m_drawn.size()); }
    const DbClient::Rows &Rows() const { return m_rows; }
    // The text written into the chart ("没有数据"), empty when none is shown.
    QString ChartNotice() const;
    // The line telling that the database is not connected; empty when it is.
    QString DbStateText() const { return m_dbStateText; }
    QCustomPlot *Chart() const { return m_plot; }

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void finish(int generation, Trigger trigger, const DbClient::Rows &rows);
    void draw();
    void applyScroll();
    bool updateTicks(bool force); // true when the labels changed
    void updateScrollSteps();
    void layoutWindow();
    void updateDbState();
    void setBusy(bool busy);
    void showNotice(bool shown);
    int frameTwips() const { return m_frame->width() * 15; }

    ProgramContext &m_ctx;
    QPointer<DbClient> m_db;
    QWidget *m_controls;
    QLineEdit *m_station;
    QDateTimeEdit *m_from;
    QDateTimeEdit *m_to;
    QPushButton *m_search;
    QPushButton *m_export;
    QLabel *m_busyLabel;
    QLabel *m_dbState;
    QFrame *m_frame;
    QCustomPlot *m_plot;
    QScrollBar *m_scroll;
    QCPGraph *m_temp = nullptr;
    QCPGraph *m_rh = nullptr;
    QCPItemText *m_notice = nullptr;
    QSharedPointer<QCPAxisTickerText> m_ticker;
    QString m_dbStateText;

    DbClient::Rows m_rows;  // the latest search's rows
    DbClient::Rows m_drawn; // the rows on the chart
    int m_labelStep = 0;    // a time label on every m_labelStep-th reading
    int m_generation = 0;   // the number of the latest search; older answers are dropped
    bool m_busy = false;
};
