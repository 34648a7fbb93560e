/*
 * Turns an alarm into text: its subject for the event log, the quantity name it is published
 * under, an alarm template with its markers filled in, and the event-log line for what became of a
 * message.
 */
#include "core/alarm.h"

QString Alarm::About() const
{
    // The first arg fills %1 with the address; the second fills %2 and %3 together, with the
    // quantity word and the reading as shown.
    return QStringLiteral("站 %1 %2 %3")
        .arg(addr)
        .arg(quantity == AlarmQuantity::Temperature ? QStringLiteral("温度") : QStringLiteral("湿度"), valueText);
}

QString Alarm::QuantityName() const
{
    return quantity == AlarmQuantity::Temperature ? QStringLiteral("temperature") : QStringLiteral("humidity");
}

QString ExpandAlarmText(QString text, const QString &id, const QDateTime &when, const QString &temp, const QString &rh)
{
    text.replace(QStringLiteral("[ID]"), id);
    text.replace(QStringLiteral("[Tm]"), when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    // The test is isNull, not isEmpty: a null value leaves [T] in place, while an empty but
    // non-null one erases it.
    if (!temp.isNull())
        text.replace(QStringLiteral("[T]"), temp);
    if (!rh.isNull())
        text.replace(QStringLiteral("[RH]"), rh);
    return text;
}

QString MessageOutcomeText(MessageOutcome outcome, const QString &dest, const QString &about)
{
    QString what;
    switch (outcome) {
    case MessageOutcome::Queued: what = QStringLiteral("短信排队"); break;
    case MessageOutcome::Sent: what = QStringLiteral("短信已发送"); break;
    case MessageOutcome::Failed: what = QStringLiteral("短信发送失败，将重发"); break;
    case MessageOutcome::GivenUp: what = QStringLiteral("短信发送失败，已放弃"); break;
    case MessageOutcome::MaybeSent: what = QStringLiteral("短信可能已发送（未确认）"); break;
    case MessageOutcome::Refused: what = QStringLiteral("短信队列已满，未发送"); break;
    }
    // An empty about stands for a test message, so the line names it as one.
    return QStringLiteral("%1：%2，接收号码 %3").arg(what, about.isEmpty() ? QStringLiteral("测试短信") : about, dest);
}
