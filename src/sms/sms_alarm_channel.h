#pragma once
// Alarms by SMS: each alarm goes to every recipient number of the settings (empty slots skipped by
// the sender), through the GSM modem or whatever ISmsSender stands in for it. The modem's message
// outcomes are handed back with Outcome().

#include "core/alarm.h"
#include "core/settings.h"
#include "sms/sms_sender.h"

class SmsAlarmChannel final : public IAlarmChannel {
public:
    SmsAlarmChannel(ISmsSender &sender, const Settings &settings) : m_sender(sender), m_settings(settings) {}

    void Raise(const Alarm &alarm) override;
    // What became of one of its messages (connected to the modem's MessageResult).
    void Outcome(MessageOutcome outcome, const QString &dest, const QString &about) const
    {
        report(outcome, dest, about);
    }

private:
    ISmsSender &m_sender;
    const Settings &m_settings;
};
