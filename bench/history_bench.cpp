// The curve window with 32767 readings of one station in an SQLite file through the SQLite3 ODBC
// driver, offscreen: the time from "查询" to the drawn chart (the query on the database thread, the
// series and labels, the first full replot) and the time of one pan step of the scroll bar (the x
// range moved and the chart replotted at once).
//
//   th_bench_history [READINGS] [RUNS]

#include "history/db_client.h"
#include "history/frm_curve.h"
#include "support/db_script.h"
#include "support/virtual_runtime.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double ms(const QElapsedTimer &t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

struct Spread {
    double min, median, p90, max;
};

Spread spread(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v[v.size() * 9 / 10], v.back()};
}

void answer(DbClient &client)
{
    client.WaitForIdle();
    QCoreApplication::sendPostedEvents();
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int readings = argc > 1 ? std::max(1, atoi(argv[1])) : 32767;
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;

    QTemporaryDir dir;
    const QString file = newSqliteFile(dir.filePath("DeviceData.db"));
    {
        cDB setup;
        if (setup.ConnectDB(sqliteConnectText(file)) != 1 ||
            !runScript(setup.Database(), QStringLiteral(TH_SOURCE_DIR "/db/create_sqlite.sql"))) {
            std::fprintf(stderr, "cannot create the database: %s\n", qPrintable(setup.LastError()));
            return 1;
        }
    }
    DbClient client;
    client.Connect(sqliteConnectText(file));
    answer(client);
    if (!client.IsConnected()) {
        std::fprintf(stderr, "cannot connect: %s\n", qPrintable(client.LastError()));
        return 1;
    }

    // One reading every 2 s up to now (inside the day the window opens on) for station 1, and as many
    // for station 2 beside them.
    rt::VirtualRuntime rt;
    const QDateTime now(QDate(2031, 5, 6), QTime(12, 0, 0));
    rt.setDateTime(now);
    QList<RawRow> rows;
    for (int i = 0; i < readings; ++i) {
        const QDateTime t = now.addSecs(-2LL * (readings - i));
        rows.push_back({1, 20.0 + (i % 100) / 10.0, 50.0 + (i % 300) / 10.0, t});
        rows.push_back({2, 21.0, 51.0, t});
    }
    QElapsedTimer t;
    t.start();
    bool inserted = false;
    client.Insert(rows, {}, [&](bool ok, const QString &) { inserted = ok; });
    answer(client);
    std::printf("insert %d readings (two stations): %.0f ms\n", static_cast<int>(rows.size()), ms(t));
    if (!inserted)
        return 1;

    ProgramContext ctx(rt, dir.path());
    ctx.message = [](const QString &, const QString &text, ProgramContext::MessageIcon) {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
    };
    frmCurve w(ctx, &client);
    w.resize(1000, 650);
    w.show();
    QCoreApplication::processEvents();
    // The window's own search on activation is not measured.
    answer(client);
    QCoreApplication::processEvents();

    std::vector<double> query, draw, total;
    for (int run = 0; run < runs; ++run) {
        t.restart();
        w.SearchFor(1);
        client.WaitForIdle(); // the statement done on the database thread
        const double q = ms(t);
        QCoreApplication::sendPostedEvents(); // the answer taken: series, labels
        w.Chart()->replot(QCustomPlot::rpImmediateRefresh);
        const double all = ms(t);
        if (w.DrawnCount() != readings) {
            std::fprintf(stderr, "drew %d readings, not %d\n", w.DrawnCount(), readings);
            return 1;
        }
        query.push_back(q);
        draw.push_back(all - q);
        total.push_back(all);
    }
    const Spread q = spread(query), d = spread(draw), a = spread(total);
    std::printf("search %d readings, %d runs (min / median / max):\n", readings, runs);
    std::printf("  query on the database thread   %7.1f / %7.1f / %7.1f ms\n", q.min, q.median, q.max);
    std::printf("  rows taken and chart drawn     %7.1f / %7.1f / %7.1f ms\n", d.min, d.median, d.max);
    std::printf("  total                          %7.1f / %7.1f / %7.1f ms\n", a.min, a.median, a.max);

    auto *bar = w.findChild<QScrollBar *>(QStringLiteral("HScroll1"));
    const struct {
        const char *name;
        int step;
    } pans[] = {{"one reading (single step)", bar->singleStep()}, {"one frame (page step)", bar->pageStep()}};
    for (const auto &pan : pans) {
        std::vector<double> steps;
        bar->setValue(0);
        w.Chart()->replot(QCustomPlot::rpImmediateRefresh);
        for (int i = 0; i < 400; ++i) {
            t.restart();
            bar->setValue(bar->value() + pan.step >= bar->maximum() ? 0 : bar->value() + pan.step);
            w.Chart()->replot(QCustomPlot::rpImmediateRefresh);
            steps.push_back(ms(t));
        }
        const Spread s = spread(steps);
        std::printf("pan step, %s, 400 steps (min / median / 90 %% / max): %.2f / %.2f / %.2f / %.2f ms"
                    " (%.1f readings shown)\n",
                    pan.name, s.min, s.median, s.p90, s.max, w.VisibleRange().size());
    }
    return 0;
}
