// Date helpers of vorn::fechas over the application-wide date pattern.

#include "core/util/fechas.h"

#include "testenv.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QtTest>

#include <ctime>

using namespace vorn;

// Each private slot is run by QtTest as a test function, and each slot named with a _data suffix
// fills the row table that the slot of the same name reads through QFETCH.
class TestFechas : public QObject
{
    Q_OBJECT

    // Texts that are not a date in the application pattern.
    static void unreadableTable()
    {
        // Both unreadable-input tests take their rows from here, so rest_sum and letras are
        // checked against exactly the same texts.
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("word") << QStringLiteral("hola");
        QTest::newRow("no leading zeros") << QStringLiteral("2024-2-8");
        QTest::newRow("other order") << QStringLiteral("28/02/2024");
        QTest::newRow("no separators") << QStringLiteral("20240228");
        QTest::newRow("no such day") << QStringLiteral("2024-02-30");
        QTest::newRow("no leap day in 2023") << QStringLiteral("2023-02-29");
        QTest::newRow("month 13") << QStringLiteral("2024-13-01");
        QTest::newRow("day 0") << QStringLiteral("2024-01-00");
        // Leading and trailing blanks are not trimmed here, so a date with a blank around it
        // counts as unreadable and is handed back unchanged.
        QTest::newRow("blank before") << QStringLiteral(" 2024-02-28");
        QTest::newRow("blank after") << QStringLiteral("2024-02-28 ");
        QTest::newRow("with time") << QStringLiteral("2024-02-28T10:00:00");
        QTest::newRow("text after") << QStringLiteral("2024-02-28x");
        QTest::newRow("two-digit year") << QStringLiteral("24-02-28");
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("vorn"));
        // The rule enables info-level messages of the category named vorn, so that LogCapture can
        // see them.
        QLoggingCategory::setFilterRules(QStringLiteral("vorn.info=true"));
        // A zone with summer time: the days around its changes are 23 and 25
        // hours long, and still one calendar day each.
        qputenv("TZ", "Europe/Madrid");
        // tzset makes the C library read TZ again after qputenv; without it, local-time
        // conversions could keep using the zone the process started with.
        tzset();
        // Tests that change the pattern must restore this exact string, because cleanup compares
        // against it after every test function.
        fechas::setDatePattern(QStringLiteral("yyyy-MM-dd"));
    }

    // If a test changes the pattern and does not restore it, this check fails, and the tests after
    // it still run under the changed pattern.
    void cleanup()
    {
        // Every test leaves the application pattern as the application sets it.
        QCOMPARE(fechas::datePattern(), QStringLiteral("yyyy-MM-dd"));
    }

    void rest_sum_data()
    {
        QTest::addColumn<QString>("date");
        QTest::addColumn<int>("days");
        QTest::addColumn<QString>("expected");
        QTest::newRow("into a leap day") << "2024-02-28" << 1 << "2024-02-29";
        QTest::newRow("back into a leap day") << "2024-03-01" << -1 << "2024-02-29";
        QTest::newRow("year end") << "2023-12-31" << 1 << "2024-01-01";
        QTest::newRow("year start backwards") << "2024-01-01" << -1 << "2023-12-31";
        QTest::newRow("zero days") << "2024-05-10" << 0 << "2024-05-10";
        QTest::newRow("no leap day in 2023") << "2023-02-28" << 1 << "2023-03-01";
        // 2100 is divisible by 100 but not by 400, so it has no 29 February; 2000, in the next
        // row, is divisible by 400 and has one.
        QTest::newRow("no leap day in 2100") << "2100-02-28" << 1 << "2100-03-01";
        QTest::newRow("leap day in 2000") << "2000-02-28" << 1 << "2000-02-29";
        // 2024-01-31 plus 29 days reaches 2024-02-29 in the leap year, so plus 30 lands on
        // 2024-03-01.
        QTest::newRow("month end, 30 days") << "2024-01-31" << 30 << "2024-03-01";
        QTest::newRow("31-day month") << "2024-07-31" << 1 << "2024-08-01";
        // The 365 days from 2024-02-29 fall on 2025-02-28, because 2025 has no 29 February.
        QTest::newRow("a year from a leap day") << "2024-02-29" << 365 << "2025-02-28";
        QTest::newRow("a year back from a leap day") << "2024-02-29" << -366 << "2023-02-28";
        QTest::newRow("366 days") << "2024-12-31" << 366 << "2026-01-01";
        QTest::newRow("summer time starts") << "2024-03-30" << 1 << "2024-03-31";
        QTest::newRow("day of the change") << "2024-03-31" << 1 << "2024-04-01";
        QTest::newRow("summer time ends") << "2024-10-27" << 1 << "2024-10-28";
        QTest::newRow("summer time ends, backwards") << "2024-10-28" << -1 << "2024-10-27";
        // The span runs from 30 March through April to September (184 days) and then 30 more days
        // into October, and it contains both summer time changes.
        QTest::newRow("across both changes") << "2024-03-30" << 214 << "2024-10-30";
        // 15 days take 2024-11-15 to 2024-11-30, and 30 more take it to 2024-12-30.
        QTest::newRow("credit days") << "2024-11-15" << 45 << "2024-12-30";
        QTest::newRow("far back") << "2024-03-01" << -10000 << "1996-10-14";
        QTest::newRow("far ahead") << "1999-12-31" << 100000 << "2273-10-15";
    }

    void rest_sum()
    {
        QFETCH(QString, date);
        QFETCH(int, days);
        QFETCH(QString, expected);
        // A readable date must produce no log output; the join puts any lines that were captured
        // into the failure message.
        test::LogCapture log;
        QCOMPARE(fechas::rest_sum(date, days), expected);
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.lines().join(QLatin1Char('|'))));
        // Going back by the same number of days returns the date.
        QCOMPARE(fechas::rest_sum(expected, -days), date);
    }

    void rest_sum_unreadableComesBackAndLogs_data() { unreadableTable(); }

    void rest_sum_unreadableComesBackAndLogs()
    {
        QFETCH(QString, text);
        test::LogCapture log;
        QCOMPARE(fechas::rest_sum(text, 1), text);
        const QStringList lines = log.lines();
        QCOMPARE(lines.size(), 1);
        const QString line = lines.first();
        // The only log line must start with 9(, end with ), and have at least one character
        // between the parentheses, even when the input is empty.
        QVERIFY2(line.startsWith(QLatin1String("9(")) && line.endsWith(QLatin1Char(')')) && line.size() > 3,
                 qPrintable(line));
    }

    void letras_data()
    {
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("expected");
        // The day is written without a leading zero, followed by de, the month name, a comma and
        // the full year.
        QTest::newRow("day without leading zero") << "2024-01-05" << "Friday 5 de January, 2024";
        QTest::newRow("leap day") << "2024-02-29" << "Thursday 29 de February, 2024";
        QTest::newRow("year end") << "2023-12-31" << "Sunday 31 de December, 2023";
        QTest::newRow("first of month") << "2000-10-01" << "Sunday 1 de October, 2000";
        QTest::newRow("monday") << "2030-06-10" << "Monday 10 de June, 2030";
        QTest::newRow("wednesday") << "2024-12-25" << "Wednesday 25 de December, 2024";
        QTest::newRow("summer time day") << "2024-03-31" << "Sunday 31 de March, 2024";
    }

    void letras()
    {
        QFETCH(QString, date);
        QFETCH(QString, expected);
        test::LogCapture log;
        QCOMPARE(fechas::letras(date), expected);
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.lines().join(QLatin1Char('|'))));
    }

    void letras_unreadableComesBackAndLogs_data() { unreadableTable(); }

    void letras_unreadableComesBackAndLogs()
    {
        QFETCH(QString, text);
        test::LogCapture log;
        QCOMPARE(fechas::letras(text), text);
        // letras only has to log something on bad input; rest_sum is held to exactly one line in
        // the 9(...) form.
        QVERIFY(!log.lines().isEmpty());
    }

    // The operations follow whatever pattern the application has set, and
    // leave it as it was.
    void otherApplicationPattern()
    {
        // All results are gathered and the pattern is restored before any QCOMPARE runs. A failing
        // QCOMPARE returns from the function, so comparing first could leave the other pattern set
        // for later tests.
        fechas::setDatePattern(QStringLiteral("dd/MM/yyyy"));
        const QString sum = fechas::rest_sum(QStringLiteral("28/02/2024"), 1);
        // Going back one day from 01/03/2023 gives 28/02/2023, because 2023 is not a leap year.
        const QString back = fechas::rest_sum(QStringLiteral("01/03/2023"), -1);
        const QString words = fechas::letras(QStringLiteral("05/01/2024"));
        // Under dd/MM/yyyy an ISO text no longer parses, so it comes back unchanged.
        const QString isoUnderOtherPattern = fechas::rest_sum(QStringLiteral("2024-02-28"), 1);
        const QString pattern = fechas::datePattern();
        fechas::setDatePattern(QStringLiteral("yyyy-MM-dd"));
        QCOMPARE(sum, QStringLiteral("29/02/2024"));
        QCOMPARE(back, QStringLiteral("28/02/2023"));
        QCOMPARE(words, QStringLiteral("Friday 5 de January, 2024"));
        QCOMPARE(isoUnderOtherPattern, QStringLiteral("2024-02-28"));
        QCOMPARE(pattern, QStringLiteral("dd/MM/yyyy"));
    }

    void parseAndFormat()
    {
        QCOMPARE(fechas::parse(QStringLiteral("2024-02-29")), QDate(2024, 2, 29));
        // parse needs the leading zeros that the pattern requires, and it rejects days that do not
        // exist; in both cases it returns an invalid QDate.
        QVERIFY(!fechas::parse(QStringLiteral("2024-2-29")).isValid());
        QVERIFY(!fechas::parse(QStringLiteral("2023-02-29")).isValid());
        QCOMPARE(fechas::format(QDate(2024, 1, 5)), QStringLiteral("2024-01-05"));
    }
};

// The Q_OBJECT class is defined in this .cpp file, so the moc output is included at the end. The
// GUI-less main creates a QCoreApplication, which initTestCase names.
QTEST_GUILESS_MAIN(TestFechas)
#include "tst_fechas.moc"
