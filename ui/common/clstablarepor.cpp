#include "ui/common/clstablarepor.h"

#include "core/util/base64.h"
#include "core/util/numbers.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>
#include <limits>

// The grid assets live in a resource of this static library; referring to it
// here keeps it linked into every program that builds grid pages.
static void initGridResources()
{
    Q_INIT_RESOURCE(grid);
}

namespace vorn {

namespace {

QString &assetFolderRef()
{
    static QString folder = QStringLiteral(":/assets");
    return folder;
}

// The twelve column codes whose values add nothing to a column's total.
bool leftOutOfTotals(const QString &code)
{
    static const QStringList codes = {
        QStringLiteral("col1"),  QStringLiteral("col2"),  QStringLiteral("col3"),  QStringLiteral("col14"),
        QStringLiteral("col18"), QStringLiteral("col19"), QStringLiteral("col20"), QStringLiteral("col22"),
        QStringLiteral("col23"), QStringLiteral("col24"), QStringLiteral("col25"), QStringLiteral("col26"),
    };
    return codes.contains(code);
}

QString readAsset(const QString &name)
{
    const QString path = assetFolderRef() + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw VornError(QStringLiteral("the grid asset %1 cannot be read: %2").arg(name, file.errorString()));
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw VornError(QStringLiteral("the grid asset %1 is not UTF-8 text").arg(name));
    return text;
}

qint32 clampToInt32(double d)
{
    if (std::isnan(d))
        return 0;
    if (d >= double(std::numeric_limits<qint32>::max()))
        return std::numeric_limits<qint32>::max();
    if (d <= double(std::numeric_limits<qint32>::min()))
        return std::numeric_limits<qint32>::min();
    return static_cast<qint32>(d);
}

// The text a cell shows for a value: numbers in plain decimal (no grouping,
// no exponent), texts unchanged.
QString shownText(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return QString();
    switch (v.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        if (!std::isfinite(d))
            return values::toText(v);
        return QString::number(d, 'f', QLocale::FloatingPointShortest);
    }
    default:
        return values::toText(v);
    }
}

// The escaped text of a cell of column campo: "SI" or "NO" for issuper (by
// its leading number; raises as leadingInteger), else the value as shown.
QString cellText(const QString &campo, const QVariant &value)
{
    if (campo == QLatin1String("issuper"))
        return clstablarepor::leadingInteger(value) == 1 ? QStringLiteral("SI") : QStringLiteral("NO");
    return shownText(value).toHtmlEscaped();
}

// Where each body row of the rows markup starts: every "<tr" tag opening
// (the markup's texts are escaped, so a '<' always opens a tag).
QList<qsizetype> rowStarts(QStringView rows)
{
    QList<qsizetype> starts;
    const QChar *data = rows.data();
    const qsizetype n = rows.size();
    for (qsizetype i = 0; i + 3 < n; ++i) {
        if (data[i] != u'<')
            continue;
        const char16_t t = data[i + 1].unicode() | 0x20;
        const char16_t r = data[i + 2].unicode() | 0x20;
        const char16_t after = data[i + 3].unicode();
        if (t == u't' && r == u'r'
            && (after == u'>' || after == u' ' || after == u'\n' || after == u'\t' || after == u'\r' || after == u'/'))
            starts.append(i);
    }
    return starts;
}

// The number of cells of a row's markup.
int cellCount(QStringView row)
{
    int cells = 0;
    for (qsizetype i = row.indexOf(u'<'); i >= 0 && i + 3 < row.size(); i = row.indexOf(u'<', i + 1)) {
        const char16_t t = row[i + 1].unicode() | 0x20;
        const char16_t d = row[i + 2].unicode() | 0x20;
        if (t == u't' && (d == u'd' || d == u'h') && !row[i + 3].isLetterOrNumber())
            ++cells;
    }
    return cells;
}

// True when the text at i opens one of the tags that may stand between the
// rows and cells of a table: "<tr", "</tr", "<td", "</td", "<th", "</th".
bool isRowOrCellTag(QStringView text, qsizetype i)
{
    if (i + 3 >= text.size() || text[i] != u'<')
        return false;
    qsizetype at = i + 1;
    if (text[at] == u'/')
        ++at;
    if (at + 2 >= text.size() || (text[at].unicode() | 0x20) != u't')
        return false;
    const char16_t second = text[at + 1].unicode() | 0x20;
    if (second != u'r' && second != u'd' && second != u'h')
        return false;
    const QChar after = text[at + 2];
    return after == u'>' || after.isSpace() || after == u'/';
}

// Appends the rows markup with what the engine would only keep as nodes that
// show nothing: the blanks between the tags of rows and cells (a table keeps
// them as text nodes of its rows), and the plain division that the summary
// cells wrap around their buttons (the cell centres its button the same).
void appendCompactRows(QString &page, QStringView rows)
{
    static const QString wrapOpen = QStringLiteral("<td><div style=\"margin: 0; padding: 0; width: 100%;\" class=\"\">\n<button ");
    static const QString wrapClose = QStringLiteral("</button>\n</div></td>");
    const qsizetype n = rows.size();
    qsizetype copied = 0;
    qsizetype i = 0;
    while (i < n) {
        const qsizetype lt = rows.indexOf(u'<', i);
        if (lt < 0)
            break;
        if (rows.mid(lt).startsWith(wrapOpen)) {
            page += rows.mid(copied, lt - copied);
            page += QStringLiteral("<td><button ");
            copied = i = lt + wrapOpen.size();
            continue;
        }
        if (rows.mid(lt).startsWith(wrapClose)) {
            page += rows.mid(copied, lt - copied);
            page += QStringLiteral("</button></td>");
            copied = i = lt + wrapClose.size();
            // As after any closing cell tag, blanks before the next row or
            // cell tag go.
            qsizetype j = i;
            while (j < n && rows[j].isSpace())
                ++j;
            if (j < n && isRowOrCellTag(rows, j))
                copied = i = j;
            continue;
        }
        if (isRowOrCellTag(rows, lt)) {
            // Blanks between this tag and the next row or cell tag go.
            const qsizetype gt = rows.indexOf(u'>', lt);
            if (gt < 0)
                break;
            qsizetype j = gt + 1;
            while (j < n && rows[j].isSpace())
                ++j;
            const bool onlyBlanks = j > gt + 1 && j < n && isRowOrCellTag(rows, j);
            // An opening cell tag keeps what follows: it is the cell's text.
            const bool cellOpens = rows[lt + 1] != u'/' && (rows[lt + 2].unicode() | 0x20) != u'r';
            if (onlyBlanks && !cellOpens) {
                page += rows.mid(copied, gt + 1 - copied);
                copied = j;
            }
            i = j;
            continue;
        }
        i = lt + 1;
    }
    page += rows.mid(copied);
}

// Rows per group of a long table: about four hundred cells (a group that
// comes into view is laid out at once, so a scroll never waits for many
// rows), an even number so that the striping of alternate rows goes on
// across the groups.
int groupRowsFor(int cells)
{
    constexpr int kCellsPerGroup = 400;
    int rows = kCellsPerGroup / std::max(1, cells);
    rows = std::clamp(rows, 10, 100);
    return rows - rows % 2;
}

} // namespace

clstablarepor::clstablarepor()
{
    static const bool resourcesReady = (initGridResources(), true);
    Q_UNUSED(resourcesReady);
}

void clstablarepor::initialize()
{
    cabecera.clear();
    altura_table = 0;
    filas.clear();
    collist = QVariantList();
    extraclass.clear();
    columcongeladas = 1;
    referencias.reset();
    referenciasFila.reset();
}

void clstablarepor::setassetfolder(const QString &folder)
{
    assetFolderRef() = folder;
}

QString clstablarepor::assetfolder()
{
    return assetFolderRef();
}

void clstablarepor::setheader(const QVariantList &names)
{
    collist = names;
    QString row;
    bool first = true;
    for (const QVariant &name : names) {
        const QString text = values::toText(name).toHtmlEscaped();
        if (first) {
            row += QStringLiteral("<tr class=\"GridViewScrollHeader\" id=\"tr1\">\n");
            row += QStringLiteral("<th class=\"thCol\"  style=\"width: 100%\">") + text + QStringLiteral("</th>");
            first = false;
        } else {
            row += QStringLiteral("\n<th class=\"thCol\">") + text + QStringLiteral("</th>");
        }
    }
    row += QStringLiteral("\n</tr>");
    cabecera = row;
}

QString clstablarepor::pagehead() const
{
    const QString css = readAsset(QStringLiteral("csstabla.css"));
    const QString script = readAsset(QStringLiteral("jstabla.js"));
    QString init = readAsset(QStringLiteral("jstabla_ini.js"));

    const qint32 h = diptopx(clampToInt32(std::trunc(altura_table)));
    init.replace(QStringLiteral("options.height=-1;"), QStringLiteral("options.height=%1;").arg(h));
    init.replace(QStringLiteral("options.freezeColumnCount=1"),
                 QStringLiteral("options.freezeColumnCount=%1").arg(columcongeladas));

    const QString buttons = stylebotones();
    QString page;
    page.reserve(css.size() + script.size() + init.size() + buttons.size() + extraclass.size() + cabecera.size()
                 + 1024);
    page += QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\" />\n\n"
                           "<title>GridViewScroll</title>\n<style>\n");
    page += css;
    page += QLatin1Char('\n');
    page += buttons;
    page += QLatin1Char('\n');
    page += extraclass;
    page += QLatin1Char('\n');
    page += QStringLiteral("body, html {\noverflow: hidden;}\n</style>\n");
    page += QStringLiteral("<script type=\"text/javascript\">");
    page += script;
    page += QStringLiteral("</script>\n");
    page += QStringLiteral("<script type=\"text/javascript\">");
    page += init;
    page += QStringLiteral("</script>\n");
    page += QStringLiteral("</head>\n<body>\n"
                           "<table cellspacing=\"0\" id=\"gvMain\" style=\"width:100%;border-collapse:collapse; "
                           "margin-bottom: 5px\">\n");
    page += QStringLiteral("<thead>\n");
    page += cabecera;
    page += QStringLiteral("\n</thead>\n<tbody>\n");
    return page;
}

QString clstablarepor::gethtmlbody() const
{
    QString page = pagehead();
    page.reserve(page.size() + filas.size() + 1024);
    if (!appendGroupedRows(page)) {
        page += filas;
        page += plainend();
        page += referencescript();
    }
    page += pagetail();
    return page;
}

int clstablarepor::grouprows(int cellsPerRow)
{
    return groupRowsFor(cellsPerRow);
}

QString clstablarepor::firstgroupend(qsizetype perGroup, qsizetype lastRows)
{
    // The script that turns the table into blocks and answers taps, so that
    // the first rows show and hold taps while the others are still read.
    QString out = QStringLiteral("\n</tbody>\n<script>\n"
                                 "if (window.gridViewScroll && gridViewScroll.blocks) { gridViewScroll.blocks(%1, %2); }\n")
                      .arg(perGroup)
                      .arg(lastRows);
    // A tap is answered once the page has ended its load: a navigation while
    // the page is still read or inside its load handlers could stop it.
    out += QStringLiteral(
        "var pulsa_espera = [], pulsa_lista = false;\n"
        "function pulsa_ir(myDato){\n"
        "window.location.href = window.location + \"INI_B64\" + myDato;\n}\n"
        "function pulsa_cell(myDato){\n"
        "if (pulsa_lista) { pulsa_ir(myDato); } else { pulsa_espera.push(myDato); }\n}\n"
        "function pulsa_siguiente(){\n"
        "if (pulsa_espera.length > 0) { pulsa_ir(pulsa_espera.shift()); setTimeout(pulsa_siguiente, 0); }\n"
        "else { pulsa_lista = true; }\n}\n"
        "window.addEventListener(\"load\", function(){ setTimeout(pulsa_siguiente, 0); });\n"
        "</script>\n");
    return out;
}

namespace {

// The script of a grid of references: one listener for every body cell's
// button that has no onclick of its own hands pulsa_cell the reference of
// its body row ("<generation>.<row>"), and with cells of its cell after it.
QString referenceListener(quint64 generation, bool cells)
{
    return QStringLiteral(
               "<script>\n"
               "document.addEventListener(\"click\", function (e) {\n"
               "var b = e.target && e.target.closest ? e.target.closest(\"#gvMain > tbody > tr > td > button\") : null;\n"
               "if (!b || b.hasAttribute(\"onclick\")) { return; }\n"
               "var td = b.parentNode, tr = td.parentNode, t = document.getElementById(\"gvMain\");\n"
               "var head = t.tHead ? t.tHead.rows.length : 0;\n"
               "pulsa_cell(\"%1.\" + (tr.rowIndex - head)%2);\n"
               "});\n"
               "</script>\n")
        .arg(generation)
        .arg(cells ? QStringLiteral(" + \".\" + td.cellIndex") : QString());
}

// The generation and the count places of "<generation>.<place>..." in
// decimal digits; false for any other text.
bool readReference(QStringView text, quint64 *generation, qsizetype *places, qsizetype count)
{
    const QList<QStringView> parts = text.split(QLatin1Char('.'));
    if (parts.size() != count + 1 || text.size() > 21 * (count + 1))
        return false;
    for (const QStringView part : parts) {
        if (part.isEmpty())
            return false;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
    }
    bool ok = false;
    *generation = parts.first().toULongLong(&ok);
    for (qsizetype i = 0; ok && i < count; ++i)
        places[i] = qsizetype(parts.at(i + 1).toLongLong(&ok));
    return ok;
}

} // namespace

QString clstablarepor::referencescript() const
{
    if (referenciasFila)
        return rowreferencescript(*referenciasFila);
    if (!referencias)
        return QString();
    return referenceListener(*referencias, true);
}

QString clstablarepor::rowreferencescript(quint64 generation)
{
    return referenceListener(generation, false);
}

QString clstablarepor::cellreference(quint64 generation, qsizetype row, qsizetype cell)
{
    return rowreference(generation, row) + QLatin1Char('.') + QString::number(cell);
}

bool clstablarepor::readcellreference(QStringView text, quint64 *generation, qsizetype *row, qsizetype *cell)
{
    qsizetype places[2] = {0, 0};
    if (!readReference(text, generation, places, 2))
        return false;
    *row = places[0];
    *cell = places[1];
    return true;
}

QString clstablarepor::rowreference(quint64 generation, qsizetype row)
{
    return QString::number(generation) + QLatin1Char('.') + QString::number(row);
}

bool clstablarepor::readrowreference(QStringView text, quint64 *generation, qsizetype *row)
{
    return readReference(text, generation, row, 1);
}

QString clstablarepor::groupopen(bool last)
{
    return last ? QStringLiteral("<tbody class=\"gvLast\">\n") : QStringLiteral("<tbody>\n");
}

QString clstablarepor::groupclose()
{
    return QStringLiteral("\n</tbody>\n");
}

QString clstablarepor::groupedend()
{
    return QStringLiteral("</table>\n");
}

QString clstablarepor::plainend()
{
    return QStringLiteral("\n</tbody>\n</table>\n<script>\nfunction pulsa_cell(myDato){\n"
                          "window.location.href = window.location + \"INI_B64\" + myDato;\n}\n</script>");
}

QString clstablarepor::pagetail()
{
    return QStringLiteral("\n</body>\n</html>");
}

bool clstablarepor::appendGroupedRows(QString &page) const
{
    const QList<qsizetype> starts = rowStarts(filas);
    if (starts.isEmpty())
        return false;
    const QStringView rows(filas);
    const qsizetype firstEnd = starts.size() > 1 ? starts[1] : rows.size();
    const int perGroup = groupRowsFor(cellCount(rows.mid(starts[0], firstEnd - starts[0])));
    if (starts.size() <= perGroup)
        return false;
    const qsizetype groups = (starts.size() + perGroup - 1) / perGroup;
    const qsizetype lastRows = starts.size() - (groups - 1) * perGroup;

    // The first group (with whatever comes before the first row), then the
    // script that turns the table into blocks and answers taps.
    appendCompactRows(page, rows.left(starts[perGroup]));
    page += firstgroupend(perGroup, lastRows);
    page += referencescript();
    for (qsizetype g = 1; g < groups; ++g) {
        const qsizetype from = starts[g * perGroup];
        const qsizetype to = g + 1 < groups ? starts[(g + 1) * perGroup] : rows.size();
        page += groupopen(g + 1 == groups);
        appendCompactRows(page, rows.mid(from, to - from));
        page += groupclose();
    }
    page += groupedend();
    return true;
}

QString clstablarepor::stylebotones() const
{
    return QStringLiteral(
        ".NORMAL, .DESCUA_POS, .DESCUA_NEG, .BTN_CLICK, .SUPERV, .TOTALES, .PROMEDIOS, .TODO_TOTALES, "
        ".TODO_PROMEDIOS {\n"
        "height:32px; width:100px; background-color: transparent; border:none; text-align:center;}\n"
        ".NORMAL:hover {border: 2px solid yellow;}\n"
        ".DESCUA_POS {margin: 0; padding: 0; background-color: lime; color: #212121;}\n"
        ".DESCUA_POS:hover {border: 2px solid yellow;}\n"
        ".DESCUA_NEG {margin: 0; padding: 0; background-color: red; color: #212121;}\n"
        ".DESCUA_NEG:hover {border: 2px solid yellow;}\n"
        ".BTN_CLICK {margin: 0; padding: 0; background-color: orange; color: #212121;}\n"
        ".BTN_CLICK:hover {border: 2px solid yellow;}\n"
        ".BTN_CLICK:active {border: 1px solid #32B4E5;}\n"
        ".SUPERV {margin: 0; padding: 0; background-color: #32B4E5; color: #f5f5f5;}\n"
        ".TOTALES {margin: 0; padding: 0; background-color: #B0E0E6;}\n"
        ".PROMEDIOS {margin: 0; padding: 0; background-color: #FFE4C4;}\n"
        ".TODO_TOTALES {margin: 0; padding: 0; background-color: #212121; color: #f5f5f5;}\n"
        ".TODO_PROMEDIOS {margin: 0; padding: 0; background-color: #332f2c; color: #f5f5f5;}");
}

QString clstablarepor::cellclass(const QString &campo, const QVariant &value, const QString &kind) const
{
    if (kind == QLatin1String("SQL"))
        return celdasql(campo, value);
    if (kind == QLatin1String("TOTAL"))
        return QStringLiteral("TOTALES");
    if (kind == QLatin1String("PROMEDIO"))
        return QStringLiteral("PROMEDIOS");
    if (kind == QLatin1String("TODO_TOTALES"))
        return QStringLiteral("TODO_TOTALES");
    if (kind == QLatin1String("TODO_PROMEDIOS"))
        return QStringLiteral("TODO_PROMEDIOS");
    if (kind == QLatin1String("SUPERV"))
        return QStringLiteral("SUPERV");
    return QStringLiteral("NORMAL");
}

Map clstablarepor::cellmap(const QString &campo, Map m) const
{
    const QVariant value = m.map(QStringLiteral("data")).value(campo);
    const QString css = cellclass(campo, value, m.text(QStringLiteral("tipo_fila")));
    m.put(QStringLiteral("COLUMNA"), campo);
    m.put(QStringLiteral("DATO"), value);
    m.put(QStringLiteral("CSS_CLASS"), css);
    return m;
}

QString clstablarepor::creacelda(const QString &campo, Map m) const
{
    return QStringLiteral("<td>") + creaboton(cellmap(campo, m), QString()) + QStringLiteral("</td>\n");
}

QString clstablarepor::cellmarkup(const QString &campo, const QVariant &value, const QString &kind) const
{
    const QString css = cellclass(campo, value, kind);
    const QString text = cellText(campo, value);
    QString out;
    out.reserve(css.size() + text.size() + 40);
    out += QStringLiteral("<td><button class=\"");
    out += css;
    out += QStringLiteral("\">");
    out += text;
    out += QStringLiteral("</button></td>");
    return out;
}

QString clstablarepor::celdasql(const QString &campo, const QVariant &value) const
{
    if (campo == QLatin1String("gastos") || campo == QLatin1String("retiros") || campo == QLatin1String("depositos"))
        return leadingInteger(value) == 0 ? QStringLiteral("NORMAL") : QStringLiteral("BTN_CLICK");
    if (campo == QLatin1String("descua")) {
        const qint64 n = leadingInteger(value);
        if (n < 0)
            return QStringLiteral("DESCUA_NEG");
        if (n == 0)
            return QStringLiteral("NORMAL");
        return QStringLiteral("DESCUA_POS");
    }
    return QStringLiteral("NORMAL");
}

QString clstablarepor::creaboton(Map m, const QString &w) const
{
    // The payload carries the cell as it came, before the shown value changes.
    const QString payload = base64::createjson(m, true);
    const QString text = cellText(m.text(QStringLiteral("COLUMNA")), m.value(QStringLiteral("DATO")));
    // The map shows what the cell shows ("SI" or "NO" for issuper).
    if (m.text(QStringLiteral("COLUMNA")) == QLatin1String("issuper"))
        m.put(QStringLiteral("DATO"), text);

    QString out;
    out.reserve(payload.size() + text.size() + 160);
    out += QStringLiteral("<div style=\"margin: 0; padding: 0; width: 100%;\" class=\"");
    out += w;
    out += QStringLiteral("\">\n<button onclick=\"pulsa_cell('");
    out += payload;
    out += QStringLiteral("')\" class=\"");
    out += m.text(QStringLiteral("CSS_CLASS"));
    out += QStringLiteral("\">");
    out += text;
    out += QStringLiteral("</button>\n</div>");
    return out;
}

qint32 clstablarepor::sumadato(const QString &cod_col, const QVariant &value) const
{
    if (leftOutOfTotals(cod_col))
        return 0;
    const QString text = values::toText(value).trimmed();
    static const QRegularExpression decimal(QStringLiteral("^[+-]?(?:\\d+(?:\\.\\d*)?|\\.\\d+)(?:[eE][+-]?\\d+)?$"));
    if (!decimal.match(text).hasMatch())
        return 0;
    bool ok = false;
    const double d = text.toDouble(&ok);
    if (!ok || !std::isfinite(d))
        return 0;
    return clampToInt32(std::trunc(d));
}

std::optional<qint64> clstablarepor::sumadato64(const QString &cod_col, const QVariant &value) const
{
    if (leftOutOfTotals(cod_col))
        return 0;
    // A whole number of 64 bits is taken exactly (a double would round it).
    if (value.metaType().id() == QMetaType::LongLong || value.metaType().id() == QMetaType::Int)
        return value.toLongLong();
    const QString text = values::toText(value).trimmed();
    static const QRegularExpression decimal(QStringLiteral("^[+-]?(?:\\d+(?:\\.\\d*)?|\\.\\d+)(?:[eE][+-]?\\d+)?$"));
    if (!decimal.match(text).hasMatch())
        return 0;
    if (const auto whole = numbers::parseWhole(text, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()))
        return *whole;
    bool ok = false;
    const double d = text.toDouble(&ok);
    if (!ok || !std::isfinite(d))
        return std::nullopt;
    return numbers::wholePart(d);
}

qint64 clstablarepor::leadingInteger(const QVariant &value)
{
    double d = 0;
    if (!value.isValid() || value.isNull())
        throw VornError(QStringLiteral("a missing value is not a number"));
    switch (value.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        d = value.toDouble();
        break;
    case QMetaType::QString: {
        static const QRegularExpression leading(
            QStringLiteral("^\\s*([+-]?(?:\\d+(?:\\.\\d*)?|\\.\\d+)(?:[eE][+-]?\\d+)?)"));
        const QString text = value.toString();
        const QRegularExpressionMatch match = leading.match(text);
        if (!match.hasMatch())
            throw VornError(QStringLiteral("the text \"%1\" is not a number").arg(text));
        d = match.captured(1).toDouble();
        break;
    }
    default:
        throw VornError(QStringLiteral("a value of type %1 is not a number").arg(QLatin1String(value.typeName())));
    }
    if (std::isnan(d))
        throw VornError(QStringLiteral("the value is not a number"));
    d = std::trunc(d);
    if (d >= 9.2e18)
        return std::numeric_limits<qint64>::max();
    if (d <= -9.2e18)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(d);
}

} // namespace vorn
