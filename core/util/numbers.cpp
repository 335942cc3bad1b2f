/*
 * Checked number parsing and arithmetic: each function returns an empty optional instead of
 * wrapping, throwing or giving a non-finite value. They share no state; parseWhole relies on
 * isAsciiDigits for its digit check, and roundHalfEven hands its rounded double to wholePart for
 * the 64-bit range test.
 */
#include "numbers.h"

#include <cmath>
#include <limits>

namespace vorn::numbers {

bool isAsciiDigits(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c.unicode() < u'0' || c.unicode() > u'9')
            return false;
    return true;
}

std::optional<qint64> parseWhole(const QString &text, qint64 min, qint64 max)
{
    QString t = text.trimmed();
    bool negative = false;
    if (t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('+'))) {
        // Only the first character may be a sign; a second one stays in t and fails the digit
        // check.
        negative = t.front() == QLatin1Char('-');
        t.remove(0, 1);
    }
    if (!isAsciiDigits(t))
        return std::nullopt;
    // The magnitude goes up to 2^63, which only a negative value may reach.
    quint64 magnitude = 0;
    for (const QChar c : t) {
        const quint64 digit = c.unicode() - u'0';
        // Tested before multiplying so magnitude * 10 cannot wrap: 922337203685477580 still
        // passes, and the check after it catches the result when the last digit goes past 8.
        if (magnitude > (quint64(1) << 63) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + digit;
        if (magnitude > (quint64(1) << 63))
            return std::nullopt;
    }
    // Example: "-9223372036854775808" gives the minimum, while the same digits without a minus are
    // one past the maximum.
    if (!negative && magnitude == (quint64(1) << 63))
        return std::nullopt;
    const qint64 value = negative ? qint64(quint64(0) - magnitude) : qint64(magnitude);
    if (value < min || value > max)
        return std::nullopt;
    return value;
}

std::optional<double> parseDecimal(const QString &text, double min, double max)
{
    const QString t = text.trimmed();
    int start = 0;
    if (t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('+')))
        start = 1;
    int digits = 0;
    int dots = 0;
    for (int i = start; i < t.size(); ++i) {
        const char16_t c = t.at(i).unicode();
        if (c >= u'0' && c <= u'9')
            ++digits;
        else if (c == u'.' && ++dots == 1)
            continue;
        else
            return std::nullopt;
    }
    if (digits == 0)
        return std::nullopt;
    bool ok = false;
    const double value = t.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < min || value > max)
        return std::nullopt;
    return value;
}

std::optional<double> parseReal(const QString &text)
{
    const QString t = text.trimmed();
    int i = 0;
    const int n = int(t.size());
    auto digitsFrom = [&](int from) {
        int at = from;
        while (at < n && t.at(at).unicode() >= u'0' && t.at(at).unicode() <= u'9')
            ++at;
        return at - from;
    };
    if (i < n && (t.at(i) == QLatin1Char('-') || t.at(i) == QLatin1Char('+')))
        ++i;
    // Digits before and after the dot are counted together, so ".5" and "5." pass but "." and
    // "-e3" fail below.
    int mantissa = digitsFrom(i);
    i += mantissa;
    if (i < n && t.at(i) == QLatin1Char('.')) {
        ++i;
        const int fraction = digitsFrom(i);
        i += fraction;
        mantissa += fraction;
    }
    if (mantissa == 0)
        return std::nullopt;
    if (i < n && (t.at(i) == QLatin1Char('e') || t.at(i) == QLatin1Char('E'))) {
        ++i;
        if (i < n && (t.at(i) == QLatin1Char('-') || t.at(i) == QLatin1Char('+')))
            ++i;
        const int exponent = digitsFrom(i);
        if (exponent == 0)
            return std::nullopt;
        i += exponent;
    }
    // Example: "-1.5e+3" walks sign, digit, dot, digit, 'e', sign, digit and ends at n, giving
    // -1500; "1x" or "inf" stops short of n.
    if (i != n)
        return std::nullopt;
    bool ok = false;
    const double value = t.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<qint64> wholePart(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    const double whole = std::trunc(value);
    // 2^63 is exact in a double; the range is [-2^63, 2^63).
    if (whole < -9223372036854775808.0 || whole >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<qint64>(whole);
}

std::optional<qint64> addChecked(qint64 a, qint64 b)
{
    qint64 out = 0;
    if (__builtin_add_overflow(a, b, &out))
        return std::nullopt;
    return out;
}

std::optional<qint64> roundHalfEven(double x)
{
    if (!std::isfinite(x))
        return std::nullopt;
    const double floor = std::floor(x);
    const double diff = x - floor;
    double r = floor;
    // Examples: 2.5 has floor 2 (even) and stays 2; 3.5 has floor 3 (odd) and goes to 4; -2.5 has
    // floor -3, whose fmod is -1, so it goes to -2.
    if (diff > 0.5 || (diff == 0.5 && std::fmod(floor, 2.0) != 0.0))
        r = floor + 1.0;
    return wholePart(r);
}

std::optional<qint64> averageHalfEven(qint64 sum, qint64 count)
{
    if (count <= 0)
        return std::nullopt;
    // Integer division truncates toward zero, so the step below moves q away from zero when the
    // remainder is more than half.
    qint64 q = sum / count;
    qint64 rem = sum % count; // same sign as sum
    if (rem == 0)
        return q;
    // Compare 2|rem| with count without overflow: |rem| < count.
    const quint64 absRem = rem < 0 ? quint64(0) - quint64(rem) : quint64(rem);
    const quint64 twice = absRem * 2; // < 2^64 since |rem| < 2^63
    const int step = rem < 0 ? -1 : 1;
    // Example: sum -7, count 2: q is -3 and rem is -1; twice is 2, which equals count, and q is
    // odd, so q becomes -4. Sum 5, count 4 stays 1.
    if (twice > quint64(count) || (twice == quint64(count) && (q % 2 != 0)))
        q += step;
    return q;
}

} // namespace vorn::numbers
