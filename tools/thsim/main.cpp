// thsim: simulated RS485 sensors on a pseudo-terminal, so that the programs can be tried,
// demonstrated and tested without hardware.
//
//   thsim sensors --port PATH [--stations LIST] [--baud RATE] [--turnaround MS]
//                 [--silent LIST] [--bad-crc LIST] [--late LIST] [--sensor-error LIST]
//                 [--set ADDR:REG=VALUE]...

#include "pty_speed.h"
#include "sensor_bus.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

[[noreturn]] void fail(const QString &message)
{
    std::fprintf(stderr, "thsim: %s\n", qPrintable(message));
    std::exit(2);
}

QSet<int> stationSet(const QCommandLineParser &p, const QString &option)
{
    QSet<int> out;
    for (const QString &v : p.values(option)) {
        const auto list = thsim::parseStationList(v);
        if (!list)
            fail(QStringLiteral("--%1: not a station list: %2").arg(option, v));
        for (int a : *list)
            out.insert(a);
    }
    return out;
}

// A pseudo-terminal whose other end is linked at PATH.
class PtyEndpoint {
public:
    ~PtyEndpoint()
    {
        if (!m_link.isEmpty() && QFileInfo(m_link).symLinkTarget() == m_slaveName)
            ::unlink(QFile::encodeName(m_link).constData());
        if (m_slave >= 0)
            ::close(m_slave);
        if (m_master >= 0)
            ::close(m_master);
    }

    void create(const QString &link, int baud)
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            fail(QStringLiteral("cannot create a pseudo-terminal: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        m_slaveName = QString::fromLocal8Bit(ptsname(m_master));
        // Keep the far end open ourselves, so the line stays up between clients, and raw.
        m_slave = ::open(ptsname(m_master), O_RDWR | O_NOCTTY);
        if (m_slave < 0)
            fail(QStringLiteral("cannot open %1").arg(m_slaveName));
        termios t{};
        tcgetattr(m_slave, &t);
        cfmakeraw(&t);
        tcsetattr(m_slave, TCSANOW, &t);
        setLineSpeed(m_slave, baud);
        fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);

        const QFileInfo info(link);
        if (info.exists() && !info.isSymLink())
            fail(QStringLiteral("%1 exists and is not a link; not replacing it").arg(link));
        QDir().mkpath(info.absolutePath());
        ::unlink(QFile::encodeName(link).constData());
        if (::symlink(ptsname(m_master), QFile::encodeName(link).constData()) != 0)
            fail(QStringLiteral("cannot create the link %1: %2").arg(link, QString::fromLocal8Bit(std::strerror(errno))));
        m_link = info.absoluteFilePath();
    }

    int master() const { return m_master; }
    QString slaveName() const { return m_slaveName; }

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_slaveName;
    QString m_link;
};

int runSensors(QCoreApplication &app, const QStringList &args)
{
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Simulated RS485 temperature and humidity sensors on a pseudo-terminal.\n"
        "LIST is like 1-32,40,255. Requests to address 0 are answered by the station with the "
        "lowest address."));
    p.addHelpOption();
    p.addOptions({
        {"port", "Path of the link to the pseudo-terminal (e.g. DATA/ports/COM1).", "PATH"},
        {"stations", "Station addresses (default 1-8).", "LIST", "1-8"},
        {"baud", "Rate every station answers at until one is written (default 9600).", "RATE", "9600"},
        {"turnaround", "Milliseconds from a request to its reply (default 20).", "MS", "20"},
        {"silent", "Stations that never answer.", "LIST"},
        {"bad-crc", "Stations whose replies carry a wrong CRC.", "LIST"},
        {"late", "Stations that answer after 400 ms.", "LIST"},
        {"sensor-error", "Stations whose temperature and humidity hold the error marker 0xF800.", "LIST"},
        {"set", "Fix a register: ADDR:REG=VALUE, decimal or 0x hex; VALUE may be negative.", "ADDR:REG=VALUE"},
    });
    p.process(args);
    if (!p.isSet("port"))
        fail(QStringLiteral("--port PATH is required"));

    thsim::BusOptions o;
    const auto stations = thsim::parseStationList(p.value("stations"));
    if (!stations)
        fail(QStringLiteral("--stations: not a station list: %1").arg(p.value("stations")));
    o.stations = *stations;
    bool ok = false;
    o.baud = p.value("baud").toInt(&ok);
    if (!ok || thsim::baudCode(o.baud) < 0)
        fail(QStringLiteral("--baud: a sensor runs at 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 43000, 57600 or 115200"));
    o.turnaroundMs = p.value("turnaround").toInt(&ok);
    if (!ok || o.turnaroundMs < 0)
        fail(QStringLiteral("--turnaround: milliseconds expected"));
    o.silent = stationSet(p, "silent");
    o.badCrc = stationSet(p, "bad-crc");
    o.late = stationSet(p, "late");
    o.sensorError = stationSet(p, "sensor-error");
    for (const QString &v : p.values("set")) {
        const auto f = thsim::parseFixedRegister(v);
        if (!f)
            fail(QStringLiteral("--set: expected ADDR:REG=VALUE with REG 0-0x12: %1").arg(v));
        o.fixed.append(*f);
    }

    thsim::SensorBus bus(o);
    PtyEndpoint pty;
    pty.create(p.value("port"), o.baud);

    QElapsedTimer clock;
    clock.start();
    QByteArray pending;
    QTimer frameEnd; // a request ends with a short silence on the line
    frameEnd.setSingleShot(true);
    frameEnd.setInterval(3);
    QObject::connect(&frameEnd, &QTimer::timeout, [&] {
        const QByteArray frame = pending;
        pending.clear();
        const auto answer = bus.handle(frame, lineSpeed(pty.master()), static_cast<double>(clock.elapsed()) / 1000.0);
        if (!answer)
            return;
        const QByteArray bytes = answer->bytes;
        const int master = pty.master();
        QTimer::singleShot(answer->delayMs, Qt::PreciseTimer, &app, [bytes, master] {
            [[maybe_unused]] const ssize_t n = ::write(master, bytes.constData(), static_cast<size_t>(bytes.size()));
        });
    });
    QSocketNotifier readable(pty.master(), QSocketNotifier::Read);
    QObject::connect(&readable, &QSocketNotifier::activated, [&] {
        char buf[512];
        ssize_t n = 0;
        while ((n = ::read(pty.master(), buf, sizeof buf)) > 0)
            pending.append(buf, n);
        frameEnd.start();
    });

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        fail(QStringLiteral("cannot set up signal handling"));
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    QSocketNotifier signalled(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalled, &QSocketNotifier::activated, &app, &QCoreApplication::quit);

    std::printf("thsim: %d sensor(s) listening on %s (%s) at %d bit/s\n", bus.stationCount(),
                qPrintable(QFileInfo(p.value("port")).absoluteFilePath()), qPrintable(pty.slaveName()), o.baud);
    std::fflush(stdout);
    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("thsim"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));
    QStringList args = app.arguments();
    const QString usage = QStringLiteral("usage: thsim sensors --port PATH [options]   (thsim sensors --help)");
    if (args.size() < 2 || args[1] == "--help" || args[1] == "-h") {
        std::printf("%s\n", qPrintable(usage));
        return args.size() < 2 ? 2 : 0;
    }
    if (args[1] == "--version") {
        std::printf("thsim 1.0\n");
        return 0;
    }
    if (args[1] != "sensors")
        fail(QStringLiteral("unknown simulator '%1'\n%2").arg(args[1], usage));
    args.removeAt(1);
    return runSensors(app, args);
}
