// Reading numbers that a user typed or a server sent, and 64-bit arithmetic
// for sums and averages. A number is accepted only when it is finite and fits
// where it goes; nothing here wraps around or turns "inf" into a value.
#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace vorn::numbers {

// Whether the text is one or more ASCII digits '0'-'9' and nothing else
// (QChar::isDigit also takes Arabic-Indic and full-width digits).
bool isAsciiDigits(const QString &text);

// A whole number written in plain decimal: blanks at both ends, an optional
// '-' or '+', then ASCII digits only; nothing when the text is anything else
// ("1e3", "12.5", "inf", "0x10", "") or the value lies outside [min, max].
std::optional<qint64> parseWhole(const QString &text, qint64 min, qint64 max);

// A finite decimal number: blanks at both ends, an optional sign, ASCII
// digits with at most one '.', no exponent; nothing for anything else or for
// a value outside [min, max].
std::optional<double> parseDecimal(const QString &text, double min, double max);

// A finite floating-point number in en-US syntax: blanks at both ends, an
// optional sign, ASCII digits with at most one '.', an optional exponent
// ('e' or 'E', an optional sign, digits); nothing for anything else ("inf",
// "nan", "0x10", "1e", "") or for a value beyond the range of a double.
std::optional<double> parseReal(const QString &text);

// The whole part of a finite double (toward zero) when it fits in 64 bits.
std::optional<qint64> wholePart(double value);

// a + b, or nothing when the sum would overflow 64 bits.
std::optional<qint64> addChecked(qint64 a, qint64 b);

// x rounded to the nearest whole number, a tie going to the even one
// (2.5 -> 2, 3.5 -> 4, -2.5 -> -2); nothing when x is not finite or the
// result does not fit in 64 bits.
std::optional<qint64> roundHalfEven(double x);

// sum / count rounded half to even, exactly in integers; nothing for a
// count of 0 or less.
std::optional<qint64> averageHalfEven(qint64 sum, qint64 count);

} // namespace vorn::numbers
