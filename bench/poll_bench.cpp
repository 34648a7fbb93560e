// How many answered requests the monitor actually shows, and how long one exchange takes, against
// the simulated bus on a pseudo-terminal in real time, for several reply time-outs (Overtime).
//
// Every station answers 20 ms after the request, so every request is answered; a request counts as
// shown when its reply is taken (DataCome with a good CRC) rather than timed out.
//
// Prediction from the timing rules (reception every 50 ms, OnComm at the first tick more than
// 100 ms after the tick that read the last byte, reply taken at the first 25 ms tick more than
// WaitDataDelay = 50 ms later): last byte at 20 ms + 0…50 ms to the next reception tick + 150 ms +
// 50…75 ms = about 220-295 ms from request to reply on a pseudo-terminal (which carries bytes
// without line delay; a real line at 9600 bit/s adds about 18 ms).

#include "protocol/device_mero13.h"
#include "protocol/frames.h"
#include "runtime/qt_runtime.h"
#include "serial/ccomm.h"
#include "serial/serial_port_driver.h"
#include "support/sim_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

namespace {

struct Result {
    int overtime = 0;
    int requests = 0;
    int shown = 0;
    std::vector<double> exchangeMs; // request to DataCome
    double perStationMs = 0;        // request to next request, DelayTime included
};

Result run(int overtime, int requests, int delayTime)
{
    Result r;
    r.overtime = overtime;
    SimProcess sim({"--stations", "1-8"});
    if (!sim.started()) {
        std::fprintf(stderr, "simulator did not start: %s\n", qPrintable(sim.output()));
        return r;
    }
    rt::QtRuntime runtime;
    cComm comm(runtime, std::make_unique<SerialPortDriver>(sim.dataFolder()));
    std::unique_ptr<rt::Timer> commTimer(runtime.createTimer());
    std::unique_ptr<rt::Timer> devTimer(runtime.createTimer());
    comm.InitObject(commTimer.get());
    cDevice_MERO13 dev(runtime);
    dev.InitDevice(&comm, devTimer.get());
    dev.setWaitDataDelay(50);
    dev.setWaitDataOvertime(overtime);
    if (dev.OpenComm(1, 9600) != 0) {
        std::fprintf(stderr, "cannot open the port: %s\n", qPrintable(comm.LastError()));
        return r;
    }

    int outcome = 0; // 0 waiting, 1 shown, 2 not shown
    QObject::connect(&dev, &cDevice_MERO13::DataCome, [&](const QByteArray &b, int32_t) {
        outcome = CheckFrameCRC(b) && b.size() == 9 ? 1 : 2;
    });
    QObject::connect(&dev, &cDevice_MERO13::RecvTimeout, [&] { outcome = 2; });

    QElapsedTimer total;
    total.start();
    for (int i = 0; i < requests; ++i) {
        outcome = 0;
        QElapsedTimer t;
        t.start();
        dev.SendDataHexStr(QStringLiteral("%1 03 00 0A 00 02").arg(i % 8 + 1, 2, 16, QLatin1Char('0')));
        waitFor([&] { return outcome != 0; }, 5000);
        ++r.requests;
        if (outcome == 1) {
            ++r.shown;
            r.exchangeMs.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        }
        QElapsedTimer pause;
        pause.start();
        waitFor([&] { return pause.elapsed() >= delayTime; }, delayTime + 1000);
    }
    r.perStationMs = static_cast<double>(total.elapsed()) / requests;
    return r;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int requests = argc > 1 ? std::atoi(argv[1]) : 80;
    const int delayTime = 200;
    std::printf("requests per setting: %d, DelayTime %d ms, 9600 bit/s, turnaround 20 ms\n", requests, delayTime);
    std::printf("%-9s %-8s %-7s %-28s %s\n", "Overtime", "shown", "share", "exchange ms (min/med/max)",
                "per station ms");
    for (int overtime : {200, 300, 500}) {
        const Result r = run(overtime, requests, delayTime);
        std::printf("%-9d %3d/%-4d %5.1f%%  %6.1f / %6.1f / %6.1f       %6.1f\n", r.overtime, r.shown, r.requests,
                    r.requests ? 100.0 * r.shown / r.requests : 0.0, percentile(r.exchangeMs, 0),
                    percentile(r.exchangeMs, 0.5), percentile(r.exchangeMs, 1), r.perStationMs);
    }
    std::printf("predicted exchange: 220-295 ms on a pseudo-terminal; per station: exchange + %d ms, "
                "or Overtime + 25 + %d ms when timed out\n", delayTime, delayTime);
    return 0;
}
