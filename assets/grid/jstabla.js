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
 *
 * Long tables come in row groups (one tbody per group). The page calls
 * blocks() right after the first group: the header and that group are laid
 * out once as a table, their column widths are kept, and from then on the
 * head and every group are blocks whose rows have those fixed widths. A group
 * away from the screen is skipped by the engine (content-visibility: auto)
 * and only takes its estimated height, so the size of the table no longer
 * decides how long the page takes to show. The widths are measured again when
 * the window's width changes.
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
    if (this.blockMode) {
        // The offsets were set with the column widths.
        window.gridViewScrollReady = true;
        return true;
    }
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

// Lays the table out in row groups from here on (see above). groupRows is the
// number of rows of a group, lastRows that of the last group.
GridViewScroll.prototype.blocks = function (groupRows, lastRows) {
    var table = document.getElementById(this.options.elementID);
    if (!table || this.blockMode) {
        return false;
    }
    this.prepare();
    this.blockMode = true;
    this.groupRows = Math.max(1, groupRows | 0);
    this.lastRows = Math.max(1, lastRows | 0);
    this.fitColumns(table);
    var self = this;
    var pending = false;
    window.addEventListener("resize", function () {
        if (pending) {
            return;
        }
        pending = true;
        requestAnimationFrame(function () {
            pending = false;
            if (document.documentElement.clientWidth !== self.fittedWidth) {
                self.fitColumns(table);
            }
        });
    });
    return true;
};

// Measures the columns of the head and the first group laid out as a table
// (the other groups left out meanwhile) and fixes them for every row.
GridViewScroll.prototype.fitColumns = function (table) {
    var box = document.body;
    var keepLeft = box.scrollLeft;
    var keepTop = box.scrollTop;
    table.classList.remove("gvBlocks");
    table.classList.add("gvMeasure");
    var row = null;
    if (table.tBodies.length > 0 && table.tBodies[0].rows.length > 0) {
        row = table.tBodies[0].rows[0];
    }
    var head = table.tHead && table.tHead.rows.length > 0 ? table.tHead.rows[0] : null;
    if (!row || (head && head.cells.length >= row.cells.length)) {
        row = head || row;
    }
    // The height of a row, from the first group laid out as a table.
    var first = table.tBodies.length > 0 ? table.tBodies[0] : null;
    var rowHeight = 0;
    if (first && first.rows.length > 0) {
        rowHeight = first.getBoundingClientRect().height / first.rows.length;
    }
    if (!(rowHeight > 0)) {
        rowHeight = 30;
    }
    var cells = row ? row.cells : [];
    var widths = [];
    var total = 0;
    for (var k = 0; k < cells.length; k++) {
        var w = cells[k].getBoundingClientRect().width;
        widths.push(w);
        total += w;
    }
    var id = "#" + this.options.elementID + ".gvBlocks";
    var rules = [
        id + " { width: " + total + "px !important; }",
        id + " tr { width: " + total + "px; }"
    ];
    for (var c = 0; c < widths.length; c++) {
        rules.push(id + " tr > :nth-child(" + (c + 1) + ") { width: " + widths[c] + "px; }");
    }
    // Frozen columns past the first start where the columns before end.
    var freeze = Math.min(this.frozenCount(), widths.length);
    var left = 0;
    this.columnOffsets = [];
    for (var f = 0; f < freeze; f++) {
        this.columnOffsets.push(Math.round(left));
        rules.push(id + " tr > :nth-child(" + (f + 1) + ") { left: " + left + "px; }");
        left += widths[f];
    }
    // Groups off the screen take the height of their rows at the height of
    // the first group's rows until they have been laid out once, and from
    // then on the size they had ("auto"). A find in the page lays out every
    // skipped group; with the sizes remembered, the groups it leaves behind
    // keep their place instead of falling back to the estimate, which would
    // move the page and be laid out again.
    var groupHeight = Math.max(1, Math.round(rowHeight * this.groupRows));
    var lastHeight = Math.max(1, Math.round(rowHeight * this.lastRows));
    rules.push(id + " > tbody { contain-intrinsic-size: auto " + total + "px auto " + groupHeight + "px; }");
    rules.push(id + " > tbody.gvLast { contain-intrinsic-size: auto " + total + "px auto " + lastHeight + "px; }");
    this.setBlockRules(rules);
    table.classList.remove("gvMeasure");
    table.classList.add("gvBlocks");
    box.scrollLeft = keepLeft;
    box.scrollTop = keepTop;
    this.fittedWidth = document.documentElement.clientWidth;
};

GridViewScroll.prototype.setBlockRules = function (rules) {
    if (!this.blockStyle) {
        this.blockStyle = document.createElement("style");
        this.blockStyle.id = this.options.elementID + "_GridViewScrollBlocks";
        (document.head || document.documentElement).appendChild(this.blockStyle);
    }
    this.blockStyle.textContent = rules.join("\n") + "\n";
};
