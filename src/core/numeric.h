#pragma once
// Number rules used everywhere: rounding, what counts as a number in a text box, and conversions
// that refuse out-of-range input instead of wrapping.

#include <QString>

#include <cstdint>
#include <optional>

// Nearest integer, halves to even (2.5 -> 2, 3.5 -> 4, -2.5 -> -2).
double roundHalfEven(double x);

// True when the whole text reads as a plain decimal number: optional blanks, an optional sign,
// digits with an optional decimal point and fraction ("12", "-1.5", "12.", ".5"), optional blanks.
// "---", "", "-", "." and "1e3" are not numbers.
bool isNumericText(const QString &text);

// The value of a numeric text (see isNumericText), or nothing.
std::optional<double> parseNumber(const QString &text);

enum class ConvError { None, NotANumber, OutOfRange };

template <typename T>
struct Converted {
    T value = 0;
    ConvError error = ConvError::None;
    bool ok() const { return error == ConvError::None; }
};

// Checked conversions: the number is rounded half to even, then must fit the target type.
Converted<int16_t> toInt16(double x);
Converted<int32_t> toInt32(double x);
Converted<int16_t> toInt16(const QString &text);
Converted<int32_t> toInt32(const QString &text);
