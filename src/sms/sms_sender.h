#pragma once
// What the monitor needs of the SMS modem: queue one message for one recipient. The modem object
// skips numbers that cannot be valid (shorter than 11 characters).

#include <QString>

class ISmsSender {
public:
    virtual ~ISmsSender() = default;
    virtual void SendSMS(const QString &sMsg, const QString &destNo) = 0;
};
