// Reading typed and received numbers, and 64-bit sums and averages.

#include "core/util/numbers.h"

#include <QtTest>

#include <limits>

using namespace vorn::numbers;

namespace {
// These are the bounds for rows that accept the whole qint64 range, and they are also the edge
// values checked for overflow.
constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();
} // namespace

class tst_numbers : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The min and max arguments are inclusive, as the int max and int64 min rows show. Blanks at
    // the ends are ignored, but an inner blank, a sign on its own, an exponent, a fraction and a
    // hex prefix are all refused.
    void whole_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("min");
        QTest::addColumn<qint64>("max");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("value");
        QTest::newRow("blanks") << " 12 " << qint64(0) << kMax << true << qint64(12);
        QTest::newRow("leading zeros") << "0427" << qint64(0) << kMax << true << qint64(427);
        QTest::newRow("minus") << "-200" << kMin << kMax << true << qint64(-200);
        QTest::newRow("plus") << "+7" << kMin << kMax << true << qint64(7);
        QTest::newRow("below min") << "-1" << qint64(0) << kMax << false << qint64(0);
        // 2147483648 is one more than the given max of 2147483647, so it is refused even though it
        // fits in a qint64.
        QTest::newRow("above max") << "2147483648" << qint64(1) << qint64(2147483647) << false << qint64(0);
        QTest::newRow("int max") << "2147483647" << qint64(1) << qint64(2147483647) << true << qint64(2147483647);
        QTest::newRow("int64 max") << "9223372036854775807" << kMin << kMax << true << kMax;
        QTest::newRow("int64 min") << "-9223372036854775808" << kMin << kMax << true << kMin;
        // One past either qint64 limit must be reported as a failure rather than wrap around or
        // saturate.
        QTest::newRow("past int64 max") << "9223372036854775808" << kMin << kMax << false << qint64(0);
        QTest::newRow("past int64 min") << "-9223372036854775809" << kMin << kMax << false << qint64(0);
        QTest::newRow("huge") << "123456789012345678901234567890" << kMin << kMax << false << qint64(0);
        QTest::newRow("exponent") << "1e3" << kMin << kMax << false << qint64(0);
        QTest::newRow("fraction") << "12.5" << kMin << kMax << false << qint64(0);
        QTest::newRow("inf") << "inf" << kMin << kMax << false << qint64(0);
        QTest::newRow("nan") << "nan" << kMin << kMax << false << qint64(0);
        QTest::newRow("hex") << "0x10" << kMin << kMax << false << qint64(0);
        QTest::newRow("empty") << "" << kMin << kMax << false << qint64(0);
        QTest::newRow("sign only") << "-" << kMin << kMax << false << qint64(0);
        QTest::newRow("inner blank") << "1 2" << kMin << kMax << false << qint64(0);
        // Digits outside ASCII must be refused even when they are Unicode digits; the UTF-8 bytes
        // hold the characters named in each row.
        QTest::newRow("full-width digits") << QString::fromUtf8("\xef\xbc\x91\xef\xbc\x92") << kMin << kMax << false
                                           << qint64(0);
        QTest::newRow("arabic-indic digits") << QString::fromUtf8("\xd9\xa1\xd9\xa2") << kMin << kMax << false
                                             << qint64(0);
    }
    void whole()
    {
        QFETCH(QString, text);
        QFETCH(qint64, min);
        QFETCH(qint64, max);
        QFETCH(bool, ok);
        QFETCH(qint64, value);
        // The value is read only when a result is expected; for refused rows the value column is
        // ignored.
        const auto got = parseWhole(text, min, max);
        QCOMPARE(got.has_value(), ok);
        if (ok)
            QCOMPARE(*got, value);
    }

    // This form accepts plain decimal notation with a dot and nothing else, so commas, exponents,
    // inf and nan are refused, as is a lone dot.
    void decimal_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<double>("value");
        QTest::newRow("whole") << " 12 " << true << 12.0;
        QTest::newRow("fraction") << "1500.75" << true << 1500.75;
        QTest::newRow("leading dot") << ".5" << true << 0.5;
        QTest::newRow("negative") << "-7.9" << true << -7.9;
        QTest::newRow("two dots") << "1.2.3" << false << 0.0;
        QTest::newRow("exponent") << "1e3" << false << 0.0;
        QTest::newRow("inf") << "inf" << false << 0.0;
        QTest::newRow("nan") << "nan" << false << 0.0;
        QTest::newRow("comma") << "1,5" << false << 0.0;
        QTest::newRow("dot only") << "." << false << 0.0;
        // 1000001 is above the 1e6 upper bound passed in decimal(), so it is refused even though
        // it is well formed.
        QTest::newRow("above max") << "1000001" << false << 0.0;
    }
    void decimal()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(double, value);
        const auto got = parseDecimal(text, -1e6, 1e6);
        QCOMPARE(got.has_value(), ok);
        // QCOMPARE on doubles compares fuzzily, so a value like -7.9, which has no exact binary
        // form, still matches.
        if (ok)
            QCOMPARE(*got, value);
    }

    // Unlike parseDecimal, parseReal accepts exponents with an optional sign. It still refuses
    // inf, nan, hex, commas and any result too large for a double.
    void real_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<double>("value");
        QTest::newRow("whole") << " 12 " << true << 12.0;
        QTest::newRow("exponent") << "1e3" << true << 1000.0;
        QTest::newRow("sign and exponent") << "+2E+2" << true << 200.0;
        QTest::newRow("negative exponent") << "5e-1" << true << 0.5;
        QTest::newRow("fraction and exponent") << "-1.5e2" << true << -150.0;
        QTest::newRow("leading dot") << ".5" << true << 0.5;
        QTest::newRow("exponent without digits") << "1e" << false << 0.0;
        QTest::newRow("exponent alone") << "e3" << false << 0.0;
        QTest::newRow("two exponents") << "1e3e3" << false << 0.0;
        // 1e400 is above the largest finite double, about 1.8e308, so the parse fails instead of
        // giving infinity.
        QTest::newRow("beyond a double") << "1e400" << false << 0.0;
        QTest::newRow("inf") << "inf" << false << 0.0;
        QTest::newRow("nan") << "nan" << false << 0.0;
        QTest::newRow("hexadecimal") << "0x10" << false << 0.0;
        QTest::newRow("comma") << "1,5" << false << 0.0;
        QTest::newRow("full-width digit") << QString::fromUtf8("\xef\xbc\x91") << false << 0.0;
        QTest::newRow("empty") << "" << false << 0.0;
    }
    void real()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(double, value);
        const auto got = parseReal(text);
        QCOMPARE(got.has_value(), ok);
        if (ok)
            QCOMPARE(*got, value);
    }

    void asciiDigits()
    {
        QVERIFY(isAsciiDigits(QStringLiteral("0427")));
        // The empty string is not counted as digits, so callers cannot treat empty input as a
        // number.
        QVERIFY(!isAsciiDigits(QString()));
        QVERIFY(!isAsciiDigits(QStringLiteral("12a")));
        QVERIFY(!isAsciiDigits(QString::fromUtf8("\xef\xbc\x91")));
    }

    void wholeParts()
    {
        // wholePart drops the fraction toward zero, so -2.9 gives -2 and not -3.
        QCOMPARE(wholePart(1500.75).value(), qint64(1500));
        QCOMPARE(wholePart(-2.9).value(), qint64(-2));
        QVERIFY(!wholePart(std::numeric_limits<double>::infinity()));
        QVERIFY(!wholePart(std::numeric_limits<double>::quiet_NaN()));
        // 9223372036854775808.0 is 2^63, one past the qint64 maximum, so it is refused; -2^63 in
        // the next line is exactly kMin and is accepted.
        QVERIFY(!wholePart(9223372036854775808.0));
        QCOMPARE(wholePart(-9223372036854775808.0).value(), kMin);
    }

    void sums()
    {
        // 50,000 payments of about 52,000 pass 2^31 and stay exact.
        qint64 sum = 0;
        // 50,000 times 52,000 is 2,600,000,000, which is above the int limit of 2,147,483,647, so
        // the total must stay exact in 64 bits.
        for (int i = 0; i < 50000; ++i)
            sum = addChecked(sum, 52000).value();
        QCOMPARE(sum, qint64(2600000000));
        // addChecked returns an empty result rather than wrapping when the sum leaves the qint64
        // range in either direction.
        QVERIFY(!addChecked(kMax, 1));
        QVERIFY(!addChecked(kMin, -1));
        QCOMPARE(addChecked(kMax, -1).value(), kMax - 1);
    }

    void rounding_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<qint64>("rounded");
        // Exact halves go to the nearest even integer, so 2.5 gives 2, 3.5 gives 4 and 0.5 gives
        // 0, while 2.4999 and 2.5001 round normally.
        QTest::newRow("2.5") << 2.5 << qint64(2);
        QTest::newRow("3.5") << 3.5 << qint64(4);
        QTest::newRow("-2.5") << -2.5 << qint64(-2);
        QTest::newRow("-3.5") << -3.5 << qint64(-4);
        QTest::newRow("0.5") << 0.5 << qint64(0);
        QTest::newRow("1000.5") << 1000.5 << qint64(1000);
        QTest::newRow("2.4999") << 2.4999 << qint64(2);
        QTest::newRow("2.5001") << 2.5001 << qint64(3);
        // -0.4 rounds to 0, and the result is compared as the integer zero.
        QTest::newRow("-0.4") << -0.4 << qint64(0);
    }
    void rounding()
    {
        QFETCH(double, x);
        QFETCH(qint64, rounded);
        QCOMPARE(roundHalfEven(x).value(), rounded);
    }

    void averages_data()
    {
        QTest::addColumn<qint64>("sum");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<qint64>("average");
        QTest::newRow("exact") << qint64(10) << qint64(2) << qint64(5);
        // The exact quotient is rounded half to even: 5/2 = 2.5 gives 2, 7/2 = 3.5 gives 4, and
        // 10/3 ≈ 3.33 gives 3 while 11/3 ≈ 3.67 gives 4.
        QTest::newRow("5/2 tie to even") << qint64(5) << qint64(2) << qint64(2);
        QTest::newRow("7/2 tie to even") << qint64(7) << qint64(2) << qint64(4);
        QTest::newRow("-5/2") << qint64(-5) << qint64(2) << qint64(-2);
        QTest::newRow("-7/2") << qint64(-7) << qint64(2) << qint64(-4);
        QTest::newRow("below half") << qint64(10) << qint64(3) << qint64(3);
        QTest::newRow("above half") << qint64(11) << qint64(3) << qint64(4);
        // 6000000001/2 is 3000000000.5, a tie, so the result goes to the even 3000000000.
        QTest::newRow("past 2^31") << qint64(6000000001) << qint64(2) << qint64(3000000000);
        // kMax/2 is 4611686018427387903.5, and the tie goes to the even neighbour
        // 4611686018427387904. kMin/3 is about -3074457345618258602.67, so it rounds to
        // -3074457345618258603.
        QTest::newRow("int64 max") << kMax << qint64(2) << qint64(4611686018427387904);
        QTest::newRow("int64 min") << kMin << qint64(3) << qint64(-3074457345618258603);
    }
    void averages()
    {
        QFETCH(qint64, sum);
        QFETCH(qint64, count);
        QFETCH(qint64, average);
        QCOMPARE(averageHalfEven(sum, count).value(), average);
    }

    void averageOfNothing()
    {
        // A count of zero or less gives an empty result instead of a division, and rounding
        // infinity has no integer result either.
        QVERIFY(!averageHalfEven(10, 0));
        QVERIFY(!averageHalfEven(10, -1));
        QVERIFY(!roundHalfEven(std::numeric_limits<double>::infinity()));
    }
};

QTEST_GUILESS_MAIN(tst_numbers)
#include "tst_numbers.moc"
