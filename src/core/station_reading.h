#pragma once
// What the monitoring knows of a station, typed: each quantity is a value, the sensor's error
// marker, or absent; a status says where the reading came from; the time of the last valid value
// is kept beside it. Services (recorder, database, publishing, web) take these, never a text shown
// in a panel. Only the panels and the day files turn them into texts, each through one function
// below.

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <cstdint>

// The sensor's marker of a failed measurement: register value 0xF800.
inline constexpr int16_t kSensorErrorRaw = static_cast<int16_t>(-2048);

// One measured quantity (temperature in ℃ or relative humidity in %), in tenths as the sensor
// sends it.
struct Quantity {
    enum class Kind : uint8_t { Absent, Value, SensorError };
    Kind kind = Kind::Absent;
    int16_t raw = 0; // tenths; meaningful for Value only

    // A register value as the sensor sends it: its error marker, or a value in tenths.
    static Quantity FromRaw(int16_t raw);
    static Quantity Absent() { return {}; }

    bool IsValue() const { return kind == Kind::Value; }
    bool IsSensorError() const { return kind == Kind::SensorError; }
    double Value() const { return raw / 10.0; }
    // "25.0": one decimal, as every window and file shows a value.
    QString ValueText() const { return QString::number(Value(), 'f', 1); }
    bool operator==(const Quantity &) const = default;
};

// Where a station's reading stands.
enum class StationStatus : uint8_t {
    NoReading, // nothing yet since monitoring started or the settings changed
    Ok,        // a valid reply (a quantity may still carry the sensor's error marker)
    BadReply,  // the last reply was damaged or too short
    Stale,     // three time-outs in a row: the values are those of the last reply
    NoReply,   // four or more time-outs in a row (the lite edition: from the first)
};

struct StationReading {
    int addr = 0;
    Quantity temp;
    Quantity rh; // absent in the lite edition, which reads the temperature alone
    StationStatus status = StationStatus::NoReading;
    QDateTime lastValid; // time of the last valid reply; invalid before the first

    // A valid reply whose temperature or humidity is the sensor's error marker.
    bool HasSensorError() const { return status == StationStatus::Ok && (temp.IsSensorError() || rh.IsSensorError()); }
    // Both quantities are values: a reading worth keeping in the database.
    bool BothValues() const { return temp.IsValue() && rh.IsValue(); }
};
Q_DECLARE_METATYPE(StationReading)

// What a panel shows for one quantity: the value ("25.0"), "错误" for the sensor's error marker,
// otherwise the edition's text for a station without a value ("---"; the lite edition "ERR" once
// the station failed, "---" before its first reply).
QString PanelText(const Quantity &q, StationStatus status, const QString &failedText);
// What a day file holds for one quantity: the value's text, else "---" (the lite edition writes
// what its panel shows).
QString RecordText(const Quantity &q, StationStatus status, bool lite, const QString &failedText);
// The text a panel or a day file uses for a station without a value.
inline const QString kNoValueText = QStringLiteral("---");
inline const QString kSensorErrorText = QStringLiteral("错误");
