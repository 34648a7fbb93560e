#pragma once
// The one rule for a mobile number that can receive an alarm: 11 digits, optionally after +86;
// blanks at either end do not count.

#include <QString>

bool IsUsablePhoneNumber(const QString &number);
