/*
 * Turns a server's list of movements into the HTML of the movements page. A kind text from
 * kindTexts() is mapped by tipoDe() to a Tipo, whose Forma fixes the columns, how many leading
 * columns the TOTAL label spans and how totals are written. construir() walks the list once: it
 * reads summed members through wholeOf() and profitOf(), writes escaped data rows, adds a subtotal
 * row whenever the grouping key changes and keeps a grand total. A value that is not a number, or
 * a sum that leaves the 64-bit range, throws VornError. pagina() wraps the result as one table, or
 * for long tables as blocks of kGroupRows rows.
 */
#include "pages/movements/movitabla.h"

#include "core/util/base64.h"
#include "core/util/map.h"
#include "core/util/numbers.h"

#include <QJsonDocument>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace vorn::movitabla {

namespace {

const QString kAbonos = QStringLiteral("Abonos");
const QString kDescuentos = QStringLiteral("Descuentos");
const QString kCobroInteres = QStringLiteral("Cobro Interés");
const QString kMultas = QStringLiteral("Multas");
const QString kCanceladas = QStringLiteral("Canceladas");
const QString kPrestamos = QStringLiteral("Préstamos");
const QString kAuditorias = QStringLiteral("Auditorías");
const QString kGastos = QStringLiteral("Gastos");
const QString kRetiros = QStringLiteral("Retiros");
const QString kDepositos = QStringLiteral("Depósitos");

// One column: its title, the member it shows and the length it is cut to
// (0: whole).
struct Columna {
    const char16_t *title;
    // An empty member marks a column with no member of its own; in the loans table it gets the
    // computed profit.
    const char16_t *member;
    int cut;
};

// span must equal the count of columns before the summed ones: a subtotal row is one label cell of
// that colspan followed by one cell per summed column.
struct Forma {
    QList<Columna> columnas;
    int span;          // columns before the first summed one
    bool dollarTotals; // totals as "$1,234"; else plain digits
};

// The loans layout sums four columns (Entrega, Interés, Utilidad, VBoleta) after a span of 4,
// eight columns in all; every other layout sums only its last column. Auditorias and any value
// outside the switch get the auditorias layout.
const Forma &formaDe(Tipo tipo)
{
    static const Forma abonos{{{u"Ruta", u"nom_ruta", 0},
                               {u"Fecha", u"fecha", 0},
                               {u"Hora", u"hora", 0},
                               {u"Nombre", u"nom", 20},
                               {u"Documento", u"dni", 0},
                               {u"Valor", u"valor", 0}},
                              5,
                              true};
    static const Forma caja{{{u"Ruta", u"nom_ruta", 0},
                             {u"Fecha", u"fecha", 0},
                             {u"Hora", u"hora", 0},
                             {u"Descripción", u"descrip", 20},
                             {u"Valor", u"valor", 0}},
                            4,
                            true};
    static const Forma prestamos{{{u"Ruta", u"nom_ruta", 0},
                                  {u"Fecha", u"fecha", 0},
                                  {u"Nombre", u"nom", 20},
                                  {u"Documento", u"dni", 20},
                                  {u"Entrega", u"valor", 0},
                                  {u"Interés", u"ti", 0},
                                  {u"Utilidad", u"", 0},
                                  {u"VBoleta", u"blv", 0}},
                                 4,
                                 false};
    static const Forma canceladas{{{u"Ruta", u"nom_ruta", 0},
                                   {u"Fecha", u"fecha", 0},
                                   {u"Nombre", u"nom", 20},
                                   {u"Documento", u"dni", 20},
                                   {u"Estado", u"estado2", 0},
                                   {u"Valor", u"valor", 0}},
                                  5,
                                  false};
    static const Forma auditorias{{{u"Ruta", u"nom_ruta", 0},
                                   {u"Fecha", u"fecha", 0},
                                   {u"Hora", u"hora", 0},
                                   {u"Descripción", u"descrip", 0},
                                   {u"Valor", u"valor", 0}},
                                  4,
                                  false};
    switch (tipo) {
    case Tipo::Abonos:
        return abonos;
    case Tipo::Caja:
        return caja;
    case Tipo::Prestamos:
        return prestamos;
    case Tipo::Canceladas:
        return canceladas;
    case Tipo::Auditorias:
        break;
    }
    return auditorias;
}

QString str(const char16_t *s)
{
    return QString::fromUtf16(s);
}

[[noreturn]] void cannotParse(const QString &text)
{
    throw VornError(QStringLiteral("Cannot parse: ") + text);
}

// The leading decimal number of a text (blanks before it skipped, an
// optional sign, digits with one optional point, an optional exponent).
std::optional<double> leadingNumber(const QString &text)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && text[i].isSpace())
        ++i;
    const qsizetype start = i;
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    const qsizetype digitsFrom = i;
    while (i < n && text[i] >= u'0' && text[i] <= u'9')
        ++i;
    bool digits = i > digitsFrom;
    if (i < n && text[i] == u'.') {
        ++i;
        const qsizetype fracFrom = i;
        while (i < n && text[i] >= u'0' && text[i] <= u'9')
            ++i;
        digits = digits || i > fracFrom;
    }
    // At least one digit is needed before or after the point, so "." or "-" alone give nothing.
    if (!digits)
        return std::nullopt;
    qsizetype end = i;
    // An exponent counts only with digits: "1e" stops before the e and gives 1, while "2.5e3x"
    // gives 2500.
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        qsizetype j = i + 1;
        if (j < n && (text[j] == u'+' || text[j] == u'-'))
            ++j;
        const qsizetype expFrom = j;
        while (j < n && text[j] >= u'0' && text[j] <= u'9')
            ++j;
        if (j > expFrom)
            end = j;
    }
    bool ok = false;
    // Example: "  -12.5kg" gives −12.5; the leading blanks are dropped with start and the text
    // after the number is ignored.
    const double d = QStringView(text).mid(start, end - start).toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return d;
}

// Finite numbers are written in fixed notation with the fewest digits that read back the same,
// e.g. 2.50 as "2.5" and 1e20 with all its zeros rather than an exponent; infinities and NaN are
// left to QString::number.
QString plainNumber(double d)
{
    if (!std::isfinite(d))
        return QString::number(d);
    return QString::number(d, 'f', QLocale::FloatingPointShortest);
}

// The sum changes only on success; an overflow throws instead of wrapping.
void addTo(qint64 &sum, qint64 value)
{
    const auto r = numbers::addChecked(sum, value);
    if (!r)
        throw VornError(QStringLiteral("la suma pasa del rango de los números enteros"));
    sum = *r;
}

// A data cell; compact: no class (the long page gives its plain cells the
// data cells' look) and no line break after it.
void appendCell(QString &out, const QString &text, bool compact)
{
    // Texts are HTML-escaped here, which rowStarts() relies on: no cell text can put a literal
    // "<tr>" into the rows.
    if (compact) {
        out += QStringLiteral("<td>");
        out += base64::htmlEscape(text);
        out += QStringLiteral("</td>");
        return;
    }
    out += QStringLiteral("<td class=\"filTar\">");
    out += base64::htmlEscape(text);
    out += QStringLiteral("</td>\n");
}

// The text goes in unescaped; callers pass only numbers formatted in this file.
void appendTotalCell(QString &out, const QString &text)
{
    out += QStringLiteral("<td class=\"colTar\" style=\"text-align: left;\">");
    out += text;
    out += QStringLiteral("</td>\n");
}

} // namespace

// Every text listed here is accepted by tipoDe().
QStringList kindTexts()
{
    return {kAbonos,   kDescuentos, kCobroInteres, kMultas,  kCanceladas,
            kPrestamos, kAuditorias, kGastos,       kRetiros, kDepositos};
}

// Several kinds share a layout: the four payment kinds use Abonos and the three cash kinds use
// Caja. An unknown text returns false and leaves *tipo untouched; tipo may be null to only test
// the text.
bool tipoDe(const QString &k, Tipo *tipo)
{
    Tipo t;
    if (k == kAbonos || k == kDescuentos || k == kCobroInteres || k == kMultas)
        t = Tipo::Abonos;
    else if (k == kGastos || k == kRetiros || k == kDepositos)
        t = Tipo::Caja;
    else if (k == kPrestamos)
        t = Tipo::Prestamos;
    else if (k == kCanceladas)
        t = Tipo::Canceladas;
    else if (k == kAuditorias)
        t = Tipo::Auditorias;
    else
        return false;
    if (tipo)
        *tipo = t;
    return true;
}

// Codes 0–3 for the payment kinds, −1 for any other text, including kinds tipoDe() accepts for
// other layouts.
int tpab(const QString &k)
{
    if (k == kAbonos)
        return 0;
    if (k == kDescuentos)
        return 1;
    if (k == kCobroInteres)
        return 2;
    if (k == kMultas)
        return 3;
    return -1;
}

// Codes start at 1 here, unlike tpab(); −1 means not a cash kind.
int tpmv(const QString &k)
{
    if (k == kGastos)
        return 1;
    if (k == kRetiros)
        return 2;
    if (k == kDepositos)
        return 3;
    return -1;
}

QString errorPrefix(Tipo tipo)
{
    switch (tipo) {
    case Tipo::Abonos:
        return QStringLiteral("Error obteniendo movimientos tipo abono: ");
    case Tipo::Caja:
        return QStringLiteral("Error obteniendo movimientos tipo caja: ");
    case Tipo::Prestamos:
        return QStringLiteral("Error obteniendo movimientos tipo préstamos: ");
    case Tipo::Canceladas:
        return QStringLiteral("Error obteniendo movimientos tipo canceladas: ");
    case Tipo::Auditorias:
        break;
    }
    return QStringLiteral("Error obteniendo movimientos tipo Auditorias: ");
}

namespace {

// Bool and char types are not counted as whole, so numberOf() rejects them.
bool isWholeType(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

// A server value read as a number (a JSON number as it is, a text by its
// leading decimal number); "Cannot parse" for anything else.
double numberOf(const QVariant &value)
{
    // A null or invalid value is reported as "Cannot parse: null".
    if (!value.isValid() || value.isNull())
        cannotParse(QStringLiteral("null"));
    if (isWholeType(value))
        return value.toDouble();
    switch (value.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QString: {
        const QString text = value.toString();
        const auto lead = leadingNumber(text);
        if (!lead)
            cannotParse(text);
        // A text whose number reads as zero must start with "0" or ".": "0.00" passes, while "-0",
        // "+0" or " 0" are rejected like a text with no number.
        if (*lead == 0 && !(text.startsWith(u'0') || text.startsWith(u'.')))
            cannotParse(text);
        if (!std::isfinite(*lead))
            cannotParse(text);
        return *lead;
    }
    default:
        // Any other type, such as a bool or a map, is reported through cellText(), e.g. "Cannot
        // parse: true".
        cannotParse(cellText(value));
    }
}

// shown is used only for the error message.
qint64 wholeOfNumber(double d, const QString &shown)
{
    const auto whole = numbers::wholePart(d);
    if (!whole)
        cannotParse(shown);
    return *whole;
}

} // namespace

// Integer types are taken exactly, never through a double; only an unsigned value above the qint64
// maximum is refused. Doubles and texts go through numberOf() and then the whole part, with a text
// quoted as given in an error and a double in plainNumber() form.
qint64 wholeOf(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        cannotParse(QStringLiteral("null"));
    if (isWholeType(value)) {
        if (value.metaType().id() == QMetaType::ULongLong) {
            const qulonglong u = value.toULongLong();
            if (u > qulonglong(std::numeric_limits<qint64>::max()))
                cannotParse(QString::number(u));
            return qint64(u);
        }
        return value.toLongLong();
    }
    const double d = numberOf(value);
    return wholeOfNumber(d, value.metaType().id() == QMetaType::QString ? value.toString() : plainNumber(d));
}

// Example: total 10.6 and valor 3.7 give a difference of 6.9, whose whole part is taken;
// subtracting whole parts first would give 10 − 3 = 7. The integer path reports overflow through
// the builtin instead of wrapping.
qint64 profitOf(const QVariant &total, const QVariant &valor)
{
    // Whole numbers subtract exactly; otherwise the difference of the two
    // numbers loses its fraction only after the subtraction.
    if (isWholeType(total) && isWholeType(valor)) {
        qint64 profit = 0;
        if (__builtin_sub_overflow(wholeOf(total), wholeOf(valor), &profit))
            throw VornError(QStringLiteral("la utilidad pasa del rango de los números enteros"));
        return profit;
    }
    const double t = numberOf(total);
    const double v = numberOf(valor);
    const auto whole = numbers::wholePart(t - v);
    if (!whole)
        throw VornError(QStringLiteral("la utilidad pasa del rango de los números enteros"));
    return *whole;
}

// The same text is the grouping key in construir(), so keys compare by it: an integer 5 and the
// text "5" both give "5" and fall in one group.
QString cellText(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QStringLiteral("null");
    switch (value.metaType().id()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Double:
    case QMetaType::Float:
        return plainNumber(value.toDouble());
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toString();
    default:
        break;
    }
    if (values::isMap(value) || value.canConvert<QVariantList>())
        return QString::fromUtf8(base64::toJson(value));
    return values::toText(value);
}

// Example: −1234567 gives "-1,234,567"; no currency sign is added here.
QString moneyDigits(qint64 n)
{
    static const QLocale us(QLocale::English, QLocale::UnitedStates);
    return us.toString(n);
}

// Groups are runs of consecutive equal keys only, so the list must come ordered by the grouping
// member; a key that reappears later starts a new group with its own subtotal. t.count counts data
// rows, while t.rowCount also counts subtotal rows, which pagina() splits by.
Tabla construir(Tipo tipo, const QVariantList &list, bool groupByDate)
{
    const Forma &forma = formaDe(tipo);
    Tabla t;
    t.columns = int(forma.columnas.size());

    t.headerRow = QStringLiteral("<tr>\n");
    for (const Columna &c : forma.columnas)
        t.headerRow += QStringLiteral("<th class=\"colTar\">") + str(c.title) + QStringLiteral("</th>\n");
    t.headerRow += QStringLiteral("</tr>");

    // The label spans the unsummed columns so that the total cells sit under the summed ones.
    const QString labelCell = QStringLiteral("<td class=\"colTar\" colspan=\"%1\" style=\"text-align: right;\">TOTAL</td>\n")
                                  .arg(forma.span);
    const bool prestamo = tipo == Tipo::Prestamos;
    const QString nomRuta = QStringLiteral("nom_ruta");
    const QString fecha = QStringLiteral("fecha");
    const QString valor = QStringLiteral("valor");
    const QString total = QStringLiteral("total");
    const QString blv = QStringLiteral("blv");
    const QString ti = QStringLiteral("ti");

    qint64 grupoValor = 0, grupoUtilidad = 0, grupoBoleta = 0;
    auto totalText = [&](qint64 n) {
        return forma.dollarTotals ? QStringLiteral("$") + moneyDigits(n) : QString::number(n);
    };
    // In the loans table the totals are plain numbers and Interés always shows "0". The group sums
    // are reset after each subtotal so the next group starts from zero.
    auto appendSubtotal = [&]() {
        t.rows += QStringLiteral("<tr>\n");
        t.rows += labelCell;
        if (prestamo) {
            appendTotalCell(t.rows, QString::number(grupoValor));
            appendTotalCell(t.rows, QStringLiteral("0"));
            appendTotalCell(t.rows, QString::number(grupoUtilidad));
            appendTotalCell(t.rows, QString::number(grupoBoleta));
        } else {
            appendTotalCell(t.rows, totalText(grupoValor));
        }
        t.rows += QStringLiteral("</tr>");
        ++t.rowCount;
        grupoValor = grupoUtilidad = grupoBoleta = 0;
    };

    // A list of more movements than one group of rows makes the long page:
    // its data rows are written compact (see appendCell).
    const bool compact = list.size() > kGroupRows;
    // A rough estimate per cell (24 or 60 characters, one extra cell per row) so the rows text
    // seldom reallocates.
    t.rows.reserve(qsizetype(list.size()) * (compact ? 24 : 60) * (t.columns + 1));
    QString previousKey;
    for (const QVariant &element : list) {
        // A non-object element aborts the whole table with an error quoting it.
        if (!values::isMap(element))
            throw VornError(QStringLiteral("un elemento de la lista no es un objeto: ") + cellText(element));
        const Map row = values::toMap(element);
        const QString key = cellText(row.get(groupByDate ? fecha : nomRuta));
        // Every summed member is read before the row is added.
        const qint64 v = wholeOf(row.get(valor));
        qint64 utilidad = 0, boleta = 0;
        if (prestamo) {
            utilidad = profitOf(row.get(total), row.get(valor));
            boleta = wholeOf(row.get(blv));
        }
        // The previous group's subtotal goes before this row's cells, and never before the first
        // row.
        if (t.count > 0 && key != previousKey)
            appendSubtotal();

        t.rows += compact ? QStringLiteral("<tr>") : QStringLiteral("<tr>\n");
        for (const Columna &c : forma.columnas) {
            // The empty member identifies the Utilidad column.
            if (prestamo && c.member[0] == u'\0') {
                appendCell(t.rows, QString::number(utilidad), compact);
                continue;
            }
            QString text = cellText(row.get(str(c.member)));
            // The cut happens before appendCell() escapes the text, so the limit applies to the
            // raw text.
            if (c.cut > 0)
                text = base64::recortar(text, c.cut);
            // The interest column shows its value followed by " %".
            if (prestamo && str(c.member) == ti)
                text += QStringLiteral(" %");
            appendCell(t.rows, text, compact);
        }
        t.rows += QStringLiteral("</tr>");
        ++t.rowCount;

        // Counters and sums change only after the row is written; addTo() throws if either the
        // grand total or a group sum overflows.
        previousKey = key;
        ++t.count;
        addTo(t.total, v);
        addTo(grupoValor, v);
        if (prestamo) {
            addTo(grupoUtilidad, utilidad);
            addTo(grupoBoleta, boleta);
        }
    }
    // A last subtotal closes the final group; an empty list gives no rows at all.
    if (t.count > 0)
        appendSubtotal();
    return t;
}

// colTar is the header and total look and filTar the data cells' look; pagina() reuses these rules
// for the long page and adds its own.
QString styl()
{
    return QStringLiteral("\n"
                          ".colTar{background-color: #c9c9c9;border: 0.1px solid #32B4E5;text-align: left; width: 120px; "
                          "word-wrap: break-word; height: 30px}\n"
                          ".filTar{background-color: #f5f5f5;border: 0.1px solid #32B4E5;text-align: left; width: 120px; "
                          "word-wrap: break-word;}");
}

// The header goes in thead and the rows in tbody, both as given, with no escaping.
QString creatabla(const QString &cabe, const QString &filas)
{
    QString out;
    out.reserve(filas.size() + cabe.size() + 200);
    out += QStringLiteral("\n<table style=\"table-layout: fixed; width: 98%\">\n<thead>\n");
    out += cabe;
    out += QStringLiteral("\n</thead>\n<tbody>\n");
    out += filas;
    out += QStringLiteral("\n</tbody>\n</table>\n");
    return out;
}

namespace {

// Where each row of the rows text starts (the texts in it are escaped, so a
// "<tr>" is always a row's tag).
QList<qsizetype> rowStarts(const QString &rows)
{
    QList<qsizetype> starts;
    const QString tag = QStringLiteral("<tr>");
    // Every start found, subtotal rows included, counts as one row; a compact "<tr>" and a
    // "<tr>\n" both match.
    for (qsizetype at = rows.indexOf(tag); at >= 0; at = rows.indexOf(tag, at + tag.size()))
        starts.append(at);
    return starts;
}

} // namespace

// The choice depends on rowCount, not the number of movements, so subtotal rows count toward the
// limit.
QString pagina(const Tabla &tabla)
{
    if (tabla.rowCount <= kGroupRows)
        return base64::createhtml(styl(), creatabla(tabla.headerRow, tabla.rows));

    // A long table: the head and every group of rows are tables of their
    // own, of the same fixed layout and collapsed lines as the short page's
    // one table, each group in a block that the engine skips while it is
    // off screen (a table itself cannot be skipped, and a table of every
    // row is laid out again and again while the page is read). Their
    // columns share the width alike (every cell's width left to the table),
    // which is what the short page's equal columns of 120 pixels come to;
    // the width is the short table's (98%, never less than every column at
    // 120 pixels with padding and line), and each group overlaps the line
    // under the one before, so that the lines, spans and heights are those
    // of the short page.
    const int n = std::max(1, tabla.columns);
    // n is at least 1 so the minimum width is never zero. Each column counts 123 pixels (120 plus
    // padding and line), with one more pixel for the outer line. The second value, 22 pixels per
    // row, is the height a skipped block is given while it is off screen.
    QString css = styl();
    css += QStringLiteral("\ndiv.mvGrupos{width: 98%; min-width: calc(%1 * 123px + 1px)}\n"
                          "table.mvTabla{table-layout: fixed; border-collapse: collapse; width: 100%}\n"
                          "div.mvGrupo{margin-top: -1px; content-visibility: auto; contain-intrinsic-size: auto %2px}\n"
                          "table.mvTabla td, table.mvTabla th{width: auto}\n"
                          "table.mvTabla td:not([class]){background-color: #f5f5f5; border: 0.1px solid #32B4E5; "
                          "text-align: left; word-wrap: break-word}")
               .arg(n)
               .arg(kGroupRows * 22);

    const QList<qsizetype> starts = rowStarts(tabla.rows);
    QString body;
    body.reserve(tabla.rows.size() + tabla.headerRow.size() + (starts.size() / kGroupRows + 1) * 80 + 200);
    body += QStringLiteral("\n<div class=\"mvGrupos\">\n<table class=\"mvTabla\">\n<thead>\n");
    body += tabla.headerRow;
    body += QStringLiteral("\n</thead>\n</table>\n");
    const QStringView rows(tabla.rows);
    // Blocks are cut at every kGroupRows-th row start, so 2 × kGroupRows + 1 rows make three
    // blocks, the last holding one row. The slices are copied as they stand, compact or not.
    for (qsizetype g = 0; g < starts.size(); g += kGroupRows) {
        const qsizetype from = starts[g];
        const qsizetype to = g + kGroupRows < starts.size() ? starts[g + kGroupRows] : rows.size();
        body += QStringLiteral("<div class=\"mvGrupo\"><table class=\"mvTabla\"><tbody>\n");
        body += rows.mid(from, to - from);
        body += QStringLiteral("\n</tbody></table></div>\n");
    }
    body += QStringLiteral("</div>\n");
    return base64::createhtml(css, body);
}

} // namespace vorn::movitabla
