/*
 * Accepts a number that, once trimmed, is exactly 11 digits, optionally after +86.
 */
#include "core/phone_number.h"

#include <QRegularExpression>

bool IsUsablePhoneNumber(const QString &number)
{
    static const QRegularExpression valid(QStringLiteral("^(\\+86)?\\d{11}$"));
    return valid.match(number.trimmed()).hasMatch();
}
