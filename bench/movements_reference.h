// The movements page as it was before its long tables took the look of the
// short one: rows in groups whose rows are grids of equal shares, kept
// unchanged so that the benchmark can show both side by side.
#pragma once
#include "core/util/base64.h"
#include "pages/movements/movitabla.h"

#include <QList>
#include <QString>
#include <QStringView>

namespace movref {

// The rows of a table as the landed page's construir wrote them: a line
// break after every row and cell tag of a data row and the data cells'
// class (the new one leaves both out of the data rows of a long list).
inline QString landedRows(QString rows)
{
    rows.replace(QStringLiteral("<tr><td>"), QStringLiteral("<tr>\n<td>"));
    rows.replace(QStringLiteral("</td><td>"), QStringLiteral("</td>\n<td>"));
    rows.replace(QStringLiteral("</td></tr>"), QStringLiteral("</td>\n</tr>"));
    rows.replace(QStringLiteral("<td>"), QStringLiteral("<td class=\"filTar\">"));
    return rows;
}

inline QString pagina(const vorn::movitabla::Tabla &tabla)
{
    using namespace vorn::movitabla;
    if (tabla.rowCount <= kGroupRows)
        return vorn::base64::createhtml(styl(), creatabla(tabla.headerRow, tabla.rows));

    const int n = tabla.columns;
    QString css = styl();
    css += QStringLiteral("\ntable.mvGrupos{display: block; width: 98%}\n"
                          "table.mvGrupos > thead, table.mvGrupos > tbody{display: block}\n"
                          "table.mvGrupos > tbody{content-visibility: auto; contain-intrinsic-size: auto %1px}\n"
                          "table.mvGrupos tr{display: grid; grid-template-columns: repeat(%2, minmax(0, 1fr))}\n"
                          "table.mvGrupos td[colspan=\"4\"]{grid-column: span 4}\n"
                          "table.mvGrupos td[colspan=\"5\"]{grid-column: span 5}")
                      .arg(kGroupRows * 32)
                      .arg(n);

    QList<qsizetype> starts;
    const QString tag = QStringLiteral("<tr>");
    for (qsizetype at = tabla.rows.indexOf(tag); at >= 0; at = tabla.rows.indexOf(tag, at + tag.size()))
        starts.append(at);
    QString body;
    body.reserve(tabla.rows.size() + tabla.headerRow.size() + (starts.size() / kGroupRows + 1) * 24 + 200);
    body += QStringLiteral("\n<table class=\"mvGrupos\" style=\"table-layout: fixed; width: 98%\">\n<thead>\n");
    body += tabla.headerRow;
    body += QStringLiteral("\n</thead>\n");
    const QStringView rows(tabla.rows);
    for (qsizetype g = 0; g < starts.size(); g += kGroupRows) {
        const qsizetype from = starts[g];
        const qsizetype to = g + kGroupRows < starts.size() ? starts[g + kGroupRows] : rows.size();
        body += QStringLiteral("<tbody>\n");
        body += rows.mid(from, to - from);
        body += QStringLiteral("\n</tbody>\n");
    }
    body += QStringLiteral("</table>\n");
    return vorn::base64::createhtml(css, body);
}

} // namespace movref
