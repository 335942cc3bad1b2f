#pragma once
#include <QDate>
#include <QString>

// Date helpers over the application-wide date pattern ("yyyy-MM-dd" from the
// start of the application on).
namespace vorn::fechas {

// The application-wide date pattern used wherever no pattern is named.
QString datePattern();
void setDatePattern(const QString &pattern);
// Strict reading of a date in the application pattern: an invalid QDate when
// the text is not exactly a date in that pattern.
QDate parse(const QString &text);
QString format(const QDate &date);

// Long form: weekday, " ", day, " de ", month, ", ", year (names in English).
QString letras(const QString &date);
// The date moved by a number of calendar days, in the application pattern.
QString rest_sum(const QString &date, int days);

} // namespace vorn::fechas
