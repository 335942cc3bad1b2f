/*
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
