// The grid page as it was built before row groups: its three assets and its
// page text, kept unchanged so that the benchmark can show both side by side.
#pragma once
#include "ui/common/clstablarepor.h"

#include <QString>

#include <cmath>

namespace gridref {

// Base style sheet of the grid page; page() puts it first in the style block, so the builder's
// button styles and class rules that follow win over it wherever they match with the same
// specificity. Rows of class GridViewScrollItem are shaded on even positions through nth-child, so
// no row needs a class of its own.
inline const QString kCss = QStringLiteral(R"gvref(/* Grid page: a table with a fixed header row and frozen leading columns;
   the page's body is the scrolling container (see jstabla.js). */
body {
    margin: 0;
    padding: 0;
    font-family: "Helvetica Neue", Arial, sans-serif;
    font-size: 14px;
    color: #212121;
    background-color: #ffffff;
}

#gvMain th,
#gvMain td {
    margin: 0;
    white-space: nowrap;
}

.thCol,
.GridViewScrollHeader th {
    padding: 6px 8px;
    background-color: #32B4E5;
    color: #ffffff;
    font-weight: bold;
    text-align: center;
    border-right: 1px solid #2a9bc9;
    border-bottom: 1px solid #2a9bc9;
}

.GridViewScrollItem td {
    padding: 0 2px;
    background-color: #ffffff;
    border-bottom: 1px solid #e3e3e3;
    text-align: center;
}

.GridViewScrollItem:nth-child(even) td {
    background-color: #f6f6f6;
}
)gvref");

// Grid script: prepare() writes the sticky rules that need no measuring, and enhance() measures
// the offsets of frozen columns after the first from the table's first row. enhance() then sets
// window.gridViewScrollReady, which the benchmark polls. If no element has the grid's id,
// enhance() returns false and that flag is never set.
inline const QString kScript = QStringLiteral(R"gvref(/*
 * GridViewScroll: turns a table into a grid whose header row stays on top and
 * whose leading columns stay on the left while the body scrolls.
 *
 * The page's body is the grid's scrolling container (the page holds nothing
 * else); the header cells and the cells of the frozen columns get
 * position: sticky through one generated style sheet, one rule per frozen
 * column, so no cell is touched one by one and nothing is cloned.
 *
 * prepare() runs while the head is read and puts in every rule that needs no
 * measuring, so the table's first layout is already the grid's (a table of
 * many rows is laid out once, not again when the grid starts). enhance() runs
 * once the table is read: it measures the offsets of the frozen columns after
 * the first on the table's first row and sets them.
 */
function GridViewScrollOptions() {
    this.elementID = "gvMain";
    // Height of the grid in pixels; -1 or 0 fills the window.
    this.height = -1;
    // Number of leading columns that stay in place.
    this.freezeColumnCount = 1;
    // Class of the header row.
    this.headerRowClass = "GridViewScrollHeader";
}

function GridViewScroll(options) {
    this.options = options || new GridViewScrollOptions();
    this.container = null;
    this.styleElement = null;
    this.columnOffsets = [];
}

// Runs fn once the document has been read.
GridViewScroll.whenReady = function (fn) {
    if (document.readyState === "loading") {
        document.addEventListener("DOMContentLoaded", fn, { once: true });
    } else {
        fn();
    }
};

GridViewScroll.prototype.frozenCount = function () {
    return Math.max(0, parseInt(this.options.freezeColumnCount, 10) || 0);
};

GridViewScroll.prototype.gridHeight = function () {
    var height = parseInt(this.options.height, 10) || 0;
    return height > 0 ? height + "px" : "100vh";
};

GridViewScroll.prototype.addRules = function (rules) {
    if (!this.styleElement) {
        this.styleElement = document.createElement("style");
        this.styleElement.id = this.options.elementID + "_GridViewScrollStyle";
        (document.head || document.documentElement).appendChild(this.styleElement);
    }
    this.styleElement.appendChild(document.createTextNode(rules.join("\n") + "\n"));
};

// The rules that need no measuring; call it before the table is read.
GridViewScroll.prototype.prepare = function () {
    if (this.prepared) {
        return;
    }
    this.prepared = true;
    var id = "#" + this.options.elementID;
    var header = id + " tr." + this.options.headerRowClass;
    var rules = [
        "html { overflow: hidden; }",
        "html body { margin: 0; height: " + this.gridHeight() + "; overflow: auto; position: relative; }",
        header + " > * { position: sticky; top: 0; z-index: 2; }"
    ];
    var freeze = this.frozenCount();
    for (var k = 1; k <= freeze; k++) {
        rules.push(id + " tr > :nth-child(" + k + ") { position: sticky; left: 0; z-index: 1; }");
        rules.push(header + " > :nth-child(" + k + ") { z-index: 3; }");
    }
    this.addRules(rules);
};

// Finishes the grid once the table has been read.
GridViewScroll.prototype.enhance = function () {
    this.prepare();
    var table = document.getElementById(this.options.elementID);
    if (!table) {
        return false;
    }
    this.container = document.body;
    var freeze = this.frozenCount();
    var firstRow = table.rows.length > 0 ? table.rows[0] : null;
    var cells = firstRow ? firstRow.cells : [];
    var count = Math.min(freeze, cells.length);
    this.columnOffsets = [0];
    if (count > 1) {
        // Offsets of the frozen columns, from the first row only.
        var left0 = cells[0].getBoundingClientRect().left;
        var id = "#" + this.options.elementID;
        var rules = [];
        for (var k = 1; k < count; k++) {
            var left = Math.round(cells[k].getBoundingClientRect().left - left0);
            this.columnOffsets.push(left);
            rules.push(id + " tr > :nth-child(" + (k + 1) + ") { left: " + left + "px; }");
        }
        this.addRules(rules);
    }
    window.gridViewScrollReady = true;
    return true;
};
)gvref");

// Start-up script: prepare() runs while the head is parsed and enhance() waits for
// DOMContentLoaded. page() edits this text by literal replacement, so the two option lines must
// keep exactly the text searched for there, or the defaults stay.
inline const QString kInit = QStringLiteral(R"gvref(
var options = new GridViewScrollOptions();
options.elementID = "gvMain";
options.height=-1;
options.freezeColumnCount=1;
var gridViewScroll = new GridViewScroll(options);
gridViewScroll.prepare();
GridViewScroll.whenReady(function () {
    gridViewScroll.enhance();
});
)gvref");

// The whole page text of the builder's settings and rows, as the old
// builder made it.
inline QString page(const vorn::clstablarepor &t)
{
    QString init = kInit;
    // The builder's height is truncated toward zero and clamped to the qint32 range, so 600.9
    // becomes 600 and 1e12 becomes 2147483647. In the script, a height of 0 or less fills the
    // window (100vh).
    const double alto = std::trunc(t.getalto());
    const qint32 h = alto >= 2147483647.0 ? 2147483647 : alto <= -2147483648.0 ? -2147483647 - 1 : qint32(alto);
    init.replace(QStringLiteral("options.height=-1;"), QStringLiteral("options.height=%1;").arg(h));
    // The pattern has no semicolon, unlike the height one; the script's frozenCount() parses the
    // number and turns a negative or unreadable count into 0.
    init.replace(QStringLiteral("options.freezeColumnCount=1"),
                 QStringLiteral("options.freezeColumnCount=%1").arg(t.getfreezecolumncount()));
    QString page;
    // Room for the rows plus 16384 characters for the assets, header and surrounding markup.
    page.reserve(t.filas.size() + 16384);
    page += QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\" />\n\n"
                           "<title>GridViewScroll</title>\n<style>\n");
    // Order matters: later sheets override earlier ones of equal specificity.
    page += kCss + QLatin1Char('\n') + t.stylebotones() + QLatin1Char('\n') + t.getclasscss() + QLatin1Char('\n');
    // This hides overflow on both body and html, but prepare() later adds a rule on "html body",
    // which is more specific, and it sets overflow: auto. The body therefore stays the scrolling
    // container while html stays clipped.
    page += QStringLiteral("body, html {\noverflow: hidden;}\n</style>\n");
    // The class script must come before the start-up script, which constructs GridViewScroll. Both
    // are in the head, so the sticky rules exist before the table is laid out.
    page += QStringLiteral("<script type=\"text/javascript\">") + kScript + QStringLiteral("</script>\n");
    page += QStringLiteral("<script type=\"text/javascript\">") + init + QStringLiteral("</script>\n");
    page += QStringLiteral("</head>\n<body>\n"
                           "<table cellspacing=\"0\" id=\"gvMain\" style=\"width:100%;border-collapse:collapse; "
                           "margin-bottom: 5px\">\n");
    // The header sticks only for rows of getcabecera whose class matches headerRowClass
    // (GridViewScrollHeader).
    page += QStringLiteral("<thead>\n") + t.getcabecera() + QStringLiteral("\n</thead>\n<tbody>\n");
    // Rows go in verbatim; the benchmark checks their count as the direct tr children of #gvMain's
    // tbody.
    page += t.filas;
    page += QStringLiteral("\n</tbody>\n</table>\n");
    // A cell's button hands its payload to pulsa_cell, which appends the marker INI_B64 and the
    // payload to the current address. The tap thus becomes a navigation that carries the whole
    // payload.
    page += QStringLiteral("<script>\nfunction pulsa_cell(myDato){\n"
                           "window.location.href = window.location + \"INI_B64\" + myDato;\n}\n</script>");
    page += QStringLiteral("\n</body>\n</html>");
    return page;
}

} // namespace gridref
