// The general summary page in the running application (offscreen, the
// stand-in server on loopback, the real route table and the real web
// engine): the route list, the search checks, the grid of one route and of
// all routes with their total and average rows, failures that leave the
// last grid, the movement details behind a tapped cell, and long grids and
// lists when the runtime folder cannot hold their page files.
#include "entryhelpers.h"
#include "runfolders.h"

#include "pages/menu/clsrutas.h"
#include "pages/reports/pgrsmios.h"
#include "platform/webview.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QtTest>

using namespace vorn;
using namespace vorn::test;
using namespace entrytest;

namespace {

// Serialises an array or object to compact JSON text. Any other kind of value goes through
// toObject, which gives an empty object, so a scalar comes out as "{}".
std::string compactJson(const QJsonValue &v)
{
    return (v.isArray() ? QJsonDocument(v.toArray()) : QJsonDocument(v.toObject())).toJson(QJsonDocument::Compact).toStdString();
}

// The stand-in's answers of class "reportes".
struct Reports {
    // Locked for the whole of answer(), so one request reads and updates the tables below in a
    // single step.
    QMutex mutex;
    // The ColumnasUser answer for any route that has no entry in columnsFor.
    QJsonArray columns;
    // A route with no entry here is answered with an empty array, because QHash::value gives a
    // default QJsonArray.
    QHash<QString, QJsonArray> rows;       // cod_ruta -> report rows
    QHash<QString, QString> refuse;        // cod_ruta -> refusal text
    // Looked up by lastRouteAsked. A ColumnasUser that comes after the rows of R1 therefore gets
    // columnsFor["R1"], while one asked before any getReportes gets the default columns.
    QHash<QString, QJsonArray> columnsFor; // cod_ruta -> columns of the next ColumnasUser after its rows
    QJsonArray movements;
    // Handed to reply() as its delay. The tests set it to 1500 to keep a details request in flight
    // while they tap again or change the session.
    int movementsDelayMs = 0;
    // Set by every getReportes, a refused one included, and empty until the first one.
    QString lastRouteAsked;

    // Dispatches on the request's "function". A data answer has status 1 and carries compact JSON,
    // base64-encoded and wrapped as a JSON string. A refusal or an unknown function gets status 0
    // and a text.
    standin::Reply answer(const QJsonObject &rq)
    {
        QMutexLocker lock(&mutex);
        const QString fn = rq.value(QStringLiteral("function")).toString();
        const QJsonObject p = rq.value(QStringLiteral("parametros")).toObject();
        if (fn == QLatin1String("ColumnasUser")) {
            // Uses the route-specific columns when they exist and the shared list otherwise.
            const QJsonArray cols = columnsFor.value(lastRouteAsked, columns);
            return reply(standin::apiAnswer(1, "", standin::jsonString(standin::b64(compactJson(cols)))));
        }
        if (fn == QLatin1String("getReportes")) {
            const QString code = p.value(QStringLiteral("cod_ruta")).toString();
            // Stored before the refusal check, so the next ColumnasUser follows even a refused
            // route.
            lastRouteAsked = code;
            // The refusal text reaches the user verbatim: R2's "Ruta bloqueada" comes back as "La
            // descarga fallo, error2:\n\nRuta bloqueada".
            if (refuse.contains(code))
                return reply(standin::apiAnswer(0, refuse.value(code).toStdString()));
            return reply(standin::apiAnswer(1, "", standin::jsonString(standin::b64(compactJson(rows.value(code))))));
        }
        // The movements are the same for every tap, whatever tp, cod_repor or cod_ruta is asked.
        // The tests tell taps apart by the request parameters instead.
        if (fn == QLatin1String("GetMovimientosReportes"))
            return reply(standin::apiAnswer(1, "", standin::jsonString(standin::b64(compactJson(movements)))),
                         movementsDelayMs);
        return reply(standin::apiAnswer(0, "función desconocida"));
    }
};

// One column descriptor: nom is the heading, campo is the row field the column reads, and cod_col
// is its code.
QJsonObject column(const QString &nom, const QString &campo, const QString &cod)
{
    return QJsonObject{{"nom", nom}, {"campo", campo}, {"cod_col", cod}};
}

// depositos is always 0 and descua always -3, so every row's Descuadre cell is negative. issuper
// defaults to 0, which is not a supervisor row.
QJsonObject row(const QString &ruta, const QString &repor, const QString &fecha, const QJsonValue &gastos,
                const QJsonValue &retiros, int cobro, int issuper = 0)
{
    return QJsonObject{{"cod_ruta", ruta},     {"cod_repor", repor}, {"fecha_reg", fecha},  {"gastos", gastos},
                       {"retiros", retiros},   {"depositos", 0},     {"cobro", cobro},      {"descua", -3},
                       {"issuper", issuper}};
}

// Five columns in grid order. Cell index 0 is Fecha, 2 is Gastos and 3 is Retiros, the indices
// that tapInGrid and handedOn use.
QJsonArray defaultColumns()
{
    return QJsonArray{column("Fecha", "fecha_reg", "col1"), column("Cobro", "cobro", "col4"),
                      column("Gastos", "gastos", "col7"), column("Retiros", "retiros", "col8"),
                      column("Descuadre", "descua", "col10")};
}

// Whether the script gives the expected text in the view's page, asked until
// it does (the page may still be loading) or the time-out passes.
bool scriptGives(vorn::WebView *view, const QString &script, const QString &expected)
{
    // Polls for up to 60 s, and each script run gets 30 s. A view that has gone null makes each
    // poll false instead of being dereferenced.
    return waitUntil(
        [&] { return view && runTask(view->runJavaScript(script), 30000).toString() == expected; }, 60000);
}

} // namespace

class TstSummary : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void routeListHasTodasOnlyWithTwoRoutes_data();
    void routeListHasTodasOnlyWithTwoRoutes();
    void searchChecksInOrder();
    void oneRouteRowsAndComputedRows_data();
    void oneRouteRowsAndComputedRows();
    void sameNamedColumnsSumApart();
    void allRoutesOneRowEachGivesOnlyOverallRows();
    void secondRouteFailingShowsNothingOfTheFirst();
    void columnListOfOtherLengthEndsInErrorText();
    void averageFormat_data();
    void averageFormat();
    void amountFormat_data();
    void amountFormat();
    void tapOpensDetailsWithTextEscaped();
    void gridTapsNameTheirCells();
    void tapOnAnEarlierGridOpensNothing();
    void tapsThatDoNothing_data();
    void tapsThatDoNothing();
    void undecodablePayloadShowsError();
    void emptyDetailListGivesNotice();
    void secondTapWhileDetailsLoadStartsNothing();
    void tapWhileDetailsShownStartsNothing();
    void newSessionForgetsGrid();
    void staleRouteNameSendsNothing();
    void lateAnswerOfEarlierSessionChangesNothing();
    void longGridShownThroughPrivateFolder();
    void unwritableGridKeepsGridAndFooter();
    void unwritableDetailsOpenNoDialog();

private:
    // Reset before m_api and m_reports in cleanup(). Its server's handler holds raw pointers to
    // both, so the harness must go first.
    std::unique_ptr<AppHarness> m_app;
    std::unique_ptr<StandinApi> m_api;
    std::unique_ptr<Reports> m_reports;

    // Null before the main window exists, so tests can ask for it while polling.
    pgrsmios *page() const { return m_app->main() ? m_app->main()->rsmios : nullptr; }
    void addRoute(const QString &nom, const QString &code, int batalla);
    void openPage();
    // Chooses the item, both days, taps search; waits for the panel to close
    // (the last step of a search that succeeds).
    void search(int index, const QString &from = QStringLiteral("2024-03-01"),
                const QString &to = QStringLiteral("2024-03-31"), bool expectSuccess = true);
    // The payload of a cell as the grid builds it.
    QString payloadOf(const QString &campo, const QJsonObject &data, const QString &kind);
    // Skips the web view and hands the page's URL hook the same kind of URL a grid button would
    // send.
    void tap(const QString &payload);
    // Taps the button of the grid's body row and cell with the page's own
    // script.
    void tapInGrid(int row, int cell);
    // What a tap on that button hands on (the text after "INI_B64"), asked
    // of the page's script without tapping.
    QString handedOn(int row, int cell);
    // The (tp, cod_repor, cod_ruta) of every movements request so far.
    QStringList movementsAsked();
    // Waits for the movements dialog and closes it.
    void closeDetails();
};

// Set once, before any test's harness is built.
void TstSummary::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("vorn"));
}

// Answers and history are cleared before the harness starts, so a box shown during start-up cannot
// use an answer queued by an earlier test.
void TstSummary::init()
{
    MsgBox::clearAnswers();
    MsgBox::clearHistory();
    m_app = std::make_unique<AppHarness>();
    m_api = std::make_unique<StandinApi>();
    m_reports = std::make_unique<Reports>();
    m_reports->columns = defaultColumns();
    StandinApi *api = m_api.get();
    Reports *reports = m_reports.get();
    m_app->server().on("/api.php", [api, reports](const standin::Request &req) {
        const QJsonObject rq = phpRequest(req);
        if (rq.value(QStringLiteral("class")).toString() == QLatin1String("reportes"))
            return reports->answer(apiRequest(req));
        return api->answer(req);
    });
    // The session is written before start(), so the application comes up logged in as the default
    // Account and reaches the menu without a login.
    m_app->writeSession(sessionOf(Account()));
    m_app->start();
    QVERIFY(m_app->waitForMenu());
}

void TstSummary::cleanup()
{
    // Open boxes are ended first so none outlives the application that owns their parent.
    for (QMessageBox *b : MsgBox::openBoxes())
        b->done(0);
    m_app.reset();
    m_api.reset();
    m_reports.reset();
    // Cleared again in case a test queued an answer that no box used.
    MsgBox::clearAnswers();
}

// Inserts straight into the application's local route table with an empty info object and the
// default account's user code. This is the table the page's route list is built from.
void TstSummary::addRoute(const QString &nom, const QString &code, int batalla)
{
    QVERIFY(m_app->main()->rutas.db.exec(
        QStringLiteral("insert into rutas(info, nom, cod_ruta, cod_user, batalla) values('{}', ?, ?, ?, ?)"),
        {nom, code, Account().cod_user, batalla}));
}

void TstSummary::openPage()
{
    // The page's start task must finish before it is shown. The wait then lasts until the route
    // list exists and has been filled.
    QVERIFY(runTask(m_app->main()->startRSMiOS()));
    m_app->pm()->ShowPage(QStringLiteral("RSMiOS"));
    QVERIFY(waitUntil([&] { return page()->cbmrutas && page()->btnfiltrar && page()->cbmrutas->count() > 0; }, 30000));
}

// Only a successful search ends with the route list widget destroyed, which is why the list is
// held in a QPointer and watched for null.
void TstSummary::search(int index, const QString &from, const QString &to, bool expectSuccess)
{
    QPointer<DropDown> list = page()->cbmrutas;
    list->pickByUser(index);
    page()->fecha1->setText(from);
    // Besides the text, each field gets a "tag" with the local midnight of that day in
    // milliseconds since the epoch. For "2024-03-01" this is QDate(2024,3,1).startOfDay().
    page()->fecha1->setProperty("tag", QDate::fromString(from, Qt::ISODate).startOfDay().toMSecsSinceEpoch());
    page()->fecha2->setText(to);
    page()->fecha2->setProperty("tag", QDate::fromString(to, Qt::ISODate).startOfDay().toMSecsSinceEpoch());
    page()->btnfiltrar->click();
    // With expectSuccess false the call returns right after the click, so the caller can check the
    // boxes or errors the search leads to.
    if (expectSuccess)
        QTRY_VERIFY_WITH_TIMEOUT(list.isNull(), 30000);
}

QString TstSummary::payloadOf(const QString &campo, const QJsonObject &data, const QString &kind)
{
    // A standalone grid builder, not the page's own, is used to learn which payload a cell of that
    // kind would carry.
    clstablarepor t;
    Map cell;
    cell.put(QStringLiteral("data"), QVariant::fromValue(base64::tomap(QString::fromStdString(compactJson(data)), false)));
    cell.put(QStringLiteral("tipo_fila"), kind);
    const QString html = t.creacelda(campo, cell);
    // 12 is the length of "pulsa_cell('". The payload is the text from there to the next single
    // quote.
    const qsizetype a = html.indexOf(QStringLiteral("pulsa_cell('")) + 12;
    return html.mid(a, html.indexOf(QLatin1Char('\''), a) - a);
}

void TstSummary::tap(const QString &payload)
{
    // The hook takes everything after "INI_B64" as the payload. A call here therefore behaves like
    // a grid button whose handler produced that payload.
    page()->tabla_overrideurl(QStringLiteral("file:///grid.htmlINI_B64") + payload);
}

void TstSummary::tapInGrid(int row, int cell)
{
    // The script answers "no row" while the body has fewer rows than asked, for instance while the
    // page is still loading. scriptGives then keeps polling until the click happens or the
    // time-out passes.
    QVERIFY(scriptGives(page()->tabla,
                        QStringLiteral("(function(){ var r = document.querySelectorAll('#gvMain > tbody > tr')[%1];"
                                       " if (!r) return 'no row'; r.cells[%2].querySelector('button').click();"
                                       " return 'tapped'; })()")
                            .arg(row)
                            .arg(cell),
                        QStringLiteral("tapped")));
}

QString TstSummary::handedOn(int row, int cell)
{
    // window.pulsa_cell is swapped for a recorder only while the click runs and restored
    // afterwards, so nothing reaches the page's hook. A button that never calls pulsa_cell leaves
    // got null, and that becomes an empty string here.
    return runTask(page()->tabla->runJavaScript(
                       QStringLiteral("(function(){ var got = null, keep = window.pulsa_cell;"
                                      " window.pulsa_cell = function (d) { got = d; };"
                                      " document.querySelectorAll('#gvMain > tbody > tr')[%1].cells[%2]"
                                      ".querySelector('button').click();"
                                      " window.pulsa_cell = keep; return got; })()")
                           .arg(row)
                           .arg(cell)),
                   30000)
        .toString();
}

// Reads every request the server has recorded, in arrival order. For example, tp 2 for report "11"
// of R1 becomes "2 11 R1", so comparing lists checks both the order and the count of requests.
QStringList TstSummary::movementsAsked()
{
    QStringList out;
    for (const auto &r : m_app->server().requests("/api.php"))
        if (functionOf(r) == QLatin1String("GetMovimientosReportes")) {
            const QJsonObject p = parametros(r);
            out << QStringLiteral("%1 %2 %3")
                       .arg(p.value(QStringLiteral("tp")).toInt())
                       .arg(p.value(QStringLiteral("cod_repor")).toString(), p.value(QStringLiteral("cod_ruta")).toString());
        }
    return out;
}

void TstSummary::closeDetails()
{
    // The dialog pointer may exist before the dialog is visible, so both are waited for.
    QTRY_VERIFY_WITH_TIMEOUT(page()->dialog && page()->dialog->isVisible(), 30000);
    const QPointer<ModalDialog> shown = page()->dialog;
    shown->closeWith(-1);
    QTRY_VERIFY_WITH_TIMEOUT(shown.isNull() || !shown->isVisible(), 30000);
    // The page may keep pointing at the closed dialog for a while. The wait ends once it points
    // elsewhere, at nothing, or at a dialog that is no longer visible.
    QTRY_VERIFY_WITH_TIMEOUT(!page()->dialog || page()->dialog != shown || !shown->isVisible(), 30000);
}

void TstSummary::routeListHasTodasOnlyWithTwoRoutes_data()
{
    // The first item is always the empty choice. "Todas" appears only when there are at least two
    // routes, which puts it at index 3 with two routes.
    QTest::addColumn<int>("routes");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("one route") << 1 << QStringList{QString(), QStringLiteral("Centro")};
    QTest::newRow("two routes") << 2 << QStringList{QString(), QStringLiteral("Centro"), QStringLiteral("Norte"), QStringLiteral("Todas")};
}

void TstSummary::routeListHasTodasOnlyWithTwoRoutes()
{
    QFETCH(int, routes);
    QFETCH(QStringList, items);
    addRoute(QStringLiteral("Centro"), QStringLiteral("R1"), 9);
    if (routes > 1)
        addRoute(QStringLiteral("Norte"), QStringLiteral("R2"), 5);
    openPage();
    QCOMPARE(page()->cbmrutas->items(), items);
    // The search panel's shade is up as soon as the page opens.
    QVERIFY(page()->sombra->isVisible());
}

void TstSummary::searchChecksInOrder()
{
    addRoute(QStringLiteral("Centro"), QStringLiteral("R1"), 9);
    openPage();
    // Answers the "Elija una ruta" alert that a search with no route chosen gives. boxes() lists
    // each box as "title|text".
    MsgBox::answerNext(answer::Positive);
    page()->btnfiltrar->click();
    QTRY_COMPARE(boxes(), QStringList{QStringLiteral("¡Alerta!|Elija una ruta")});
    QTRY_VERIFY(!page()->searching());
    // Reversed days: the alert, then the from-date calendar.
    MsgBox::clearHistory();
    MsgBox::answerNext(answer::Positive);
    // 2024-03-02 to 2024-03-01 puts the dates in the wrong order, which is the second check.
    search(1, QStringLiteral("2024-03-02"), QStringLiteral("2024-03-01"), false);
    QTRY_COMPARE(boxes(), QStringList{QStringLiteral("¡Alerta!|La fecha desde tiene que ser menor o igual a la fecha hasta.")});
    QTRY_VERIFY(DatePicker::openCalendar() != nullptr);
    // Neither failed check sends a report request.
    QCOMPARE(apiCalls(*m_app, QStringLiteral("getReportes")), 0);
}

void TstSummary::oneRouteRowsAndComputedRows_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("footer");
    QTest::addColumn<bool>("totals");
    // Footers read "N Registros, Ruta <name>, desde el <from> hasta el <to>", and the count
    // includes zero.
    QTest::newRow("no row") << 0 << "0 Registros, Ruta Centro, desde el 2024-03-01 hasta el 2024-03-31" << false;
    QTest::newRow("one row") << 1 << "1 Registros, Ruta Centro, desde el 2024-03-01 hasta el 2024-03-31" << false;
    // Total and average rows appear only from two data rows up. A single row gets neither.
    QTest::newRow("two rows") << 2 << "2 Registros, Ruta Centro, desde el 2024-03-01 hasta el 2024-03-31" << true;
}

void TstSummary::oneRouteRowsAndComputedRows()
{
    QFETCH(int, rows);
    QFETCH(QString, footer);
    QFETCH(bool, totals);
    addRoute(QStringLiteral("Centro"), QStringLiteral("R1"), 9);
    addRoute(QStringLiteral("Norte"), QStringLiteral("R2"), 5);
    QJsonArray list;
    // Cobro 1 and 1000: total 1001, average 500.5; gastos 0 and 3: .. 1.5.
    if (rows >= 1)
        list.append(row("R1", "10", "2024-03-01", 0, 7, 1, 1));
    if (rows >= 2)
        list.append(row("R1", "11", "2024-03-02", 3, 0, 1000));
    m_reports->rows.insert(QStringLiteral("R1"), list);
    openPage();
    search(1);
    QCOMPARE(page()->lbrfooter->text(), footer);
    const QString filas = page()->tablarepor.filas;
    // Data rows plus the total and average rows when there are at least two data rows: 2 + 2 = 4
    // for "two rows".
    QCOMPARE(filas.count(QStringLiteral("<tr class=\"GridViewScrollItem\">")), rows + (totals ? 2 : 0));
    QCOMPARE(filas.contains(QStringLiteral(">Total</button>")), totals);
    QCOMPARE(filas.contains(QStringLiteral(">Promedio</button>")), totals);
    QVERIFY(!filas.contains(QStringLiteral("Total Todo")));
    if (rows >= 1) {
        // The supervisor style on the first cell of a supervisor row only.
        QCOMPARE(filas.count(QStringLiteral("class=\"SUPERV\"")), 1);
        // A descua of -3 gets the negative Descuadre style.
        QVERIFY(filas.contains(QStringLiteral("class=\"DESCUA_NEG\">-3</button>")));
        // A nonzero movement amount (retiros 7) is a tappable cell.
        QVERIFY(filas.contains(QStringLiteral("class=\"BTN_CLICK\">7</button>")));
    }
    if (totals) {
        QVERIFY(filas.contains(QStringLiteral("class=\"TOTALES\">1001</button>")));
        QVERIFY(filas.contains(QStringLiteral("class=\"PROMEDIOS\">500.5</button>")));
        QVERIFY(filas.contains(QStringLiteral("class=\"PROMEDIOS\">1.5</button>")));
        // Retiros 7 and 0 average 3.5.
        QVERIFY(filas.contains(QStringLiteral("class=\"PROMEDIOS\">3.5</button>")));
        // The date column adds nothing to the sums.
        QVERIFY(filas.contains(QStringLiteral("class=\"PROMEDIOS\">Promedio</button>")));
    }
    // The grid is in the web view, the panel away.
    QVERIFY(scriptGives(page()->tabla, QStringLiteral("String(document.querySelectorAll('tr.GridViewScrollItem').length)"),
                        QString::number(rows + (totals ? 2 : 0))));
}

// Two columns share the heading "Monto" but read different fields. Their sums stay apart: cobro
// 100 + 200 = 300 and gastos 5 + 6 = 11.
void TstSummary::sameNamedColumnsSumApart()
{
    addRoute(QStringLiteral("Centro"), QStringLiteral("R1"), 9);
    m_reports->columns = QJsonArray{column("Fecha", "fecha_reg", "col1"), column("Monto", "cobro", "col4"),
                                    column("Monto", "gastos", "col7")};
    m_reports->rows.insert(QStringLiteral("R1"), QJsonArray{row("R1", "1", "2024-03-01", 5, 0, 100),
                                                            row("R1", "2", "2024-03-02", 6, 0, 200)});
    openPage();
    search(1);
    const QString filas = page()->tablarepor.filas;
    QVERIFY(filas.contains(QStringLiteral("class=\"TOTALES\">300</button>")));
    QVERIFY(filas.contains(QStringLiteral("class=\"TOTALES\">11</button>")));
}

// With one row per route, neither route gets its own total and average. Only the overall pair
// appears, summing cobro 2 + 3 = 5 with an average of 2.5.
void TstSummary::allRoutesOneRowEachGivesOnlyOverallRows()
{
    addRoute(QStringLiteral("Centro"), QStringLiteral("R1"), 9);
    addRoute(QStringLiteral("Norte"), QStringLiteral("R2"), 5);
    m_reports->rows.insert(QStringLiteral("R1"), QJsonArray{row("R1", "1", "2024-03-01", 0, 0, 2)});
    m_reports->rows.insert(QStringLiteral("R2"), QJsonArray{row("R2", "2", "2024-03-01", 0, 0, 3)});
    openPage();
    // The items are the empty choice, Centro, Norte and "Todas".
    search(3); // "Todas", by its place
    QCOMPARE(page()->lbrfooter->text(), QStringLiteral("2 Registros, Todas las rutas, desde el 2024-03-01 hasta el 2024-03-31"));
    const QString filas = page()->tablarepor.filas;
    QVERIFY(!filas.contains(QStringLiteral(">Total</button>")));
    QVERIFY(filas.contains(QStringLiteral("class=\"TODO_TOTALES\">Total Todo</button>")));
    QVERIFY(filas.contains(QStringLiteral("class=\"TODO_TOTALES\">5</button>")));
    QVERIFY(filas.contains(QStringLiteral("class=\"TODO_PROMEDIOS\">2.5</button>")));
    // The two data rows plus the overall total and overall average rows.
    QCOMPARE(filas.count(QStringLiteral("<tr class=\"GridViewScrollItem\">")), 4);
    // Every route asked with its own code and "all" 0.
    int asked = 0;
    for (const auto &r : m_app->server().requests("/api.php"))
        if (functionOf(r) == QLatin1String("getReportes")) {
            ++asked;
            QCOMPARE(parametros(r).value(QStringLiteral("all")).toInt(), 0);
        }
    QCOMPARE(asked, 2);
}

// R1 answers and R2 is refused. The page must then drop R1's rows and keep whatever it showed
// before the search.
void TstSummary::secondRouteFailingShowsNothingOfTheFirst()
{
    addRoute(QStringLiteral("Centro"), QStringLiteral("R1"), 9);
    addRoute(QStringLiteral("Norte"), QStringLiteral("R2"), 5);
    m_reports->rows.insert(QStringLiteral("R1"), QJsonArray{row("R1", "1", "2024-03-01", 0, 0, 2)});
    m_reports->refuse.insert(QStringLiteral("R2"), QStringLiteral("Ruta bloqueada"));
    openPage();
    // The footer shown at opening, which the failed search must leave unchanged.
    const QString footer = page()->lbrfooter->text();
    MsgBox::answerNext(answer::Positive);
    search(3, QStringLiteral("2024-03-01"), QStringLiteral("2024-03-31"), false);
    QTRY_COMPARE(boxes(), QStringList{QStringLiteral("¡Error!|La descarga fallo, error2:\n\nRuta bloqueada")});
    // The progress overlay is gone once the failed search has fully ended, so the checks below see
    // the final state.
    QTRY_VERIFY(!m_app->main()->progressbar.isShowing());
    QCOMPARE(page()->tablarepor.filas, QString());
    QCOMPARE(page()->lbrfooter->text(), footer);
    QVERIFY(page()->cbmrutas);
    QVERIFY(page()->sombra->isVisible());
}

// Columns that change length between routes end the all-routes search in an "error3" box, with no
// grid.
void TstSummary::columnListOfOtherLengthEndsInErrorText()
{
    addRoute(QStringLiteral("Centro"), QStringLiteral("R1"), 9);
    addRoute(QStringLiteral("Norte"), QStringLiteral("R2"), 5);
    m_reports->rows.insert(QStringLiteral("R1"), QJsonArray{row("R1", "1", "2024-03-01", 0, 0, 2)});
    m_reports->rows.insert(QStringLiteral("R2"), QJsonArray{row("R2", "2", "2024-03-01", 0, 0, 3)});
    // After the first route's rows, the columns asked for the second differ.
    QJsonArray shorter = defaultColumns();
    // Drops Descuadre, leaving four columns against the five of the first ColumnasUser.
    shorter.removeLast();
    m_reports->columnsFor.insert(QStringLiteral("R1"), shorter);
    openPage();
    MsgBox::answerNext(answer::Positive);
    search(3, QStringLiteral("2024-03-01"), QStringLiteral("2024-03-31"), false);
    QTRY_COMPARE(MsgBox::history().size(), 1);
    // Only the prefix is fixed. The reason text that follows is not checked.
    QVERIFY(MsgBox::history().at(0).text.startsWith(QStringLiteral("La descarga fallo, error3:\n\n")));
    QCOMPARE(page()->tablarepor.filas, QString());
}

// averageHundredths turns sum / count into hundredths, and formatAverage groups thousands with
// commas, drops a leading zero (".5") and writes no decimals for whole numbers.
void TstSummary::averageFormat_data()
{
    QTest::addColumn<qlonglong>("sum");
    QTest::addColumn<qlonglong>("count");
    QTest::addColumn<QString>("shown");
    QTest::newRow("half") << 1LL << 2LL << ".5";
    QTest::newRow("thousand and a half") << 2001LL << 2LL << "1,000.5";
    QTest::newRow("zero") << 0LL << 5LL << "0";
    QTest::newRow("whole") << 3000000LL << 3LL << "1,000,000";
    // 1 / 8 = 0.125 is a tie between .12 and .13 and goes to the even digit, .12. In the next row,
    // 3 / 8 = 0.375 goes to .38.
    QTest::newRow("tie to even down .125") << 1LL << 8LL << ".12";
    QTest::newRow("tie to even up .375") << 3LL << 8LL << ".38";
    QTest::newRow("thirds") << 1LL << 3LL << ".33";
    QTest::newRow("negative") << -3LL << 2LL << "-1.5";
    QTest::newRow("beyond 32 bits") << 9000000000LL << 2LL << "4,500,000,000";
    // 9223372036854775806 times 100 does not fit in 64 bits, yet the expected result is the exact
    // half, 4611686018427387903.
    QTest::newRow("near 64 bits") << 9223372036854775806LL << 2LL << "4,611,686,018,427,387,903";
}

void TstSummary::averageFormat()
{
    QFETCH(qlonglong, sum);
    QFETCH(qlonglong, count);
    QFETCH(QString, shown);
    QCOMPARE(pgrsmios::formatAverage(pgrsmios::averageHundredths(sum, count)), shown);
}

// formatAmount rounds halves to even and groups with commas: 2.5 gives 2 and 3.5 gives 4. The text
// "1500.5" is read as a number and also lands on the even 1500.
void TstSummary::amountFormat_data()
{
    QTest::addColumn<QVariant>("valor");
    QTest::addColumn<QString>("shown");
    QTest::newRow("2.5 to 2") << QVariant(2.5) << "2";
    QTest::newRow("3.5 to 4") << QVariant(3.5) << "4";
    QTest::newRow("1500") << QVariant(1500) << "1,500";
    QTest::newRow("text 1500.5") << QVariant(QStringLiteral("1500.5")) << "1,500";
    QTest::newRow("negative") << QVariant(-1234567) << "-1,234,567";
}

void TstSummary::amountFormat()
{
    QFETCH(QVariant, valor);
    QFETCH(QString, shown);
    QCOMPARE(pgrsmios::formatAmount(valor), shown);
    // Text that is not a number throws VornError instead of showing a value.
    QVERIFY_THROWS_EXCEPTION(VornError, pgrsmios::formatAmount(QStringLiteral("mil")));
}

// Cobro 1 does not open details and gastos is 0, so the only tappable cell is retiros 7, and its
// details are titled RETIROS.
void TstSummary::tapOpensDetailsWithTextEscaped()
{
    addRoute(QStringLiteral("Centro"), QStringLiteral("R1"), 9);
    m_reports->rows.insert(QStringLiteral("R1"), QJsonArray{row("R1", "10", "2024-03-01", 0, 7, 1)});
    m_reports->movements = QJsonArray{QJsonObject{{"fecha_reg", "2024-03-01"}, {"hora_reg", "10:15:00"},
                                                  {"descrip", "<b>Luz & agua</b>"}, {"valor", 1500.5}}};
    openPage();
    search(1);
    // The real tap: the button of the grid page, through its script and the
    // page's URL hook.
    QVERIFY(scriptGives(page()->tabla, QStringLiteral("String(document.querySelectorAll('button.BTN_CLICK').length)"),
                        QStringLiteral("1")));
    // The script's "ok" result is not checked. The dialog that follows is the evidence that the
    // tap worked.
    runTask(page()->tabla->runJavaScript(QStringLiteral("document.querySelector('button.BTN_CLICK').click(); 'ok'")));
    QTRY_VERIFY_WITH_TIMEOUT(page()->dialog && page()->tabla_mv, 30000);
    QCOMPARE(page()->lb_titulo_mv->text(), QStringLiteral("RETIROS"));
    QVERIFY(scriptGives(page()->tabla_mv,
                        QStringLiteral("Array.from(document.querySelectorAll('td.filGeneral')).map(c => c.textContent).join('|')"),
                        QStringLiteral("2024-03-01|10:15:00|<b>Luz & agua</b>|1,500")));
    const auto sent = m_app->server().requests("/api.php");
    int details = 0;
    for (const auto &r : sent)
        if (functionOf(r) == QLatin1String("GetMovimientosReportes")) {
            ++details;
            const QJsonObject p = parametros(r);
            // A Retiros cell asks with tp 2, and a Gastos cell asks with tp 1, as in the grid test
            // below.
            QCOMPARE(p.value(QStringLiteral("tp")).toInt(), 2);
            QCOMPARE(p.value(QStringLiteral("cod_repor")).toString(), QStringLiteral("10"));
            QCOMPARE(p.value(QStringLiteral("cod_ruta")).toString(), QStringLiteral("R1"));
        }
    QCOMPARE(details, 1);
}

// The cells of the grid carry no payload: a tap names its row and cell, and
// the page finds the cell behind it, in every route's rows, past the
// computed rows and in the later row groups of a long grid.
void TstSummary::gridTapsNameTheirCells()
{
    addRoute(QStringLiteral("Centro"), QStringLiteral("R1"), 9);
    addRoute(QStringLiteral("Norte"), QStringLiteral("R2"), 5);
    // R1's second row is a supervisor row with retiros 5, and its third row has gastos 4.
    m_reports->rows.insert(QStringLiteral("R1"), QJsonArray{row("R1", "10", "2024-03-01", 0, 0, 1),
                                                            row("R1", "11", "2024-03-02", 0, 5, 2, 1),
                                                            row("R1", "12", "2024-03-03", 4, 0, 3)});
    // Long enough for several row groups.
    QJsonArray second;
    for (int i = 0; i < 200; ++i)
        second.append(row("R2", QStringLiteral("2%1").arg(i), "2024-03-04", i % 50 == 7 ? 100 + i : 0, 0, i));
    m_reports->rows.insert(QStringLiteral("R2"), second);
    m_reports->movements = QJsonArray{QJsonObject{{"fecha_reg", "2024-03-01"}, {"hora_reg", "1"}, {"descrip", "x"}, {"valor", 1}}};
    openPage();
    search(3);
    // 3 rows, their total and average, 200 rows, theirs, the overall two.
    QVERIFY(scriptGives(page()->tabla, QStringLiteral("String(document.querySelectorAll('#gvMain > tbody > tr').length)"),
                        QStringLiteral("209")));
    // More than two tbody elements show that the body was split into row groups.
    QVERIFY(scriptGives(page()->tabla, QStringLiteral("String(document.querySelectorAll('#gvMain tbody').length > 2)"),
                        QStringLiteral("true")));
    // No element carries an onclick handler, and the row HTML has no pulsa_cell call, so the cells
    // hold no payload of their own.
    QVERIFY(scriptGives(page()->tabla, QStringLiteral("String(document.querySelectorAll('#gvMain [onclick]').length)"),
                        QStringLiteral("0")));
    QVERIFY(!page()->tablarepor.filas.contains(QStringLiteral("pulsa_cell")));

    // Columns: Fecha, Cobro, Gastos, Retiros, Descuadre.
    struct Tapped {
        int row;
        int cell;
        QString asked;
    };
    // These cover R1's retiros 5 (tp 2), R1's gastos 4 (tp 1), and three of R2's gastos cells. The
    // 157 tap comes before the 107 tap, so the lookup does not depend on the order of row groups.
    const QList<Tapped> taps{{1, 3, QStringLiteral("2 11 R1")},
                             {2, 2, QStringLiteral("1 12 R1")},
                             {5 + 7, 2, QStringLiteral("1 27 R2")},
                             {5 + 157, 2, QStringLiteral("1 2157 R2")},
                             {5 + 107, 2, QStringLiteral("1 2107 R2")}};
    QStringList expected;
    for (const Tapped &t : taps) {
        tapInGrid(t.row, t.cell);
        expected << t.asked;
        // The list must grow by exactly one entry per tap, so each tap asks once and only for its
        // own cell.
        QTRY_COMPARE_WITH_TIMEOUT(movementsAsked(), expected, 30000);
        closeDetails();
    }
    // Cells that open nothing (a zero, a total of a movement column, the
    // overall total), then one that opens, handed to the page's hook in
    // that order: its movements are the only ones asked.
    for (const QPoint &cell : {QPoint(0, 2), QPoint(3, 2), QPoint(207, 3), QPoint(5 + 57, 2)}) {
        const QString handed = handedOn(cell.x(), cell.y());
        QVERIFY(!handed.isEmpty());
        // The payloads go to the hook one after another, without waiting between them.
        tap(handed);
    }
    expected << QStringLiteral("1 257 R2");
    QTRY_COMPARE_WITH_TIMEOUT(movementsAsked(), expected, 30000);
    closeDetails();
    // After the dialog is closed, no later request shows up from the three cells that open
    // nothing.
    QCOMPARE(movementsAsked(), expected);
    QVERIFY(MsgBox::history().isEmpty());
}

// A tap that comes from the grid of an earlier search (shown until the new
// one replaced it) opens nothing, even where the new grid has a cell of
// its own at that place.
void TstSummary::tapOnAnEarlierGridOpensNothing()
{
    addRoute(QStringLiteral("Centro"), QStringLiteral("R1"), 9);
    m_reports->rows.insert(QStringLiteral("R1"), QJsonArray{row("R1", "1", "2024-03-01", 4, 0, 1)});
    m_reports->movements = QJsonArray{QJsonObject{{"fecha_reg", "2024-03-01"}, {"hora_reg", "1"}, {"descrip", "x"}, {"valor", 1}}};
    openPage();
    search(1);
    QVERIFY(scriptGives(page()->tabla, QStringLiteral("String(document.querySelectorAll('button.BTN_CLICK').length)"),
                        QStringLiteral("1")));
    // Gastos 4 of report "1" in the first grid.
    const QString earlier = handedOn(0, 2);
    QVERIFY(!earlier.isEmpty());

    // The new grid has its own Gastos cell at (0, 2), gastos 6, which the old payload must not
    // open.
    m_reports->rows.insert(QStringLiteral("R1"), QJsonArray{row("R1", "5", "2024-03-01", 6, 0, 1),
                                                            row("R1", "6", "2024-03-02", 0, 8, 1)});
    // Reopens the search panel. The wait that follows is for the route list to be back with its
    // items.
    runTask(page()->opcion1());
    QTRY_VERIFY(page()->cbmrutas && page()->cbmrutas->count() > 1);
    search(1);
    QVERIFY(scriptGives(page()->tabla, QStringLiteral("String(document.querySelectorAll('button.BTN_CLICK').length)"),
                        QStringLiteral("2")));
    // Retiros 8 of report "6", so tp 2.
    const QString now = handedOn(1, 3);
    QVERIFY(!now.isEmpty());
    QVERIFY(now != earlier);
    // Answered in order: the earlier grid's tap first.
    tap(earlier);
    tap(now);
    QTRY_COMPARE_WITH_TIMEOUT(movementsAsked(), QStringList{QStringLiteral("2 6 R1")}, 30000);
    closeDetails();
    // The earlier grid's payload asked nothing, even later.
    QCOMPARE(movementsAsked(), QStringList{QStringLiteral("2 6 R1")});
}

void TstSummary::tapsThatDoNothing_data()
{
    QTest::addColumn<QString>("campo");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("withRepor");
    // Taps that do nothing: a zero amount, an amount under one (0.4), a column that is not a
    // movement column (cobro), and computed rows with no report code.
    QTest::newRow("gastos 0") << "gastos" << QJsonValue(0) << "SQL" << true;
    QTest::newRow("gastos 0.4") << "gastos" << QJsonValue(0.4) << "SQL" << true;
    QTest::newRow("cobro") << "cobro" << QJsonValue(50) << "SQL" << true;
    QTest::newRow("total row") << "retiros" << QJsonValue(90) << "TOTAL" << false;
    QTest::newRow("average row") << "depositos" << QJsonValue(QStringLiteral("4.5")) << "PROMEDIO" << false;
}

void TstSummary::tapsThatDoNothing()
{
    QFETCH(QString, campo);
    QFETCH(QJsonValue, value);
    QFETCH(QString, kind);
    QFETCH(bool, withRepor);
    addRoute(QStringLiteral("Centro"), QStringLiteral("R1"), 9);
    m_reports->movements = QJsonArray{QJsonObject{{"fecha_reg", "2024-03-01"}, {"hora_reg", "1"}, {"descrip", "x"}, {"valor", 1}}};
    openPage();
    QJsonObject data{{campo, value}};
    if (withRepor) {
        data.insert(QStringLiteral("cod_repor"), QStringLiteral("1"));
        data.insert(QStringLiteral("cod_ruta"), QStringLiteral("R1"));
    }
    tap(payloadOf(campo, data, kind));
    // A cell that opens details, tapped after it: its dialog is the end of
    // both taps (they are answered in order).
    tap(payloadOf(QStringLiteral("gastos"), QJsonObject{{"gastos", 4}, {"cod_repor", "2"}, {"cod_ruta", "R1"}}, QStringLiteral("SQL")));
    // The GASTOS dialog comes from the second tap, and there is exactly one request. So the first
    // tap asked nothing and showed no box.
    QTRY_VERIFY_WITH_TIMEOUT(page()->dialog && page()->lb_titulo_mv && page()->lb_titulo_mv->text() == QStringLiteral("GASTOS"), 30000);
    QCOMPARE(apiCalls(*m_app, QStringLiteral("GetMovimientosReportes")), 1);
    QVERIFY(MsgBox::history().isEmpty());
}

void TstSummary::undecodablePayloadShowsError()
{
    addRoute(QStringLiteral("Centro"), QStringLiteral("R1"), 9);
    openPage();
    MsgBox::answerNext(answer::Positive);
    // A payload the page cannot turn into a cell ends in the details' error box before any request
    // is sent.
    tap(QStringLiteral("bm8gZXMganNvbg=="));
    QTRY_COMPARE(MsgBox::history().size(), 1);
    QCOMPARE(MsgBox::history().at(0).title, QStringLiteral("¡Error!"));
    QVERIFY(MsgBox::history().at(0).text.startsWith(QStringLiteral("Fallo la descarga de detalles.\n\n")));
    QCOMPARE(apiCalls(*m_app, QStringLiteral("GetMovimientosReportes")), 0);
}

void TstSummary::emptyDetailListGivesNotice()
{
    addRoute(QStringLiteral("Centro"), QStringLiteral("R1"), 9);
    openPage();
    MsgBox::answerNext(answer::Positive);
    tap(payloadOf(QStringLiteral("depositos"), QJsonObject{{"depositos", 9}, {"cod_repor", "2"}, {"cod_ruta", "R1"}}, QStringLiteral("SQL")));
    QTRY_COMPARE(boxes(), QStringList{QStringLiteral("¡Alerta!|La descripción no fue encontrada, recuerde que esto suele "
                                                     "borrarse después de 30 días.")});
    QTRY_VERIFY(!m_app->main()->progressbar.isShowing());
    // The notice alone: no movements dialog is left behind.
    QVERIFY(!page()->dialog);
}

void TstSummary::secondTapWhileDetailsLoadStartsNothing()
{
    addRoute(QStringLiteral("Centro"), QStringLiteral("R1"), 9);
    m_reports->movements = QJsonArray{QJsonObject{{"fecha_reg", "2024-03-01"}, {"hora_reg", "1"}, {"descrip", "x"}, {"valor", 1}}};
    // The 1.5 s delay keeps the first request in flight when the second tap arrives.
    m_reports->movementsDelayMs = 1500;
    openPage();
    const QString p = payloadOf(QStringLiteral("gastos"), QJsonObject{{"gastos", 4}, {"cod_repor", "2"}, {"cod_ruta", "R1"}},
                                QStringLiteral("SQL"));
    tap(p);
    tap(p);
    QTRY_VERIFY_WITH_TIMEOUT(page()->dialog && page()->tabla_mv, 30000);
    // The second tap during loading sent no request of its own.
    QCOMPARE(apiCalls(*m_app, QStringLiteral("GetMovimientosReportes")), 1);
}

void TstSummary::tapWhileDetailsShownStartsNothing()
{
    addRoute(QStringLiteral("Centro"), QStringLiteral("R1"), 9);
    m_reports->movements = QJsonArray{QJsonObject{{"fecha_reg", "2024-03-01"}, {"hora_reg", "1"}, {"descrip", "x"}, {"valor", 1}}};
    openPage();
    const QString p = payloadOf(QStringLiteral("gastos"), QJsonObject{{"gastos", 4}, {"cod_repor", "2"}, {"cod_ruta", "R1"}},
                                QStringLiteral("SQL"));
    tap(p);
    QTRY_VERIFY_WITH_TIMEOUT(page()->dialog && page()->dialog->isVisible() && page()->tabla_mv, 30000);
    QCOMPARE(apiCalls(*m_app, QStringLiteral("GetMovimientosReportes")), 1);
    const QPointer<ModalDialog> first = page()->dialog;
    // The second tap of a double tap, handed on by the grid after the first
    // one's movements came: the hook answers it on a later turn, which
    // starts nothing.
    tap(p);
    // Delivers the queued hook call now, so the checks below see its effect, if any.
    QCoreApplication::sendPostedEvents();
    QVERIFY(!m_app->main()->progressbar.isShowing());
    QCOMPARE(page()->dialog, first);
    // Once the movements are closed, a tap opens them again.
    first->closeWith(-1);
    QTRY_VERIFY_WITH_TIMEOUT(first.isNull() || !first->isVisible(), 30000);
    tap(p);
    QTRY_VERIFY_WITH_TIMEOUT(page()->dialog && page()->dialog != first && page()->dialog->isVisible(), 30000);
    // The second request is the reopening tap. The tap made while the dialog was shown added none.
    QCOMPARE(apiCalls(*m_app, QStringLiteral("GetMovimientosReportes")), 2);
}

void TstSummary::newSessionForgetsGrid()
{
    addRoute(QStringLiteral("Centro"), QStringLiteral("R1"), 9);
    m_reports->rows.insert(QStringLiteral("R1"), QJsonArray{row("R1", "1", "2024-03-01", 0, 0, 2)});
    openPage();
    const QString footer = page()->lbrfooter->text();
    search(1);
    QVERIFY(page()->lbrfooter->text() != footer);
    // The signal is emitted directly, as a change of session would emit it.
    Q_EMIT m_app->main()->accesos.sessionChanged();
    // Back to the footer shown at opening, with the rows gone and the search panel up again.
    QCOMPARE(page()->lbrfooter->text(), footer);
    QCOMPARE(page()->tablarepor.filas, QString());
    QTRY_VERIFY(page()->cbmrutas && page()->sombra->isVisible());
}

void TstSummary::staleRouteNameSendsNothing()
{
    addRoute(QStringLiteral("Centro"), QStringLiteral("R1"), 9);
    addRoute(QStringLiteral("Norte"), QStringLiteral("R2"), 5);
    openPage();
    // The route goes from the local table while the list still shows it.
    QVERIFY(m_app->main()->rutas.db.exec(QStringLiteral("delete from rutas where cod_ruta = 'R2'")));
    MsgBox::answerNext(answer::Positive);
    search(2, QStringLiteral("2024-03-01"), QStringLiteral("2024-03-31"), false);
    QTRY_COMPARE(MsgBox::history().size(), 1);
    QTRY_VERIFY(!page()->searching());
    // The stale choice ends in one box and no request, not even for columns.
    QCOMPARE(apiCalls(*m_app, QStringLiteral("getReportes")), 0);
    QCOMPARE(apiCalls(*m_app, QStringLiteral("ColumnasUser")), 0);
}

void TstSummary::lateAnswerOfEarlierSessionChangesNothing()
{
    addRoute(QStringLiteral("Centro"), QStringLiteral("R1"), 9);
    m_reports->rows.insert(QStringLiteral("R1"), QJsonArray{row("R1", "1", "2024-03-01", 0, 0, 2)});
    m_reports->movements = QJsonArray{QJsonObject{{"fecha_reg", "2024-03-01"}, {"hora_reg", "1"}, {"descrip", "x"}, {"valor", 1}}};
    // The delay lets the session change land between the request and its answer.
    m_reports->movementsDelayMs = 1500;
    openPage();
    const QString footer = page()->lbrfooter->text();
    tap(payloadOf(QStringLiteral("gastos"), QJsonObject{{"gastos", 4}, {"cod_repor", "2"}, {"cod_ruta", "R1"}}, QStringLiteral("SQL")));
    // Waits until the request has reached the server before the session changes.
    QTRY_COMPARE(apiCalls(*m_app, QStringLiteral("GetMovimientosReportes")), 1);
    Q_EMIT m_app->main()->accesos.sessionChanged();
    // The late answer opens no dialog; the flow has ended when the overlay
    // it held is gone.
    QTRY_VERIFY_WITH_TIMEOUT(!m_app->main()->progressbar.isShowing(), 30000);
    QVERIFY(!page()->dialog);
    // The late answer also leaves the footer as it was at opening.
    QCOMPARE(page()->lbrfooter->text(), footer);
}

namespace {
// Report rows whose grid page is far past what the engine takes inline.
constexpr int kLongRows = 5000;
QJsonArray longRows()
{
    QJsonArray list;
    // Each row has cobro 1 and no nonzero movement amounts, with report codes "100" to "5099".
    for (int i = 0; i < kLongRows; ++i)
        list.append(row("R1", QString::number(100 + i), "2024-03-01", 0, 0, 1));
    return list;
}
const QString kRowCount = QStringLiteral("String(document.querySelectorAll('tr.GridViewScrollItem').length)");
} // namespace

// The runtime folder cannot hold the run's working files: a long grid is
// shown all the same, from a private folder under the temporary folder.
void TstSummary::longGridShownThroughPrivateFolder()
{
    addRoute(QStringLiteral("Centro"), QStringLiteral("R1"), 9);
    m_reports->rows.insert(QStringLiteral("R1"), longRows());
    // FreshTemp is passed to UnusableRuntime, and the test expects the grid file to land under its
    // temp(). It is set up before the page opens and lasts to the end of the test.
    UnusableRuntime unusable(UnusableRuntime::FreshTemp);
    QVERIFY(unusable.isValid());
    openPage();
    search(1);
    QCOMPARE(page()->lbrfooter->text(),
             QStringLiteral("%1 Registros, Ruta Centro, desde el 2024-03-01 hasta el 2024-03-31").arg(kLongRows));
    const QString file = page()->tabla->pageFilePath();
    // The page's file must sit in a "vorn-work-" folder directly under that temporary folder. The
    // message shows the actual path if it does not.
    QVERIFY2(file.startsWith(unusable.temp() + QStringLiteral("/vorn-work-")), qPrintable(file));
    // Every row, with the total and average rows.
    QVERIFY(scriptGives(page()->tabla, kRowCount, QString::number(kLongRows + 2)));
    QVERIFY(MsgBox::history().isEmpty());
}

// Neither the runtime folder nor the temporary folder can hold the page
// file: the search ends in the page's error box, and the grid, its rows
// and the footer shown before stay, the search panel open.
void TstSummary::unwritableGridKeepsGridAndFooter()
{
    addRoute(QStringLiteral("Centro"), QStringLiteral("R1"), 9);
    m_reports->rows.insert(QStringLiteral("R1"), QJsonArray{row("R1", "1", "2024-03-01", 4, 0, 2)});
    openPage();
    search(1);
    QVERIFY(scriptGives(page()->tabla, kRowCount, QStringLiteral("1")));
    const QString footer = page()->lbrfooter->text();
    const QString filas = page()->tablarepor.filas;
    // Gastos 4 of report "1". The payload is kept so it can be tapped after the failed search.
    const QString cell = handedOn(0, 2);
    QVERIFY(!cell.isEmpty());

    // Set up only after the first grid is shown, so that only the second search meets it.
    UnusableRuntime unusable(UnusableRuntime::TempUnderFile);
    QVERIFY(unusable.isValid());
    m_reports->rows.insert(QStringLiteral("R1"), longRows());
    runTask(page()->opcion1());
    QTRY_VERIFY(page()->cbmrutas && page()->cbmrutas->count() > 1);
    MsgBox::answerNext(answer::Positive);
    search(1, QStringLiteral("2024-03-01"), QStringLiteral("2024-03-31"), false);
    // 60 s, since building 5000 rows before the failure can take a while.
    QTRY_COMPARE_WITH_TIMEOUT(MsgBox::history().size(), 1, 60000);
    QCOMPARE(MsgBox::history().at(0).title, QStringLiteral("¡Error!"));
    // The page's text for a grid that cannot be made, and the reason.
    const QString lead = QStringLiteral("La descarga fallo, error3:\n\nla tabla no pudo mostrarse: ");
    QVERIFY2(MsgBox::history().at(0).text.startsWith(lead) && MsgBox::history().at(0).text.size() > lead.size(),
             qPrintable(MsgBox::history().at(0).text));
    QTRY_VERIFY(!page()->searching());
    QCOMPARE(page()->lbrfooter->text(), footer);
    // The previous row HTML is still in place. The next check shows the web view still displays
    // that one-row grid.
    QCOMPARE(page()->tablarepor.filas, filas);
    QVERIFY(page()->cbmrutas);
    QVERIFY(scriptGives(page()->tabla, kRowCount, QStringLiteral("1")));
    // A tap on the grid shown still opens its movements.
    m_reports->movements = QJsonArray{QJsonObject{{"fecha_reg", "2024-03-01"}, {"hora_reg", "1"}, {"descrip", "x"}, {"valor", 1}}};
    tap(cell);
    // Gastos of report "1" of R1 is asked with tp 1.
    QTRY_COMPARE_WITH_TIMEOUT(movementsAsked(), QStringList{QStringLiteral("1 1 R1")}, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(page()->dialog && page()->dialog->isVisible(), 30000);
}

// A long movements list whose page file cannot be written opens no dialog:
// the details' error box comes instead.
void TstSummary::unwritableDetailsOpenNoDialog()
{
    addRoute(QStringLiteral("Centro"), QStringLiteral("R1"), 9);
    QJsonArray movements;
    // 20000 movements make a list far too long to show inline, so it needs a page file.
    for (int i = 0; i < 20000; ++i)
        movements.append(QJsonObject{{"fecha_reg", "2024-03-01"}, {"hora_reg", "10:15:00"}, {"descrip", "Luz y agua"}, {"valor", i}});
    m_reports->movements = movements;
    openPage();
    // Set up after the page has opened, so only the details' page file meets it.
    UnusableRuntime unusable(UnusableRuntime::TempUnderFile);
    QVERIFY(unusable.isValid());
    MsgBox::answerNext(answer::Positive);
    tap(payloadOf(QStringLiteral("gastos"), QJsonObject{{"gastos", 4}, {"cod_repor", "2"}, {"cod_ruta", "R1"}}, QStringLiteral("SQL")));
    QTRY_COMPARE_WITH_TIMEOUT(MsgBox::history().size(), 1, 60000);
    QCOMPARE(MsgBox::history().at(0).title, QStringLiteral("¡Error!"));
    const QString lead = QStringLiteral("Fallo la descarga de detalles.\n\nla lista no pudo mostrarse: ");
    QVERIFY2(MsgBox::history().at(0).text.startsWith(lead) && MsgBox::history().at(0).text.size() > lead.size(),
             qPrintable(MsgBox::history().at(0).text));
    QTRY_VERIFY(!m_app->main()->progressbar.isShowing());
    QVERIFY(!page()->dialog);
    // The request was sent and answered. The failure comes while the list is being shown.
    QCOMPARE(apiCalls(*m_app, QStringLiteral("GetMovimientosReportes")), 1);
}

QTEST_MAIN(TstSummary)
#include "tst_summary.moc"
