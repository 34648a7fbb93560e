// The curve window on the offscreen platform with an SQLite file: the chart's width and panning,
// searching on activation and by "查询", the database line, and the export.

#include "history/frm_curve.h"

#include "history_fixture.h"
#include "support/test_bytes.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// n readings of station 9 a minute apart, ending before at(10); temperature 20 + i % 7, humidity 50 + i % 11.
bool insertReadings(HistoryFixture &f, int n, int station = 9)
{
    QList<RawRow> rows;
    for (int i = 0; i < n; ++i)
        rows.push_back({station, 20.0 + i % 7, 50.0 + i % 11, at(9 - n + i)});
    return f.insert(rows);
}

void searchStation(HistoryFixture &f, frmCurve &w, int station)
{
    w.SearchFor(station);
    f.settle();
}

int frameTwips(frmCurve &w) { return child<QWidget>(&w, "Frame1")->width() * 15; }

} // namespace

TEST(frmCurve, TheChartIsAsWideAsItsReadingsNeedButNeverNarrowerThanTheFrame)
{
    HistoryFixture f;
    HISTORY_READY(f);
    ASSERT_TRUE(insertReadings(f, 1000, 9));
    ASSERT_TRUE(insertReadings(f, 1, 10));
    frmCurve w(*f.ctx, &f.client);
    w.resize(800, 520);
    ASSERT_GT(frameTwips(w), 0);
    ASSERT_LT(frameTwips(w), 50000);

    const struct {
        int station;
        int readings;
        int virtualTwips;
    } cases[] = {
        {10, 1, frameTwips(w)},
        {9, 1000, 1000 * 50},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.station);
        searchStation(f, w, c.station);
        EXPECT_EQ(w.DrawnCount(), c.readings);
        EXPECT_EQ(w.VirtualWidthTwips(), c.virtualTwips);
        // The plot itself stays the frame's width; only its x axis moves.
        EXPECT_EQ(w.Chart()->width(), child<QWidget>(&w, "Frame1")->width());
        EXPECT_TRUE(child<QScrollBar>(&w, "HScroll1")->isEnabled());
    }
}

TEST(frmCurve, TheScrollBarPansFromTheFirstReadingAtTheLeftToTheLastAtTheRight)
{
    HistoryFixture f;
    HISTORY_READY(f);
    ASSERT_TRUE(insertReadings(f, 1000));
    frmCurve w(*f.ctx, &f.client);
    auto *bar = child<QScrollBar>(&w, "HScroll1");
    EXPECT_FALSE(bar->isEnabled());
    for (const QSize size : {QSize(800, 520), QSize(1000, 600)}) {
        SCOPED_TRACE(size.width());
        w.resize(size);
        searchStation(f, w, 9);
        ASSERT_EQ(w.DrawnCount(), 1000);
        EXPECT_EQ(bar->minimum(), 0);
        EXPECT_EQ(bar->maximum(), 32767);
        const double shown = frameTwips(w) / 50.0; // readings across the frame

        bar->setValue(0);
        QCPRange r = w.VisibleRange();
        EXPECT_DOUBLE_EQ(r.lower, 0); // the first reading's slot starts at the left edge
        EXPECT_NEAR(r.size(), shown, 1e-9);

        bar->setValue(32767);
        r = w.VisibleRange();
        EXPECT_DOUBLE_EQ(r.upper, 1000); // the last reading's slot ends at the right edge
        EXPECT_NEAR(r.size(), shown, 1e-9);

        bar->setValue(16384);
        EXPECT_NEAR(w.VisibleRange().lower, (1000 - shown) * 16384 / 32767, 1e-9);

        // Back to the end after a resize: still the last reading at the right edge.
        bar->setValue(32767);
        w.resize(size.width() - 100, size.height());
        EXPECT_DOUBLE_EQ(w.VisibleRange().upper, 1000);
        EXPECT_NEAR(w.VisibleRange().size(), frameTwips(w) / 50.0, 1e-9);
    }
}

TEST(frmCurve, OpeningWithoutRowsWritesIntoTheChartAndTheButtonAsksWithABox)
{
    HistoryFixture f;
    HISTORY_READY(f);
    ASSERT_TRUE(insertReadings(f, 300));
    frmCurve w(*f.ctx, &f.client);
    child<QLineEdit>(&w, "txtDeviceID")->setText("42");
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    EXPECT_TRUE(w.Busy()); // the activation started a search
    f.settle();
    EXPECT_EQ(w.ChartNotice(), "没有数据");
    EXPECT_TRUE(f.messages.isEmpty());

    // Rows are drawn and the notice goes; a later search by the button without rows gives a box and
    // leaves the chart as it was.
    child<QLineEdit>(&w, "txtDeviceID")->setText("9");
    child<QPushButton>(&w, "cmdSearch")->click();
    f.settle();
    EXPECT_EQ(w.DrawnCount(), 300);
    EXPECT_EQ(w.ChartNotice(), "");
    child<QLineEdit>(&w, "txtDeviceID")->setText("42");
    child<QPushButton>(&w, "cmdSearch")->click();
    f.settle();
    EXPECT_EQ(f.messages, QStringList{"查询完成: 没有数据!"});
    EXPECT_EQ(w.ChartNotice(), "");
    EXPECT_EQ(w.DrawnCount(), 300);
    EXPECT_EQ(w.Chart()->graph(0)->dataCount(), 300);

    // The same by activation: no box, the notice over the kept chart.
    f.messages.clear();
    w.Search(frmCurve::Trigger::Activation);
    f.settle();
    EXPECT_TRUE(f.messages.isEmpty());
    EXPECT_EQ(w.ChartNotice(), "没有数据");
    EXPECT_EQ(w.DrawnCount(), 300);
}

TEST(frmCurve, OnlyTheLatestSearchIsShown)
{
    HistoryFixture f;
    HISTORY_READY(f);
    ASSERT_TRUE(insertReadings(f, 300, 9));
    ASSERT_TRUE(insertReadings(f, 2, 10));
    frmCurve w(*f.ctx, &f.client);
    w.SearchFor(9);
    w.SearchFor(10); // before the first answer came
    EXPECT_EQ(child<QLineEdit>(&w, "txtDeviceID")->text(), "10");
    f.settle();
    EXPECT_FALSE(w.Busy());
    EXPECT_EQ(w.DrawnCount(), 2);
    EXPECT_EQ(w.Rows().size(), 2);
}

TEST(frmCurve, TheSeriesAndTheirTimeLabels)
{
    HistoryFixture f;
    HISTORY_READY(f);
    ASSERT_TRUE(insertReadings(f, 1000));
    frmCurve w(*f.ctx, &f.client);
    w.resize(800, 520);
    w.show();
    searchStation(f, w, 9);
    w.Chart()->replot();
    QCustomPlot *plot = w.Chart();
    ASSERT_EQ(plot->graphCount(), 2);
    EXPECT_EQ(plot->graph(0)->name(), "温度");
    EXPECT_EQ(plot->graph(1)->name(), "湿度");
    EXPECT_TRUE(plot->legend->visible());
    EXPECT_EQ(plot->xAxis->label(), "时间");
    EXPECT_EQ(plot->yAxis->label(), "温度/湿度");
    // Reading 5 (20 + 5 % 7, 50 + 5 % 11) and its place.
    EXPECT_DOUBLE_EQ(plot->graph(0)->data()->at(5)->key, 5.5);
    EXPECT_DOUBLE_EQ(plot->graph(0)->data()->at(5)->value, 25);
    EXPECT_DOUBLE_EQ(plot->graph(1)->data()->at(5)->value, 55);

    // The labels shown: times of readings, far enough apart not to overlap.
    const auto labels = qSharedPointerDynamicCast<QCPAxisTickerText>(plot->xAxis->ticker());
    ASSERT_TRUE(labels);
    const QString first = labels->ticks().value(0.5);
    EXPECT_EQ(first, at(9 - 1000).toString("yyyy-MM-dd\nHH:mm:ss"));
    const QFontMetrics fm(plot->xAxis->tickLabelFont());
    const double labelWidth = fm.boundingRect(QRect(), Qt::AlignHCenter, first).width();
    const double gapPx = (labels->ticks().keys().value(1) - labels->ticks().keys().value(0)) *
                         plot->axisRect()->width() / w.VisibleRange().size();
    EXPECT_GT(gapPx, labelWidth);
    EXPECT_LT(gapPx, 3 * labelWidth); // not needlessly sparse either
}

TEST(frmCurve, ResizingKeepsTheFrameTheChartAndTheScrollBarInPlace)
{
    HistoryFixture f;
    HISTORY_READY(f);
    frmCurve w(*f.ctx, &f.client);
    w.show();
    auto *frame = child<QWidget>(&w, "Frame1");
    auto *bar = child<QScrollBar>(&w, "HScroll1");
    const QPoint topLeft = frame->pos();
    for (const QSize size : {QSize(900, 600), QSize(1200, 800), w.minimumSize()}) {
        SCOPED_TRACE(size.width());
        w.resize(size);
        EXPECT_EQ(frame->pos(), topLeft);
        EXPECT_EQ(frame->width(), w.width() - 26);
        EXPECT_GE(w.height() - frame->geometry().bottom() - 1, 6);
        EXPECT_EQ(bar->geometry(), QRect(0, frame->height() - bar->height(), frame->width(), bar->height()));
        EXPECT_EQ(w.Chart()->geometry(), QRect(0, 0, frame->width(), frame->height() - bar->height() - 6));
        // The controls above are not cut off and do not reach into the frame.
        for (const char *name : {"txtDeviceID", "DTP1", "DTP2", "cmdSearch", "cmdExport"}) {
            auto *c = child<QWidget>(&w, name);
            const QRect r(c->mapTo(&w, QPoint(0, 0)), c->size());
            EXPECT_TRUE(w.rect().contains(r)) << name;
            EXPECT_LE(r.bottom(), frame->y()) << name;
            EXPECT_GE(r.width(), c->minimumSizeHint().width()) << name;
        }
    }
}

TEST(frmCurve, WithoutAConnectionTheWindowSaysSoAndSearchesQuietly)
{
    HistoryFixture f;
    HISTORY_READY(f);
    DbClient never;
    DbClient failed;
    failed.Connect(sqliteConnectText(f.dir.filePath("no such folder/DeviceData.db")));
    failed.WaitForIdle();
    QCoreApplication::sendPostedEvents();
    ASSERT_FALSE(failed.IsConnected());
    ASSERT_FALSE(failed.LastError().isEmpty());

    const struct {
        const char *name;
        DbClient *db;
        QString line;
    } cases[] = {
        {"none", nullptr, "数据库未连接：没有设置数据库"},
        {"never connected", &never, "数据库未连接：没有连接数据库"},
        {"failed", &failed, "数据库未连接：" + failed.LastError().simplified()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        f.messages.clear();
        frmCurve w(*f.ctx, c.db);
        w.show();
        EXPECT_EQ(w.DbStateText(), c.line);
        EXPECT_TRUE(child<QLabel>(&w, "lblDbState")->isVisible());
        // The line is above the frame.
        EXPECT_LE(child<QLabel>(&w, "lblDbState")->geometry().bottom(), child<QWidget>(&w, "Frame1")->y());
        child<QPushButton>(&w, "cmdSearch")->click();
        EXPECT_FALSE(w.Busy());
        EXPECT_TRUE(w.Rows().isEmpty());
        EXPECT_TRUE(f.messages.isEmpty());
    }

    // Connected later: the line goes.
    frmCurve w(*f.ctx, &never);
    never.Connect(sqliteConnectText(newSqliteFile(f.dir.filePath("DeviceData.db"))));
    never.WaitForIdle();
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(never.IsConnected());
    EXPECT_EQ(w.DbStateText(), "");
    EXPECT_TRUE(child<QLabel>(&w, "lblDbState")->isHidden());
}

TEST(frmCurve, ExportWritesTheRowsOfTheSearch)
{
    HistoryFixture f;
    HISTORY_READY(f);
    ASSERT_TRUE(f.insertFixture()) << f.error.toStdString();
    frmCurve w(*f.ctx, &f.client);
    QString target = f.dir.filePath("曲线.csv");
    int asked = 0;
    w.chooseFile = [&] {
        ++asked;
        return target;
    };

    child<QPushButton>(&w, "cmdExport")->click(); // nothing searched yet
    EXPECT_EQ(f.messages, QStringList{"导出: 没有数据!"});
    EXPECT_EQ(asked, 0);

    searchStation(f, w, 7);
    f.messages.clear();
    child<QPushButton>(&w, "cmdExport")->click();
    EXPECT_EQ(readFile(target), QByteArray("\xEF\xBB\xBF"
                                           "时间,温度,湿度\r\n"
                                           "2031-05-06 10:01:00,21.0,45.0\r\n"
                                           "2031-05-06 10:02:00,22.3,60.4\r\n"
                                           "2031-05-06 10:03:00,23.5,61.0\r\n"));
    ASSERT_EQ(f.messages.size(), 1);
    EXPECT_TRUE(f.messages[0].contains(target)) << f.messages[0].toStdString();

    // A file that cannot be written is named in the message.
    f.messages.clear();
    target = f.dir.filePath("no such folder/曲线.csv");
    w.Export();
    ASSERT_EQ(f.messages.size(), 1);
    EXPECT_TRUE(f.messages[0].startsWith("导出: 无法写入文件 ")) << f.messages[0].toStdString();
    EXPECT_TRUE(f.messages[0].contains(target)) << f.messages[0].toStdString();

    // Cancelled: nothing happens.
    f.messages.clear();
    target.clear();
    w.Export();
    EXPECT_TRUE(f.messages.isEmpty());
}
