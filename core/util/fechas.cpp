/*
 * Keeps one process-wide date pattern and reads and writes dates with it in a fixed English
 * (United States) locale, so weekday and month names do not follow the system locale. parse is
 * strict, and letras and rest_sum both go through it; on text it rejects, they log a line and
 * return the input unchanged. setDatePattern changes the pattern for every later call in the
 * process.
 */
#include "core/util/fechas.h"

#include "platform/log.h"

#include <QLocale>

namespace vorn::fechas {

static QString g_pattern = QStringLiteral("yyyy-MM-dd");

QString datePattern()
{
    return g_pattern;
}

void setDatePattern(const QString &pattern)
{
    g_pattern = pattern;
}

QDate parse(const QString &text)
{
    const QLocale posix(QLocale::English, QLocale::UnitedStates);
    // toDate alone can accept text that does not print back the same way, so the result is written
    // back in the pattern and compared before it is accepted.
    const QDate d = posix.toDate(text, g_pattern);
    // Strict: the text must be exactly the date written back in the pattern.
    if (!d.isValid() || posix.toString(d, g_pattern) != text)
        return QDate();
    return d;
}

QString format(const QDate &date)
{
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(date, g_pattern);
}

QString letras(const QString &date)
{
    const QDate d = parse(date);
    if (!d.isValid()) {
        log::line(QStringLiteral("fechas.letras: unparseable date \"%1\"").arg(date));
        return date;
    }
    const QLocale posix(QLocale::English, QLocale::UnitedStates);
    return posix.dayName(d.dayOfWeek(), QLocale::LongFormat) + QStringLiteral(" ") + QString::number(d.day()) +
           QStringLiteral(" de ") + posix.monthName(d.month(), QLocale::LongFormat) + QStringLiteral(", ") +
           QString::number(d.year());
}

QString rest_sum(const QString &date, int days)
{
    const QDate d = parse(date);
    if (!d.isValid()) {
        log::line(QStringLiteral("9(") + QStringLiteral("Unparseable date: \"%1\"").arg(date) + QStringLiteral(")"));
        return date;
    }
    // A negative count moves backwards; with the default pattern, "2024-03-01" and -1 give
    // "2024-02-29".
    return format(d.addDays(days));
}

} // namespace vorn::fechas
