/*
 * Simulates Modbus RTU temperature and humidity stations. Each Station owns a libmodbus register
 * map; handle picks the station from the request's first byte, refreshes its live readings, and
 * lets libmodbus parse the request and build the reply through the socket pair Engine holds.
 * Registers given with --set are reapplied after each refresh and after each request, so they stay
 * fixed even when written. A station answers only at its own rate; address 0 and addresses above
 * 247 are relayed as slave 1 and the reply rewritten. The silent, bad-CRC, late and sensor-error
 * settings stay with the station when its address register changes.
 */
#include "sensor_bus.h"

#include "protocol/frames.h"

#include <modbus/modbus.h>

#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace thsim {

// Index of rate in kBaudByCode, the code a station keeps in its baud register; -1 for a rate not
// in the table.
int baudCode(int rate)
{
    const auto *it = std::find(std::begin(kBaudByCode), std::end(kBaudByCode), rate);
    return it == std::end(kBaudByCode) ? -1 : static_cast<int>(it - std::begin(kBaudByCode));
}

namespace {

// Accepts signed decimal, 0x hex or -0x hex after trimming, within [min, max]; e.g. "-0x10" gives
// -16, " 255 " gives 255, and "0x100" with max 255 gives nullopt.
std::optional<long> parseNumber(const QString &text, long min, long max)
{
    bool ok = false;
    const QString t = text.trimmed();
    long v = 0;
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = t.mid(2).toLong(&ok, 16);
    else if (t.startsWith(QLatin1String("-0x"), Qt::CaseInsensitive)) {
        v = -t.mid(3).toLong(&ok, 16);
    } else
        v = t.toLong(&ok, 10);
    if (!ok || v < min || v > max)
        return std::nullopt;
    return v;
}

constexpr uint16_t kErrorMarker = 0xF800;
// kAddr and kBaud are writable, so a request can move a station to another address or rate; find
// and rate read them back live.
constexpr int kTemp = 0x0000, kAddr = 0x0001, kBaud = 0x0003, kTOffset = 0x0004, kRHOffset = 0x0005;
constexpr int kTemp2 = 0x000A, kRH = 0x000B, kIdHigh = 0x0011, kIdLow = 0x0012;
// Registers a write-single-register request may not change; runModbus answers such a write with an
// illegal-data-address exception.
constexpr int kReadOnly[] = {kTemp, kTemp2, kRH, kIdHigh, kIdLow};

} // namespace

// Takes comma-separated numbers and a-b ranges, each 0-255, and returns them sorted without
// duplicates; e.g. "3,1-2,2" gives [1, 2, 3]. A list with no numbers, a range whose end is below
// its start, or a piece like "1-2-3" give nullopt.
std::optional<QList<int>> parseStationList(const QString &text)
{
    QList<int> out;
    for (const QString &piece : text.split(u',', Qt::SkipEmptyParts)) {
        const QStringList range = piece.split(u'-');
        if (range.size() == 1) {
            const auto v = parseNumber(range[0], 0, 255);
            if (!v)
                return std::nullopt;
            out.append(static_cast<int>(*v));
        } else if (range.size() == 2) {
            const auto a = parseNumber(range[0], 0, 255);
            const auto b = parseNumber(range[1], 0, 255);
            if (!a || !b || *a > *b)
                return std::nullopt;
            for (long i = *a; i <= *b; ++i)
                out.append(static_cast<int>(i));
        } else {
            return std::nullopt;
        }
    }
    if (out.isEmpty())
        return std::nullopt;
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Splits at the first ':' and the first '=' after it; e.g. "7:0x04=-3" fixes register 4 of station
// 7 at 0xFFFD. Station 0 is refused.
std::optional<FixedRegister> parseFixedRegister(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^([^:]+):([^=]+)=(.+)$"));
    const auto m = re.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const auto station = parseNumber(m.captured(1), 1, 255);
    const auto reg = parseNumber(m.captured(2), 0, kRegisterCount - 1);
    const auto value = parseNumber(m.captured(3), -32768, 65535);
    if (!station || !reg || !value)
        return std::nullopt;
    return FixedRegister{static_cast<int>(*station), static_cast<int>(*reg), static_cast<uint16_t>(*value)};
}

struct SensorBus::Station {
    int origin = 0; // address at start; the faults stay with the station
    modbus_mapping_t *map = nullptr;
    // Register to its --set value; a later --set for the same register replaces an earlier one.
    std::map<int, uint16_t> fixed;
    bool silent = false, badCrc = false, late = false, sensorError = false;

    uint16_t &reg(int r) { return map->tab_registers[r]; }
    uint16_t reg(int r) const { return map->tab_registers[r]; }
    int address() const { return reg(kAddr); }
    // Rate for the code in the baud register; a code outside the table gives 0.
    int rate() const
    {
        const int code = reg(kBaud);
        return code >= 0 && code < static_cast<int>(std::size(kBaudByCode)) ? kBaudByCode[code] : 0;
    }
    ~Station() { modbus_mapping_free(map); }
};

// libmodbus reads requests from and writes replies to a socket pair; we stand at the other end.
struct SensorBus::Engine {
    modbus_t *ctx = nullptr;
    int ours = -1;
    int theirs = -1;

    // If the socket pair or the context cannot be made, ctx stays null and runModbus answers
    // nothing. The device path is only a name here: modbus_set_socket puts libmodbus on theirs,
    // and the 2 ms timeouts keep a receive on a short frame from waiting long.
    Engine()
    {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
            return;
        ours = sv[0];
        theirs = sv[1];
        // Non-blocking, so the reply read in runModbus returns instead of hanging when libmodbus
        // wrote less than it reported.
        fcntl(ours, F_SETFL, fcntl(ours, F_GETFL) | O_NONBLOCK);
        ctx = modbus_new_rtu("/dev/null", 9600, 'N', 8, 1);
        if (ctx) {
            modbus_set_socket(ctx, theirs);
            modbus_set_byte_timeout(ctx, 0, 2000);
            modbus_set_indication_timeout(ctx, 0, 2000);
            modbus_set_response_timeout(ctx, 0, 2000);
        }
    }
    ~Engine()
    {
        if (ctx) {
            modbus_set_socket(ctx, -1);
            modbus_free(ctx);
        }
        if (ours >= 0)
            ::close(ours);
        if (theirs >= 0)
            ::close(theirs);
    }
    // Discards bytes left from an earlier exchange, switching the descriptor to non-blocking for
    // the loop and restoring its flags afterwards.
    void drain(int fd) const
    {
        const int flags = fcntl(fd, F_GETFL);
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        char buf[512];
        while (::read(fd, buf, sizeof buf) > 0) {
        }
        fcntl(fd, F_SETFL, flags);
    }
};

// Each station starts at the common rate (code 0 when --baud has none), at its own address, with
// an identifier derived from its address, its --set values and its first readings at t = 0.
SensorBus::SensorBus(const BusOptions &options) : m_options(options), m_engine(std::make_unique<Engine>())
{
    const int code = std::max(0, baudCode(options.baud));
    for (int a : options.stations) {
        auto s = std::make_unique<Station>();
        s->origin = a;
        s->map = modbus_mapping_new(0, 0, kRegisterCount, 0);
        s->reg(kAddr) = static_cast<uint16_t>(a);
        s->reg(0x0002) = 2;
        s->reg(kBaud) = static_cast<uint16_t>(code);
        s->reg(0x0006) = 1;
        s->reg(0x0007) = 1;
        s->reg(0x000F) = 10;
        const uint32_t id = 20260000u + static_cast<uint32_t>(a);
        s->reg(kIdHigh) = static_cast<uint16_t>(id >> 16);
        s->reg(kIdLow) = static_cast<uint16_t>(id & 0xFFFF);
        s->silent = options.silent.contains(a);
        s->badCrc = options.badCrc.contains(a);
        s->late = options.late.contains(a);
        s->sensorError = options.sensorError.contains(a);
        for (const FixedRegister &f : options.fixed)
            if (f.station == a)
                s->fixed[f.reg] = f.value;
        applyFixed(*s);
        updateLiveValues(*s, 0);
        m_stations.push_back(std::move(s));
    }
}

SensorBus::~SensorBus() = default;

SensorBus::Station *SensorBus::find(int address)
{
    return const_cast<Station *>(static_cast<const SensorBus *>(this)->find(address));
}

const SensorBus::Station *SensorBus::find(int address) const
{
    if (address == 0) {
        // Every sensor answers address 0; on this bus the one with the lowest address does.
        const Station *best = nullptr;
        for (const auto &s : m_stations)
            if (!best || s->address() < best->address())
                best = s.get();
        return best;
    }
    for (const auto &s : m_stations)
        if (s->address() == address)
            return s.get();
    return nullptr;
}

// nullopt for an unknown address or a register out of range; address 0 reads the station with the
// lowest address.
std::optional<uint16_t> SensorBus::registerOf(int address, int reg) const
{
    const Station *s = find(address);
    if (!s || reg < 0 || reg >= kRegisterCount)
        return std::nullopt;
    return s->reg(reg);
}

void SensorBus::applyFixed(Station &s)
{
    for (const auto &[reg, value] : s.fixed)
        s.reg(reg) = value;
}

// Readings are kept in tenths with the offset registers added as signed tenths; e.g. station 1 at
// t = 0 has temperature 21.7 + 1.5·sin 0.7 ≈ 22.67, stored as 227 with offset 0. applyFixed runs
// last so --set values override the readings.
void SensorBus::updateLiveValues(Station &s, double t)
{
    if (s.sensorError) {
        s.reg(kTemp) = s.reg(kTemp2) = s.reg(kRH) = kErrorMarker;
    } else {
        // A slow swing with a ten-minute period, its level and phase different for every station.
        const double phase = s.origin * 0.7;
        const double wave = std::sin(2 * M_PI * t / 600.0 + phase);
        const double temp = 18.0 + (s.origin * 37 % 80) / 10.0 + 1.5 * wave;
        const double rh = 45.0 + (s.origin * 53 % 200) / 10.0 + 5.0 * std::cos(2 * M_PI * t / 600.0 + phase);
        const auto tOffset = static_cast<int16_t>(s.reg(kTOffset));
        const auto rhOffset = static_cast<int16_t>(s.reg(kRHOffset));
        const auto tenths = [](double v, int16_t offset) {
            return static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 10) + offset));
        };
        s.reg(kTemp) = s.reg(kTemp2) = tenths(temp, tOffset);
        s.reg(kRH) = tenths(rh, rhOffset);
    }
    applyFixed(s);
}

// Writes the request into ours, lets libmodbus read it from theirs as the given slave, and reads
// the reply back from ours. Both ends are drained first so leftovers of an earlier exchange cannot
// mix in.
std::optional<QByteArray> SensorBus::runModbus(Station &s, const QByteArray &request, int slave)
{
    Engine &e = *m_engine;
    if (!e.ctx)
        return std::nullopt;
    e.drain(e.ours);
    e.drain(e.theirs);
    if (::write(e.ours, request.constData(), static_cast<size_t>(request.size())) != request.size())
        return std::nullopt;
    modbus_set_slave(e.ctx, slave);
    uint8_t req[MODBUS_RTU_MAX_ADU_LENGTH];
    const int rc = modbus_receive(e.ctx, req);
    // rc must equal the frame length, so a frame with trailing bytes is also dropped.
    if (rc != request.size()) {
        // Bad CRC, a frame of the wrong length or for no known function: no answer.
        e.drain(e.theirs);
        return std::nullopt;
    }
    const int function = req[1];
    const int reg = req[2] << 8 | req[3];
    const bool readOnly = function == MODBUS_FC_WRITE_SINGLE_REGISTER &&
                          std::find(std::begin(kReadOnly), std::end(kReadOnly), reg) != std::end(kReadOnly);
    // Other writes reach s.map directly, including the address and baud registers.
    const int sent = readOnly ? modbus_reply_exception(e.ctx, req, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS)
                              : modbus_reply(e.ctx, req, rc, s.map);
    if (sent <= 0)
        return std::nullopt;
    QByteArray reply(sent, '\0');
    qsizetype got = 0;
    while (got < sent) {
        const ssize_t n = ::read(e.ours, reply.data() + got, static_cast<size_t>(sent - got));
        if (n <= 0)
            return std::nullopt;
        got += n;
    }
    return reply;
}

std::optional<SensorBus::Answer> SensorBus::handle(const QByteArray &frame, int lineBaud, double tSeconds)
{
    // Fewer than 4 bytes cannot hold an address, a function and a CRC.
    if (frame.size() < 4)
        return std::nullopt;
    const int address = static_cast<uint8_t>(frame[0]);
    Station *s = find(address);
    if (!s || s->rate() != lineBaud || s->silent)
        return std::nullopt; // at another rate the sensor sees noise
    updateLiveValues(*s, tSeconds);

    // libmodbus serves 1-247 as themselves; address 0 and 248-255 are asked as a stand-in slave
    // and answered with their own address.
    const bool standIn = address == 0 || address > 247;
    QByteArray request = frame;
    if (standIn) {
        // The CRC is checked before the address byte is rewritten, because recomputing it would
        // otherwise make a corrupt frame valid; e.g. a request to 0 goes to libmodbus as slave 1
        // and its reply is sent back with address 0.
        if (!CheckFrameCRC(frame))
            return std::nullopt;
        request[0] = 1;
        FillCRC(request);
    }
    std::optional<QByteArray> reply = runModbus(*s, request, standIn ? 1 : address);
    // A write to a --set register is accepted and answered, then undone here.
    applyFixed(*s);
    if (!reply)
        return std::nullopt;
    if (standIn) {
        (*reply)[0] = static_cast<char>(address);
        FillCRC(*reply);
    }
    // Flipping every bit of the last byte makes the CRC wrong in every reply of this station.
    if (s->badCrc)
        (*reply)[reply->size() - 1] = static_cast<char>((*reply)[reply->size() - 1] ^ 0xFF);
    return Answer{*reply, s->late ? m_options.lateMs : m_options.turnaroundMs};
}

} // namespace thsim
