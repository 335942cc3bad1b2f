#pragma once
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QtGlobal>

// The movement tables of the daily movements page: the rows of one answer of
// "movimientos/getMovi" turned into the table page, with a subtotal row after
// every run of rows of the same date (one route asked) or of the same route
// (several routes asked), the row count and the grand total.
namespace vorn::movitabla {

// The five table kinds; each kind text of the page belongs to one of them.
enum class Tipo { Abonos, Caja, Prestamos, Canceladas, Auditorias };

// The kind texts of the page's list, in list order (after its empty item).
QStringList kindTexts();
// The table of a kind text; false for a text that has none.
bool tipoDe(const QString &kindText, Tipo *tipo);
// Sub-type codes sent with payment and cash kinds (-1 for any other text).
int tpab(const QString &kindText);
int tpmv(const QString &kindText);
// The text that starts every failure message of a table kind.
QString errorPrefix(Tipo tipo);

// A member read as a whole number: a JSON number as it is, a text by its
// leading decimal number (a leading zero counts only when the text begins
// with "0" or "."); the fraction is dropped toward zero. Raises VornError
// "Cannot parse: <text>" for anything else, and for a number too large for
// 64 bits.
qint64 wholeOf(const QVariant &value);
// A loan's profit: total minus valor, both read as numbers as wholeOf reads
// them, the fraction of the difference dropped toward zero (1200.7 - 1000.9
// gives 199). Raises VornError as wholeOf does, or when it passes 64 bits.
qint64 profitOf(const QVariant &total, const QVariant &valor);
// The text a cell shows for a member: a text as it is, a number in plain
// decimal form, a missing member as "null" (not yet escaped).
QString cellText(const QVariant &value);
// 1234500 -> "1,234,500".
QString moneyDigits(qint64 n);

struct Tabla {
    QString headerRow;
    QString rows;      // every data and subtotal row, as one text (data
                       // rows of a list longer than one group compact:
                       // cells without class, no line breaks)
    int rowCount = 0;  // rows of the table, subtotal rows included
    qint64 count = 0;  // movements
    qint64 total = 0;  // sum of valor
    int columns = 0;
};

// Builds the rows of the list. groupByDate: one route was asked. Raises
// VornError (with the reason, no prefix) when an element is not an object, a
// summed member is no number, or a sum leaves the 64-bit range.
Tabla construir(Tipo tipo, const QVariantList &list, bool groupByDate);

// The style sheet and the table frame of the page.
QString styl();
QString creatabla(const QString &cabe, const QString &filas);

// Rows per group of a long table.
inline constexpr int kGroupRows = 100;

// The whole page of a built table. A table of up to one group of rows is the
// plain page; a longer one keeps every row and cell but comes in groups of
// rows, each a table of its own, so that the engine lays out only the groups
// near the screen. Both show the same boxes: column positions and
// widths, spans, heights and lines.
QString pagina(const Tabla &tabla);

} // namespace vorn::movitabla
