#pragma once
// The simulated sensor bus: a set of stations that behave like the MERO12 temperature and humidity
// sensor. Requests are checked and replies built by libmodbus, a real Modbus implementation, for
// every station it can serve as a standard Modbus slave (addresses 1-247); only what the sensor does
// beyond standard Modbus is our own: it answers requests to address 0 (the way a single connected
// sensor is commissioned) and serves addresses 248-255.
//
// Register map of a station (16-bit registers):
//   0x0000 temperature, signed tenths of a degree   0x000A temperature (again)
//   0x0001 station address                           0x000B relative humidity, signed tenths of %
//   0x0002 temperature update time, s                0x000E automatic sending, 0 off / 1 on
//   0x0003 baud code (0 300 … 5 9600 … 10 115200)    0x000F automatic sending interval, s
//   0x0004 temperature offset, signed tenths         0x0010 automatic sending protocol, 0 / 1
//   0x0005 humidity offset, signed tenths            0x0011-0x0012 device ID, 32 bits, high first
//   0x0006 LED backlight, 0 off / 1 on
//   0x0007 communication LED flash mode, 0 / 1 / 2
// Temperature and humidity vary slowly and smoothly, differently for each station, and include the
// station's offsets. 0xF800 in them is the sensor's error marker.

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace thsim {

constexpr int kRegisterCount = 0x13;
// Baud rates by the sensor's baud code (register 0x0003).
constexpr int kBaudByCode[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 43000, 57600, 115200};
// The baud code of a rate, or -1.
int baudCode(int rate);

struct FixedRegister {
    int station = 0;
    int reg = 0;
    uint16_t value = 0;
};

struct BusOptions {
    QList<int> stations{1, 2, 3, 4, 5, 6, 7, 8};
    int baud = 9600;
    int turnaroundMs = 20;
    int lateMs = 400;
    QSet<int> silent;
    QSet<int> badCrc;
    QSet<int> late;
    QSet<int> sensorError;
    QList<FixedRegister> fixed;
};

// "1-32,40,255" -> 1…32, 40, 255 (each 0…255 here; callers narrow it). Empty on a malformed list.
std::optional<QList<int>> parseStationList(const QString &text);
// "ADDR:REG=VALUE": REG and VALUE in decimal or 0x hex; VALUE may be negative (-32768…65535).
std::optional<FixedRegister> parseFixedRegister(const QString &text);

class SensorBus {
public:
    explicit SensorBus(const BusOptions &options);
    ~SensorBus();
    SensorBus(const SensorBus &) = delete;
    SensorBus &operator=(const SensorBus &) = delete;

    struct Answer {
        QByteArray bytes;
        int delayMs = 0;
    };

    // One request frame that arrived while the line ran at lineBaud, tSeconds into the run. Returns
    // the reply and its delay, or nothing when no station answers.
    std::optional<Answer> handle(const QByteArray &frame, int lineBaud, double tSeconds);

    // For inspection: the station now at address (first match), its register, and its rate.
    std::optional<uint16_t> registerOf(int address, int reg) const;
    int stationCount() const { return static_cast<int>(m_stations.size()); }

private:
    struct Station;
    Station *find(int address);
    const Station *find(int address) const;
    void updateLiveValues(Station &s, double tSeconds);
    void applyFixed(Station &s);
    std::optional<QByteArray> runModbus(Station &s, const QByteArray &request, int slave);

    BusOptions m_options;
    std::vector<std::unique_ptr<Station>> m_stations;
    struct Engine;
    std::unique_ptr<Engine> m_engine;
};

} // namespace thsim
