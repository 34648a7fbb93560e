/*
 * Sends each alarm's text, with its About description, to every recipient slot.
 */
#include "sms/sms_alarm_channel.h"

void SmsAlarmChannel::Raise(const Alarm &alarm)
{
    const QString about = alarm.About();
    for (const QString &phone : m_settings.RecvPhone)
        m_sender.SendAlarm(alarm.text, phone, about);
}
