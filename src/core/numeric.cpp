/*
 * Implements the number rules: half-to-even rounding, a strict scanner for plain decimal text,
 * parsing built on that scanner, and checked conversions to 16- and 32-bit integers. A text goes
 * through isNumericText, then parseNumber, then convert. convert rounds first and checks the range
 * after, and it reports a failed parse and a value out of range as different errors.
 */
#include "core/numeric.h"

#include <cmath>
#include <limits>

double roundHalfEven(double x)
{
    // NaN and the infinities come back unchanged.
    if (!std::isfinite(x))
        return x;
    const double lower = std::floor(x);
    const double diff = x - lower;
    if (diff < 0.5)
        return lower;
    if (diff > 0.5)
        return lower + 1.0;
    // On an exact half, the even neighbour wins. For -2.5: lower is -3, diff is 0.5, and fmod(-3,
    // 2) is -1, so the result is -2.
    return std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
}

namespace {

bool isBlank(QChar c) { return c == u' ' || c == u'\t'; }

} // namespace

bool isNumericText(const QString &text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && isBlank(text.at(i)))
        ++i;
    if (i < n && (text.at(i) == u'+' || text.at(i) == u'-'))
        ++i;
    qsizetype digits = 0;
    // isDigit also accepts non-ASCII digits; the test below 128 keeps plain 0 to 9 only.
    while (i < n && text.at(i).isDigit() && text.at(i).unicode() < 128) {
        ++i;
        ++digits;
    }
    if (i < n && text.at(i) == u'.') {
        ++i;
        while (i < n && text.at(i).isDigit() && text.at(i).unicode() < 128) {
            ++i;
            ++digits;
        }
    }
    // The count covers both sides of the point, so "12." and ".5" pass, while a lone sign or "."
    // fails.
    if (digits == 0)
        return false;
    while (i < n && isBlank(text.at(i)))
        ++i;
    return i == n;
}

std::optional<double> parseNumber(const QString &text)
{
    if (!isNumericText(text))
        return std::nullopt;
    QString t = text.trimmed();
    if (t.endsWith(u'.'))
        t.chop(1);
    bool ok = false;
    const double v = t.toDouble(&ok); // C locale: '.' is the decimal sign
    if (!ok)
        return std::nullopt;
    return v;
}

namespace {

template <typename T>
Converted<T> convert(double x)
{
    Converted<T> r;
    if (!std::isfinite(x)) {
        r.error = ConvError::OutOfRange;
        return r;
    }
    const double v = roundHalfEven(x);
    // The range check comes after rounding. For int16, 32767.4 rounds to 32767 and fits, while
    // 32767.5 rounds to 32768 and fails.
    if (v < static_cast<double>(std::numeric_limits<T>::min()) ||
        v > static_cast<double>(std::numeric_limits<T>::max())) {
        r.error = ConvError::OutOfRange;
        return r;
    }
    r.value = static_cast<T>(v);
    return r;
}

template <typename T>
Converted<T> convertText(const QString &text)
{
    const std::optional<double> v = parseNumber(text);
    if (!v) {
        Converted<T> r;
        // A text that is not a number gives NotANumber; a number that does not fit gives
        // OutOfRange from convert.
        r.error = ConvError::NotANumber;
        return r;
    }
    return convert<T>(*v);
}

} // namespace

Converted<int16_t> toInt16(double x) { return convert<int16_t>(x); }
Converted<int32_t> toInt32(double x) { return convert<int32_t>(x); }
Converted<int16_t> toInt16(const QString &text) { return convertText<int16_t>(text); }
Converted<int32_t> toInt32(const QString &text) { return convertText<int32_t>(text); }
