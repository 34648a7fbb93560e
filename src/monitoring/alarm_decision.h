#pragma once
// The alarm decision, per station and quantity: a reading outside [min, max] (strictly) of the
// station's alarm limits starts an exceedance; an alarm is due when more than SMSSendInterval
// seconds have passed since the last one, or since the start of the exceedance (with
// SMSImmediatelySend the first one is due at once). A reading inside the limits ends it; time-outs,
// bad replies and the sensor's error marker neither end nor extend it.
//
// Worked numbers: interval 600 s, a station reading 25.0 against a maximum of 20.0 from t = 0.5 s
// on: alarms at about 600.5 s and 1200.5 s (with SMSImmediatelySend also at 0.5 s).

#include "core/alarm.h"
#include "core/settings.h"
#include "core/station_reading.h"

#include <array>
#include <cstdint>
#include <optional>

class AlarmDecision {
public:
    explicit AlarmDecision(const Settings &settings) : m_settings(settings) {}

    // The settings were applied: every exceedance ends, and the stations of the range count their
    // interval from nowTick.
    void Reset(uint32_t nowTick);
    // A valid reading of one quantity; the alarm when one is due (its text filled in).
    std::optional<Alarm> Evaluate(int addr, AlarmQuantity quantity, const Quantity &value, uint32_t nowTick,
                                  const QDateTime &now);

    bool Over(int addr, AlarmQuantity quantity) const { return state(quantity).over.at(static_cast<size_t>(addr)); }

private:
    struct State {
        std::array<bool, 256> over{};
        std::array<uint32_t, 256> tick{};
    };
    State &state(AlarmQuantity q) { return q == AlarmQuantity::Temperature ? m_temp : m_rh; }
    const State &state(AlarmQuantity q) const { return q == AlarmQuantity::Temperature ? m_temp : m_rh; }

    const Settings &m_settings;
    State m_temp;
    State m_rh;
};
