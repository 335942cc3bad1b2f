// The credit detail: its computed texts (state, instalment plan, bad-debt
// date, payment kinds), the information page as the web engine shows it,
// the payment card and what it asks for, late cards, failures, and the map
// link.
#include "entryhelpers.h"
#include "runfolders.h"
#include "urlsink.h"

#include "core/local/shared.h"
#include "pages/clients/pgcltinfo.h"
#include "ui/common/maplink.h"

#include <QDesktopServices>
#include <QJsonArray>
#include <QUrlQuery>
#include <QWaitCondition>
#include <QtTest>

using namespace vorn;
using namespace vorn::test;
using namespace entrytest;

namespace {

// Builds the credit every test starts from. Entries in extra replace or add to the defaults, so a
// test changes only the fields it checks. The defaults are set so the computed texts can be
// traced: FECHA_VENCE 2024-02-20 plus DIAS_CLAVO 15 crosses the 29 days of February 2024 and gives
// 2024-03-06; cta_cant 12, cta_valor 50000, dia1 15 and dia2 30 give the instalment-plan texts;
// cod_state 1 gives Al día.
Map creditMap(const QVariantMap &extra = {})
{
    QVariantMap m{
        {QStringLiteral("nom"), QStringLiteral("Ana Ruiz")},
        {QStringLiteral("dni"), 1020304},
        {QStringLiteral("dr"), QStringLiteral("Calle 5 # 3-20")},
        {QStringLiteral("cel"), QStringLiteral("3001234567")},
        {QStringLiteral("cod_clt"), QStringLiteral("C77")},
        {QStringLiteral("entrega"), 500000},
        {QStringLiteral("ti"), 20},
        {QStringLiteral("total"), 600000},
        {QStringLiteral("RECAUDO"), 150000},
        {QStringLiteral("sald"), 450000},
        {QStringLiteral("fecha_reg"), QStringLiteral("2024-01-02")},
        {QStringLiteral("fecha_ent"), QStringLiteral("2024-01-03")},
        {QStringLiteral("periodo"), QStringLiteral("Quincenal")},
        {QStringLiteral("cta_cant"), 12},
        {QStringLiteral("cta_valor"), 50000},
        {QStringLiteral("dia1"), 15},
        {QStringLiteral("dia2"), 30},
        {QStringLiteral("FECHA_PAGOH"), QStringLiteral("2024-02-01")},
        {QStringLiteral("FECHA_VENCE"), QStringLiteral("2024-02-20")},
        {QStringLiteral("DIAS_CLAVO"), 15},
        {QStringLiteral("bl"), QStringLiteral("0427")},
        {QStringLiteral("nota1"), QStringLiteral("n1")},
        {QStringLiteral("nota2"), QStringLiteral("n2")},
        {QStringLiteral("cod_prest"), QStringLiteral("P-1")},
        {QStringLiteral("cod_vn"), QStringLiteral("VN9")},
        {QStringLiteral("cod_ruta"), QStringLiteral("R3")},
        {QStringLiteral("gps_lat"), QStringLiteral("4.6097")},
        {QStringLiteral("gps_log"), QStringLiteral("-74.0817")},
        {QStringLiteral("arrayEstado"),
         QVariantMap{{QStringLiteral("cod_state"), 1},
                     {QStringLiteral("msj_state"), QStringLiteral("Al día")},
                     {QStringLiteral("diasAfect"), 0},
                     {QStringLiteral("color"), QStringLiteral("#00FF00")},
                     {QStringLiteral("color2"), QStringLiteral("#000000")}}},
    };
    // A key in extra replaces the default value whole. So a test that overrides arrayEstado gets
    // only the state fields it lists. For example, stateTexts gives no colours, so none reach the
    // page.
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        m.insert(it.key(), it.value());
    // As the grid hands it on: the Base64 of the row's JSON text, decoded.
    return base64::tomap(QString::fromLatin1(QJsonDocument(QJsonObject::fromVariantMap(m)).toJson().toBase64()), true);
}

QJsonObject cardRow(const QString &fecha, const QString &ab, int tp)
{
    QJsonObject o;
    o.insert(QStringLiteral("fecha_reg"), fecha);
    o.insert(QStringLiteral("hora_reg"), QStringLiteral("10:15:00"));
    o.insert(QStringLiteral("ab"), ab);
    o.insert(QStringLiteral("sald"), 1000);
    o.insert(QStringLiteral("tp"), tp);
    return o;
}

// Card answers read this state under the mutex while the app runs. A test that changes rows,
// refusal, rawList or hold mid-test locks the same mutex, so an answer never sees a half-made
// change.
struct Cards {
    QMutex mutex;
    // Per cod_prest: the rows, or a refusal, or a raw listTar, and a delay.
    QHash<QString, QJsonArray> rows;
    // A cod_prest with no entry gets 0 from QHash::value, so its answer is sent with no delay.
    QHash<QString, int> delays;
    // When not empty, every card answer is a refusal with status 0 and this text. The stored rows
    // and rawList are then ignored.
    QString refusal;
    // When not empty, this text is sent as listTar exactly as given instead of the stored rows. It
    // lets a test hand the page a list it cannot read.
    std::string rawList;
    // While set, card answers wait until it is lifted.
    bool hold = false;
    QWaitCondition released;
    // Clears hold and wakes every answer waiting on released. cleanup calls it before the app goes
    // away, so a held answer is not left waiting on a test that has ended.
    void release()
    {
        QMutexLocker lock(&mutex);
        hold = false;
        released.wakeAll();
    }
};

} // namespace

class TstCltInfo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("vorn")); }
    void init();
    void cleanup();

    void stateTexts_data();
    void stateTexts();
    void instalmentPlan_data();
    void instalmentPlan();
    void badDebtDate_data();
    void badDebtDate();
    void paymentKinds_data();
    void paymentKinds();
    void stateStyleTakesColourValuesOnly_data();
    void stateStyleTakesColourValuesOnly();
    void infoPageRowsAndEscaping();
    void cardAsksForTheCreditsOwnCodes();
    void emptyCardHasTheHeaderAlone();
    void laterCreditsCardWins();
    void secondTapWhileCardLoadsStartsNothing();
    void cardRefusedOrUnreadable_data();
    void cardRefusedOrUnreadable();
    void longCardWithoutWorkingFolder_data();
    void longCardWithoutWorkingFolder();
    void mapLink_data();
    void mapLink();
    void longNameKeepsTheBoxWords_data();
    void longNameKeepsTheBoxWords();
    void unreadableTapOpensNothing();
    void newSessionForgetsTheCredit();

private:
    std::unique_ptr<AppHarness> m_app;
    std::unique_ptr<StandinApi> m_api;
    std::unique_ptr<Cards> m_cards;

    // The running app's client-info page. The tests read it only after startApp has brought up the
    // main window.
    pgcltinfo *page() const { return m_app->main()->cltinfo; }
    void startApp();
    void openCredit(const Map &credit);
    // Counts the getTar requests the harness server has received. Tests use the count to tell a
    // new card load from an earlier one.
    int cardCalls() const { return apiCalls(*m_app, QStringLiteral("getTar")); }
    // The card counts as shown only when seccion2 exists and is visible, seccion3 is hidden, and
    // the page reports no card load under way. Checking all three keeps a test from passing while
    // a load is still running.
    bool cardShown() const
    {
        return page()->seccion2 && page()->seccion2->isVisible() && !page()->seccion3->isVisible() &&
               !page()->loadingCard();
    }
    // Runs the script in the given web view and waits for its result through runTask.
    QVariant js(WebView *view, const QString &code) { return runTask(view->runJavaScript(code)); }
    standin::Reply answer(const standin::Request &req);
};

void TstCltInfo::init()
{
    // Queued answers and recorded boxes are cleared so a box from an earlier test does not count
    // in this one.
    MsgBox::clearAnswers();
    MsgBox::clearHistory();
    m_app = std::make_unique<AppHarness>();
    m_api = std::make_unique<StandinApi>();
    m_cards = std::make_unique<Cards>();
    m_api->install(m_app->server());
    m_app->server().on("/api.php", [this](const standin::Request &req) { return answer(req); });
}

// Open boxes are closed and a held card answer is released before the app is destroyed, so
// teardown waits on neither. m_cards is reset after m_app because the server's /api.php handler
// reads it.
void TstCltInfo::cleanup()
{
    for (QMessageBox *b : MsgBox::openBoxes())
        b->done(0);
    m_cards->release();
    m_app.reset();
    m_api.reset();
    m_cards.reset();
    MsgBox::clearAnswers();
}

// For a card request: wait while hold is set, then either refuse with the refusal text, or answer
// with status 1. The success answer's data has listTar set to the compact JSON text of the rows
// for the asked cod_prest, or to rawList. A cod_prest with no rows gives an empty array, "[]". The
// data object is Base64-encoded and sent as a JSON string.
standin::Reply TstCltInfo::answer(const standin::Request &req)
{
    const QJsonObject rq = phpRequest(req);
    if (rq.value(QStringLiteral("class")).toString() != QLatin1String("clientes"))
        return m_api->answer(req);
    QMutexLocker lock(&m_cards->mutex);
    // The wait is in a loop because a wait condition can wake without release being called. The
    // mutex is held again after each wait, so the reads below see the test's latest changes.
    while (m_cards->hold)
        m_cards->released.wait(&m_cards->mutex);
    // The asked cod_prest picks both the rows and the delay. If it is missing, the empty key finds
    // no rows and no delay.
    const QString prest = rq.value(QStringLiteral("parametros")).toObject().value(QStringLiteral("cod_prest")).toString();
    const int delay = m_cards->delays.value(prest);
    if (!m_cards->refusal.isEmpty())
        return reply(standin::apiAnswer(0, m_cards->refusal.toStdString()), delay);
    QJsonObject data;
    data.insert(QStringLiteral("listTar"),
                m_cards->rawList.empty()
                    ? QString::fromUtf8(QJsonDocument(m_cards->rows.value(prest)).toJson(QJsonDocument::Compact))
                    : QString::fromStdString(m_cards->rawList));
    // The data object is wrapped as Base64 of its compact JSON text and then carried as a JSON
    // string in the answer.
    const std::string outer = standin::b64(QJsonDocument(data).toJson(QJsonDocument::Compact).toStdString());
    return reply(standin::apiAnswer(1, "", standin::jsonString(outer)), delay);
}

void TstCltInfo::startApp()
{
    m_app->writeSession(sessionOf(m_api->account));
    m_app->start();
    QVERIFY(m_app->waitForMenu());
}

// Waits until the info page is on top and its detail view exists. It does not wait for the card
// load that opening starts; tests check that with cardShown.
void TstCltInfo::openCredit(const Map &credit)
{
    QVERIFY(runTask(shared().startCltInfo(credit)));
    QVERIFY(waitUntil([&] { return m_app->topId() == QStringLiteral("cltinfo") && page()->infodetalle; }));
}

// ------------------------------------------------------- computed texts

void TstCltInfo::stateTexts_data()
{
    QTest::addColumn<QVariant>("cod");
    QTest::addColumn<QVariant>("afect");
    QTest::addColumn<QVariant>("clavo");
    QTest::addColumn<QString>("text");
    // Codes 1 to 3 give Al día. Code 4 gives the days affected and the days left before bad debt:
    // 30 − 12 = 18. Fractions are cut, not rounded: 4.9, 12.7 and "30.2" act as 4, 12 and 30 and
    // give the same text. Code 5 gives the days affected. Codes 0 and 6 and a non-number give an
    // empty text.
    QTest::newRow("1") << QVariant(1) << QVariant(0) << QVariant(30) << "Al día";
    QTest::newRow("2") << QVariant(2) << QVariant(3) << QVariant(30) << "Al día";
    QTest::newRow("3 as text") << QVariant("3") << QVariant(3) << QVariant(30) << "Al día";
    QTest::newRow("4") << QVariant(4) << QVariant(12) << QVariant(30)
                       << "Crítico 12 Días, en 18 Días entra a Clavo";
    QTest::newRow("4 with fractions") << QVariant(4.9) << QVariant(12.7) << QVariant("30.2")
                                      << "Crítico 12 Días, en 18 Días entra a Clavo";
    QTest::newRow("5") << QVariant(5) << QVariant(40) << QVariant(30) << "Clavo hace 40 Días";
    QTest::newRow("0") << QVariant(0) << QVariant(1) << QVariant(30) << "";
    QTest::newRow("6") << QVariant(6) << QVariant(1) << QVariant(30) << "";
    QTest::newRow("not a number") << QVariant("x") << QVariant(1) << QVariant(30) << "";
    // DIAS_CLAVO beyond the int range makes the whole text empty instead of a wrapped day count.
    QTest::newRow("4, days beyond an int") << QVariant(4) << QVariant(12) << QVariant(3000000000.0) << "";
}

void TstCltInfo::stateTexts()
{
    QFETCH(QVariant, cod);
    QFETCH(QVariant, afect);
    QFETCH(QVariant, clavo);
    QFETCH(QString, text);
    const Map c = creditMap({{QStringLiteral("DIAS_CLAVO"), clavo},
                             {QStringLiteral("arrayEstado"),
                              QVariantMap{{QStringLiteral("cod_state"), cod},
                                          {QStringLiteral("msj_state"), QStringLiteral("Al día")},
                                          {QStringLiteral("diasAfect"), afect}}}});
    // lystate is static and reads the map alone, so no app is started for these rows.
    QCOMPARE(pgcltinfo::lystate(c), text);
}

void TstCltInfo::instalmentPlan_data()
{
    QTest::addColumn<QString>("periodo");
    QTest::addColumn<QString>("text");
    // The text is cuota count, cuota value and the period as given. diario has no collection day.
    // Semanal and MENSUAL add dia1. Quincenal, in either letter case, adds dia1 and dia2. Any
    // other period, or none, gives an empty text.
    QTest::newRow("diario") << "diario" << "12 Cuotas de $50000, diario";
    QTest::newRow("Semanal") << "Semanal" << "12 Cuotas de $50000, Semanal cobrar los 15";
    QTest::newRow("MENSUAL") << "MENSUAL" << "12 Cuotas de $50000, MENSUAL cobrar los 15";
    QTest::newRow("Quincenal") << "Quincenal" << "12 Cuotas de $50000, Quincenal cobrar los 15 y los 30";
    QTest::newRow("quincenal") << "quincenal" << "12 Cuotas de $50000, quincenal cobrar los 15 y los 30";
    QTest::newRow("anual") << "anual" << "";
    QTest::newRow("empty") << "" << "";
}

void TstCltInfo::instalmentPlan()
{
    QFETCH(QString, periodo);
    QFETCH(QString, text);
    QCOMPARE(pgcltinfo::detallecobro(creditMap({{QStringLiteral("periodo"), periodo}})), text);
}

void TstCltInfo::badDebtDate_data()
{
    QTest::addColumn<QString>("vence");
    QTest::addColumn<QVariant>("days");
    QTest::addColumn<QString>("text");
    // The bad-debt date is FECHA_VENCE plus DIAS_CLAVO days. 2024-02-20 + 15 passes February 29
    // and gives 2024-03-06. "15.9" is cut to 15. −1 from 2024-03-01 gives 2024-02-29. Only
    // yyyy-MM-dd is read. An impossible date, a non-number or a count beyond int gives an empty
    // text.
    QTest::newRow("across a leap February") << "2024-02-20" << QVariant(15) << "2024-03-06";
    QTest::newRow("zero days") << "2024-02-20" << QVariant(0) << "2024-02-20";
    QTest::newRow("days as text with a fraction") << "2024-02-20" << QVariant("15.9") << "2024-03-06";
    QTest::newRow("days back") << "2024-03-01" << QVariant(-1) << "2024-02-29";
    QTest::newRow("empty date") << "" << QVariant(15) << "";
    QTest::newRow("another pattern") << "20/02/2024" << QVariant(15) << "";
    QTest::newRow("not a date") << "2024-02-30" << QVariant(15) << "";
    QTest::newRow("days not a number") << "2024-02-20" << QVariant("quince") << "";
    QTest::newRow("days beyond an int") << "2024-02-20" << QVariant(3000000000.0) << "";
}

void TstCltInfo::badDebtDate()
{
    QFETCH(QString, vence);
    QFETCH(QVariant, days);
    QFETCH(QString, text);
    QCOMPARE(pgcltinfo::fechaclavo(creditMap({{QStringLiteral("FECHA_VENCE"), vence}, {QStringLiteral("DIAS_CLAVO"), days}})),
             text);
}

void TstCltInfo::paymentKinds_data()
{
    QTest::addColumn<QVariant>("tp");
    QTest::addColumn<QString>("text");
    // Kinds 0 to 3 have names. Text "3" is read as 3, and 2.7 is cut to 2. Values outside 0 to 3,
    // or no value, give an empty text.
    QTest::newRow("0") << QVariant(0) << "Normal";
    QTest::newRow("1") << QVariant(1) << "Dto";
    QTest::newRow("2") << QVariant(2) << "Interés";
    QTest::newRow("3") << QVariant(3) << "Multas";
    QTest::newRow("3 as text") << QVariant("3") << "Multas";
    QTest::newRow("2.7") << QVariant(2.7) << "Interés";
    QTest::newRow("4") << QVariant(4) << "";
    QTest::newRow("-1") << QVariant(-1) << "";
    QTest::newRow("missing") << QVariant() << "";
}

void TstCltInfo::paymentKinds()
{
    QFETCH(QVariant, tp);
    QFETCH(QString, text);
    Map row;
    // tp is put only when valid, so the missing row tests an absent key rather than a stored null.
    if (tp.isValid())
        row.put(QStringLiteral("tp"), tp);
    QCOMPARE(pgcltinfo::tpab(row), text);
}

void TstCltInfo::stateStyleTakesColourValuesOnly_data()
{
    QTest::addColumn<QString>("color");
    QTest::addColumn<QString>("color2");
    QTest::addColumn<QString>("cell");
    // Hex values, colour names and rgb() functions are accepted. A value that is anything more
    // than one colour is dropped whole, not partly used, as the red;background-image row shows.
    // When both values are dropped, the cell has no style attribute and its text follows the tag
    // directly.
    QTest::newRow("both") << "#00FF00" << "#000000"
                          << "<th class=\"col2\" style=\"background-color:#00FF00;color:#000000;\">";
    QTest::newRow("names and functions") << "red" << "rgb(1, 2, 3)"
                                         << "<th class=\"col2\" style=\"background-color:red;color:rgb(1, 2, 3);\">";
    QTest::newRow("background not a colour") << "red;background-image:url(x)" << "#FFF"
                                             << "<th class=\"col2\" style=\"color:#FFF;\">";
    QTest::newRow("text not a colour") << "#123456" << "expression(alert(1))"
                                       << "<th class=\"col2\" style=\"background-color:#123456;\">";
    QTest::newRow("neither") << "" << "not-a-colour" << "<th class=\"col2\">Al día</th>";
}

void TstCltInfo::stateStyleTakesColourValuesOnly()
{
    QFETCH(QString, color);
    QFETCH(QString, color2);
    QFETCH(QString, cell);
    const Map c = creditMap({{QStringLiteral("arrayEstado"),
                              QVariantMap{{QStringLiteral("cod_state"), 1},
                                          {QStringLiteral("msj_state"), QStringLiteral("Al día")},
                                          {QStringLiteral("diasAfect"), 0},
                                          {QStringLiteral("color"), color},
                                          {QStringLiteral("color2"), color2}}}});
    const QString html = pgcltinfo::createinfo(c);
    // The expected cell is matched right after the Estado label, so the style found belongs to the
    // state row and to no other.
    QVERIFY2(html.contains(QStringLiteral("<th class=\"col1\">Estado</th>") + cell), qPrintable(html));
}

// ------------------------------------------------------ the page itself

void TstCltInfo::infoPageRowsAndEscaping()
{
    startApp();
    // The name, the first note and the state colour carry markup and quote characters, to show
    // that each reaches the page as text only.
    const Map c = creditMap({{QStringLiteral("nom"), QStringLiteral("<b>Ana</b> & 'Luis'")},
                             {QStringLiteral("nota1"), QStringLiteral("x\" onmouseover=\"alert(1)")},
                             {QStringLiteral("arrayEstado"),
                              QVariantMap{{QStringLiteral("cod_state"), 5},
                                          {QStringLiteral("diasAfect"), 40},
                                          {QStringLiteral("color"), QStringLiteral("red\"><i>x</i>")},
                                          {QStringLiteral("color2"), QStringLiteral("#FFFFFF")}}}});
    QVERIFY(runTask(shared().startCltInfo(c)));
    QVERIFY(waitUntil([&] { return m_app->topId() == QStringLiteral("cltinfo"); }));
    // The card is waited for first, so the detail page has finished its own load before it is
    // queried.
    QTRY_VERIFY_WITH_TIMEOUT(cardShown() && cardCalls() == 1, kMinWaitMs);
    WebView *view = page()->infodetalle;
    // The web engine shows the texts as given and no markup of theirs.
    QTRY_COMPARE_WITH_TIMEOUT(js(view, QStringLiteral("document.querySelectorAll('th.col2').length")).toInt(), 22,
                              kMinWaitMs);
    QCOMPARE(js(view, QStringLiteral("document.querySelectorAll('th.col2')[0].textContent")).toString(),
             QStringLiteral("<b>Ana</b> & 'Luis'"));
    QCOMPARE(js(view, QStringLiteral("document.querySelectorAll('b,i').length")).toInt(), 0);
    QCOMPARE(js(view, QStringLiteral("document.querySelectorAll('[onmouseover]').length")).toInt(), 0);
    // The four fila_title headings are the section titles placed between the 22 label rows.
    QCOMPARE(js(view, QStringLiteral("document.querySelectorAll('th.fila_title').length")).toInt(), 4);
    const QStringList labels = js(view, QStringLiteral("Array.from(document.querySelectorAll('th.col1')).map(e => "
                                                       "e.textContent)"))
                                   .toStringList();
    QCOMPARE(labels, (QStringList{"Nombre", "Documento", "Dirección", "Celular", "Código del cliente", "Entrega",
                                  "Interés", "Total a pagar", "Recaudo", "Saldo", "Fecha Registro", "Fecha Entrega",
                                  "Detalle de cobro", "Pago hasta", "Fecha Vence", "Días Extras CLV", "Fecha Clavo",
                                  "Estado", "Boleta", "Nota 1", "Nota 2", "Código del crédito"}));
    const QStringList cells = js(view, QStringLiteral("Array.from(document.querySelectorAll('th.col2')).map(e => "
                                                      "e.textContent)"))
                                  .toStringList();
    // The indexes follow the labels above. 6 is Interés from ti 20. 12 is the plan from the
    // default Quincenal. 16 is Fecha Clavo, 2024-02-20 plus 15 days. 17 is the state for code 5
    // with 40 days. 19 is Nota 1, shown with its quotes as text.
    QCOMPARE(cells.at(6), QStringLiteral("20 %"));
    QCOMPARE(cells.at(12), QStringLiteral("12 Cuotas de $50000, Quincenal cobrar los 15 y los 30"));
    QCOMPARE(cells.at(16), QStringLiteral("2024-03-06"));
    QCOMPARE(cells.at(17), QStringLiteral("Clavo hace 40 Días"));
    QCOMPARE(cells.at(19), QStringLiteral("x\" onmouseover=\"alert(1)"));
    // A colour that is not a colour value is left out of the state's style.
    QVERIFY(page()->detailHtml().contains(QStringLiteral("<th class=\"col2\" style=\"color:#FFFFFF;\">")));
    QVERIFY(!page()->detailHtml().contains(QStringLiteral("background-color:red")));
    // The accepted color2 #FFFFFF reaches the state cell; the web engine reports it in rgb() form.
    QCOMPARE(js(view, QStringLiteral("document.querySelectorAll('th.col2')[17].style.color")).toString(),
             QStringLiteral("rgb(255, 255, 255)"));
}

void TstCltInfo::cardAsksForTheCreditsOwnCodes()
{
    // The first amount holds markup, so the card must show it as text. The second row uses kind 2
    // so its name Interés can be checked.
    m_cards->rows.insert(QStringLiteral("P-1"), QJsonArray{cardRow(QStringLiteral("2024-01-10"), QStringLiteral("<5000>"), 0),
                                                           cardRow(QStringLiteral("2024-01-11"), QStringLiteral("6000"), 2)});
    startApp();
    openCredit(creditMap());
    // Waiting for 6000 in the card's HTML makes sure the answer was applied, not only asked for.
    QTRY_VERIFY_WITH_TIMEOUT(cardShown() && cardCalls() == 1 && page()->cardHtml().contains(QStringLiteral("6000")),
                             kMinWaitMs);
    QJsonObject p;
    // Keeps the parameters of the last getTar request. Only one has been made at this point.
    for (const auto &r : m_app->server().requests("/api.php"))
        if (functionOf(r) == QLatin1String("getTar"))
            p = parametros(r);
    QCOMPARE(p.value(QStringLiteral("cod_vn")).toString(), QStringLiteral("VN9"));
    QCOMPARE(p.value(QStringLiteral("cod_ruta")).toString(), QStringLiteral("R3"));
    QCOMPARE(p.value(QStringLiteral("cod_prest")).toString(), QStringLiteral("P-1"));
    QCOMPARE(p.value(QStringLiteral("correo")).toString(), m_api->account.correo);
    QCOMPARE(p.value(QStringLiteral("pass")).toString(), m_api->account.pass);
    WebView *view = page()->infotar;
    // Two rows of four cells each make 8. In each row the first cell holds the date and time, the
    // second the amount, and the fourth the kind name.
    QTRY_COMPARE_WITH_TIMEOUT(js(view, QStringLiteral("document.querySelectorAll('td.filTar').length")).toInt(), 8,
                              kMinWaitMs);
    const QStringList cells =
        js(view, QStringLiteral("Array.from(document.querySelectorAll('td.filTar')).map(e => e.innerText)")).toStringList();
    QCOMPARE(cells.at(1), QStringLiteral("<5000>"));
    QCOMPARE(cells.at(3), QStringLiteral("Normal"));
    QCOMPARE(cells.at(7), QStringLiteral("Interés"));
    QVERIFY(cells.at(4).contains(QStringLiteral("2024-01-11")));
    QVERIFY(cells.at(4).contains(QStringLiteral("10:15:00")));
    QCOMPARE(js(view, QStringLiteral("document.querySelectorAll('th.colTar').length")).toInt(), 4);

    // Every tap on the button loads the card again.
    QTest::mouseClick(page()->bntinfortar, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(cardShown() && cardCalls() == 2, kMinWaitMs);
}

void TstCltInfo::emptyCardHasTheHeaderAlone()
{
    startApp();
    openCredit(creditMap());
    QTRY_VERIFY_WITH_TIMEOUT(cardShown() && cardCalls() == 1, kMinWaitMs);
    // No rows are stored for P-1, so listTar is "[]". The card is then the header row alone, and
    // no error box is raised.
    QCOMPARE(page()->cardHtml().count(QStringLiteral("<tr>")), 1);
    QVERIFY(page()->cardHtml().contains(QStringLiteral("<th class=\"colTar\">Tipo</th>")));
    QVERIFY(MsgBox::history().isEmpty());
}

void TstCltInfo::laterCreditsCardWins()
{
    m_cards->rows.insert(QStringLiteral("A-1"), QJsonArray{cardRow(QStringLiteral("2024-01-01"), QStringLiteral("1111"), 0)});
    m_cards->rows.insert(QStringLiteral("B-2"), QJsonArray{cardRow(QStringLiteral("2024-02-02"), QStringLiteral("2222"), 1)});
    // A's answer is delayed so it arrives after B has been opened, letting the test check which
    // answer the page keeps.
    m_cards->delays.insert(QStringLiteral("A-1"), 1500);
    startApp();
    openCredit(creditMap({{QStringLiteral("cod_prest"), QStringLiteral("A-1")}}));
    // A's card is asked for; B is opened before it comes.
    QTRY_COMPARE_WITH_TIMEOUT(cardCalls(), 1, kMinWaitMs);
    // B is opened only after A's request reached the server, so both requests count and A's answer
    // is still on its way.
    openCredit(creditMap({{QStringLiteral("cod_prest"), QStringLiteral("B-2")}, {QStringLiteral("nom"), QStringLiteral("Beto")}}));
    // Both answers are in: B's card stands, A's was dropped.
    QTRY_VERIFY_WITH_TIMEOUT(cardCalls() == 2 && cardShown(), kMinWaitMs);
    QVERIFY(page()->cardHtml().contains(QStringLiteral("2222")));
    QVERIFY(!page()->cardHtml().contains(QStringLiteral("1111")));
    // The shown credit is B as well, not only the card.
    QCOMPARE(page()->credit().text(QStringLiteral("nom")), QStringLiteral("Beto"));
}

void TstCltInfo::secondTapWhileCardLoadsStartsNothing()
{
    m_cards->rows.insert(QStringLiteral("P-1"), QJsonArray{cardRow(QStringLiteral("2024-01-01"), QStringLiteral("1111"), 0)});
    startApp();
    openCredit(creditMap());
    QTRY_VERIFY_WITH_TIMEOUT(cardShown() && cardCalls() == 1, kMinWaitMs);
    {
        QMutexLocker lock(&m_cards->mutex);
        m_cards->hold = true;
        m_cards->rows.insert(QStringLiteral("P-1"),
                             QJsonArray{cardRow(QStringLiteral("2024-01-01"), QStringLiteral("3333"), 0)});
    }
    QTest::mouseClick(page()->bntinfortar, Qt::LeftButton);
    // The request has reached the server, but its answer is held, so the page is still loading the
    // card.
    QTRY_COMPARE_WITH_TIMEOUT(cardCalls(), 2, kMinWaitMs);
    // The card is on its way (its answer held): a second tap starts nothing.
    QVERIFY(page()->loadingCard());
    QTest::mouseClick(page()->bntinfortar, Qt::LeftButton);
    m_cards->release();
    QTRY_VERIFY_WITH_TIMEOUT(cardShown() && page()->cardHtml().contains(QStringLiteral("3333")), kMinWaitMs);
    // Still two after the release: the tap made during loading sent no request.
    QCOMPARE(cardCalls(), 2);
    // Once it has come, a tap loads the card again.
    QTest::mouseClick(page()->bntinfortar, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(cardCalls() == 3 && cardShown(), kMinWaitMs);
}

void TstCltInfo::cardRefusedOrUnreadable_data()
{
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QByteArray>("rawList");
    QTest::addColumn<QString>("shownPrefix");
    QTest::newRow("refused") << QStringLiteral("Crédito no encontrado") << QByteArray()
                             << QStringLiteral("Crédito no encontrado");
    // An unreadable listTar is reported with its own prefix. A refusal shows the server's text as
    // given.
    QTest::newRow("listTar not JSON") << QString() << QByteArray("[{") << QStringLiteral("No se pudo leer la tarjeta de pagos:\n\n");
    QTest::newRow("listTar rows not objects") << QString() << QByteArray("[1,2]")
                                              << QStringLiteral("No se pudo leer la tarjeta de pagos:\n\n");
}

void TstCltInfo::cardRefusedOrUnreadable()
{
    QFETCH(QString, refusal);
    QFETCH(QByteArray, rawList);
    QFETCH(QString, shownPrefix);
    m_cards->rows.insert(QStringLiteral("P-1"), QJsonArray{cardRow(QStringLiteral("2024-01-01"), QStringLiteral("1111"), 0)});
    startApp();
    openCredit(creditMap());
    // A good card is shown first, so the test can check that a failed reload leaves it in place.
    QTRY_VERIFY_WITH_TIMEOUT(cardShown() && page()->cardHtml().contains(QStringLiteral("1111")), kMinWaitMs);
    {
        QMutexLocker lock(&m_cards->mutex);
        m_cards->refusal = refusal;
        m_cards->rawList = rawList.toStdString();
    }
    QTest::mouseClick(page()->bntinfortar, Qt::LeftButton);
    QMessageBox *box = waitForTitled(QStringLiteral("¡Error!"));
    QVERIFY(box);
    QVERIFY2(MsgBox::history().last().fullText.startsWith(shownPrefix), qPrintable(MsgBox::history().last().fullText));
    QVERIFY(clickOk(box));
    // No spinner left: the card shows again with what it showed before.
    QTRY_VERIFY_WITH_TIMEOUT(cardShown(), kMinWaitMs);
    // After the error the earlier card is still there; the failed reload replaced nothing.
    QVERIFY(page()->cardHtml().contains(QStringLiteral("1111")));
}

void TstCltInfo::longCardWithoutWorkingFolder_data()
{
    QTest::addColumn<bool>("tempUsable");
    QTest::newRow("the temporary folder serves") << true;
    QTest::newRow("no folder can be made") << false;
}

// A card too long to show inline goes through a file: through a private
// folder under the temporary folder when the runtime folder cannot hold the
// run's files; when no file can be written at all, the error box, and the
// card shown before stays.
void TstCltInfo::longCardWithoutWorkingFolder()
{
    QFETCH(bool, tempUsable);
    m_cards->rows.insert(QStringLiteral("P-1"), QJsonArray{cardRow(QStringLiteral("2024-01-01"), QStringLiteral("1111"), 0)});
    startApp();
    openCredit(creditMap());
    QTRY_VERIFY_WITH_TIMEOUT(cardShown() && page()->cardHtml().contains(QStringLiteral("1111")), kMinWaitMs);
    // 12000 rows make a card too long to show inline. Amounts run from 500000 to 511999, so
    // finding 511999 proves the whole card arrived.
    QJsonArray longCard;
    for (int i = 0; i < 12000; ++i)
        longCard.append(cardRow(QStringLiteral("2024-01-01"), QString::number(500000 + i), i % 3));
    {
        QMutexLocker lock(&m_cards->mutex);
        m_cards->rows.insert(QStringLiteral("P-1"), longCard);
    }
    // The runtime folder is made unusable for the rest of the test. The temporary folder is either
    // fresh or placed under a file, so no folder can be made in it.
    UnusableRuntime runtime(tempUsable ? UnusableRuntime::FreshTemp : UnusableRuntime::TempUnderFile);
    QVERIFY(runtime.isValid());
    QTest::mouseClick(page()->bntinfortar, Qt::LeftButton);
    if (tempUsable) {
        QTRY_VERIFY_WITH_TIMEOUT(cardShown() && page()->cardHtml().contains(QStringLiteral("511999")), kMinWaitMs);
        // The page file lies directly inside the given temporary folder.
        QVERIFY(page()->infotar->pageFilePath().startsWith(runtime.temp() + QLatin1Char('/')));
        QTRY_COMPARE_WITH_TIMEOUT(
            js(page()->infotar, QStringLiteral("document.querySelectorAll('tr').length")).toInt(), 12001, kMinWaitMs);
        QVERIFY(MsgBox::history().isEmpty());
        return;
    }
    QMessageBox *box = waitForTitled(QStringLiteral("¡Error!"));
    QVERIFY(box);
    QVERIFY2(MsgBox::history().last().fullText.startsWith(QStringLiteral("No se pudo mostrar la tarjeta de pagos:\n\n")),
             qPrintable(MsgBox::history().last().fullText));
    QVERIFY(clickOk(box));
    QTRY_VERIFY_WITH_TIMEOUT(cardShown(), kMinWaitMs);
    QVERIFY(page()->cardHtml().contains(QStringLiteral("1111")));
    QVERIFY(!page()->cardHtml().contains(QStringLiteral("511999")));
    // Two rows again: the header and the one row of the card shown before.
    QCOMPARE(js(page()->infotar, QStringLiteral("document.querySelectorAll('tr').length")).toInt(), 2);
}

void TstCltInfo::mapLink_data()
{
    QTest::addColumn<QVariant>("lat");
    QTest::addColumn<QVariant>("log");
    QTest::addColumn<bool>("opens");
    // A latitude is needed to open the map. A missing longitude still opens it, and the link
    // carries the empty value.
    QTest::newRow("both") << QVariant("4.6097") << QVariant("-74.0817") << true;
    QTest::newRow("numbers") << QVariant(4.5) << QVariant(-74.25) << true;
    QTest::newRow("no longitude") << QVariant("4.6097") << QVariant("") << true;
    QTest::newRow("no latitude") << QVariant("") << QVariant("-74.0817") << false;
    QTest::newRow("latitude missing") << QVariant() << QVariant("-74.0817") << false;
}

void TstCltInfo::mapLink()
{
    QFETCH(QVariant, lat);
    QFETCH(QVariant, log);
    QFETCH(bool, opens);
    startApp();
    const Map c = creditMap({{QStringLiteral("gps_lat"), lat}, {QStringLiteral("gps_log"), log}});
    openCredit(c);
    QTRY_VERIFY_WITH_TIMEOUT(cardShown() && cardCalls() == 1, kMinWaitMs);
    UrlSink sink;
    // The sink takes every http URL the app opens, so nothing leaves the test. The handler is
    // unset in both branches before the checks.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &sink, "open");
    QTest::mouseClick(page()->bntinfomap, Qt::LeftButton);
    if (opens) {
        QTRY_COMPARE(sink.opened.size(), 1);
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        // The expected link is built from the app's server address and a payload of name,
        // coordinates and address, then compared in encoded form.
        const QString server = m_app->main()->api_vorn.getservidor();
        const Map payload = maplink::payload(QStringLiteral("Ana Ruiz"), c.get(QStringLiteral("gps_lat")),
                                             c.get(QStringLiteral("gps_log")), QStringLiteral("Calle 5 # 3-20"));
        QCOMPARE(sink.opened.first().toEncoded(), maplink::link(server, payload).toEncoded());
        // The post query item is decoded back into a map, to check that the credit's coordinates
        // reach the map service unchanged.
        const Map sent = base64::tomap(QUrlQuery(sink.opened.first()).queryItemValue(QStringLiteral("post"), QUrl::FullyDecoded), true);
        QCOMPARE(sent.get(QStringLiteral("gps_lat")), c.get(QStringLiteral("gps_lat")));
        QCOMPARE(sent.text(QStringLiteral("gps_log")), c.text(QStringLiteral("gps_log")));
        QVERIFY(MsgBox::history().isEmpty());
        QCOMPARE(m_app->topId(), QStringLiteral("cltinfo"));
    } else {
        // The alert names the client before its message.
        QMessageBox *box = waitForBox(QStringLiteral("¡Alerta!"), QStringLiteral("Ana Ruiz\n\nNo tiene coordenadas"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QVERIFY(box);
        QVERIFY(clickOk(box));
        QVERIFY(sink.opened.isEmpty());
    }
}

void TstCltInfo::longNameKeepsTheBoxWords_data()
{
    QTest::addColumn<QString>("nom");
    QTest::newRow("5,000 characters") << QString(5000, QLatin1Char('N'));
    QTest::newRow("100 lines") << QStringLiteral("linea\n").repeated(100);
}

void TstCltInfo::longNameKeepsTheBoxWords()
{
    QFETCH(QString, nom);
    startApp();
    // An empty latitude makes the map tap raise the alert, which carries the long name.
    openCredit(creditMap({{QStringLiteral("nom"), nom}, {QStringLiteral("gps_lat"), QString()}}));
    QTRY_VERIFY_WITH_TIMEOUT(cardShown() && cardCalls() == 1, kMinWaitMs);
    QTest::mouseClick(page()->bntinfomap, Qt::LeftButton);
    QMessageBox *box = waitForTitled(QStringLiteral("¡Alerta!"));
    QVERIFY(box);
    // The name is cut; the box's own words stay whole and in view.
    const QString shown = box->text();
    QVERIFY2(shown.endsWith(QStringLiteral("\n\nNo tiene coordenadas")), qPrintable(shown.right(80)));
    // The first 50 characters of the name are kept, the text is shorter than the whole name, and
    // readableText leaves the shown text unchanged.
    QVERIFY(shown.startsWith(nom.left(50)));
    QVERIFY(shown.size() < nom.size());
    QCOMPARE(shown, MsgBox::readableText(shown));
    QVERIFY(clickOk(box));
}

void TstCltInfo::unreadableTapOpensNothing()
{
    startApp();
    // The error box is answered as the user would.
    MsgBox::answerNext(answer::Positive);
    // Text that is not Base64 of a JSON credit makes the start fail with one error box. The app
    // stays at the menu and no card is asked for.
    QVERIFY(!runTask(pgcltinfo::startFromText(page(), QStringLiteral("esto no es base64 json"))));
    QCOMPARE(MsgBox::history().size(), 1);
    QCOMPARE(MsgBox::history().first().title, QStringLiteral("¡Error!"));
    QVERIFY(MsgBox::history().first().fullText.startsWith(QStringLiteral("No se pudo leer el crédito:\n\n")));
    QCOMPARE(m_app->topId(), QStringLiteral("pgmenu"));
    QCOMPARE(cardCalls(), 0);
    // A good text opens the credit.
    const QString text = QString::fromLatin1(base64::createjson(creditMap(), false).toUtf8().toBase64());
    QVERIFY(runTask(pgcltinfo::startFromText(page(), text)));
    QTRY_VERIFY_WITH_TIMEOUT(m_app->topId() == QStringLiteral("cltinfo") && cardShown() && cardCalls() == 1, kMinWaitMs);
}

void TstCltInfo::newSessionForgetsTheCredit()
{
    m_cards->rows.insert(QStringLiteral("P-1"), QJsonArray{cardRow(QStringLiteral("2024-01-01"), QStringLiteral("1111"), 0)});
    startApp();
    openCredit(creditMap());
    QTRY_VERIFY_WITH_TIMEOUT(cardShown() && page()->cardHtml().contains(QStringLiteral("1111")), kMinWaitMs);
    // Closing the session clears the page's credit, its card and its detail HTML, so nothing of
    // this client is left for the next session.
    QVERIFY(runTask(m_app->main()->accesos.Close()));
    QVERIFY(page()->credit().isEmpty());
    QVERIFY(!page()->cardHtml().contains(QStringLiteral("1111")));
    QVERIFY(!page()->detailHtml().contains(QStringLiteral("Ana Ruiz")));
}

QTEST_MAIN(TstCltInfo)
#include "tst_cltinfo.moc"
