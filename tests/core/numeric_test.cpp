/*
 * Tests the numeric helpers: rounding ties to the even neighbour, deciding whether text is a plain
 * decimal number, parsing it, and converting text or doubles to 16- and 32-bit integers.
 * Conversions report an error kind instead of a value when they fail.
 */
#include "core/numeric.h"

#include <gtest/gtest.h>

TEST(Numeric, RoundHalfEven)
{
    // Ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4. Non-ties round normally:
    // 34*9600/10000 is 32.64, giving 33.
    const std::pair<double, double> cases[] = {
        {0.5, 0},   {1.5, 2},     {2.5, 2},    {3.5, 4},   {-0.5, 0}, {-1.5, -2},
        {-2.5, -2}, {2.4999, 2},  {2.5001, 3}, {-2.6, -3}, {7, 7},    {34.0 * 9600 / 10000, 33},
        {512.0, 512}, {853.3333, 853}, {1706.6667, 1707},
    };
    for (auto [x, want] : cases)
        EXPECT_EQ(roundHalfEven(x), want) << x;
}

TEST(Numeric, NumericText)
{
    // Accepted: an optional sign, digits with at most one point, and surrounding spaces or tabs.
    // Rejected: a sign or point alone, exponents, commas, inner spaces and non-ASCII digits.
    const std::pair<const char *, bool> cases[] = {
        {"12", true},     {"-1.5", true},   {"+3", true},    {"12.", true},   {".5", true},
        {" 23.50 ", true}, {"\t7\t", true}, {"0", true},     {"---", false},  {"", false},
        {"-", false},     {".", false},     {"+.", false},   {"1e3", false},  {"1,5", false},
        {"1.2.3", false}, {"12a", false},   {"- 1", false},  {"1 2", false},  {"١٢", false},
    };
    for (auto [text, numeric] : cases)
        EXPECT_EQ(isNumericText(QString::fromUtf8(text)), numeric) << text;
    EXPECT_EQ(parseNumber(" -12.5 "), -12.5);
    EXPECT_EQ(parseNumber("12."), 12.0);
    // Non-numeric text gives no value rather than zero.
    EXPECT_EQ(parseNumber("abc"), std::nullopt);
}

TEST(Numeric, CheckedConversions)
{
    struct Case {
        const char *text;
        ConvError err16;
        int16_t v16;
        ConvError err32;
        int32_t v32;
    };
    using E = ConvError;
    // -32768.5 rounds to the even -32768 and so still fits int16, while -32769 and 32768 do not.
    const Case cases[] = {
        {"32767", E::None, 32767, E::None, 32767},
        {"32768", E::OutOfRange, 0, E::None, 32768},
        {"-32768", E::None, -32768, E::None, -32768},
        {"-32768.5", E::None, -32768, E::None, -32768}, // rounds to even first
        {"-32769", E::OutOfRange, 0, E::None, -32769},
        {"2147483647", E::OutOfRange, 0, E::None, 2147483647},
        {"2147483648", E::OutOfRange, 0, E::OutOfRange, 0},
        {"-2147483648", E::OutOfRange, 0, E::None, INT32_MIN},
        {"99999999999999999999", E::OutOfRange, 0, E::OutOfRange, 0},
        {"2.5", E::None, 2, E::None, 2},
        {" 7 ", E::None, 7, E::None, 7},
        {"abc", E::NotANumber, 0, E::NotANumber, 0},
        {"", E::NotANumber, 0, E::NotANumber, 0},
    };
    for (const Case &c : cases) {
        const auto a = toInt16(QString::fromLatin1(c.text));
        EXPECT_EQ(a.error, c.err16) << c.text;
        // The value is compared only on success; on error the table's 0 is not checked.
        if (a.ok()) {
            EXPECT_EQ(a.value, c.v16) << c.text;
        }
        const auto b = toInt32(QString::fromLatin1(c.text));
        EXPECT_EQ(b.error, c.err32) << c.text;
        if (b.ok()) {
            EXPECT_EQ(b.value, c.v32) << c.text;
        }
    }
    // Infinity and NaN count as OutOfRange, not NotANumber.
    EXPECT_EQ(toInt32(std::numeric_limits<double>::infinity()).error, ConvError::OutOfRange);
    EXPECT_EQ(toInt16(std::numeric_limits<double>::quiet_NaN()).error, ConvError::OutOfRange);
}
