#pragma once
// The monitor as the program assembles it (no window), on virtual time, with simulated stations on
// a simulated line as its bus and a recorder of SMS alarms in place of the modem.

#include "app/monitor_assembly.h"
#include "monitoring/app_context.h"
#include "sms/sms_sender.h"
#include "support/sim_line.h"
#include "support/virtual_runtime.h"

#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

struct SentSms {
    uint64_t at;
    QString msg;
    QString dest;
};

class FakeSms : public ISmsSender {
public:
    explicit FakeSms(rt::VirtualRuntime &rt) : m_rt(rt) {}
    void SendSMS(const QString &sMsg, const QString &destNo) override { sent.push_back({m_rt.now(), sMsg, destNo}); }
    std::vector<SentSms> sent;

private:
    rt::VirtualRuntime &m_rt;
};

struct ServiceFixture {
    // configure changes the settings, prepare the context, before the monitor is made; database:
    // the monitor has its database writer (connected with the settings' text); start: the
    // assembly starts at once (a window made first starts it itself).
    explicit ServiceFixture(const std::function<void(Settings &)> &configure = {},
                            const std::function<void(AppContext &)> &prepare = {}, Edition edition = Edition::Monitor,
                            bool database = false, bool start = true)
    {
        line.attach(&stations);
        ctx = std::make_unique<AppContext>(
            rt, dir.path(),
            [this] {
                auto d = std::make_unique<sim::SimPortDriver>(line);
                if (!bus)
                    bus = d.get(); // the first port object made is the bus port
                return d;
            },
            edition);
        ctx->debugLogSink = [this](const QString &text) { log << text; };
        ctx->message = [this](const QString &title, const QString &text, AppContext::MessageIcon) {
            messages << title + ": " + text;
        };
        if (configure)
            configure(ctx->settings);
        if (prepare)
            prepare(*ctx);
        MonitorAssembly::Options options;
        options.sms = &sms;
        options.database = database;
        monitor = std::make_unique<MonitorAssembly>(*ctx, options);
        QObject::connect(&service(), &MonitorService::Status, [this](StatusLevel, const QString &text) { status << text; });
        QObject::connect(&ctx->device, &cDevice_MERO13::DataCome, [this] { dataAt.push_back(rt.now()); });
        QObject::connect(&ctx->device, &cDevice_MERO13::RecvTimeout, [this] { dataAt.push_back(rt.now()); });
        if (start)
            monitor->Start();
    }

    MonitorService &service() const { return monitor->Service(); }
    PollCycle &poll() const { return monitor->Service().Poll(); }
    const StationReading &reading(int addr) const { return service().Reading(addr); }

    QList<int> askedStations() const
    {
        QList<int> out;
        for (const QByteArray &w : line.writes)
            out << static_cast<uint8_t>(w[0]);
        return out;
    }

    QTemporaryDir dir;
    rt::VirtualRuntime rt;
    sim::Line line{rt};
    sim::SensorStations stations;
    FakeSms sms{rt};
    std::unique_ptr<AppContext> ctx;
    std::unique_ptr<MonitorAssembly> monitor;
    QStringList messages;
    QStringList log;    // DebugLog lines
    QStringList status; // the service's status lines
    sim::SimPortDriver *bus = nullptr;
    std::vector<uint64_t> dataAt; // ends of exchanges: DataCome or RecvTimeout
};

inline void setRange(Settings &s, int first, int last)
{
    s.StartAddr = first;
    s.EndAddr = last;
}
