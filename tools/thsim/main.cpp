// thsim: simulated RS485 sensors and a simulated GSM modem on pseudo-terminals, so that the
// programs can be tried, demonstrated and tested without hardware.
//
//   thsim sensors --port PATH [--stations LIST] [--baud RATE] [--turnaround MS]
//                 [--silent LIST] [--bad-crc LIST] [--late LIST] [--sensor-error LIST]
//                 [--set ADDR:REG=VALUE]...
//   thsim modem --port PATH [--no-echo] [--no-pdu-echo] [--error-on CMD]... [--silent-on CMD]...
//               [--ring-after MS] [--csca NUMBER] [--reject-long]

#include "gsm_modem.h"
#include "pty_speed.h"
#include "sensor_bus.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Socket pair linking the signal handler to the event loop: onSignal writes to [1] and the
// notifier from quitOnSignals watches [0]; both stay -1 until quitOnSignals fills them.
int g_signalPipe[2] = {-1, -1};

// Writes one byte to wake the event loop, since write(2) is async-signal-safe and Qt calls are
// not; the count written is not needed.
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

// Reports a fatal error on stderr and exits with status 2, the status main also returns when no
// simulator is named; used for bad options and for setup that cannot be done.
[[noreturn]] void fail(const QString &message)
{
    std::fprintf(stderr, "thsim: %s\n", qPrintable(message));
    std::exit(2);
}

// Merges every occurrence of a repeatable station-list option into one set, e.g. --late 3 --late
// 5-6 gives {3, 5, 6}; an option not given yields an empty set, and any unparsable value ends the
// program.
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
    // Removes the link only while it still points to this slave, so a link that was meanwhile
    // pointed elsewhere is left alone, then closes both ends; m_link stays empty until create has
    // made the link.
    ~PtyEndpoint()
    {
        if (!m_link.isEmpty() && QFileInfo(m_link).symLinkTarget() == m_slaveName)
            ::unlink(QFile::encodeName(m_link).constData());
        if (m_slave >= 0)
            ::close(m_slave);
        if (m_master >= 0)
            ::close(m_master);
    }

    // Opens and unlocks a master, opens its slave raw at baud, then points PATH at the slave with
    // a symlink; any failing step ends the program.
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
        // Sets the starting rate; runSensors later reads the rate back with
        // lineSpeed(pty.master()) and compares it with each station's rate.
        setLineSpeed(m_slave, baud);
        // Non-blocking master, so readAvailable's loop ends when nothing is left instead of
        // waiting for more.
        fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);

        // An existing regular file at PATH is never overwritten; only an old link is removed, and
        // missing parent directories are made.
        const QFileInfo info(link);
        if (info.exists() && !info.isSymLink())
            fail(QStringLiteral("%1 exists and is not a link; not replacing it").arg(link));
        QDir().mkpath(info.absolutePath());
        ::unlink(QFile::encodeName(link).constData());
        if (::symlink(ptsname(m_master), QFile::encodeName(link).constData()) != 0)
            fail(QStringLiteral("cannot create the link %1: %2").arg(link, QString::fromLocal8Bit(std::strerror(errno))));
        // Stored absolute, so the destructor checks and removes the same path even if the working
        // directory changes.
        m_link = info.absoluteFilePath();
    }

    int master() const { return m_master; }
    QString slaveName() const { return m_slaveName; }

    // What the other end has written so far.
    QByteArray readAvailable() const
    {
        QByteArray bytes;
        char buf[512];
        ssize_t n = 0;
        // Loops until read returns 0 or -1 (EAGAIN on the non-blocking master), so one call
        // collects all bytes queued so far.
        while ((n = ::read(m_master, buf, sizeof buf)) > 0)
            bytes.append(buf, n);
        return bytes;
    }
    void write(const QByteArray &bytes) const
    {
        [[maybe_unused]] const ssize_t n = ::write(m_master, bytes.constData(), static_cast<size_t>(bytes.size()));
    }

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_slaveName;
    QString m_link;
};

// Makes SIGINT and SIGTERM quit the application, through a socket pair: a signal handler may do
// little more than write to it. The notifier must live as long as the event loop runs.
std::unique_ptr<QSocketNotifier> quitOnSignals(QCoreApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        fail(QStringLiteral("cannot set up signal handling"));
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // The byte is never read back; the notifier needs to fire only once for app.exec() to return.
    auto signalled = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(signalled.get(), &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    return signalled;
}

// Parses the sensor options into BusOptions, builds the bus and the pseudo-terminal, then serves
// requests until a signal quits the loop; returns app.exec()'s status.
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
    // The rate must have a code in kBaudByCode, because each station keeps its rate as that code
    // in its baud register.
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
    // --set may repeat; a value is accepted from -32768 to 65535 and kept as its 16-bit pattern,
    // e.g. -5 becomes 0xFFFB.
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
    // Bytes arrive in pieces; each read restarts this 3 ms single-shot, so a frame goes to the bus
    // only after 3 ms with nothing new, e.g. bytes at 0, 1 and 2 ms make one frame handled at
    // about 5 ms.
    QTimer frameEnd; // a request ends with a short silence on the line
    frameEnd.setSingleShot(true);
    frameEnd.setInterval(3);
    QObject::connect(&frameEnd, &QTimer::timeout, [&] {
        const QByteArray frame = pending;
        pending.clear();
        // The line speed is read for each frame, so after the client changes its rate only
        // stations at that rate answer; time goes in as seconds since the start for the live
        // readings.
        const auto answer = bus.handle(frame, lineSpeed(pty.master()), static_cast<double>(clock.elapsed()) / 1000.0);
        // No answer for an unknown, silent or wrong-rate station, or a request libmodbus rejects.
        if (!answer)
            return;
        const QByteArray bytes = answer->bytes;
        // The reply is written after the station's delay without blocking the loop; bytes is
        // captured by value because answer is gone by then.
        QTimer::singleShot(answer->delayMs, Qt::PreciseTimer, &app, [bytes, &pty] { pty.write(bytes); });
    });
    QSocketNotifier readable(pty.master(), QSocketNotifier::Read);
    QObject::connect(&readable, &QSocketNotifier::activated, [&] {
        pending += pty.readAvailable();
        frameEnd.start();
    });
    const auto signalled = quitOnSignals(app);

    std::printf("thsim: %d sensor(s) listening on %s (%s) at %d bit/s\n", bus.stationCount(),
                qPrintable(QFileInfo(p.value("port")).absoluteFilePath()), qPrintable(pty.slaveName()), o.baud);
    // Flushed because stdout may be a pipe, where output is fully buffered.
    std::fflush(stdout);
    return app.exec();
}

// One message as a line of output: its line breaks shown as \n, so each message stays one line.
QByteArray smsLine(const thsim::SentSms &sms)
{
    // CR LF is replaced first, then a lone CR, so "a\r\nb\rc" becomes "a\\nb\\nc" with one marker
    // per line break rather than two for CR LF.
    QString text = sms.text;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(u'\r', u'\n');
    text.replace(QLatin1String("\n"), QLatin1String("\\n"));
    return QStringLiteral("SMS to %1: %2\n").arg(sms.number, text).toUtf8();
}

// Parses the modem options into ModemOptions, builds the modem and the pseudo-terminal, then feeds
// host bytes to the modem and writes its answers when due, until a signal quits the loop.
int runModem(QCoreApplication &app, const QStringList &args)
{
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "A simulated GSM modem on a pseudo-terminal: answers AT, AT+CMGF=0, AT+CSCA? and sends SMS "
        "with AT+CMGS in PDU mode (3GPP TS 27.005). Prints one line per message sent.\n"
        "CMD is a command name: AT, CMGF, CSCA or CMGS."));
    p.addHelpOption();
    p.addOptions({
        {"port", "Path of the link to the pseudo-terminal (e.g. DATA/ports/COM2).", "PATH"},
        {"no-echo", "Do not echo commands or the PDU back (as after ATE0)."},
        {"no-pdu-echo", "Echo commands but not the PDU, and report +CMGS at once."},
        {"error-on", "Answer this command ERROR; may be repeated.", "CMD"},
        {"silent-on", "Do not answer this command at all, not even with its echo; may be repeated.", "CMD"},
        {"ring-after", "Send one unsolicited RING this many milliseconds after the start.", "MS"},
        {"csca", "Service centre number that AT+CSCA? reports (default +8613800100500; may be empty).",
         "NUMBER", "+8613800100500"},
        {"reject-long", "Refuse a message whose user data is longer than 140 octets (+CMS ERROR: 304)."},
    });
    p.process(args);
    if (!p.isSet("port"))
        fail(QStringLiteral("--port PATH is required"));

    thsim::ModemOptions o;
    o.echo = !p.isSet("no-echo");
    o.pduEcho = !p.isSet("no-pdu-echo");
    o.errorOn = p.values("error-on");
    o.silentOn = p.values("silent-on");
    if (p.isSet("ring-after")) {
        bool ok = false;
        // toInt rejects fractions and text; without the option ringAfterMs keeps its default of
        // -1.
        o.ringAfterMs = p.value("ring-after").toInt(&ok);
        if (!ok || o.ringAfterMs < 0)
            fail(QStringLiteral("--ring-after: milliseconds expected"));
    }
    // The option has a default, so value() gives it unless overridden; an explicit empty value is
    // kept as empty.
    o.csca = p.value("csca");
    o.rejectLong = p.isSet("reject-long");

    thsim::GsmModem modem(o);
    PtyEndpoint pty;
    pty.create(p.value("port"), 9600); // a modem takes any rate; the host sets its own

    QElapsedTimer clock;
    clock.start();
    // nsecsElapsed keeps sub-millisecond precision, matching the fractional milliseconds the modem
    // computes with.
    const auto now = [&] { return static_cast<double>(clock.nsecsElapsed()) / 1e6; };
    // Rounds up so the timer never fires before a piece is due, and a time already past gives 0;
    // e.g. due at 1020 when now is 1003.4 gives 17.
    const auto msUntil = [&](double atMs) { return static_cast<int>(std::max(0.0, std::ceil(atMs - now()))); };

    // What the modem says, in the order it reaches the host, written out when its time comes.
    QList<thsim::ModemOutput> queue;
    QTimer writer;
    writer.setSingleShot(true);
    writer.setTimerType(Qt::PreciseTimer);
    // upper_bound places each piece after every queued piece with the same or an earlier time, so
    // equal times keep arrival order (an echo before an OK both at 1000); the timer is re-armed
    // for the new head, which may be earlier than the old one.
    const auto enqueue = [&](const QList<thsim::ModemOutput> &outputs) {
        for (const thsim::ModemOutput &piece : outputs) {
            const auto later = std::upper_bound(queue.begin(), queue.end(), piece.atMs,
                                                [](double t, const thsim::ModemOutput &q) { return t < q.atMs; });
            queue.insert(later, piece);
        }
        if (!queue.isEmpty())
            writer.start(msUntil(queue.first().atMs));
    };
    QObject::connect(&writer, &QTimer::timeout, [&] {
        // With 1 ms of slack, a piece due within the next millisecond is written now rather than
        // arming another 0-1 ms timer; all pieces due are written in one pass.
        while (!queue.isEmpty() && queue.first().atMs <= now() + 1) {
            const thsim::ModemOutput piece = queue.takeFirst();
            pty.write(piece.bytes);
            // The message line goes to stdout only when the "+CMGS:" piece reaching the host is
            // written, so the printed log follows what the host has seen.
            if (piece.submitted) {
                const QByteArray line = smsLine(*piece.submitted);
                std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
                std::fflush(stdout);
            }
        }
        if (!queue.isEmpty())
            writer.start(msUntil(queue.first().atMs));
    });

    QTimer unsolicited;
    unsolicited.setSingleShot(true);
    unsolicited.setTimerType(Qt::PreciseTimer);
    // Armed only while the modem reports something still to come; after each firing the modem is
    // asked again, so each unsolicited output is fetched once.
    const auto armUnsolicited = [&] {
        if (const auto at = modem.nextDueMs())
            unsolicited.start(msUntil(*at));
    };
    QObject::connect(&unsolicited, &QTimer::timeout, [&] {
        enqueue(modem.due(now()));
        armUnsolicited();
    });
    armUnsolicited();

    QSocketNotifier readable(pty.master(), QSocketNotifier::Read);
    // Everything readable is passed with the current time; the modem itself joins commands that
    // arrive in pieces.
    QObject::connect(&readable, &QSocketNotifier::activated, [&] { enqueue(modem.receive(pty.readAvailable(), now())); });
    const auto signalled = quitOnSignals(app);

    std::printf("thsim: GSM modem listening on %s (%s)\n", qPrintable(QFileInfo(p.value("port")).absoluteFilePath()),
                qPrintable(pty.slaveName()));
    std::fflush(stdout);
    return app.exec();
}

} // namespace

// The first argument names the simulator and is removed before the subparser runs, so the
// subparser sees only options; no argument exits 2 with the usage, --help or -h exit 0.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("thsim"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));
    QStringList args = app.arguments();
    const QString usage = QStringLiteral("usage: thsim sensors --port PATH [options]   (thsim sensors --help)\n"
                                         "       thsim modem --port PATH [options]     (thsim modem --help)");
    if (args.size() < 2 || args[1] == "--help" || args[1] == "-h") {
        std::printf("%s\n", qPrintable(usage));
        return args.size() < 2 ? 2 : 0;
    }
    if (args[1] == "--version") {
        std::printf("thsim 1.0\n");
        return 0;
    }
    const QString simulator = args.takeAt(1);
    if (simulator == "sensors")
        return runSensors(app, args);
    if (simulator == "modem")
        return runModem(app, args);
    fail(QStringLiteral("unknown simulator '%1'\n%2").arg(simulator, usage));
}
