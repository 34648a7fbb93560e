#pragma once
// What the monitor needs of the SMS modem: queue one message for one recipient. The modem object
// skips numbers that cannot receive a message (core/phone_number.h).

#include <QString>
#include <QtGlobal>

class ISmsSender {
public:
    virtual ~ISmsSender() = default;
    virtual void SendSMS(const QString &sMsg, const QString &destNo) = 0;
    // The same for an alarm; about says what it is for ("站 2 温度 35.2"), for the event log.
    virtual void SendAlarm(const QString &sMsg, const QString &destNo, const QString &about)
    {
        Q_UNUSED(about);
        SendSMS(sMsg, destNo);
    }
};
