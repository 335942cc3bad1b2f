// The HTML grid page builder: its texts (page, header row, cells, buttons),
// the cell rules of the summary report, the column totals, and the page
// itself in a real web view: a 20,000-row grid loads and shows, a tapped cell
// reports its own payload, and the header row and frozen columns stay in
// place while the body scrolls; and a long table of the grid, the clients
// grid, the summary and the movements, laid out in groups of rows, shows the
// same boxes as the short one.
#include "testenv.h"

#include "core/util/base64.h"
#include "core/util/map.h"
#include "pages/clients/clientsgrid.h"
#include "pages/movements/movitabla.h"
#include "platform/webview.h"
#include "ui/common/clstablarepor.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebEngineFindTextResult>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>

#include <memory>
#include <optional>

using namespace vorn;

namespace {

const QString kDivOpen = QStringLiteral("<div style=\"margin: 0; padding: 0; width: 100%;\" class=\"");

QString readResource(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// A cell map as the summary page makes it: the row and its kind.
Map cellOf(const QVariantMap &row, const QVariant &kind)
{
    Map m;
    m.put(QStringLiteral("data"), QVariant::fromValue(Map::writable(row)));
    if (kind.isValid())
        m.put(QStringLiteral("tipo_fila"), kind);
    return m;
}

// The payload of the first button of a cell's markup.
QString payloadOf(const QString &markup)
{
    const QString start = QStringLiteral("pulsa_cell('");
    const qsizetype a = markup.indexOf(start);
    if (a < 0)
        return QString();
    const qsizetype b = markup.indexOf(QStringLiteral("')"), a);
    return markup.mid(a + start.size(), b - a - start.size());
}

// The text after the first "INI_B64" of an address.
QString afterMarker(const QString &url)
{
    const qsizetype at = url.indexOf(QStringLiteral("INI_B64"));
    return at < 0 ? QString() : url.mid(at + 7);
}

QVariant js(WebView &view, const QString &code)
{
    return vorn::test::runTask(view.runJavaScript(code), 15000);
}

// A shown grid page and every address its hook was asked about (the hook
// answers true, as the pages do).
struct ShownGrid {
    std::unique_ptr<WebView> view;
    QStringList asked;
};

std::unique_ptr<ShownGrid> showGrid(const QString &html, int loadMs = 600000)
{
    auto g = std::make_unique<ShownGrid>();
    g->view = std::make_unique<WebView>();
    g->view->resize(800, 600);
    g->view->show();
    ShownGrid *raw = g.get();
    g->view->setOverrideUrl([raw](const QString &url) {
        raw->asked.append(url);
        return true;
    });
    QSignalSpy finished(g->view.get(), &WebView::pageFinished);
    g->view->loadHtml(html);
    if (!finished.wait(loadMs))
        return nullptr;
    const bool ready = vorn::test::waitUntil(
        [&] { return js(*g->view, QStringLiteral("window.gridViewScrollReady === true")).toBool(); }, loadMs);
    if (!ready)
        return nullptr;
    return g;
}

// A wide grid: every column at least 160 pixels, so that it scrolls both ways
// in an 800-pixel view.
const QString kWideColumns = QStringLiteral("#gvMain td, #gvMain th { min-width: 160px; }");

// The clients-like row i: its name cell a button with the credit row as
// payload, seven plain cells after it.
Map creditRow(int i)
{
    Map credit;
    credit.put(QStringLiteral("id_credito"), i);
    credit.put(QStringLiteral("nombre"), QStringLiteral("Cliente %1").arg(i));
    credit.put(QStringLiteral("saldo"), 1000.5 + i);
    credit.put(QStringLiteral("barrio"), QStringLiteral("Peñón Ñuñoa ¿qué??? %1 «día»").arg(i % 7));
    return credit;
}

QString clientRows(const clstablarepor &t, int rows)
{
    QString out;
    out.reserve(qsizetype(rows) * 420);
    for (int i = 0; i < rows; ++i) {
        Map cell;
        cell.put(QStringLiteral("data"), QVariant::fromValue(creditRow(i)));
        cell.put(QStringLiteral("tipo_fila"), QStringLiteral("SQL"));
        cell.put(QStringLiteral("COLUMNA"), QStringLiteral("nombre"));
        cell.put(QStringLiteral("DATO"), QStringLiteral("Cliente %1").arg(i));
        cell.put(QStringLiteral("CSS_CLASS"), QStringLiteral("NORMAL"));
        out += QStringLiteral("<tr class=\"GridViewScrollItem\"><td>");
        out += t.creaboton(cell, QString());
        out += QStringLiteral("</td>");
        for (int c = 1; c < 8; ++c)
            out += QStringLiteral("<td>%1-%2</td>").arg(i).arg(c);
        out += QStringLiteral("</tr>\n");
    }
    return out;
}

// The payload of the name button of body row i in the page text.
QString rowPayload(const QString &html, int row)
{
    const QString marker = QStringLiteral("<tr class=\"GridViewScrollItem\">");
    qsizetype at = -1;
    for (int i = 0; i <= row; ++i) {
        at = html.indexOf(marker, at + 1);
        if (at < 0)
            return QString();
    }
    return payloadOf(html.mid(at, html.indexOf(QStringLiteral("</tr>"), at) - at));
}

// Finds a text in the shown page: the number of matches.
int findInPage(WebView &view, const QString &text)
{
    // Shared with the engine's callback, which may come after a time-out.
    auto matches = std::make_shared<int>(-1);
    view.engineView()->page()->findText(text, {}, [matches](const QWebEngineFindTextResult &r) {
        *matches = r.numberOfMatches();
    });
    // The first search of a long page lays out every row: on an idle machine
    // some seconds of the engine's time, minutes when the machine is so loaded
    // that the engine gets a fraction of a core. The bound only stops a hang.
    if (!vorn::test::waitUntil([&] { return *matches >= 0; }, 900000))
        return -1;
    return *matches;
}

QVariantList eightNames()
{
    return {QStringLiteral("Nombre"), QStringLiteral("C1"), QStringLiteral("C2"), QStringLiteral("C3"),
            QStringLiteral("C4"),     QStringLiteral("C5"), QStringLiteral("C6"), QStringLiteral("C7")};
}


// ------------------------------------------------------------ long and short pages alike

// The pages whose long form (rows in groups) must look like the short one.
enum class LookKind { MovementPayments, MovementLoans, ClientsGrid, Summary };

// Movements of `rows` rows: payments (six columns, the label of a subtotal
// across five) or loans (eight columns, across four), a subtotal after every
// 12 movements of a route; every fifth name long enough to take two lines.
QString movementPage(bool loans, int rows)
{
    QVariantList list;
    for (int i = 0; i < rows; ++i) {
        QVariantMap m{{QStringLiteral("nom_ruta"), QStringLiteral("Ruta %1").arg(i / 12)},
                      {QStringLiteral("fecha"), QStringLiteral("2024-05-01")},
                      {QStringLiteral("hora"), QStringLiteral("08:00:00")},
                      {QStringLiteral("nom"), i % 5 == 0 ? QStringLiteral("Nombre largo de cliente") : QStringLiteral("Ana %1").arg(i)},
                      {QStringLiteral("dni"), QStringLiteral("D%1").arg(i)},
                      {QStringLiteral("valor"), 1000 + i}};
        if (loans) {
            m.insert(QStringLiteral("total"), 1200 + i);
            m.insert(QStringLiteral("ti"), 20);
            m.insert(QStringLiteral("blv"), 50);
        }
        list.append(m);
    }
    const movitabla::Tabla t =
        movitabla::construir(loans ? movitabla::Tipo::Prestamos : movitabla::Tipo::Abonos, list, false);
    return movitabla::pagina(t);
}

// The clients grid of `rows` credits, as the clients page builds it.
QString clientsPage(int rows)
{
    QString out;
    clientsgrid::StateClasses classes;
    for (int i = 0; i < rows; ++i) {
        Map row;
        row.put(QStringLiteral("nom_ruta"), QStringLiteral("Ruta %1").arg(i % 3));
        row.put(QStringLiteral("dni"), QStringLiteral("D%1").arg(i));
        row.put(QStringLiteral("nom"), QStringLiteral("Cliente %1").arg(i));
        row.put(QStringLiteral("entrega"), QStringLiteral("2024-05-01"));
        row.put(QStringLiteral("sald"), 1000 + i);
        out += clientsgrid::rowHtml(row, classes);
    }
    return clientsgrid::pageHtml(out, 500, 1, classes);
}

// The summary of `rows` rows of twelve columns, wider than the view: runs of
// ten "SQL" rows, each followed by a "TOTAL" and a "PROMEDIO" row. With a
// generation, its cells carry no payload and taps hand on cell references
// of that generation, as the summary page builds its grid.
QString summaryPage(int rows, std::optional<quint64> references = std::nullopt)
{
    clstablarepor t;
    t.initialize();
    t.setalto(500);
    t.setcellreferences(references);
    QVariantList names{QStringLiteral("Fecha")};
    const QStringList campos{QStringLiteral("fecha_reg"), QStringLiteral("gastos"), QStringLiteral("descua")};
    for (int c = 1; c < 12; ++c)
        names.append(QStringLiteral("Columna %1").arg(c));
    t.setheader(names);
    QString out;
    for (int i = 0; i < rows; ++i) {
        const int inRun = i % 12;
        const QString kind = inRun < 10 ? QStringLiteral("SQL") : inRun == 10 ? QStringLiteral("TOTAL") : QStringLiteral("PROMEDIO");
        QVariantMap row{{QStringLiteral("fecha_reg"), QStringLiteral("2024-03-%1").arg(inRun + 1)},
                        {QStringLiteral("gastos"), i % 3 == 0 ? 0 : 1500},
                        {QStringLiteral("descua"), (i % 3 - 1) * 700}};
        out += QStringLiteral("<tr class=\"GridViewScrollItem\">");
        for (int c = 0; c < 12; ++c) {
            const QString campo = c < campos.size() ? campos[c] : QStringLiteral("campo%1").arg(c);
            if (c >= campos.size())
                row.insert(campo, 100 * c + i);
            out += references ? t.cellmarkup(campo, row.value(campo), kind) : t.creacelda(campo, cellOf(row, kind));
        }
        out += QStringLiteral("</tr>");
    }
    t.filas = out;
    return t.gethtmlbody();
}

QString lookPage(LookKind kind, int rows)
{
    switch (kind) {
    case LookKind::MovementPayments:
        return movementPage(false, rows);
    case LookKind::MovementLoans:
        return movementPage(true, rows);
    case LookKind::ClientsGrid:
        return clientsPage(rows);
    case LookKind::Summary:
        break;
    }
    return summaryPage(rows);
}

// The boxes (left, top, width, height in the view) of the header cells, of
// the first two body rows' cells and of the first subtotal row's cells (the
// row of a "TOTAL" cell, or of "TOTALES" buttons), of the buttons in those
// three rows, the scroll reached and the lines that show around the first
// body cell.
const QString kMeasureBoxes = QStringLiteral(R"js(
(function () {
    var scroller = document.getElementById('gvMain') ? document.body : document.scrollingElement;
    function boxes(row) {
        var out = [];
        for (var i = 0; row && i < row.cells.length; i++) {
            var r = row.cells[i].getBoundingClientRect();
            out.push([r.left, r.top, r.width, r.height]);
        }
        return out;
    }
    // The width and colour of a line that shows ("0px" for none).
    function line(cell, side) {
        var cs = getComputedStyle(cell);
        var colour = cs['border' + side + 'Color'];
        if (cs['border' + side + 'Style'] === 'none' || colour === 'rgba(0, 0, 0, 0)')
            return '0px';
        return cs['border' + side + 'Width'] + ' ' + colour;
    }
    function buttons(row) {
        var out = [];
        var list = row ? row.querySelectorAll('button') : [];
        for (var i = 0; i < list.length; i++) {
            var r = list[i].getBoundingClientRect();
            out.push([r.left, r.top, r.width, r.height]);
        }
        return out;
    }
    var body = document.querySelectorAll('tbody > tr');
    var total = null;
    for (var i = 0; i < body.length && !total; i++) {
        var c = body[i].cells[0];
        if (c.textContent.trim() === 'TOTAL' || c.querySelector('button.TOTALES'))
            total = body[i];
    }
    return JSON.stringify({ head: boxes(document.querySelector('thead > tr')), first: boxes(body[0]), second: boxes(body[1]),
                            total: boxes(total), totalCells: total ? total.cells.length : 0,
                            buttons: buttons(body[0]).concat(buttons(body[1]), buttons(total)),
                            scroll: [scroller.scrollLeft, scroller.scrollTop],
                            lines: [line(body[0].cells[0], 'Top'), line(body[0].cells[0], 'Left'),
                                    line(body[0].cells[0], 'Bottom'), line(body[0].cells[0], 'Right')] });
})()
)js");

// Scrolls the page's scrolling box (the grid's body, or the document) to
// (left, top) and sets window.pageDrawn once two more frames are drawn.
const QString kScrollPage = QStringLiteral(
    "(function (left, top) {"
    " var s = document.getElementById('gvMain') ? document.body : document.scrollingElement;"
    " s.scrollLeft = left; s.scrollTop = top; window.pageDrawn = false;"
    " requestAnimationFrame(function () { requestAnimationFrame(function () { window.pageDrawn = true; }); });"
    " return 1; })(%1, %2)");

} // namespace

class TestGridPage : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    QByteArray m_oldTmp;
    std::unique_ptr<ShownGrid> m_big;
    QString m_bigHtml;

    // A folder of assets with known texts.
    QString assetFolder(const QString &name, const QByteArray &css, const QByteArray &js, const QByteArray &ini)
    {
        const QString dir = m_tmp.filePath(name);
        QDir().mkpath(dir);
        if (!css.isNull())
            writeFile(dir + QStringLiteral("/csstabla.css"), css);
        if (!js.isNull())
            writeFile(dir + QStringLiteral("/jstabla.js"), js);
        if (!ini.isNull())
            writeFile(dir + QStringLiteral("/jstabla_ini.js"), ini);
        return dir;
    }

    // The 20,000-row grid, loaded once for the tests that look at it.
    ShownGrid *bigGrid()
    {
        if (!m_big) {
            clstablarepor t;
            t.initialize();
            t.setalto(300);
            t.setclasscss(kWideColumns);
            t.setheader(eightNames());
            t.filas = clientRows(t, 20000);
            m_bigHtml = t.gethtmlbody();
            m_big = showGrid(m_bigHtml);
        }
        return m_big.get();
    }

    // Checks that, after scrolling the grid's body by (dx, dy), the header row
    // and the first `freeze` columns have stayed in place while everything
    // else moved by the scroll.
    void checkScrolling(WebView &view, int freeze, int rowIndex, int dx, int dy, int fromTop = 0)
    {
        const QString measure = QStringLiteral(
            "(function(){ var t = document.getElementById('gvMain');"
            " var box = t.parentNode; var b = box.getBoundingClientRect();"
            " var out = { boxTop: b.top + box.clientTop, boxLeft: b.left + box.clientLeft,"
            "   boxOverflow: getComputedStyle(box).overflowY, header: [], row: [], rowTop: 0 };"
            " var h = t.rows[0].cells; for (var i = 0; i < h.length; i++) {"
            "   var r = h[i].getBoundingClientRect(); out.header.push([r.left, r.top]); }"
            " var row = t.querySelectorAll(':scope > tbody > tr')[%1]; out.rowTop = row.getBoundingClientRect().top;"
            " for (var j = 0; j < row.cells.length; j++) out.row.push(row.cells[j].getBoundingClientRect().left);"
            " return JSON.stringify(out); })()")
                                     .arg(rowIndex);
        auto read = [&]() {
            return QJsonDocument::fromJson(js(view, measure).toString().toUtf8()).object();
        };
        scrollGrid(view, 0, fromTop);
        const QJsonObject before = read();
        QCOMPARE(before.value(QStringLiteral("boxOverflow")).toString(), QStringLiteral("auto"));
        // The columns of the header and of the row line up.
        for (int c = 0; c < 8; ++c)
            QVERIFY2(qAbs(before.value(QStringLiteral("header")).toArray()[c].toArray()[0].toDouble()
                          - before.value(QStringLiteral("row")).toArray()[c].toDouble())
                         < 1.0,
                     qPrintable(QStringLiteral("column %1").arg(c)));
        const QVariant scrolled = scrollGrid(view, dx, fromTop + dy);
        QCOMPARE(scrolled.toList().value(0).toInt(), dx);
        QCOMPARE(scrolled.toList().value(1).toInt(), fromTop + dy);
        const QJsonObject after = read();

        const double boxTop = after.value(QStringLiteral("boxTop")).toDouble();
        const double boxLeft = after.value(QStringLiteral("boxLeft")).toDouble();
        const QJsonArray h0 = before.value(QStringLiteral("header")).toArray();
        const QJsonArray h1 = after.value(QStringLiteral("header")).toArray();
        const QJsonArray r0 = before.value(QStringLiteral("row")).toArray();
        const QJsonArray r1 = after.value(QStringLiteral("row")).toArray();
        QCOMPARE(h1.size(), 8);
        QCOMPARE(r1.size(), 8);
        for (int c = 0; c < 8; ++c) {
            const double hx0 = h0[c].toArray()[0].toDouble();
            const double hx1 = h1[c].toArray()[0].toDouble();
            const double hy1 = h1[c].toArray()[1].toDouble();
            // The header row stays at the top of the grid.
            QCOMPARE(qRound(hy1), qRound(boxTop));
            if (c < freeze) {
                // Frozen: where it was before the scroll, header and body.
                QCOMPARE(qRound(hx1), qRound(hx0));
                QCOMPARE(qRound(r1[c].toDouble()), qRound(r0[c].toDouble()));
                QVERIFY(hx1 >= boxLeft - 0.5);
            } else {
                QCOMPARE(qRound(hx1), qRound(hx0 - dx));
                QCOMPARE(qRound(r1[c].toDouble()), qRound(r0[c].toDouble() - dx));
            }
        }
        // The body itself scrolled.
        QCOMPARE(qRound(after.value(QStringLiteral("rowTop")).toDouble()),
                 qRound(before.value(QStringLiteral("rowTop")).toDouble() - dy));
        scrollGrid(view, 0, 0);
    }

    // Top of body row i in the grid's content (the grid scrolled to its top).
    int rowTopOf(WebView &view, int row)
    {
        return js(view, QStringLiteral("(function(){ var r = document.querySelectorAll('#gvMain > tbody > tr')[%1];"
                                       " return Math.round(r.getBoundingClientRect().top"
                                       " - document.body.getBoundingClientRect().top); })()")
                            .arg(row))
            .toInt();
    }

    // Scrolls the grid's body and waits until the engine has drawn the
    // scrolled page (two animation frames); the scroll position reached.
    QVariant scrollGrid(WebView &view, int left, int top)
    {
        const QVariant at = js(view, QStringLiteral("(function(){ var box = document.getElementById('gvMain')"
                                                    ".parentNode; box.scrollLeft = %1; box.scrollTop = %2;"
                                                    " window.gridDrawn = false; requestAnimationFrame(function(){"
                                                    " requestAnimationFrame(function(){ window.gridDrawn = true; });"
                                                    " }); return [box.scrollLeft, box.scrollTop]; })()")
                                         .arg(left)
                                         .arg(top));
        if (!vorn::test::waitUntil([&] { return js(view, QStringLiteral("window.gridDrawn === true")).toBool(); },
                                   30000))
            return QVariant();
        return at;
    }

    // True when the header and the row cells measured have the widths of
    // their columns' shares and line up.
    bool columnsHaveTheirShares(WebView &view, const QString &measure)
    {
        const QJsonArray w = QJsonDocument::fromJson(js(view, measure).toString().toUtf8()).array();
        if (w.size() != 13)
            return false;
        const double box = w[0].toDouble();
        const double share[3] = {0.2, 0.4, 0.4};
        for (int c = 0; c < 3; ++c) {
            const double hl = w[1 + 2 * c].toDouble(), hw = w[2 + 2 * c].toDouble();
            const double rl = w[7 + 2 * c].toDouble(), rw = w[8 + 2 * c].toDouble();
            if (qAbs(hw - share[c] * box) > 2 || qAbs(rw - hw) > 1 || qAbs(rl - hl) > 1)
                return false;
        }
        return true;
    }

    // Shows the page in an 800 x 600 view and measures its boxes
    // (kMeasureBoxes) on top of the page and after a scroll down and right.
    void shownBoxes(const QString &html, bool grid, QList<QJsonObject> &out)
    {
        auto g = std::make_unique<ShownGrid>();
        g->view = std::make_unique<WebView>();
        g->view->resize(800, 600);
        g->view->show();
        g->view->setOverrideUrl([](const QString &) { return true; });
        QSignalSpy finished(g->view.get(), &WebView::pageFinished);
        g->view->loadHtml(html);
        QVERIFY(finished.wait(120000));
        if (grid)
            QVERIFY(vorn::test::waitUntil(
                [&] { return js(*g->view, QStringLiteral("window.gridViewScrollReady === true")).toBool(); }, 120000));
        for (const QPoint &at : {QPoint(0, 0), QPoint(150, 300)}) {
            // Measured once the scrolled page has been drawn.
            js(*g->view, kScrollPage.arg(at.x()).arg(at.y()));
            QVERIFY(vorn::test::waitUntil(
                [&] { return js(*g->view, QStringLiteral("window.pageDrawn === true")).toBool(); }, 30000));
            out.append(QJsonDocument::fromJson(js(*g->view, kMeasureBoxes).toString().toUtf8()).object());
        }
    }

    // The boxes of two pages measured by shownBoxes are the same: scroll,
    // lines, header cells, body cells and a subtotal's cells (where the
    // pages have subtotals).
    void compareBoxes(const QList<QJsonObject> &shortBoxes, const QList<QJsonObject> &longBoxes, bool subtotals)
    {
        QCOMPARE(longBoxes.size(), 2);
        QCOMPARE(shortBoxes.size(), 2);

        QStringList differences;
        for (int s = 0; s < 2; ++s) {
            const QJsonObject &a = shortBoxes[s];
            const QJsonObject &b = longBoxes[s];
            QCOMPARE(b.value(QStringLiteral("scroll")).toArray(), a.value(QStringLiteral("scroll")).toArray());
            QCOMPARE(a.value(QStringLiteral("totalCells")).toInt() > 0, subtotals);
            QCOMPARE(b.value(QStringLiteral("totalCells")).toInt(), a.value(QStringLiteral("totalCells")).toInt());
            QCOMPARE(b.value(QStringLiteral("lines")).toArray(), a.value(QStringLiteral("lines")).toArray());
            for (const QString &part : {QStringLiteral("head"), QStringLiteral("first"), QStringLiteral("second"),
                                        QStringLiteral("total"), QStringLiteral("buttons")}) {
                const QJsonArray sa = a.value(part).toArray();
                const QJsonArray sb = b.value(part).toArray();
                // Pages of plain cells have no buttons.
                QVERIFY(!sa.isEmpty() || (part == QLatin1String("total") && !subtotals)
                        || part == QLatin1String("buttons"));
                QCOMPARE(sb.size(), sa.size());
                for (int c = 0; c < sa.size(); ++c) {
                    for (int k = 0; k < 4; ++k) {
                        const double va = sa[c].toArray()[k].toDouble();
                        const double vb = sb[c].toArray()[k].toDouble();
                        if (qAbs(va - vb) >= 0.01)
                            differences << QStringLiteral("scroll %1, %2 cell %3, %4: %5 short, %6 long")
                                               .arg(s)
                                               .arg(part)
                                               .arg(c)
                                               .arg(QStringList{QStringLiteral("left"), QStringLiteral("top"),
                                                                QStringLiteral("width"), QStringLiteral("height")}[k])
                                               .arg(va)
                                               .arg(vb);
                    }
                }
            }
        }
        QVERIFY2(differences.isEmpty(), qPrintable(differences.mid(0, 12).join(QStringLiteral("\n"))));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("vorn"));
        QVERIFY(m_tmp.isValid());
        m_oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", m_tmp.path().toUtf8());
    }

    void cleanupTestCase()
    {
        m_big.reset();
        if (m_oldTmp.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_oldTmp);
    }

    void cleanup() { clstablarepor::setassetfolder(QStringLiteral(":/assets")); }

    // ------------------------------------------------------------ fields

    void defaultsAndInitialize()
    {
        clstablarepor t;
        t.initialize();
        QCOMPARE(t.getalto(), 0.0);
        QCOMPARE(t.getfreezecolumncount(), 1);
        QCOMPARE(t.getclasscss(), QString());
        QCOMPARE(t.getheader(), QVariantList());
        QCOMPARE(t.getcabecera(), QString());
        QCOMPARE(t.filas, QString());

        t.setalto(12.5);
        t.setfreezecolumncount(0);
        t.setclasscss(QStringLiteral(".x{}"));
        t.setheader({QStringLiteral("a")});
        t.filas = QStringLiteral("<tr></tr>");
        QCOMPARE(t.getalto(), 12.5);
        QCOMPARE(t.getfreezecolumncount(), 0);
        QCOMPARE(t.getclasscss(), QStringLiteral(".x{}"));
        QCOMPARE(t.getheader(), QVariantList{QStringLiteral("a")});

        t.initialize();
        QCOMPARE(t.getalto(), 0.0);
        QCOMPARE(t.getfreezecolumncount(), 1);
        QCOMPARE(t.getclasscss(), QString());
        QCOMPARE(t.getheader(), QVariantList());
        QCOMPARE(t.getcabecera(), QString());
        QCOMPARE(t.filas, QString());
    }

    void diptopx_data()
    {
        QTest::addColumn<int>("in");
        QTest::newRow("zero") << 0;
        QTest::newRow("positive") << 412;
        QTest::newRow("negative") << -5;
        QTest::newRow("largest") << std::numeric_limits<qint32>::max();
    }
    void diptopx()
    {
        QFETCH(int, in);
        clstablarepor t;
        QCOMPARE(t.diptopx(in), in);
    }

    // ------------------------------------------------------------ header row

    void headerRow_data()
    {
        QTest::addColumn<QVariantList>("names");
        QTest::addColumn<QString>("row");
        QTest::newRow("two names")
            << QVariantList{QStringLiteral("Ruta"), QStringLiteral("Cobro")}
            << QStringLiteral("<tr class=\"GridViewScrollHeader\" id=\"tr1\">\n"
                              "<th class=\"thCol\"  style=\"width: 100%\">Ruta</th>\n"
                              "<th class=\"thCol\">Cobro</th>\n</tr>");
        QTest::newRow("one name") << QVariantList{QStringLiteral("Ruta")}
                                  << QStringLiteral("<tr class=\"GridViewScrollHeader\" id=\"tr1\">\n"
                                                    "<th class=\"thCol\"  style=\"width: 100%\">Ruta</th>\n</tr>");
        QTest::newRow("three names, a number")
            << QVariantList{QStringLiteral("a"), 7, QStringLiteral("c")}
            << QStringLiteral("<tr class=\"GridViewScrollHeader\" id=\"tr1\">\n"
                              "<th class=\"thCol\"  style=\"width: 100%\">a</th>\n"
                              "<th class=\"thCol\">7</th>\n<th class=\"thCol\">c</th>\n</tr>");
        QTest::newRow("no names") << QVariantList{} << QStringLiteral("\n</tr>");
        QTest::newRow("markup characters are text")
            << QVariantList{QStringLiteral("<b>Día & \"mes\"</b>"), QStringLiteral("a<b")}
            << QStringLiteral("<tr class=\"GridViewScrollHeader\" id=\"tr1\">\n"
                              "<th class=\"thCol\"  style=\"width: 100%\">&lt;b&gt;Día &amp; &quot;mes&quot;"
                              "&lt;/b&gt;</th>\n<th class=\"thCol\">a&lt;b</th>\n</tr>");
    }
    void headerRow()
    {
        QFETCH(QVariantList, names);
        QFETCH(QString, row);
        clstablarepor t;
        t.initialize();
        t.setheader(names);
        QCOMPARE(t.getcabecera(), row);
        QCOMPARE(t.getheader(), names);
    }

    void setheader2KeepsNames()
    {
        clstablarepor t;
        t.initialize();
        t.setheader({QStringLiteral("uno"), QStringLiteral("dos")});
        const QString own = QStringLiteral("<tr class=\"GridViewScrollHeader\" id=\"tr1\"><th>Mío & tuyo</th></tr>");
        t.setheader2(own);
        QCOMPARE(t.getcabecera(), own);
        QCOMPARE(t.getheader(), (QVariantList{QStringLiteral("uno"), QStringLiteral("dos")}));
    }

    // ------------------------------------------------------------ page text

    // The whole page from known assets: every part in its place, both
    // statements replaced wherever they occur.
    void pageText_data()
    {
        QTest::addColumn<double>("height");
        QTest::addColumn<int>("freeze");
        QTest::addColumn<QString>("h");
        QTest::addColumn<QString>("f");
        QTest::newRow("defaults") << 0.0 << 1 << QStringLiteral("0") << QStringLiteral("1");
        QTest::newRow("412.7 drops its fraction") << 412.7 << 1 << QStringLiteral("412") << QStringLiteral("1");
        QTest::newRow("-5.9 toward zero") << -5.9 << 1 << QStringLiteral("-5") << QStringLiteral("1");
        QTest::newRow("freeze 0") << 300.0 << 0 << QStringLiteral("300") << QStringLiteral("0");
        QTest::newRow("freeze 12, height -1") << -1.0 << 12 << QStringLiteral("-1") << QStringLiteral("12");
        QTest::newRow("beyond 32 bits") << 1e12 << -3 << QStringLiteral("2147483647") << QStringLiteral("-3");
    }
    void pageText()
    {
        QFETCH(double, height);
        QFETCH(int, freeze);
        QFETCH(QString, h);
        QFETCH(QString, f);
        clstablarepor::setassetfolder(assetFolder(
            QStringLiteral("known"), QByteArray("/*css ñ*/"), QByteArray("var js=1;"),
            QByteArray("a;options.height=-1;b;options.freezeColumnCount=1;c;options.height=-1;"
                       "options.freezeColumnCount=1")));
        clstablarepor t;
        t.initialize();
        t.setalto(height);
        t.setfreezecolumncount(freeze);
        t.setclasscss(QStringLiteral(".extra{}"));
        t.setheader({QStringLiteral("A"), QStringLiteral("B")});
        t.filas = QStringLiteral("<tr class=\"GridViewScrollItem\"><td>1</td><td>2</td></tr>");

        const QString expected =
            QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\" />\n\n"
                           "<title>GridViewScroll</title>\n<style>\n")
            + QStringLiteral("/*css ñ*/") + QStringLiteral("\n") + t.stylebotones() + QStringLiteral("\n")
            + QStringLiteral(".extra{}") + QStringLiteral("\n")
            + QStringLiteral("body, html {\noverflow: hidden;}\n</style>\n")
            + QStringLiteral("<script type=\"text/javascript\">var js=1;</script>\n")
            + QStringLiteral("<script type=\"text/javascript\">a;options.height=%1;b;options.freezeColumnCount=%2;c;"
                             "options.height=%1;options.freezeColumnCount=%2</script>\n")
                  .arg(h, f)
            + QStringLiteral("</head>\n<body>\n<table cellspacing=\"0\" id=\"gvMain\" style=\"width:100%;"
                             "border-collapse:collapse; margin-bottom: 5px\">\n")
            + QStringLiteral("<thead>\n") + t.getcabecera() + QStringLiteral("\n</thead>\n")
            + QStringLiteral("<tbody>\n<tr class=\"GridViewScrollItem\"><td>1</td><td>2</td></tr>\n</tbody>\n"
                             "</table>\n")
            + QStringLiteral("<script>\nfunction pulsa_cell(myDato){\n"
                             "window.location.href = window.location + \"INI_B64\" + myDato;\n}\n</script>")
            + QStringLiteral("\n</body>\n</html>");
        const QString page = t.gethtmlbody();
        QCOMPARE(page, expected);
        // Reading the page changes nothing.
        QCOMPARE(t.getalto(), height);
        QCOMPARE(t.getfreezecolumncount(), freeze);
        QCOMPARE(t.gethtmlbody(), page);
    }

    // A table longer than one group: its rows in groups of 50 (eight cells a
    // row), the block switch and the tap script after the first group, every
    // row and payload in order, no blanks between row and cell tags; a table
    // of one group keeps the plain page text.
    void longTableText_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("groups");
        QTest::addColumn<int>("lastRows");
        QTest::newRow("one group") << 50 << 1 << 50;
        QTest::newRow("one row more") << 51 << 2 << 1;
        QTest::newRow("two whole groups") << 100 << 2 << 50;
        QTest::newRow("three groups") << 101 << 3 << 1;
        QTest::newRow("many") << 1234 << 25 << 34;
    }
    void longTableText()
    {
        QFETCH(int, rows);
        QFETCH(int, groups);
        QFETCH(int, lastRows);
        clstablarepor t;
        t.initialize();
        t.setheader(eightNames());
        QString filas;
        for (int i = 0; i < rows; ++i) {
            filas += QStringLiteral("<tr class=\"GridViewScrollItem\">\n");
            for (int c = 0; c < 8; ++c) {
                Map m;
                m.put(QStringLiteral("data"), QVariant::fromValue(creditRow(i)));
                m.put(QStringLiteral("tipo_fila"), QStringLiteral("SQL"));
                filas += t.creacelda(QStringLiteral("c%1").arg(c), m);
            }
            filas += QStringLiteral("</tr>\n");
        }
        t.filas = filas;
        const QString page = t.gethtmlbody();
        QCOMPARE(page.count(QStringLiteral("<tr class=\"GridViewScrollItem\">")), rows);
        QCOMPARE(page.count(QStringLiteral("<tbody")), groups);
        QCOMPARE(page.count(QStringLiteral("</tbody>")), groups);
        QCOMPARE(page.count(QStringLiteral("function pulsa_cell(myDato)")), 1);
        if (groups == 1) {
            QVERIFY(page.contains(filas));
            QVERIFY(!page.contains(QStringLiteral("gridViewScroll.blocks(")));
            return;
        }
        const QString call = QStringLiteral("gridViewScroll.blocks(50, %1);").arg(lastRows);
        QCOMPARE(page.count(call), 1);
        // The switch comes right after the first group's rows.
        const qsizetype switchAt = page.indexOf(call);
        const QString before = page.left(switchAt);
        QCOMPARE(before.count(QStringLiteral("<tr class=\"GridViewScrollItem\">")), 50);
        QCOMPARE(before.count(QStringLiteral("</tbody>")), 1);
        QCOMPARE(page.count(QStringLiteral("<tbody class=\"gvLast\">")), 1);
        // Every cell's payload and text, in order, and no wrapping division.
        const QRegularExpression cell(QStringLiteral("pulsa_cell\\('([A-Za-z0-9+/=]*)'\\)\" class=\"NORMAL\">([^<]*)<"));
        QStringList fromRows, fromPage;
        for (auto it = cell.globalMatch(filas); it.hasNext();) {
            const auto m = it.next();
            fromRows << m.captured(1) + QLatin1Char('|') + m.captured(2);
        }
        for (auto it = cell.globalMatch(page); it.hasNext();) {
            const auto m = it.next();
            fromPage << m.captured(1) + QLatin1Char('|') + m.captured(2);
        }
        QCOMPARE(fromRows.size(), rows * 8);
        QCOMPARE(fromPage, fromRows);
        QCOMPARE(page.count(QStringLiteral("<td><button onclick=\"pulsa_cell('")), rows * 8);
        QVERIFY(!page.contains(kDivOpen));
        QVERIFY(!page.contains(QStringLiteral("</td>\n<td")));
        QVERIFY(!page.contains(QStringLiteral("\">\n<td")));
    }

    // The bundle's own assets: the two statements are there to be replaced.
    void bundleAssets()
    {
        const QString ini = readResource(QStringLiteral(":/assets/jstabla_ini.js"));
        QVERIFY(ini.contains(QStringLiteral("options.height=-1;")));
        QVERIFY(ini.contains(QStringLiteral("options.freezeColumnCount=1")));
        QVERIFY(!readResource(QStringLiteral(":/assets/jstabla.js")).isEmpty());
        QVERIFY(readResource(QStringLiteral(":/assets/csstabla.css")).contains(QStringLiteral(".thCol")));

        clstablarepor t;
        t.initialize();
        t.setalto(412.7);
        t.setfreezecolumncount(0);
        const QString page = t.gethtmlbody();
        QVERIFY(page.contains(QStringLiteral("options.height=412;")));
        QVERIFY(page.contains(QStringLiteral("options.freezeColumnCount=0")));
        QVERIFY(!page.contains(QStringLiteral("options.height=-1;")));
        QVERIFY(!page.contains(QStringLiteral("options.freezeColumnCount=1")));
        QVERIFY(page.startsWith(QStringLiteral("<!DOCTYPE html>\n")));
        QVERIFY(page.endsWith(QStringLiteral("</html>")));
    }

    // Assets are read on every call: a changed asset shows in the next page.
    void assetsReadAnew()
    {
        const QString dir = assetFolder(QStringLiteral("anew"), "c1", "j1", "i1");
        clstablarepor::setassetfolder(dir);
        clstablarepor t;
        t.initialize();
        QVERIFY(t.gethtmlbody().contains(QStringLiteral("j1")));
        writeFile(dir + QStringLiteral("/jstabla.js"), "j2");
        const QString page = t.gethtmlbody();
        QVERIFY(page.contains(QStringLiteral("j2")));
        QVERIFY(!page.contains(QStringLiteral("j1")));
    }

    // Without the statements the init script goes in unchanged.
    void initWithoutStatements()
    {
        clstablarepor::setassetfolder(
            assetFolder(QStringLiteral("bare"), "", "", "options.height=-2; options.freezeColumnCount =1"));
        clstablarepor t;
        t.initialize();
        t.setalto(99);
        t.setfreezecolumncount(4);
        QVERIFY(t.gethtmlbody().contains(
            QStringLiteral("<script type=\"text/javascript\">options.height=-2; options.freezeColumnCount =1</script>")));
    }

    void missingOrBadAsset_data()
    {
        QTest::addColumn<QByteArray>("css");
        QTest::addColumn<QByteArray>("js");
        QTest::addColumn<QByteArray>("ini");
        const QByteArray ok("x");
        QTest::newRow("no css") << QByteArray() << ok << ok;
        QTest::newRow("no grid script") << ok << QByteArray() << ok;
        QTest::newRow("no init script") << ok << ok << QByteArray();
        QTest::newRow("css not UTF-8") << QByteArray("a\xff\xfe b") << ok << ok;
        QTest::newRow("init not UTF-8") << ok << ok << QByteArray("\xc3(");
    }
    void missingOrBadAsset()
    {
        QFETCH(QByteArray, css);
        QFETCH(QByteArray, js);
        QFETCH(QByteArray, ini);
        clstablarepor::setassetfolder(assetFolder(QString::fromLatin1(QTest::currentDataTag()), css, js, ini));
        clstablarepor t;
        t.initialize();
        t.setalto(10);
        t.filas = QStringLiteral("<tr></tr>");
        QVERIFY_THROWS_EXCEPTION(VornError, t.gethtmlbody());
        QCOMPARE(t.getalto(), 10.0);
        QCOMPARE(t.filas, QStringLiteral("<tr></tr>"));
    }

    void buttonStyles()
    {
        clstablarepor t;
        QCOMPARE(t.stylebotones(),
                 QStringLiteral(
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
                     ".TODO_PROMEDIOS {margin: 0; padding: 0; background-color: #332f2c; color: #f5f5f5;}"));
    }

    // ------------------------------------------------------------ cells

    void cellClass_data()
    {
        QTest::addColumn<QVariant>("kind");
        QTest::addColumn<QString>("campo");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("css");
        QTest::addColumn<QString>("shown");

        const QVariant sql = QStringLiteral("SQL");
        QTest::newRow("gastos 0") << sql << "gastos" << QVariant(0) << "NORMAL" << "0";
        QTest::newRow("gastos 1500") << sql << "gastos" << QVariant(1500) << "BTN_CLICK" << "1500";
        QTest::newRow("gastos 0.6") << sql << "gastos" << QVariant(0.6) << "NORMAL" << "0.6";
        QTest::newRow("gastos -0.9") << sql << "gastos" << QVariant(-0.9) << "NORMAL" << "-0.9";
        QTest::newRow("gastos text 1500") << sql << "gastos" << QVariant(QStringLiteral("1500")) << "BTN_CLICK"
                                          << "1500";
        QTest::newRow("gastos text leading number") << sql << "gastos" << QVariant(QStringLiteral("  12.5 pesos"))
                                                    << "BTN_CLICK" << "  12.5 pesos";
        QTest::newRow("gastos text 0.4") << sql << "gastos" << QVariant(QStringLiteral("0.4")) << "NORMAL" << "0.4";
        QTest::newRow("retiros 20") << sql << "retiros" << QVariant(20.0) << "BTN_CLICK" << "20";
        QTest::newRow("retiros 0") << sql << "retiros" << QVariant(0.0) << "NORMAL" << "0";
        QTest::newRow("depositos 1") << sql << "depositos" << QVariant(1) << "BTN_CLICK" << "1";
        QTest::newRow("depositos 0") << sql << "depositos" << QVariant(QStringLiteral("0")) << "NORMAL" << "0";
        QTest::newRow("descua -200") << sql << "descua" << QVariant(-200) << "DESCUA_NEG" << "-200";
        QTest::newRow("descua 0") << sql << "descua" << QVariant(0) << "NORMAL" << "0";
        QTest::newRow("descua 350") << sql << "descua" << QVariant(350) << "DESCUA_POS" << "350";
        QTest::newRow("descua -0.5") << sql << "descua" << QVariant(-0.5) << "NORMAL" << "-0.5";
        QTest::newRow("caja number") << sql << "caja" << QVariant(900) << "NORMAL" << "900";
        QTest::newRow("caja text") << sql << "caja" << QVariant(QStringLiteral("sin dato")) << "NORMAL"
                                   << "sin dato";
        QTest::newRow("caja missing") << sql << "caja" << QVariant() << "NORMAL" << "";
        QTest::newRow("GASTOS other case") << sql << "GASTOS" << QVariant(QStringLiteral("x")) << "NORMAL" << "x";
        QTest::newRow("SUPERV gastos") << QVariant(QStringLiteral("SUPERV")) << "gastos" << QVariant(1500)
                                       << "SUPERV" << "1500";
        QTest::newRow("SUPERV gastos not a number") << QVariant(QStringLiteral("SUPERV")) << "gastos"
                                                    << QVariant(QStringLiteral("abc")) << "SUPERV" << "abc";
        QTest::newRow("TOTAL") << QVariant(QStringLiteral("TOTAL")) << "gastos" << QVariant(3000.25) << "TOTALES"
                               << "3000.25";
        QTest::newRow("PROMEDIO") << QVariant(QStringLiteral("PROMEDIO")) << "descua" << QVariant(-7)
                                  << "PROMEDIOS" << "-7";
        QTest::newRow("TODO_TOTALES") << QVariant(QStringLiteral("TODO_TOTALES")) << "caja" << QVariant(1e7)
                                      << "TODO_TOTALES" << "10000000";
        QTest::newRow("TODO_PROMEDIOS") << QVariant(QStringLiteral("TODO_PROMEDIOS")) << "caja"
                                        << QVariant(1234567.125) << "TODO_PROMEDIOS" << "1234567.125";
        QTest::newRow("kind sql lower case") << QVariant(QStringLiteral("sql")) << "gastos" << QVariant(1500)
                                             << "NORMAL" << "1500";
        QTest::newRow("kind empty") << QVariant(QString()) << "descua" << QVariant(5) << "NORMAL" << "5";
        QTest::newRow("kind missing") << QVariant() << "descua" << QVariant(5) << "NORMAL" << "5";
        QTest::newRow("kind TOTALES") << QVariant(QStringLiteral("TOTALES")) << "caja" << QVariant(1) << "NORMAL"
                                      << "1";
        QTest::newRow("issuper 1") << sql << "issuper" << QVariant(1) << "NORMAL" << "SI";
        QTest::newRow("issuper 0") << sql << "issuper" << QVariant(0) << "NORMAL" << "NO";
        QTest::newRow("issuper 2") << sql << "issuper" << QVariant(2) << "NORMAL" << "NO";
        QTest::newRow("issuper 1.7") << sql << "issuper" << QVariant(1.7) << "NORMAL" << "SI";
        QTest::newRow("issuper text 1") << sql << "issuper" << QVariant(QStringLiteral("1")) << "NORMAL" << "SI";
        QTest::newRow("issuper in SUPERV row") << QVariant(QStringLiteral("SUPERV")) << "issuper" << QVariant(1)
                                               << "SUPERV" << "SI";
        QTest::newRow("markup in text") << sql << "nombre" << QVariant(QStringLiteral("a<b & \"c\" >"))
                                        << "NORMAL" << "a&lt;b &amp; &quot;c&quot; &gt;";
        QTest::newRow("big integer") << sql << "caja" << QVariant(qlonglong(123456789012)) << "NORMAL"
                                     << "123456789012";
    }
    void cellClass()
    {
        QFETCH(QVariant, kind);
        QFETCH(QString, campo);
        QFETCH(QVariant, value);
        QFETCH(QString, css);
        QFETCH(QString, shown);

        QVariantMap row{{QStringLiteral("otra"), QStringLiteral("x")}};
        if (value.isValid())
            row.insert(campo, value);
        Map m = cellOf(row, kind);
        clstablarepor t;
        t.initialize();
        const QString td = t.creacelda(campo, m);

        // The cell map now carries column, value and class.
        QCOMPARE(m.text(QStringLiteral("COLUMNA")), campo);
        QCOMPARE(m.text(QStringLiteral("CSS_CLASS")), css);

        const QString payload = payloadOf(td);
        QCOMPARE(td, QStringLiteral("<td>") + kDivOpen + QStringLiteral("\">\n<button onclick=\"pulsa_cell('")
                         + payload + QStringLiteral("')\" class=\"") + css + QStringLiteral("\">") + shown
                         + QStringLiteral("</button>\n</div></td>\n"));
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9+/]+=*$")).match(payload).hasMatch());

        // The payload: the five keys, the value as it came from the row.
        const Map decoded = base64::tomap(payload, true);
        QStringList keys = decoded.keys();
        keys.sort();
        QStringList want{QStringLiteral("COLUMNA"), QStringLiteral("CSS_CLASS"), QStringLiteral("DATO"),
                         QStringLiteral("data")};
        if (kind.isValid())
            want.append(QStringLiteral("tipo_fila"));
        want.sort();
        QCOMPARE(keys, want);
        QCOMPARE(decoded.text(QStringLiteral("COLUMNA")), campo);
        QCOMPARE(decoded.text(QStringLiteral("CSS_CLASS")), css);
        QCOMPARE(decoded.text(QStringLiteral("DATO")), values::toText(value));
        QCOMPARE(decoded.value(QStringLiteral("DATO")).isNull(), !value.isValid());
        QVERIFY(decoded.map(QStringLiteral("data")) == Map::writable(row));
        if (kind.isValid())
            QCOMPARE(decoded.text(QStringLiteral("tipo_fila")), kind.toString());

        // The same cell in a grid of cell references: the same class and
        // text without a payload, and the map a tap on it hands on is the
        // payload's.
        QCOMPARE(t.cellmarkup(campo, value, kind.toString()),
                 QStringLiteral("<td><button class=\"") + css + QStringLiteral("\">") + shown
                     + QStringLiteral("</button></td>"));
        QCOMPARE(base64::createjson(t.cellmap(campo, cellOf(row, kind)), true), payload);

        // Only the issuper column's shown value differs from the payload's.
        if (campo == QLatin1String("issuper"))
            QCOMPARE(m.text(QStringLiteral("DATO")), shown);
        else
            QCOMPARE(m.text(QStringLiteral("DATO")), values::toText(value));
    }

    // Values the rules must read as numbers and cannot.
    void cellNotANumber_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("campo");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("gastos word") << "SQL" << "gastos" << QVariant(QStringLiteral("abc"));
        QTest::newRow("retiros empty") << "SQL" << "retiros" << QVariant(QString());
        QTest::newRow("depositos missing") << "SQL" << "depositos" << QVariant();
        QTest::newRow("descua blanks") << "SQL" << "descua" << QVariant(QStringLiteral("   "));
        QTest::newRow("descua true") << "SQL" << "descua" << QVariant(true);
        QTest::newRow("issuper word, total row") << "TOTAL" << "issuper" << QVariant(QStringLiteral("si"));
        QTest::newRow("issuper missing, normal row") << "X" << "issuper" << QVariant();
    }
    void cellNotANumber()
    {
        QFETCH(QString, kind);
        QFETCH(QString, campo);
        QFETCH(QVariant, value);
        QVariantMap row;
        if (value.isValid())
            row.insert(campo, value);
        clstablarepor t;
        t.initialize();
        QVERIFY_THROWS_EXCEPTION(VornError, t.creacelda(campo, cellOf(row, kind)));
        QVERIFY_THROWS_EXCEPTION(VornError, t.cellmarkup(campo, value, kind));
    }

    void celdasqlDirect_data()
    {
        QTest::addColumn<QString>("campo");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("css");
        QTest::newRow("gastos -1") << "gastos" << QVariant(-1) << "BTN_CLICK";
        QTest::newRow("descua text -3x") << "descua" << QVariant(QStringLiteral("-3x")) << "DESCUA_NEG";
        QTest::newRow("descua text +.5") << "descua" << QVariant(QStringLiteral("+.5")) << "NORMAL";
        QTest::newRow("descua 1e3") << "descua" << QVariant(QStringLiteral("1e3")) << "DESCUA_POS";
        QTest::newRow("other column, missing") << "saldo" << QVariant() << "NORMAL";
    }
    void celdasqlDirect()
    {
        QFETCH(QString, campo);
        QFETCH(QVariant, value);
        QFETCH(QString, css);
        clstablarepor t;
        QCOMPARE(t.celdasql(campo, value), css);
    }

    // ------------------------------------------------------------ cell references

    void cellReferenceText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("read");
        QTest::addColumn<qulonglong>("generation");
        QTest::addColumn<qlonglong>("row");
        QTest::addColumn<qlonglong>("cell");
        QTest::newRow("first cell") << "7.0.0" << true << 7ULL << 0LL << 0LL;
        QTest::newRow("large") << "18446744073709551615.123456.29" << true << 18446744073709551615ULL << 123456LL
                               << 29LL;
        QTest::newRow("empty") << "" << false << 0ULL << 0LL << 0LL;
        QTest::newRow("a row reference") << "7.1" << false << 0ULL << 0LL << 0LL;
        QTest::newRow("no row") << "7..1" << false << 0ULL << 0LL << 0LL;
        QTest::newRow("no generation") << ".1.2" << false << 0ULL << 0LL << 0LL;
        QTest::newRow("no cell") << "7.1." << false << 0ULL << 0LL << 0LL;
        QTest::newRow("four parts") << "7.1.2.3" << false << 0ULL << 0LL << 0LL;
        QTest::newRow("a letter") << "7.1.x" << false << 0ULL << 0LL << 0LL;
        QTest::newRow("negative") << "7.-1.2" << false << 0ULL << 0LL << 0LL;
        QTest::newRow("a blank") << "7.1.2 " << false << 0ULL << 0LL << 0LL;
        QTest::newRow("generation beyond 64 bits") << "18446744073709551616.1.2" << false << 0ULL << 0LL << 0LL;
        QTest::newRow("a payload") << "eyJDT0xVTU5BIjoiZ2FzdG9zIn0=" << false << 0ULL << 0LL << 0LL;
    }
    void cellReferenceText()
    {
        QFETCH(QString, text);
        QFETCH(bool, read);
        QFETCH(qulonglong, generation);
        QFETCH(qlonglong, row);
        QFETCH(qlonglong, cell);
        quint64 g = 0;
        qsizetype r = 0, c = 0;
        QCOMPARE(clstablarepor::readcellreference(text, &g, &r, &c), read);
        if (!read)
            return;
        QCOMPARE(g, generation);
        QCOMPARE(qlonglong(r), row);
        QCOMPARE(qlonglong(c), cell);
        QCOMPARE(clstablarepor::cellreference(g, r, c), text);
    }

    // A grid of cell references: its cells carry no payload, and a tap on a
    // cell's button hands on the reference of its body row and cell, in one
    // group of rows and in the later groups of a long grid.
    void cellReferenceTaps_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("cell");
        QTest::newRow("one group, first cell") << 24 << 0 << 0;
        QTest::newRow("one group, a total") << 24 << 10 << 4;
        QTest::newRow("one group, last cell") << 24 << 23 << 11;
        QTest::newRow("groups, first group") << 5000 << 5 << 3;
        QTest::newRow("groups, a later group") << 5000 << 2345 << 7;
        QTest::newRow("groups, last cell") << 5000 << 4999 << 11;
    }
    void cellReferenceTaps()
    {
        QFETCH(int, rows);
        QFETCH(int, row);
        QFETCH(int, cell);
        const QString html = summaryPage(rows, 41);
        QVERIFY(!html.contains(QStringLiteral("pulsa_cell('")));
        QVERIFY(!html.contains(QStringLiteral("onclick=")));
        auto g = showGrid(html, 120000);
        QVERIFY(g);
        QCOMPARE(js(*g->view, QStringLiteral("document.querySelectorAll('#gvMain > tbody > tr').length")).toInt(), rows);
        QVERIFY(js(*g->view, QStringLiteral("document.querySelectorAll('#gvMain > tbody > tr')[%1].cells[%2]"
                                            ".querySelector('button').click(); true")
                                 .arg(row)
                                 .arg(cell))
                    .toBool());
        QTRY_COMPARE_WITH_TIMEOUT(g->asked.size(), 1, 30000);
        QCOMPARE(g->asked.first(), g->view->pageUrl().toString() + QStringLiteral("INI_B64")
                                       + clstablarepor::cellreference(41, row, cell));
    }

    // A grid of cell references looks like the grid of payloads, in one
    // group of rows and in groups.
    void cellReferencesLookAlike_data()
    {
        QTest::addColumn<int>("rows");
        QTest::newRow("one group") << 24;
        QTest::newRow("groups") << 5000;
    }
    void cellReferencesLookAlike()
    {
        QFETCH(int, rows);
        const QString payloads = summaryPage(rows);
        const QString references = summaryPage(rows, 3);
        QCOMPARE(references.count(QStringLiteral("<tbody")), payloads.count(QStringLiteral("<tbody")));
        QList<QJsonObject> a, b;
        shownBoxes(payloads, true, a);
        if (QTest::currentTestFailed())
            return;
        shownBoxes(references, true, b);
        if (QTest::currentTestFailed())
            return;
        compareBoxes(a, b, true);
    }

    void buttonWrapClass()
    {
        Map m;
        m.put(QStringLiteral("data"), QVariant::fromValue(Map()));
        m.put(QStringLiteral("COLUMNA"), QStringLiteral("nombre"));
        m.put(QStringLiteral("DATO"), QStringLiteral("Ana & Luis"));
        m.put(QStringLiteral("CSS_CLASS"), QStringLiteral("BTN_NOMBRE"));
        clstablarepor t;
        const QString b = t.creaboton(m, QStringLiteral("envoltura"));
        const QString payload = payloadOf(b);
        QCOMPARE(b, kDivOpen + QStringLiteral("envoltura\">\n<button onclick=\"pulsa_cell('") + payload
                        + QStringLiteral("')\" class=\"BTN_NOMBRE\">Ana &amp; Luis</button>\n</div>"));
        QVERIFY(base64::tomap(payload, true) == m);
    }

    // ------------------------------------------------------------ totals

    void sumadato_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("sum");
        for (const char *code : {"col1", "col2", "col3", "col14", "col18", "col19", "col20", "col22", "col23", "col24",
                                 "col25", "col26"})
            QTest::newRow(code) << QString::fromLatin1(code) << QVariant(500) << 0;
        QTest::newRow("col2 text 500") << "col2" << QVariant(QStringLiteral("500")) << 0;
        QTest::newRow("Col1 counts") << "Col1" << QVariant(QStringLiteral("7")) << 7;
        QTest::newRow("COL2 counts") << "COL2" << QVariant(8) << 8;
        QTest::newRow("col4 text 12.9") << "col4" << QVariant(QStringLiteral("12.9")) << 12;
        QTest::newRow("col4 number -3.7") << "col4" << QVariant(-3.7) << -3;
        QTest::newRow("col4 word") << "col4" << QVariant(QStringLiteral("abc")) << 0;
        QTest::newRow("col4 empty") << "col4" << QVariant(QString()) << 0;
        QTest::newRow("col4 missing") << "col4" << QVariant() << 0;
        QTest::newRow("col4 leading number only") << "col4" << QVariant(QStringLiteral("12abc")) << 0;
        QTest::newRow("col4 true") << "col4" << QVariant(true) << 0;
        QTest::newRow("col5 integer") << "col5" << QVariant(qlonglong(41)) << 41;
        QTest::newRow("col5 exponent") << "col5" << QVariant(QStringLiteral("1.5e2")) << 150;
        QTest::newRow("col5 above 32 bits") << "col5" << QVariant(3e10) << std::numeric_limits<qint32>::max();
        QTest::newRow("col5 below 32 bits") << "col5" << QVariant(QStringLiteral("-3e10"))
                                            << std::numeric_limits<qint32>::min();
        QTest::newRow("col15 list") << "col15" << QVariant(QVariantList{1}) << 0;
        QTest::newRow("col21 (not left out)") << "col21" << QVariant(21) << 21;
        QTest::newRow("col13 (not left out)") << "col13" << QVariant(13.99) << 13;
    }
    void sumadato()
    {
        QFETCH(QString, code);
        QFETCH(QVariant, value);
        QFETCH(int, sum);
        clstablarepor t;
        QCOMPARE(t.sumadato(code, value), sum);
    }

    // ------------------------------------------------------------ in the web view

    // 20,000 clients-like rows: over 2 MB, so shown from the view's file.
    void bigGridLoadsAndShows()
    {
        ShownGrid *g = bigGrid();
        QVERIFY(g);
        QVERIFY(m_bigHtml.toUtf8().size() > 2 * 1024 * 1024);
        QVERIFY(!g->view->pageFilePath().isEmpty());
        QCOMPARE(g->asked, QStringList());
        QCOMPARE(js(*g->view, QStringLiteral("document.querySelectorAll('#gvMain > tbody > tr').length")).toInt(),
                 20000);
        QCOMPARE(js(*g->view, QStringLiteral("document.querySelectorAll('#gvMain > tbody > tr')[19999]"
                                             ".cells[7].textContent"))
                     .toString(),
                 QStringLiteral("19999-7"));
        // The grid sits in its container of the set height.
        QCOMPARE(js(*g->view, QStringLiteral("document.getElementById('gvMain').parentNode.offsetHeight")).toInt(),
                 300);
        QCOMPARE(js(*g->view, QStringLiteral("document.querySelectorAll('table').length")).toInt(), 1);
        // The header row's cells are the builder's.
        QCOMPARE(js(*g->view, QStringLiteral("document.querySelector('#tr1').cells[3].className")).toString(),
                 QStringLiteral("thCol"));
    }

    // A tap on a cell reports exactly that cell's payload and is cancelled.
    void bigGridTap()
    {
        ShownGrid *g = bigGrid();
        QVERIFY(g);
        g->asked.clear();
        const int row = 12345;
        QVERIFY(js(*g->view, QStringLiteral("document.querySelectorAll('#gvMain > tbody > tr')[%1]"
                                            ".cells[0].querySelector('button').click(); true")
                                 .arg(row))
                    .toBool());
        QVERIFY(vorn::test::waitUntil([&] { return !g->asked.isEmpty(); }, 10000));
        QCOMPARE(g->asked.size(), 1);
        const QString url = g->asked.first();
        QVERIFY(url.startsWith(g->view->pageUrl().toString() + QStringLiteral("INI_B64")));

        const Map cell = base64::tomap(afterMarker(url), true);
        QVERIFY(cell.map(QStringLiteral("data")) == creditRow(row));
        QCOMPARE(cell.text(QStringLiteral("DATO")), QStringLiteral("Cliente %1").arg(row));
        QCOMPARE(cell.text(QStringLiteral("COLUMNA")), QStringLiteral("nombre"));

        // Cancelled: the grid is still there.
        QTest::qWait(100);
        QCOMPARE(js(*g->view, QStringLiteral("window.gridViewScrollReady === true && "
                                             "document.querySelectorAll('#gvMain > tbody > tr').length"))
                     .toInt(),
                 20000);
        QCOMPARE(g->asked.size(), 1);
    }

    // The header row and the first column stay in place, near the top and in
    // the last rows (far beyond the rows laid out when the page showed).
    void bigGridScrolls_data()
    {
        QTest::addColumn<int>("row");
        QTest::newRow("row 150") << 150;
        QTest::newRow("row 19990") << 19990;
    }
    void bigGridScrolls()
    {
        QFETCH(int, row);
        ShownGrid *g = bigGrid();
        QVERIFY(g);
        // From where the row stands near the bottom of the 300-pixel grid
        // to where it stands near its top.
        const int rowTop = rowTopOf(*g->view, row);
        QVERIFY(rowTop > 1000);
        checkScrolling(*g->view, 1, row, 400, 150, rowTop - 250);
    }

    // A tap on the last of 20,000 rows delivers exactly that row's payload
    // (one with "+", "/" and non-ASCII text), from the page's file.
    void bigGridTapLastRow()
    {
        ShownGrid *g = bigGrid();
        QVERIFY(g);
        QVERIFY(!g->view->pageFilePath().isEmpty());
        const QString expected = rowPayload(m_bigHtml, 19999);
        QVERIFY(expected.contains(QLatin1Char('+')) || expected.contains(QLatin1Char('/')));
        g->asked.clear();
        QVERIFY(js(*g->view, QStringLiteral("var rows = document.querySelectorAll('#gvMain > tbody > tr');"
                                            " rows.length === 20000 && (rows[19999].cells[0]"
                                            ".querySelector('button').click(), true)"))
                    .toBool());
        QTRY_COMPARE_WITH_TIMEOUT(g->asked.size(), 1, 10000);
        const QString url = g->asked.first();
        QVERIFY(url.startsWith(g->view->pageUrl().toString() + QStringLiteral("INI_B64")));
        QCOMPARE(afterMarker(url), expected);
        const Map cell = base64::tomap(afterMarker(url), true);
        QVERIFY(cell.map(QStringLiteral("data")) == creditRow(19999));
        QCOMPARE(cell.map(QStringLiteral("data")).text(QStringLiteral("barrio")),
                 QStringLiteral("Peñón Ñuñoa ¿qué??? %1 «día»").arg(19999 % 7));
    }

    // Find in page reaches the last rows; a name that is not there is not
    // found.
    void bigGridFindsLastRows_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("matches");
        QTest::newRow("last row") << QStringLiteral("Cliente 19999") << 1;
        QTest::newRow("a row near the end") << QStringLiteral("Cliente 19987") << 1;
        QTest::newRow("a cell of the last row") << QStringLiteral("19999-7") << 1;
        QTest::newRow("not in the grid") << QStringLiteral("Cliente 20000") << 0;
    }
    void bigGridFindsLastRows()
    {
        QFETCH(QString, text);
        QFETCH(int, matches);
        ShownGrid *g = bigGrid();
        QVERIFY(g);
        QCOMPARE(findInPage(*g->view, text), matches);
        findInPage(*g->view, QString());
        js(*g->view, QStringLiteral("document.body.scrollTop = 0; document.body.scrollLeft = 0; 1"));
    }

    // A tap made while the page is still being read is held until the load
    // has ended, then answered once; the page is read to its end.
    void tapWhileLoadingIsHeld()
    {
        clstablarepor t;
        t.initialize();
        t.setalto(300);
        t.setheader(eightNames());
        QString rows = clientRows(t, 20000);
        // A script in the middle of the rows taps the first row while the
        // parser is there.
        const QString middle = QStringLiteral("<td>10000-1</td>");
        QVERIFY(rows.contains(middle));
        rows.replace(middle, QStringLiteral("<td>10000-1<script>window.tappedWhile = document.readyState;"
                                            " document.querySelector('#gvMain button').click();</script></td>"));
        t.filas = rows;
        const QString html = t.gethtmlbody();
        const QString expected = rowPayload(html, 0);
        QVERIFY(!expected.isEmpty());

        WebView view;
        view.resize(800, 600);
        view.show();
        QStringList asked;
        view.setOverrideUrl([&asked](const QString &url) {
            asked.append(url);
            return true;
        });
        QSignalSpy finished(&view, &WebView::pageFinished);
        view.loadHtml(html);
        QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 1, 600000);
        QCOMPARE(afterMarker(asked.first()), expected);
        QCOMPARE(js(view, QStringLiteral("window.tappedWhile")).toString(), QStringLiteral("loading"));
        QTRY_VERIFY_WITH_TIMEOUT(
            js(view, QStringLiteral("window.gridViewScrollReady === true && document.readyState === 'complete'"))
                .toBool(),
            30000);
        QCOMPARE(js(view, QStringLiteral("document.querySelectorAll('#gvMain > tbody > tr').length")).toInt(), 20000);
        QCOMPARE(js(view, QStringLiteral("document.querySelectorAll('#gvMain > tbody > tr')[19999].cells[7]"
                                         ".textContent"))
                     .toString(),
                 QStringLiteral("19999-7"));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(asked.size(), 1);
    }

    // Header row fixed and the leading columns frozen, for several counts and
    // heights (0 and -1 fill the window).
    void smallGridScrolls_data()
    {
        QTest::addColumn<int>("freeze");
        QTest::addColumn<double>("height");
        QTest::addColumn<int>("boxHeight"); // -1: the window's height
        QTest::newRow("freeze 1, 300") << 1 << 300.0 << 300;
        QTest::newRow("freeze 0, fill") << 0 << 0.0 << -1;
        QTest::newRow("freeze 2, fill -1") << 2 << -1.0 << -1;
        QTest::newRow("freeze 3, 250.9") << 3 << 250.9 << 250;
    }
    void smallGridScrolls()
    {
        QFETCH(int, freeze);
        QFETCH(double, height);
        QFETCH(int, boxHeight);
        clstablarepor t;
        t.initialize();
        t.setalto(height);
        t.setfreezecolumncount(freeze);
        t.setclasscss(kWideColumns);
        t.setheader(eightNames());
        t.filas = clientRows(t, 300);
        auto g = showGrid(t.gethtmlbody(), 20000);
        QVERIFY(g);
        QVERIFY(g->view->pageFilePath().isEmpty());
        const int innerHeight = js(*g->view, QStringLiteral("window.innerHeight")).toInt();
        QCOMPARE(js(*g->view, QStringLiteral("document.getElementById('gvMain').parentNode.offsetHeight")).toInt(),
                 boxHeight < 0 ? innerHeight : boxHeight);
        // The row is looked at where it can be seen: from near the bottom
        // of the grid to near its top.
        const int rowTop = rowTopOf(*g->view, 100);
        QVERIFY(rowTop > 2000);
        checkScrolling(*g->view, freeze, 100, 350, 150, rowTop - 250);
    }

    // Columns sized in shares of the window (as the clients page sizes them)
    // keep their shares when the window's width changes, in the header and
    // in the rows, near the top and further down.
    void columnsFollowTheWindowWidth()
    {
        clstablarepor t;
        t.initialize();
        t.setalto(300);
        t.setfreezecolumncount(0);
        t.setclasscss(QStringLiteral(".colA{width: 20%;}\n.colB{width: 40%;}"));
        t.setheader2(QStringLiteral("<tr class=\"GridViewScrollHeader\" id=\"tr1\">\n<th class=\"colA\">Ruta</th>\n"
                                    "<th class=\"colB\">Nombre</th>\n<th class=\"colB\">Saldo</th>\n</tr>"));
        QString rows;
        for (int i = 0; i < 3000; ++i)
            rows += QStringLiteral("<tr class=\"GridViewScrollItem\">\n<td>R%1</td>\n<td>Nombre %1</td>\n<td>%2</td>\n</tr>")
                        .arg(i)
                        .arg(i * 10);
        t.filas = rows;
        auto g = showGrid(t.gethtmlbody());
        QVERIFY(g);
        const QString widths = QStringLiteral(
            "(function(){ var t = document.getElementById('gvMain'); var rows = t.querySelectorAll("
            "':scope > tbody > tr'); var out = [document.body.clientWidth];"
            " [t.rows[0], rows[%1]].forEach(function(r){ for (var i = 0; i < r.cells.length; i++) {"
            " var b = r.cells[i].getBoundingClientRect(); out.push(b.left, b.width); } });"
            " return JSON.stringify(out); })()");
        for (const int viewWidth : {800, 1100, 600}) {
            g->view->resize(viewWidth, 600);
            QTRY_VERIFY_WITH_TIMEOUT(
                qAbs(js(*g->view, QStringLiteral("document.body.clientWidth")).toInt() - viewWidth) < 40, 10000);
            for (const int row : {0, 2500}) {
                // Each column its share of the grid's width, header and row alike.
                QTRY_VERIFY_WITH_TIMEOUT(columnsHaveTheirShares(*g->view, widths.arg(row)), 10000);
            }
        }
    }

    // Summary cells in the page: the tap reports the cell map with the value
    // as it came, while the issuper cell shows SI; text is shown as text.
    // ------------------------------------------------------------ long pages look like short ones

    void longLooksLikeShort_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("grid");
        // The short table: one group of rows at most (the summary's twelve
        // cells a row make its groups short).
        QTest::addColumn<int>("shortRows");
        QTest::addColumn<bool>("subtotals");
        QTest::newRow("movements, payments") << int(LookKind::MovementPayments) << false << 40 << true;
        QTest::newRow("movements, loans (wider than the view)") << int(LookKind::MovementLoans) << false << 40 << true;
        QTest::newRow("clients grid") << int(LookKind::ClientsGrid) << true << 40 << false;
        QTest::newRow("summary") << int(LookKind::Summary) << true << 24 << true;
    }

    // A table of 5,000 rows, laid out in groups of rows, shows the boxes of
    // the same table at 40 rows (or one group), laid out as one table: header cells, body
    // cells, a subtotal's cells and spans; on top of the page and after a
    // scroll down and right (the grids' header stays on top, their frozen
    // column at the left).
    void longLooksLikeShort()
    {
        QFETCH(int, kind);
        QFETCH(bool, grid);
        QFETCH(int, shortRows);
        QFETCH(bool, subtotals);
        const QString shortHtml = lookPage(LookKind(kind), shortRows);
        const QString longHtml = lookPage(LookKind(kind), 5000);
        // The short page is one table, the long one comes in groups of rows.
        QCOMPARE(shortHtml.count(QStringLiteral("<tbody")), 1);
        QVERIFY(longHtml.count(QStringLiteral("<tbody")) > 40);

        QList<QJsonObject> shortBoxes, longBoxes;
        shownBoxes(shortHtml, grid, shortBoxes);
        if (QTest::currentTestFailed())
            return;
        shownBoxes(longHtml, grid, longBoxes);
        if (QTest::currentTestFailed())
            return;
        compareBoxes(shortBoxes, longBoxes, subtotals);
        if (QTest::currentTestFailed())
            return;
        // After the scroll the grids' header is at the top of the view and,
        // where a column is frozen, its cells at the left.
        if (grid) {
            const QJsonObject &b = longBoxes[1];
            QCOMPARE(b.value(QStringLiteral("head")).toArray()[0].toArray()[1].toDouble(), 0.0);
            if (LookKind(kind) == LookKind::Summary) {
                QVERIFY(b.value(QStringLiteral("scroll")).toArray()[0].toInt() > 0);
                QCOMPARE(b.value(QStringLiteral("head")).toArray()[0].toArray()[0].toDouble(), 0.0);
                QCOMPARE(b.value(QStringLiteral("total")).toArray()[0].toArray()[0].toDouble(), 0.0);
            }
        }
    }

    void summaryCellsInPage()
    {
        clstablarepor t;
        t.initialize();
        t.setalto(400);
        t.setheader({QStringLiteral("<i>Ruta</i> & co"), QStringLiteral("gastos"), QStringLiteral("issuper")});
        const QVariantMap row{{QStringLiteral("ruta"), QStringLiteral("R<1> & \"A\"")},
                              {QStringLiteral("gastos"), 1500},
                              {QStringLiteral("issuper"), 1}};
        QString rows = QStringLiteral("<tr class=\"GridViewScrollItem\">");
        for (const char *campo : {"ruta", "gastos", "issuper"})
            rows += t.creacelda(QString::fromLatin1(campo), cellOf(row, QStringLiteral("SQL")));
        rows += QStringLiteral("</tr>");
        t.filas = rows;
        auto g = showGrid(t.gethtmlbody(), 20000);
        QVERIFY(g);

        // Text stays text.
        QCOMPARE(js(*g->view, QStringLiteral("document.querySelector('#tr1').cells[0].textContent")).toString(),
                 QStringLiteral("<i>Ruta</i> & co"));
        QCOMPARE(js(*g->view, QStringLiteral("document.querySelectorAll('#gvMain i').length")).toInt(), 0);
        QCOMPARE(js(*g->view, QStringLiteral("document.querySelectorAll('#gvMain tbody button')[0].textContent"))
                     .toString(),
                 QStringLiteral("R<1> & \"A\""));
        QCOMPARE(js(*g->view, QStringLiteral("document.querySelectorAll('#gvMain tbody button')[1].className"))
                     .toString(),
                 QStringLiteral("BTN_CLICK"));
        QCOMPARE(js(*g->view, QStringLiteral("document.querySelectorAll('#gvMain tbody button')[2].textContent"))
                     .toString(),
                 QStringLiteral("SI"));

        struct Tap {
            int index;
            QString column;
            QString dato;
            QString css;
        };
        for (const Tap &tap : {Tap{1, QStringLiteral("gastos"), QStringLiteral("1500"), QStringLiteral("BTN_CLICK")},
                               Tap{2, QStringLiteral("issuper"), QStringLiteral("1"), QStringLiteral("NORMAL")}}) {
            g->asked.clear();
            js(*g->view,
               QStringLiteral("document.querySelectorAll('#gvMain tbody button')[%1].click(); 1").arg(tap.index));
            QVERIFY(vorn::test::waitUntil([&] { return !g->asked.isEmpty(); }, 10000));
            QCOMPARE(g->asked.size(), 1);
            QVERIFY(g->asked.first().startsWith(QStringLiteral("qrc:/assets/INI_B64")));
            const Map cell = base64::tomap(afterMarker(g->asked.first()), true);
            QCOMPARE(cell.text(QStringLiteral("COLUMNA")), tap.column);
            QCOMPARE(cell.text(QStringLiteral("DATO")), tap.dato);
            QCOMPARE(cell.text(QStringLiteral("CSS_CLASS")), tap.css);
            QCOMPARE(cell.text(QStringLiteral("tipo_fila")), QStringLiteral("SQL"));
            QVERIFY(cell.map(QStringLiteral("data")) == Map::writable(row));
        }
    }
};

QTEST_MAIN(TestGridPage)
#include "tst_gridpage.moc"
