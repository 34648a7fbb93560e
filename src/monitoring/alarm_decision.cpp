/*
 * Decides, per station and per quantity, when a reading outside its SMS limits calls for an alarm.
 * Two State tables (temperature and humidity) hold an "over" flag and a tick for each of the 256
 * addresses. Evaluate reads and updates these tables on every valid reading, and Reset clears both
 * tables when settings are applied.
 */
#include "monitoring/alarm_decision.h"

#include "runtime/runtime.h"

#include <algorithm>

void AlarmDecision::Reset(uint32_t nowTick)
{
    m_temp = State{};
    m_rh = State{};
    // The range is clamped to 0…255 so that configured addresses cannot index past the arrays;
    // stations outside the range keep tick 0.
    for (int i = std::max(0, m_settings.StartAddr); i <= std::min(255, m_settings.EndAddr); ++i) {
        m_temp.tick[static_cast<size_t>(i)] = nowTick;
        m_rh.tick[static_cast<size_t>(i)] = nowTick;
    }
}

std::optional<Alarm> AlarmDecision::Evaluate(int addr, AlarmQuantity quantity, const Quantity &value, uint32_t now,
                                             const QDateTime &when)
{
    // An out-of-range address or a non-value reading returns early without touching the state, so
    // it neither ends nor extends an exceedance.
    if (addr < 0 || addr > 255 || !value.IsValue())
        return std::nullopt;
    const auto a = static_cast<size_t>(addr);
    const bool temp = quantity == AlarmQuantity::Temperature;
    const float min = (temp ? m_settings.SMSTempMin : m_settings.SMSRHMin)[a];
    const float max = (temp ? m_settings.SMSTempMax : m_settings.SMSRHMax)[a];
    State &s = state(quantity);
    // Compared in single precision, as the limits are stored, so a reading equal to a limit such
    // as 12.3 is inside it.
    const QString text = value.ValueText();
    const float v = text.toFloat();
    const bool below = v < min;
    const bool above = v > max;
    if (!below && !above) {
        s.over[a] = false;
        return std::nullopt;
    }
    const auto intervalMs = static_cast<int64_t>(m_settings.SMSSendInterval) * 1000;
    if (!s.over[a])
        s.tick[a] = m_settings.SMSImmediatelySend ? now - static_cast<uint32_t>(intervalMs + 1000) : now;
    s.over[a] = true;
    // The test is strictly greater: an elapsed time equal to the interval is not yet due.
    if (static_cast<int64_t>(rt::elapsedMs(now, s.tick[a])) <= intervalMs)
        return std::nullopt;
    s.tick[a] = now;
    Alarm alarm;
    alarm.addr = addr;
    alarm.quantity = quantity;
    alarm.value = value.Value();
    alarm.valueText = text;
    alarm.limit = above ? max : min;
    alarm.above = above;
    alarm.time = when;
    // The reading text fills the temperature slot or the humidity slot, and the other slot stays
    // empty.
    alarm.text = ExpandAlarmText(temp ? m_settings.SMSTempText : m_settings.SMSRHText, QString::number(addr), when,
                                 temp ? text : QString(), temp ? QString() : text);
    return alarm;
}
