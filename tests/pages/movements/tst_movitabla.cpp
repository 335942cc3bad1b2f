// The movement tables built from answer rows: groups and their subtotals,
// the row count and the totals in 64 bits, number reading, cell texts, cuts
// and escaping, and the long page that keeps every row.
#include "core/util/base64.h"
#include "core/util/map.h"
#include "pages/movements/movitabla.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using namespace vorn;
using namespace vorn::movitabla;

namespace {

// The rows as the page reads them from an answer: JSON array text.
QVariantList rowsOf(const QJsonArray &a)
{
    // The rows are handed over as compact JSON array text, the same form the page receives, so
    // parsing is exercised along with table building.
    return base64::tolist(QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact)), false);
}

// Builds one payment row with fixed time, name and document, so tests vary only the route, date
// and value; for example, pago("A", "d", 100) gives a row with value 100 on route A.
QJsonObject pago(const QString &ruta, const QString &fecha, const QJsonValue &valor)
{
    return QJsonObject{{QStringLiteral("nom_ruta"), ruta}, {QStringLiteral("fecha"), fecha},
                       {QStringLiteral("hora"), QStringLiteral("08:00:00")}, {QStringLiteral("nom"), QStringLiteral("Ana")},
                       {QStringLiteral("dni"), QStringLiteral("123")}, {QStringLiteral("valor"), valor}};
}

// The table rows as "cell|cell|..." texts (tags removed, entities kept).
QStringList tableRows(const QString &rows)
{
    // Collects one "a|b|c" string per table row, header rows included, so whole tables can be
    // compared as string lists.
    QStringList out;
    // Both patterns are non-greedy and match across newlines, so each <tr> or cell stops at its
    // own closing tag even though the generated HTML puts every cell on its own line.
    static const QRegularExpression rowRe(QStringLiteral("<tr>(.*?)</tr>"), QRegularExpression::DotMatchesEverythingOption);
    // th and td are both read and their attributes are skipped, so header, data and subtotal rows
    // all give plain cell text.
    static const QRegularExpression cellRe(QStringLiteral("<t[dh][^>]*>(.*?)</t[dh]>"),
                                           QRegularExpression::DotMatchesEverythingOption);
    for (auto it = rowRe.globalMatch(rows); it.hasNext();) {
        const QString row = it.next().captured(1);
        QStringList cells;
        for (auto c = cellRe.globalMatch(row); c.hasNext();)
            cells << c.next().captured(1);
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}

} // namespace

class TstMoviTabla : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void grouping_data();
    void grouping();
    void emptyList();
    void numbers_data();
    void numbers();
    void notANumberFails_data();
    void notANumberFails();
    void sumPast32Bits();
    void namesCutAt20_data();
    void namesCutAt20();
    void loansProfitAndTotals();
    void loansProfitCutAfterSubtracting_data();
    void loansProfitCutAfterSubtracting();
    void cancelledPlainDigits();
    void cellsEscaped();
    void elementNotAnObjectFails();
    void smallPageIsThePlainPage();
    void longPageKeepsEveryRow();
    void kindsAndCodes();
};

// Each case lists a route and a date per row, every row worth 100, and the expected order of data
// rows and subtotal rows; for example, {"D","D","T$200"} means two data rows and then a subtotal
// showing $200.
void TstMoviTabla::grouping_data()
{
    QTest::addColumn<QStringList>("routes");
    QTest::addColumn<QStringList>("dates");
    QTest::addColumn<bool>("byDate");
    QTest::addColumn<QStringList>("expected"); // "D" a data row, "T<sum>" a subtotal
    // With byDate true, a change of date closes a group: the two rows on 2024-05-01 give $200, and
    // the row on 2024-05-02 gives $100.
    QTest::newRow("one route grouped by date")
        << QStringList{"A", "A", "A"} << QStringList{"2024-05-01", "2024-05-01", "2024-05-02"} << true
        << QStringList{"D", "D", "T$200", "D", "T$100"};
    // Groups follow runs of equal consecutive keys, not distinct keys, so A, B, A gives three
    // subtotals.
    QTest::newRow("routes A B A: three subtotals")
        << QStringList{"A", "B", "A"} << QStringList{"2024-05-01", "2024-05-01", "2024-05-01"} << false
        << QStringList{"D", "T$100", "D", "T$100", "D", "T$100"};
    QTest::newRow("several routes: dates do not split a route")
        << QStringList{"A", "A", "B"} << QStringList{"2024-05-01", "2024-05-02", "2024-05-02"} << false
        << QStringList{"D", "D", "T$200", "D", "T$100"};
    // When grouping by date, a change of route alone does not close a group.
    QTest::newRow("one route: routes do not split a date")
        << QStringList{"A", "B"} << QStringList{"2024-05-01", "2024-05-01"} << true
        << QStringList{"D", "D", "T$200"};
    QTest::newRow("single row") << QStringList{"A"} << QStringList{"2024-05-01"} << true << QStringList{"D", "T$100"};
    // Keys are compared exactly, so "a" and "A" form separate groups.
    QTest::newRow("keys compared exactly") << QStringList{"a", "A"} << QStringList{"x", "x"} << false
                                           << QStringList{"D", "T$100", "D", "T$100"};
}

// Turns each table row into "D" or "T" plus the amount cell, then checks the layout, the count,
// the total and the row count.
void TstMoviTabla::grouping()
{
    QFETCH(QStringList, routes);
    QFETCH(QStringList, dates);
    QFETCH(bool, byDate);
    QFETCH(QStringList, expected);
    QJsonArray a;
    for (int i = 0; i < routes.size(); ++i)
        a.append(pago(routes[i], dates[i], 100));
    const Tabla t = construir(Tipo::Abonos, rowsOf(a), byDate);
    const QStringList rows = tableRows(t.rows);
    QStringList shape;
    for (const QString &r : rows) {
        // A subtotal row is recognised by its first cell being TOTAL; its second cell is the
        // amount with its $ sign.
        if (r.startsWith(QLatin1String("TOTAL|")))
            shape << QStringLiteral("T") + r.section(QLatin1Char('|'), 1);
        else
            shape << QStringLiteral("D");
    }
    QCOMPARE(shape, expected);
    QCOMPARE(t.count, qint64(routes.size()));
    QCOMPARE(t.total, qint64(100 * routes.size()));
    // rowCount counts data rows and subtotal rows together; for example, five for the first case.
    QCOMPARE(t.rowCount, expected.size());
}

void TstMoviTabla::emptyList()
{
    // With no rows, no data or subtotal rows are produced, but the header row is still built.
    const Tabla t = construir(Tipo::Abonos, {}, true);
    QVERIFY(t.rows.isEmpty());
    QCOMPARE(t.count, qint64(0));
    QCOMPARE(t.total, qint64(0));
    QCOMPARE(moneyDigits(t.total), QStringLiteral("0"));
    QCOMPARE(tableRows(t.headerRow), (QStringList{QStringLiteral("Ruta|Fecha|Hora|Nombre|Documento|Valor")}));
    const QString page = pagina(t);
    // The empty page still has its tbody, holding only the two newlines.
    QVERIFY(page.contains(QStringLiteral("<tbody>\n\n</tbody>")));
}

// Each case gives the value member of the second row, the text its cell must show, and the amount
// it adds to the total.
void TstMoviTabla::numbers_data()
{
    QTest::addColumn<QJsonValue>("valor");
    QTest::addColumn<QString>("cell");
    QTest::addColumn<qint64>("adds");
    QTest::newRow("whole number") << QJsonValue(200) << QStringLiteral("200") << qint64(200);
    // The cell shows the value as given, while the total adds only the whole part: 1500.75 adds
    // 1500, and -2.5 adds -2.
    QTest::newRow("fraction shows, whole part adds") << QJsonValue(1500.75) << QStringLiteral("1500.75") << qint64(1500);
    QTest::newRow("negative fraction toward zero") << QJsonValue(-2.5) << QStringLiteral("-2.5") << qint64(-2);
    QTest::newRow("text -200 subtracts") << QJsonValue(QStringLiteral("-200")) << QStringLiteral("-200") << qint64(-200);
    // Text values add their leading number, so "12abc" adds 12 and ".5" adds 0, while the cell
    // keeps the text unchanged.
    QTest::newRow("text 12abc counts 12") << QJsonValue(QStringLiteral("12abc")) << QStringLiteral("12abc") << qint64(12);
    QTest::newRow("text 0") << QJsonValue(QStringLiteral("0")) << QStringLiteral("0") << qint64(0);
    QTest::newRow("text .5") << QJsonValue(QStringLiteral(".5")) << QStringLiteral(".5") << qint64(0);
    QTest::newRow("text 3.99") << QJsonValue(QStringLiteral("3.99")) << QStringLiteral("3.99") << qint64(3);
    // 5000000000 does not fit in 32 bits; the cell and the total must keep it exactly.
    QTest::newRow("past 32 bits") << QJsonValue(5000000000.0) << QStringLiteral("5000000000") << qint64(5000000000LL);
}

void TstMoviTabla::numbers()
{
    QFETCH(QJsonValue, valor);
    QFETCH(QString, cell);
    QFETCH(qint64, adds);
    // The first row, worth 1000, shares the route and date with the tested row, so both fall in
    // one group followed by a single subtotal.
    const Tabla t = construir(Tipo::Abonos, rowsOf(QJsonArray{pago("A", "d", 1000), pago("A", "d", valor)}), true);
    const QStringList rows = tableRows(t.rows);
    QCOMPARE(rows.size(), 3);
    // Cell 5 holds the value; sections from index 5 onward give just that last cell.
    QCOMPARE(rows[1].section(QLatin1Char('|'), 5), cell);
    QCOMPARE(t.total, 1000 + adds);
    // The subtotal uses the same grouped-digits form with a $ sign as moneyDigits; for example,
    // 1000 + 200 gives "$1,200".
    QCOMPARE(rows[2], QStringLiteral("TOTAL|$") + moneyDigits(1000 + adds));
}

void TstMoviTabla::notANumberFails_data()
{
    QTest::addColumn<QJsonValue>("valor");
    QTest::addColumn<QString>("message");
    // When a value cannot be read as a number, building throws, and the message carries the raw
    // text.
    QTest::newRow("abc") << QJsonValue(QStringLiteral("abc")) << QStringLiteral("Cannot parse: abc");
    QTest::newRow("empty text") << QJsonValue(QString()) << QStringLiteral("Cannot parse: ");
    // A missing value and a JSON null both appear as "null" in the message.
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << QStringLiteral("Cannot parse: null");
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << QStringLiteral("Cannot parse: null");
    QTest::newRow("leading zero without 0 or .") << QJsonValue(QStringLiteral("-0x")) << QStringLiteral("Cannot parse: -0x");
    // 1e30 does not fit in 64 bits and fails; the message shows it written out as whole digits.
    QTest::newRow("too big for 64 bits") << QJsonValue(1e30) << QStringLiteral("Cannot parse: 1000000000000000000000000000000");
}

void TstMoviTabla::notANumberFails()
{
    QFETCH(QJsonValue, valor);
    QFETCH(QString, message);
    QJsonObject bad = pago("A", "d", 1);
    // Undefined stands for a missing member, so the key is removed instead of inserted.
    if (valor.isUndefined())
        bad.remove(QStringLiteral("valor"));
    else
        bad.insert(QStringLiteral("valor"), valor);
    try {
        // The good first row comes before the bad one, so the error must surface even after rows
        // have been read successfully.
        construir(Tipo::Abonos, rowsOf(QJsonArray{pago("A", "d", 5), bad}), true);
        QFAIL("no error");
    } catch (const VornError &e) {
        QCOMPARE(e.message(), message);
    }
}

void TstMoviTabla::sumPast32Bits()
{
    // 50,000 payments of 52,000: 2,600,000,000, past 2^31.
    QJsonArray a;
    // i / 1000 puts 1000 consecutive rows on each of the routes R0 to R49.
    for (int i = 0; i < 50000; ++i)
        a.append(pago(QStringLiteral("R%1").arg(i / 1000), QStringLiteral("2024-05-01"), 52000));
    const Tabla t = construir(Tipo::Abonos, rowsOf(a), false);
    QCOMPARE(t.count, qint64(50000));
    QCOMPARE(t.total, qint64(2600000000LL));
    QCOMPARE(moneyDigits(t.total), QStringLiteral("2,600,000,000"));
    // The last row is the subtotal of R49: 1000 × 52,000 = $52,000,000.
    QVERIFY(t.rows.endsWith(QStringLiteral("<td class=\"colTar\" style=\"text-align: left;\">$52,000,000</td>\n</tr>")));
}

// Each case names a kind, the cell index where a member shows, and whether that member is
// shortened past 20 characters.
void TstMoviTabla::namesCutAt20_data()
{
    QTest::addColumn<int>("tipo");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("member");
    QTest::addColumn<bool>("cut");
    QTest::newRow("payments name") << int(Tipo::Abonos) << 3 << QStringLiteral("nom") << true;
    QTest::newRow("payments document whole") << int(Tipo::Abonos) << 4 << QStringLiteral("dni") << false;
    QTest::newRow("cash description") << int(Tipo::Caja) << 3 << QStringLiteral("descrip") << true;
    QTest::newRow("loans document") << int(Tipo::Prestamos) << 3 << QStringLiteral("dni") << true;
    QTest::newRow("cancelled name") << int(Tipo::Canceladas) << 2 << QStringLiteral("nom") << true;
    QTest::newRow("cancelled document") << int(Tipo::Canceladas) << 3 << QStringLiteral("dni") << true;
    QTest::newRow("audit description whole") << int(Tipo::Auditorias) << 3 << QStringLiteral("descrip") << false;
}

void TstMoviTabla::namesCutAt20()
{
    QFETCH(int, tipo);
    QFETCH(int, column);
    QFETCH(QString, member);
    QFETCH(bool, cut);
    // The name is exactly 20 characters, so it is the longest text shown whole.
    const QString twenty = QStringLiteral("Ñandú Pérez Castañed");
    QCOMPARE(twenty.size(), 20);
    const QString twentyOne = twenty + QStringLiteral("a");
    // An emoji is one character: the cut keeps it whole.
    const QString withEmoji = QString(19, QLatin1Char('A')) + QStringLiteral(u"😀B");
    const QString emojiCut = QString(19, QLatin1Char('A')) + QStringLiteral(u"😀...");
    for (const QString &text : {twenty, twentyOne, withEmoji}) {
        // total and blv are set so the same object also builds as a loan row, whose total must be
        // a number.
        QJsonObject o{{QStringLiteral("nom_ruta"), "A"}, {QStringLiteral("fecha"), "d"}, {QStringLiteral("valor"), 1},
                      {QStringLiteral("total"), 1}, {QStringLiteral("blv"), 0}};
        o.insert(member, text);
        const Tabla t = construir(Tipo(tipo), rowsOf(QJsonArray{o}), true);
        const QString shown = tableRows(t.rows).first().section(QLatin1Char('|'), column, column);
        // Texts at the limit, and members that are never shortened, show in full; a longer text
        // keeps 20 characters and adds "...". The emoji text has 22 UTF-16 units, so it reaches
        // the cut branches.
        if (text.size() == 20 || !cut)
            QCOMPARE(shown, text);
        else if (text == withEmoji)
            QCOMPARE(shown, emojiCut);
        else
            QCOMPARE(shown, twenty + QStringLiteral("..."));
    }
}

void TstMoviTabla::loansProfitAndTotals()
{
    // The second loan gives every number as text or as a fraction, and markup in the interest
    // rate, to show how each field is read.
    const QJsonArray a{QJsonObject{{"nom_ruta", "A"}, {"fecha", "d"}, {"nom", "Ana"}, {"dni", "1"}, {"valor", 1000},
                                   {"ti", 20}, {"total", 1200}, {"blv", 500}},
                       QJsonObject{{"nom_ruta", "A"}, {"fecha", "d"}, {"nom", "Luis"}, {"dni", "2"}, {"valor", "3000"},
                                   {"ti", "<b>15</b>"}, {"total", 3600.9}, {"blv", "250"}}};
    const Tabla t = construir(Tipo::Prestamos, rowsOf(a), true);
    QCOMPARE(tableRows(t.headerRow).first(), QStringLiteral("Ruta|Fecha|Nombre|Documento|Entrega|Interés|Utilidad|VBoleta"));
    const QStringList rows = tableRows(t.rows);
    // Utilidad is total minus Entrega: 1200 − 1000 = 200, and 3600.9 − 3000 cut to 600. The total
    // row sums Entrega to 4000, shows 0 under Interés, Utilidad 800, and VBoleta 500 + 250 = 750.
    // These loan totals have no $ sign or digit grouping.
    QCOMPARE(rows, (QStringList{QStringLiteral("A|d|Ana|1|1000|20 %|200|500"),
                                QStringLiteral("A|d|Luis|2|3000|&lt;b&gt;15&lt;/b&gt; %|600|250"),
                                QStringLiteral("TOTAL|4000|0|800|750")}));
    // The TOTAL label spans the four text columns, so the sums line up under their columns.
    QVERIFY(t.rows.contains(QStringLiteral("<td class=\"colTar\" colspan=\"4\" style=\"text-align: right;\">TOTAL</td>\n")));
    QCOMPARE(t.total, qint64(4000));
    // A loan whose total is no number fails like valor.
    try {
        // This row has no route, date, name or interest; building still reads total and fails on
        // it.
        construir(Tipo::Prestamos, rowsOf(QJsonArray{QJsonObject{{"valor", 1}, {"total", "x"}, {"blv", 0}}}), true);
        QFAIL("no error");
    } catch (const VornError &e) {
        QCOMPARE(e.message(), QStringLiteral("Cannot parse: x"));
    }
}

void TstMoviTabla::loansProfitCutAfterSubtracting_data()
{
    QTest::addColumn<QJsonValue>("total");
    QTest::addColumn<QJsonValue>("valor");
    QTest::addColumn<QString>("profit");
    // The subtraction happens before the fraction is dropped: 1200.7 − 1000.9 = 199.8 shows 199,
    // where cutting each number first would give 200.
    QTest::newRow("fractions") << QJsonValue(1200.7) << QJsonValue(1000.9) << QStringLiteral("199");
    QTest::newRow("fractions as text") << QJsonValue("1200.7") << QJsonValue("1000.9") << QStringLiteral("199");
    QTest::newRow("mixed") << QJsonValue(1200.7) << QJsonValue("1000") << QStringLiteral("200");
    // 1000.5 − 1200 = −199.5 is cut toward zero to −199.
    QTest::newRow("negative, toward zero") << QJsonValue(1000.5) << QJsonValue(1200) << QStringLiteral("-199");
    QTest::newRow("whole numbers") << QJsonValue(1200) << QJsonValue(1000) << QStringLiteral("200");
}

void TstMoviTabla::loansProfitCutAfterSubtracting()
{
    QFETCH(QJsonValue, total);
    QFETCH(QJsonValue, valor);
    QFETCH(QString, profit);
    const QJsonArray a{QJsonObject{{"nom_ruta", "A"}, {"fecha", "d"}, {"nom", "Ana"}, {"dni", "1"}, {"valor", valor},
                                   {"ti", 20}, {"total", total}, {"blv", 0}}};
    const QStringList rows = tableRows(construir(Tipo::Prestamos, rowsOf(a), true).rows);
    QCOMPARE(rows.first().section(QLatin1Char('|'), 6, 6), profit);
    // With one loan, the Utilidad sum in the total row equals that loan's profit.
    QCOMPARE(rows.last().section(QLatin1Char('|'), 3, 3), profit);
}

void TstMoviTabla::cancelledPlainDigits()
{
    const QJsonArray a{QJsonObject{{"nom_ruta", "A"}, {"fecha", "d"}, {"nom", "Ana"}, {"dni", "1"},
                                   {"estado2", "CANCELADO"}, {"valor", 1234500}}};
    const Tabla c = construir(Tipo::Canceladas, rowsOf(a), true);
    // Cancelled totals show plain digits, with no $ sign and no grouping commas, while payment
    // totals show "$1,234,500" for the same amount.
    QCOMPARE(tableRows(c.rows).last(), QStringLiteral("TOTAL|1234500"));
    // Cancelled rows have five cells before the total, so the TOTAL label spans five columns.
    QVERIFY(c.rows.contains(QStringLiteral("colspan=\"5\"")));
    const Tabla p = construir(Tipo::Abonos, rowsOf(QJsonArray{pago("A", "d", 1234500)}), true);
    QCOMPARE(tableRows(p.rows).last(), QStringLiteral("TOTAL|$1,234,500"));
    QCOMPARE(moneyDigits(c.total), QStringLiteral("1,234,500"));
    // moneyDigits puts the minus sign before the grouped digits.
    QCOMPARE(moneyDigits(-1234), QStringLiteral("-1,234"));
    const Tabla au = construir(Tipo::Auditorias, rowsOf(QJsonArray{QJsonObject{{"valor", 1234500}}}), true);
    // An audit row missing its members shows "null" in each of those cells, and its total uses
    // plain digits.
    QCOMPARE(tableRows(au.rows), (QStringList{QStringLiteral("null|null|null|null|1234500"), QStringLiteral("TOTAL|1234500")}));
}

void TstMoviTabla::cellsEscaped()
{
    // The route, date and name carry markup, an ampersand and both kinds of quote, so every escape
    // gets checked.
    QJsonObject o = pago(QStringLiteral("<script>x</script>"), QStringLiteral("a&b"), 1);
    o.insert(QStringLiteral("nom"), QStringLiteral("O'Hara \"Jr\""));
    const Tabla t = construir(Tipo::Abonos, rowsOf(QJsonArray{o}), false);
    QVERIFY(!t.rows.contains(QStringLiteral("<script>")));
    QCOMPARE(tableRows(t.rows).first(),
             QStringLiteral("&lt;script&gt;x&lt;/script&gt;|a&amp;b|08:00:00|O&#39;Hara &quot;Jr&quot;|123|1"));
}

void TstMoviTabla::elementNotAnObjectFails()
{
    try {
        // The second array element is a number, not an object, and building must throw on it.
        construir(Tipo::Caja, rowsOf(QJsonArray{QJsonObject{{"valor", 1}}, 5}), true);
        QFAIL("no error");
    } catch (const VornError &e) {
        // Only the word "objeto" is checked, not the full message.
        QVERIFY(e.message().contains(QStringLiteral("objeto")));
    }
}

void TstMoviTabla::smallPageIsThePlainPage()
{
    const Tabla t = construir(Tipo::Abonos, rowsOf(QJsonArray{pago("A", "2024-05-01", 7)}), true);
    // The exact frame for one payment: the header, one data row and the TOTAL row, with the label
    // spanning five columns and the amount aligned left.
    const QString expectedFrame =
        QStringLiteral("\n<table style=\"table-layout: fixed; width: 98%\">\n<thead>\n<tr>\n<th class=\"colTar\">Ruta</th>\n"
                       "<th class=\"colTar\">Fecha</th>\n<th class=\"colTar\">Hora</th>\n<th class=\"colTar\">Nombre</th>\n"
                       "<th class=\"colTar\">Documento</th>\n<th class=\"colTar\">Valor</th>\n</tr>\n</thead>\n<tbody>\n"
                       "<tr>\n<td class=\"filTar\">A</td>\n<td class=\"filTar\">2024-05-01</td>\n<td class=\"filTar\">08:00:00</td>\n"
                       "<td class=\"filTar\">Ana</td>\n<td class=\"filTar\">123</td>\n<td class=\"filTar\">7</td>\n</tr>"
                       "<tr>\n<td class=\"colTar\" colspan=\"5\" style=\"text-align: right;\">TOTAL</td>\n"
                       "<td class=\"colTar\" style=\"text-align: left;\">$7</td>\n</tr>\n</tbody>\n</table>\n");
    // A one-row table gives the plain page: the style and the frame wrapped by createhtml, with no
    // splitting into groups.
    QCOMPARE(pagina(t), base64::createhtml(styl(), expectedFrame));
    QCOMPARE(creatabla(t.headerRow, t.rows), expectedFrame);
}

void TstMoviTabla::longPageKeepsEveryRow()
{
    QJsonArray a;
    // i / 30 spreads the 1000 rows over the routes R0 to R33, 34 routes in all.
    for (int i = 0; i < 1000; ++i)
        a.append(pago(QStringLiteral("R%1").arg(i / 30), QStringLiteral("2024-05-01"), i));
    const Tabla t = construir(Tipo::Abonos, rowsOf(a), false);
    const QString page = pagina(t);
    // 1000 data rows plus one subtotal for each of the 34 routes gives 1034 rows.
    QCOMPARE(t.rowCount, 1000 + 34);
    // Every row is there once, in order; the rows come in groups.
    QCOMPARE(tableRows(page), QStringList{tableRows(t.headerRow)} + tableRows(t.rows));
    // The rows are split into groups of kGroupRows, each in its own tbody, so the count of tbody
    // tags is 1034 divided by kGroupRows, rounded up.
    QCOMPARE(page.count(QStringLiteral("<tbody>")), (t.rowCount + kGroupRows - 1) / kGroupRows);
    QVERIFY(page.contains(QStringLiteral("content-visibility: auto")));
}

void TstMoviTabla::kindsAndCodes()
{
    // The list holds ten kind texts, and each one must map to a Tipo through tipoDe.
    QCOMPARE(kindTexts().size(), 10);
    QCOMPARE(tpab(QStringLiteral("Cobro Interés")), 2);
    // Texts that the lookup does not know give -1.
    QCOMPARE(tpab(QStringLiteral("Gastos")), -1);
    QCOMPARE(tpmv(QStringLiteral("Depósitos")), 3);
    QCOMPARE(tpmv(QStringLiteral("Abonos")), -1);
    for (const QString &k : kindTexts()) {
        Tipo t;
        QVERIFY(tipoDe(k, &t));
        // Each kind's error prefix starts with the same fixed wording and ends in ": ", so a
        // message can follow it directly.
        QVERIFY(errorPrefix(t).startsWith(QStringLiteral("Error obteniendo movimientos tipo ")));
        QVERIFY(errorPrefix(t).endsWith(QStringLiteral(": ")));
    }
    // "Todas" is not a single kind, so tipoDe rejects it; the call passes a null out pointer.
    QVERIFY(!tipoDe(QStringLiteral("Todas"), nullptr));
}

QTEST_MAIN(TstMoviTabla)
#include "tst_movitabla.moc"
