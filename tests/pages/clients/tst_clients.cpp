// The clients page over the real application: the route and state choices,
// the request it sends, the grid it shows (cut and escaped texts, state
// colours, totals), a tap on a name, the field filter with its caption, the
// deletion of a route's clients, what a failed or unreadable answer leaves,
// and what a change of user forgets.
#include "entryhelpers.h"
#include "runfolders.h"

#include "core/local/clsaccesos.h"
#include "pages/clients/clientsgrid.h"
#include "pages/clients/pgclt.h"
#include "pages/clients/pgcltinfo.h"
#include "pages/menu/routechooser.h"
#include "platform/workfolder.h"
#include "ui/common/clsprogressbar.h"
#include "ui/common/clstablarepor.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QPointer>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineLoadingInfo>
#include <QWebEngineView>
#include <QtTest>

using namespace vorn;
using namespace vorn::test;
using namespace entrytest;

namespace {

// Gives the compact JSON text of an array or an object. Any other value becomes "{}", because
// toObject() of a non-object gives an empty object.
std::string compact(const QJsonValue &v)
{
    return (v.isArray() ? QJsonDocument(v.toArray()) : QJsonDocument(v.toObject()))
        .toJson(QJsonDocument::Compact)
        .toStdString();
}

// One route as the route download lists it. "info" holds the route's login as JSON text inside a
// string, not as a nested object, and "batalla" is a number.
QJsonObject routeElement(const QString &nom, const QString &code, double batalla)
{
    QJsonObject info;
    info.insert(QStringLiteral("correo"), code + QStringLiteral("@rutas.example.com"));
    info.insert(QStringLiteral("pass"), QStringLiteral("clave"));
    QJsonObject o;
    o.insert(QStringLiteral("info"), QString::fromUtf8(QJsonDocument(info).toJson(QJsonDocument::Compact)));
    o.insert(QStringLiteral("nom_ruta"), nom);
    o.insert(QStringLiteral("cod_ruta"), code);
    o.insert(QStringLiteral("batalla"), batalla);
    return o;
}

// The name button of a body row of the grid, and a script that taps it
// after this turn.
QString nameButton(int row)
{
    // Only rows under tbody count, so row 0 is the first credit, and the name button sits in cell
    // index 2.
    return QStringLiteral("document.querySelectorAll('#gvMain > tbody > tr')[%1].cells[2].querySelector('button')")
        .arg(row);
}

QString clickName(int row)
{
    // setTimeout with 0 lets the script return true to js() before the tap's handlers run.
    return QStringLiteral("var b = %1; setTimeout(function () { b.click(); }, 0); true").arg(nameButton(row));
}

// A credit as the server lists it.
QJsonObject credit(int i, const QString &nom = QString(), const QString &color = QStringLiteral("#4CAF50"),
                   const QString &color2 = QStringLiteral("#FFFFFF"))
{
    QJsonObject estado;
    estado.insert(QStringLiteral("cod_state"), 1 + i % 5);
    estado.insert(QStringLiteral("msj_state"), QStringLiteral("Al día"));
    estado.insert(QStringLiteral("diasAfect"), i % 7);
    estado.insert(QStringLiteral("color"), color);
    estado.insert(QStringLiteral("color2"), color2);
    QJsonObject c;
    c.insert(QStringLiteral("nom_ruta"), QStringLiteral("Centro"));
    c.insert(QStringLiteral("cod_ruta"), QStringLiteral("C1"));
    c.insert(QStringLiteral("cod_vn"), QStringLiteral("4471"));
    c.insert(QStringLiteral("nom"), nom.isEmpty() ? QStringLiteral("Cliente %1").arg(i) : nom);
    c.insert(QStringLiteral("dni"), QString::number(1000000 + i));
    c.insert(QStringLiteral("dr"), QStringLiteral("Calle %1 # 4-20").arg(i));
    c.insert(QStringLiteral("cel"), QStringLiteral("3001234567"));
    c.insert(QStringLiteral("cod_clt"), QStringLiteral("CLT%1").arg(i));
    c.insert(QStringLiteral("gps_lat"), QStringLiteral("4.6"));
    c.insert(QStringLiteral("gps_log"), QStringLiteral("-74.1"));
    c.insert(QStringLiteral("cod_prest"), QStringLiteral("P%1").arg(i));
    c.insert(QStringLiteral("entrega"), 200000 + i);
    c.insert(QStringLiteral("ti"), 20);
    c.insert(QStringLiteral("total"), 240000);
    c.insert(QStringLiteral("RECAUDO"), 40000);
    c.insert(QStringLiteral("sald"), 200000.5 + i);
    c.insert(QStringLiteral("periodo"), QStringLiteral("diario"));
    c.insert(QStringLiteral("FECHA_VENCE"), QStringLiteral("2024-02-20"));
    c.insert(QStringLiteral("DIAS_CLAVO"), 15);
    c.insert(QStringLiteral("nota1"), QStringLiteral("Paga en la tienda"));
    c.insert(QStringLiteral("arrayEstado"), estado);
    return c;
}

// The first n credits, numbered 0 to n-1.
QJsonArray credits(int n)
{
    QJsonArray out;
    for (int i = 0; i < n; ++i)
        out.append(credit(i));
    return out;
}

// Credits enough for a page too long to show inline (shown from a file).
constexpr int kBigPageRows = 12500;
// The bound of a wait for such a page to be built or shown: the engine reads
// it in seconds on an idle machine, many times slower on one loaded with
// other builds and tests (the bound only ends a test that hangs).
constexpr int kBigPageWaitMs = 300000;
// Each credit gets a name with "Ñ" and the characters "+", "/" and "=", plus a 700-character note.
// The 12500 notes alone add 8,750,000 characters to the answer.
QJsonArray bigPageCredits()
{
    QJsonArray list;
    const QString note(700, QLatin1Char('n'));
    for (int i = 0; i < kBigPageRows; ++i) {
        QJsonObject c = credit(i, QStringLiteral("Peña Ñ %1 ¿+/=?").arg(i));
        c.insert(QStringLiteral("nota2"), note);
        list.append(c);
    }
    return list;
}

// The body of a getClientes answer around the decoded object.
std::string clientesBody(const QJsonObject &data)
{
    return standin::apiAnswer(1, "", standin::jsonString(standin::b64(compact(data))));
}

// "listCred" is the list's JSON text inside a string. "cant" and "sumaSald" go as given, number or
// text, so totals_data can try both.
std::string clientesOk(const QJsonArray &list, const QJsonValue &cant, const QJsonValue &suma)
{
    QJsonObject data;
    data.insert(QStringLiteral("listCred"), QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
    data.insert(QStringLiteral("cant"), cant);
    data.insert(QStringLiteral("sumaSald"), suma);
    return clientesBody(data);
}

// The stand-in's "/api.php": the entry calls of the account, the route list
// and the class "clientes".
struct Backend {
    StandinApi api;
    QMutex mutex;
    QJsonArray routes;
    // Until a test sets one, getClientes answers an empty list with a zero count and a zero total.
    std::string clientesAnswer = clientesOk(QJsonArray(), 0, 0);
    // Reply delay in milliseconds, applied to getClientes only.
    int clientesDelayMs = 0;
    // borraClt succeeds with an empty message unless setBorra() changes it.
    std::string borraAnswer = standin::apiAnswer(1, "");

    // Registers the account calls first, then sends every "/api.php" request through answer(),
    // which passes "accesos" calls back to them.
    void install(standin::Server &server)
    {
        api.install(server);
        server.on("/api.php", [this](const standin::Request &req) { return answer(req); });
    }

    // Dispatches on class and function. Routes come back as the Base64 of the array's compact
    // JSON. getClientes and borraClt get the stored bodies, and getTar gets an empty card. Any
    // other call is refused with status 0 and "función desconocida".
    standin::Reply answer(const standin::Request &req)
    {
        const QJsonObject rq = sentJson(req);
        const QString cls = rq.value(QStringLiteral("class")).toString();
        const QString fn = rq.value(QStringLiteral("function")).toString();
        if (cls == QLatin1String("accesos"))
            return api.answer(req);
        QMutexLocker lock(&mutex);
        if (cls == QLatin1String("rutas") && fn == QLatin1String("getRutas"))
            return reply(standin::apiAnswer(1, "", standin::jsonString(standin::b64(compact(routes)))));
        if (cls == QLatin1String("clientes") && fn == QLatin1String("getClientes"))
            return reply(clientesAnswer, clientesDelayMs);
        if (cls == QLatin1String("clientes") && fn == QLatin1String("borraClt"))
            return reply(borraAnswer);
        // The payment card of the detail page a tapped credit opens: empty.
        if (cls == QLatin1String("clientes") && fn == QLatin1String("getTar"))
            return reply(standin::apiAnswer(1, "", standin::jsonString(standin::b64(R"({"listTar":"[]"})"))));
        return reply(standin::apiAnswer(0, "función desconocida"));
    }

    // Replaces the getClientes body and its delay together under the lock, so no reply pairs a new
    // body with an old delay.
    void setClientes(const std::string &body, int delayMs = 0)
    {
        QMutexLocker lock(&mutex);
        clientesAnswer = body;
        clientesDelayMs = delayMs;
    }
    void setBorra(const std::string &body)
    {
        QMutexLocker lock(&mutex);
        borraAnswer = body;
    }
};

// Turns a Map into a JSON object through the text base64::createjson() gives. A delivered credit
// can then be compared with the object the server listed.
QJsonObject objectOf(const Map &m)
{
    return QJsonDocument::fromJson(base64::createjson(m, false).toUtf8()).object();
}

// Returns the text of the first box in the history with that title. When there is none it returns
// "<no box>", so a startsWith check fails and shows that.
QString boxText(const QString &title)
{
    for (const auto &b : MsgBox::history())
        if (b.title == title)
            return b.text;
    return QStringLiteral("<no box>");
}

const QString kAlert = QStringLiteral("¡Alerta!");
const QString kError = QStringLiteral("¡Error!");
const QString kInfo = QStringLiteral("Información.");

} // namespace

// Drives the clients page inside the running application against Backend. Each slot gets a fresh
// application and backend from init(). openPage() loads the routes and shows the page, and js()
// reads the grid's web page.
class TstClients : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void listsAtCreation();
    void routeChoiceSends_data();
    void routeChoiceSends();
    void allRoutesWithoutRoutesSendsEmptyList();
    void staleRouteSendsNothing();
    void noRouteChosen();
    void gridRowsCutEscapedAndColoured();
    void totals_data();
    void totals();
    void tapDeliversThatCredit();
    void tapOnBigPageFromFile();
    void tapOfEarlierSearchOpensNothing();
    void tapUnreadablePayload();
    void unreadableAnswerKeepsGrid_data();
    void unreadableAnswerKeepsGrid();
    void longPageWithoutWorkingFolder_data();
    void longPageWithoutWorkingFolder();
    void routeChangeClearsAndSendsNothing();
    void stateChangeSearches();
    void choiceChangedMidSearch_data();
    void choiceChangedMidSearch();
    void filterCaptionsAndOneSearch();
    void filterCleanedEmptyDato();
    void filterEmptyTextKeepsDialog();
    void filterCancel();
    void filterWithoutRoute();
    void failedFilteredSearchKeepsFilter();
    void deleteChecks_data();
    void deleteChecks();
    void deleteAnswerNo();
    void deleteSuccessClearsGrid();
    void deleteRefusedKeepsGrid();
    void deleteStaleRouteSendsNothing();
    void exportAndChartNotice();
    void sessionChangeForgets();
    void lateAnswerAfterSessionChangeDropped();
    void quitDuringSearchLeavesNothing_data();
    void quitDuringSearchLeavesNothing();

private:
    // Owns the running application and its server. It is reset before m_backend in cleanup(),
    // since the server's handler calls into m_backend.
    std::unique_ptr<AppHarness> m_app;
    std::unique_ptr<Backend> m_backend;

    void openPage(const QJsonArray &routes);
    // Looked up by id on each call, so it gives null until the page exists; openPage() waits on
    // that.
    pgclt *page() const { return qobject_cast<pgclt *>(m_app->pm()->GetPage(QStringLiteral("pClt"))); }
    QList<QJsonObject> sent(const QString &function) const;
    int rowsShown() const;
    QVariant js(const QString &code) const;
    void tap(QWidget *w);
    // Chooses a route item and searches; waits for a grid of `rows` rows.
    void searchAndWait(int routeIndex, int rows);
    // A grid of four credits shown, with a marker set in its document.
    QJsonArray showMarkedGrid();
    // That grid, its totals and its taps as they were (its own document).
    void markedGridAsItWas(const QJsonArray &shown);
    // Three routes give the route choice the items blank, Centro, Norte, Sur and Todas. Index 0 is
    // no route, 1 to 3 are one route each (C1, C2, C3) and 4 is all routes.
    static QJsonArray threeRoutes()
    {
        return QJsonArray{routeElement(QStringLiteral("Centro"), QStringLiteral("C1"), 30),
                          routeElement(QStringLiteral("Norte"), QStringLiteral("C2"), 20),
                          routeElement(QStringLiteral("Sur"), QStringLiteral("C3"), 10)};
    }
};

void TstClients::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("vorn"));
}

// Box answers and history are process-wide, so they are emptied before each test.
void TstClients::init()
{
    MsgBox::clearAnswers();
    MsgBox::clearHistory();
    m_app = std::make_unique<AppHarness>();
    m_backend = std::make_unique<Backend>();
    m_backend->install(m_app->server());
}

// Boxes still open are closed before the application goes, and the application goes before the
// backend its handler uses.
void TstClients::cleanup()
{
    for (QMessageBox *b : MsgBox::openBoxes())
        b->done(0);
    m_app.reset();
    m_backend.reset();
    MsgBox::clearAnswers();
}

// The routes are set before the start so the download sees them, and the route table must then
// hold exactly as many as were given. History and recorded requests are emptied at the end, so
// each test counts only the boxes and requests it causes itself.
void TstClients::openPage(const QJsonArray &routes)
{
    m_backend->routes = routes;
    m_app->writeSession(sessionOf(m_backend->api.account));
    m_app->start();
    QVERIFY(m_app->waitForMenu());
    // The user's routes, downloaded into the local table by the route service.
    const Map downloaded = runTask(m_app->main()->rutas.dwRutas(), 30000);
    QCOMPARE(downloaded.get(QStringLiteral("err")).toInt(), 0);
    QCOMPARE(m_app->main()->rutas.getrutas().size(), routes.size());
    runTask(m_app->main()->starpClt());
    m_app->pm()->ShowPage(QStringLiteral("pClt"));
    QVERIFY(waitUntil([&] {
        return page() && m_app->topId().compare(QStringLiteral("pClt"), Qt::CaseInsensitive) == 0 && page()->btnbuscar &&
               page()->btnbuscar->gettext() == QStringLiteral("Buscar") && page()->btnbuscar->isVisible();
    }));
    MsgBox::clearHistory();
    m_app->server().clearRequests();
}

// Gives the parameters of every request for one function, in the order they were sent.
QList<QJsonObject> TstClients::sent(const QString &function) const
{
    QList<QJsonObject> out;
    for (const auto &r : m_app->server().requests("/api.php"))
        if (functionOf(r) == function)
            out.append(parametros(r));
    return out;
}

// A script's result in the grid's page. The engine drops the answer of a
// script that meets a page load on its way (the grid loading, or being
// emptied), and a page replaced by the next one answers nothing more: the
// call then gives an invalid value as soon as a load starts or the page is
// replaced, for the caller's wait to ask again. Otherwise it waits
// for the answer however slow the machine (the bound only ends a test that
// hangs).
QVariant TstClients::js(const QString &code) const
{
    // The page is held in a QPointer, so if it is destroyed during the wait the pointer reads null
    // and the loop ends.
    QPointer<QWebEnginePage> target = page()->tabla->engineView()->page();
    // The answer and the flags are shared with the callbacks, which may run after this call has
    // returned.
    auto out = std::make_shared<QVariant>();
    auto done = std::make_shared<bool>(false);
    auto loaded = std::make_shared<bool>(false);
    // A load of another document that starts (a tap's navigation, which the
    // page answers itself, loads none).
    const QMetaObject::Connection load = QObject::connect(
        target, &QWebEnginePage::loadingChanged, target, [loaded](const QWebEngineLoadingInfo &info) {
            if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus &&
                !info.url().toString().contains(QLatin1String("INI_B64")))
                *loaded = true;
        });
    target->runJavaScript(code, [out, done](const QVariant &v) {
        *out = v;
        *done = true;
    });
    // The bound comes from test::waitBound. The loop also stops on an answer, on a started load,
    // or when the grid shows another page.
    QDeadlineTimer deadline(test::waitBound(0));
    while (!*done && !*loaded && target && page() && target == page()->tabla->engineView()->page() &&
           !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    // Dropping the connection keeps later loads from reaching this call's flag.
    QObject::disconnect(load);
    return *done ? *out : QVariant();
}

// Reads the body row count only once the page's script has set gridViewScrollReady. -1 means no
// grid is ready, as on the emptied page, and -2 means js() got no answer. So a wait for -1 means
// "grid cleared", and a wait that gets -2 simply asks again.
int TstClients::rowsShown() const
{
    const QVariant v = js(QStringLiteral("window.gridViewScrollReady === true ? "
                                         "document.querySelectorAll('#gvMain > tbody > tr').length : -1"));
    return v.isValid() ? v.toInt() : -2;
}

// The page's buttons are boton widgets, and the click goes to the inner bt button each one wraps.
// A widget of another kind fails the test instead of clicking nothing.
void TstClients::tap(QWidget *w)
{
    auto *b = qobject_cast<boton *>(w);
    QVERIFY(b && b->bt);
    QTest::mouseClick(b->bt, Qt::LeftButton);
}

// The spy is made before the choice, so the gridLoaded of this search is the one counted. Exactly
// one load and the expected row count end the wait, and pages over 1000 rows get kBigPageWaitMs.
void TstClients::searchAndWait(int routeIndex, int rows)
{
    QSignalSpy loaded(page(), &pgclt::gridLoaded);
    page()->cbmrutas->pickByUser(routeIndex);
    tap(page()->btnbuscar);
    QVERIFY(waitUntil([&] { return loaded.size() == 1 && rowsShown() == rows; },
                      rows > 1000 ? kBigPageWaitMs : 60000));
}

// Shows Centro's four credits with count 4 and total 800002, then sets a marker in the grid's
// document. QVERIFY can only return from a void function, hence the lambda; callers check
// QTest::currentTestFailed() after the call.
QJsonArray TstClients::showMarkedGrid()
{
    openPage(threeRoutes());
    const QJsonArray shown = credits(4);
    m_backend->setClientes(clientesOk(shown, 4, 800002));
    searchAndWait(1, 4);
    // The grid's own document: one put back from its text would not have it.
    [&] { QVERIFY(js(QStringLiteral("window.__marca = 'antes'; true")).toBool()); }();
    return shown;
}

// The marker still being there shows the same document was kept, not reloaded. "$ 800,002" is the
// total with its thousands separator. A tap on row 2 must still hand on shown[2].
void TstClients::markedGridAsItWas(const QJsonArray &shown)
{
    QCOMPARE(rowsShown(), 4);
    QCOMPARE(js(QStringLiteral("window.__marca")).toString(), QStringLiteral("antes"));
    QCOMPARE(page()->lbcant->text(), QStringLiteral("# 4"));
    QCOMPARE(page()->lbtotal->text(), QStringLiteral("$ 800,002"));
    QVERIFY(!page()->tabla->hasBehind());
    // The grid answers its taps as before.
    QSignalSpy opened(page(), &pgclt::creditOpened);
    QVERIFY(js(clickName(2)).toBool());
    QVERIFY(waitUntil([&] { return opened.size() == 1; }, 30000));
    QCOMPARE(objectOf(opened.first().first().value<Map>()), shown.at(2).toObject());
}

// ------------------------------------------------------------ choices

void TstClients::listsAtCreation()
{
    openPage(threeRoutes());
    QCOMPARE(page()->cbmrutas->items(), (QStringList{QString(), QStringLiteral("Centro"), QStringLiteral("Norte"),
                                                     QStringLiteral("Sur"), QStringLiteral("Todas")}));
    QCOMPARE(page()->cbmstate->items(),
             (QStringList{QStringLiteral("Todos"), QStringLiteral("Al día"), QStringLiteral("Adelantados"),
                          QStringLiteral("Atrasados"), QStringLiteral("Críticos"), QStringLiteral("Clavos")}));
    QCOMPARE(page()->cbmfiltro->items(),
             (QStringList{QString(), QStringLiteral("Documento"), QStringLiteral("Nombre"), QStringLiteral("Dirección"),
                          QStringLiteral("Celular"), QStringLiteral("Entrega"), QStringLiteral("Saldo")}));
    QCOMPARE(page()->cbmrutas->selectedIndex(), 0);
    QCOMPARE(page()->cbmstate->selectedIndex(), 0);
    QCOMPARE(page()->cbmfiltro->selectedIndex(), 0);
    QCOMPARE(navTitle(*m_app), QStringLiteral("Clientes"));
}

// The route index picks what is sent as codeRutas. Index 2 sends Norte's C2, and index 4 sends
// every code in the list's order. A route named "todas" at index 1 still sends only its own T9, so
// all routes means the last item, not a name.
void TstClients::routeChoiceSends_data()
{
    QTest::addColumn<QJsonArray>("routes");
    QTest::addColumn<int>("index");
    QTest::addColumn<QStringList>("codes");
    QTest::newRow("one route") << threeRoutes() << 2 << QStringList{QStringLiteral("C2")};
    QTest::newRow("all routes, in route order")
        << threeRoutes() << 4 << QStringList{QStringLiteral("C1"), QStringLiteral("C2"), QStringLiteral("C3")};
    // A route whose name reads "todas" is a route, not all routes.
    QTest::newRow("a route named todas")
        << QJsonArray{routeElement(QStringLiteral("todas"), QStringLiteral("T9"), 5),
                      routeElement(QStringLiteral("Sur"), QStringLiteral("C3"), 1)}
        << 1 << QStringList{QStringLiteral("T9")};
}

// Besides the codes, every search sends the account, the state name and the filter part. isf,
// filtro and dato are read with defaults (-1 and "x"), so the checks prove they are present, as 0
// and as empty strings.
void TstClients::routeChoiceSends()
{
    QFETCH(QJsonArray, routes);
    QFETCH(int, index);
    QFETCH(QStringList, codes);
    openPage(routes);
    m_backend->setClientes(clientesOk(credits(3), 3, 600001.5));
    searchAndWait(index, 3);
    const QList<QJsonObject> p = sent(QStringLiteral("getClientes"));
    QCOMPARE(p.size(), 1);
    QStringList got;
    for (const QJsonValue &v : p.first().value(QStringLiteral("codeRutas")).toArray()) {
        QVERIFY(v.isString());
        got.append(v.toString());
    }
    QCOMPARE(got, codes);
    QCOMPARE(p.first().value(QStringLiteral("correo")).toString(), m_backend->api.account.correo);
    QCOMPARE(p.first().value(QStringLiteral("pass")).toString(), m_backend->api.account.pass);
    QCOMPARE(p.first().value(QStringLiteral("cod_vn")).toString(), m_backend->api.account.cod_vn);
    QCOMPARE(p.first().value(QStringLiteral("estado")).toString(), QStringLiteral("Todos"));
    QCOMPARE(p.first().value(QStringLiteral("isf")).toInt(-1), 0);
    QCOMPARE(p.first().value(QStringLiteral("filtro")).toString(QStringLiteral("x")), QString());
    QCOMPARE(p.first().value(QStringLiteral("dato")).toString(QStringLiteral("x")), QString());
    QVERIFY(MsgBox::history().isEmpty());
    QVERIFY(!m_app->main()->progressbar.isShowing());
}

// Without routes, the choice holds only the blank item and Todas, at index 1. All routes then goes
// out as an empty array, and the grid shows its header row of five columns with the server's zero
// totals.
void TstClients::allRoutesWithoutRoutesSendsEmptyList()
{
    openPage(QJsonArray());
    QCOMPARE(page()->cbmrutas->items(), (QStringList{QString(), QStringLiteral("Todas")}));
    m_backend->setClientes(clientesOk(QJsonArray(), 0, 0));
    searchAndWait(1, 0);
    const QList<QJsonObject> p = sent(QStringLiteral("getClientes"));
    QCOMPARE(p.size(), 1);
    QVERIFY(p.first().value(QStringLiteral("codeRutas")).isArray());
    QCOMPARE(p.first().value(QStringLiteral("codeRutas")).toArray().size(), 0);
    // The header row alone, and the server's counters.
    QCOMPARE(js(QStringLiteral("document.querySelectorAll('#tr1 th').length")).toInt(), 5);
    QCOMPARE(page()->lbcant->text(), QStringLiteral("# 0"));
    QCOMPARE(page()->lbtotal->text(), QStringLiteral("$ 0"));
}

// The route is removed from the local table while the choice still lists it at index 2. The search
// must stop at the stale alert, send nothing and leave no progress bar.
void TstClients::staleRouteSendsNothing()
{
    openPage(threeRoutes());
    // The route leaves the local table while the page shows its name.
    m_app->main()->rutas.db.exec(QStringLiteral("delete from rutas where nom = ?"), {QStringLiteral("Norte")});
    page()->cbmrutas->pickByUser(2);
    tap(page()->btnbuscar);
    QVERIFY(waitForBox(kAlert, routechooser::staleText(QStringLiteral("Norte"))));
    QVERIFY(clickOk(waitForBox()));
    QVERIFY(waitUntil([&] { return !page()->searching(); }));
    QCOMPARE(sent(QStringLiteral("getClientes")).size(), 0);
    QVERIFY(!m_app->main()->progressbar.isShowing());
}

// Index 0 is the blank route, so the search asks for a route first and sends nothing.
void TstClients::noRouteChosen()
{
    openPage(threeRoutes());
    tap(page()->btnbuscar);
    QVERIFY(waitForBox(kAlert, QStringLiteral("Elija una ruta o Todas.")));
    QVERIFY(clickOk(waitForBox()));
    QVERIFY(waitUntil([&] { return !page()->searching(); }));
    QCOMPARE(sent(QStringLiteral("getClientes")).size(), 0);
}

// ------------------------------------------------------------ grid

void TstClients::gridRowsCutEscapedAndColoured()
{
    // The cuts follow the data. Route names over 10 characters keep 10 and get "...", while one of
    // exactly 10 ("Ñuñoa Sur1") is kept whole. An 11-digit document becomes "1234567890...", and
    // names over 20 characters keep 20. The columns are route, document, name, entrega and sald.
    openPage(threeRoutes());
    QJsonArray list;
    QJsonObject a = credit(0, QStringLiteral("Abcdefghijklmnopqrstuvwxy")); // 25 characters
    a.insert(QStringLiteral("nom_ruta"), QStringLiteral("Ruta Larga del Norte"));
    a.insert(QStringLiteral("dni"), QStringLiteral("12345678901"));
    list.append(a);
    QJsonObject b = credit(1, QStringLiteral("Abcdefghijklmnopqrst")); // 20 characters
    b.insert(QStringLiteral("nom_ruta"), QStringLiteral("Ñuñoa Sur1")); // 10 characters
    list.append(b);
    list.append(credit(2, QStringLiteral("<b>&\"' Peña</b>"), QStringLiteral("red; background: url(x)"),
                       QStringLiteral("rgb(0, 0, 0)")));
    // The last two credits carry colour texts that are not plain colour values.
    list.append(credit(3, QStringLiteral("Ana"), QStringLiteral("\"><script>x</script>"), QStringLiteral("x;y")));
    m_backend->setClientes(clientesOk(list, 4, 10));
    searchAndWait(1, 4);

    // Text of one cell, with row and column counted from 0 among the body rows.
    auto cell = [&](int row, int col) {
        return js(QStringLiteral("document.querySelectorAll('#gvMain > tbody > tr')[%1].cells[%2].textContent")
                      .arg(row)
                      .arg(col))
            .toString();
    };
    // The colours a cell shows, and its class.
    auto colours = [&](int row, int col) {
        return js(QStringLiteral("(function () { var c = document.querySelectorAll('#gvMain > tbody > tr')[%1].cells[%2];"
                                 " var s = getComputedStyle(c); return s.backgroundColor + ' / ' + s.color + ' / '"
                                 " + c.className + ' / ' + c.hasAttribute('style'); })()")
                      .arg(row)
                      .arg(col))
            .toString();
    };
    QCOMPARE(cell(0, 0), QStringLiteral("Ruta Larga..."));
    QCOMPARE(cell(0, 1), QStringLiteral("1234567890..."));
    QCOMPARE(cell(0, 2), QStringLiteral("Abcdefghijklmnopqrst..."));
    QCOMPARE(cell(1, 0), QStringLiteral("Ñuñoa Sur1"));
    QCOMPARE(cell(1, 2), QStringLiteral("Abcdefghijklmnopqrst"));
    QCOMPARE(cell(0, 3), QStringLiteral("200000"));
    QCOMPARE(cell(0, 4), QStringLiteral("200000.5"));
    // Markup in a name is text.
    QCOMPARE(cell(2, 2), QStringLiteral("<b>&\"' Peña</b>"));
    // No b or script element exists anywhere in the grid, so neither a name nor a colour text was
    // read as markup.
    QCOMPARE(js(QStringLiteral("document.querySelectorAll('#gvMain b, #gvMain script').length")).toInt(), 0);
    // A state's colours show on its amount cells, on odd and even rows
    // alike (over the rows' own stripes), and only when they are colour
    // values; the other cells keep the rows' colours.
    const QString green = QStringLiteral("rgb(76, 175, 80) / rgb(255, 255, 255) / e0 / false");
    QCOMPARE(colours(0, 3), green);
    QCOMPARE(colours(0, 4), green);
    QCOMPARE(colours(1, 3), green);
    QCOMPARE(colours(1, 4), green);
    QCOMPARE(colours(0, 1), QStringLiteral("rgb(255, 255, 255) / rgb(33, 33, 33) /  / false"));
    // Credit 2's background text is not a colour but its text colour is, so only the text colour
    // applies, with class e1. Credit 3 has neither, so row 3 keeps its stripe (246, 246, 246) and
    // gets no class.
    QCOMPARE(colours(2, 3), QStringLiteral("rgb(255, 255, 255) / rgb(0, 0, 0) / e1 / false"));
    QCOMPARE(colours(3, 3), QStringLiteral("rgb(246, 246, 246) / rgb(33, 33, 33) /  / false"));
    QCOMPARE(js(QStringLiteral("document.querySelectorAll('#gvMain > tbody > tr')[0].className")).toString(),
             QStringLiteral("GridViewScrollItem"));
    // One name button per row.
    QCOMPARE(js(QStringLiteral("document.querySelectorAll('#gvMain button.btnNom').length")).toInt(), 4);
}

// The count shows as sent, number or text. The total rounds to a whole number with thousands
// commas: 1234567.4 gives "1,234,567" and 999.6 gives "1,000", while 2500000.5 gives "2,500,000",
// not rounded up. 9876543210 shows whole, past 32 bits.
void TstClients::totals_data()
{
    QTest::addColumn<QJsonValue>("cant");
    QTest::addColumn<QJsonValue>("suma");
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("total");
    QTest::newRow("numbers") << QJsonValue(12) << QJsonValue(1234567.4) << "# 12" << "$ 1,234,567";
    QTest::newRow("text") << QJsonValue(QStringLiteral("7")) << QJsonValue(QStringLiteral("2500000.5")) << "# 7"
                          << "$ 2,500,000";
    QTest::newRow("past 32 bits") << QJsonValue(3) << QJsonValue(9876543210.0) << "# 3" << "$ 9,876,543,210";
    QTest::newRow("small") << QJsonValue(1) << QJsonValue(999.6) << "# 1" << "$ 1,000";
}

void TstClients::totals()
{
    QFETCH(QJsonValue, cant);
    QFETCH(QJsonValue, suma);
    QFETCH(QString, count);
    QFETCH(QString, total);
    openPage(threeRoutes());
    m_backend->setClientes(clientesOk(credits(2), cant, suma));
    searchAndWait(1, 2);
    QCOMPARE(page()->lbcant->text(), count);
    QCOMPARE(page()->lbtotal->text(), total);
}

// Among 5000 candidates, one credit is found whose compact JSON has "+", "/" and "=" in its
// Base64, and it is added as row 5. Rows 2, 5 and 5 again are tapped. Each tap emits one
// creditOpened with exactly that credit and brings its detail page up, and the grid is not
// reloaded afterwards.
void TstClients::tapDeliversThatCredit()
{
    openPage(threeRoutes());
    // A credit whose payload holds "+", "/" and "=".
    QJsonArray list = credits(5);
    QJsonObject special;
    for (int i = 0; i < 5000; ++i) {
        QJsonObject c = credit(100 + i, QStringLiteral("Núñez ¿%1?>~ û").arg(i));
        const QByteArray b64 = QJsonDocument(c).toJson(QJsonDocument::Compact).toBase64();
        if (b64.contains('+') && b64.contains('/') && b64.contains('=')) {
            special = c;
            break;
        }
    }
    // Fails if none of the candidates had all three characters.
    QVERIFY(!special.isEmpty());
    list.append(special);
    m_backend->setClientes(clientesOk(list, 6, 1));
    searchAndWait(4, 6);
    QSignalSpy opened(page(), &pgclt::creditOpened);
    for (int row : {2, 5, 5}) {
        const int before = int(opened.size());
        QVERIFY(js(clickName(row)).toBool());
        QVERIFY(waitUntil([&] { return opened.size() == before + 1; }, 30000));
        const Map got = opened.last().first().value<Map>();
        QCOMPARE(objectOf(got), list.at(row).toObject());
        // The credit's detail page comes on top with exactly that credit.
        QVERIFY(waitUntil([&] {
            return m_app->topId() == QStringLiteral("cltinfo") && m_app->main()->cltinfo &&
                   objectOf(m_app->main()->cltinfo->credit()) == list.at(row).toObject();
        }, 30000));
    }
    // The grid page stays loaded.
    QCOMPARE(rowsShown(), 6);
    QVERIFY(MsgBox::history().isEmpty());
}

// Past 2 MB, the page is written to a file and shown from it. Taps on the last and the first of
// the 12500 rows still deliver their own credits, and afterwards one engine view remains with
// nothing behind it.
void TstClients::tapOnBigPageFromFile()
{
    openPage(threeRoutes());
    // Enough rows for a page over 2 MB (the credits themselves stay out of
    // the page).
    const QJsonArray list = bigPageCredits();
    m_backend->setClientes(clientesOk(list, kBigPageRows, 5));
    searchAndWait(4, kBigPageRows);
    QVERIFY(!page()->tabla->pageFilePath().isEmpty());
    QVERIFY(QFileInfo(page()->tabla->pageFilePath()).size() > 2 * 1024 * 1024);
    QSignalSpy opened(page(), &pgclt::creditOpened);
    for (const int row : {kBigPageRows - 1, 0}) {
        const int before = int(opened.size());
        QVERIFY(js(clickName(row)).toBool());
        QVERIFY(waitUntil([&] { return opened.size() == before + 1; }, 30000));
        QCOMPARE(objectOf(opened.last().first().value<Map>()), list.at(row).toObject());
    }
    QCOMPARE(rowsShown(), kBigPageRows);
    // The first rows shown in front of the earlier grid, and the engine
    // pages made for them, are all gone: one engine view is left.
    QVERIFY(!page()->tabla->hasBehind());
    QVERIFY(waitUntil([&] { return page()->tabla->findChildren<QWebEngineView *>().size() == 1; }, 30000));
}

// The first grid's own pulsa_cell is replaced in its document, so tapping row 2 records the
// payload instead of opening it. readrowreference() reads that payload as a generation and a row,
// here row 2. The next search's page replaces that document. The old payload is then fed to the
// new page's pulsa_cell, which must drop it and log so, while a tap on its row 4 opens other[4].
void TstClients::tapOfEarlierSearchOpensNothing()
{
    openPage(threeRoutes());
    m_backend->setClientes(clientesOk(credits(6), 6, 1));
    searchAndWait(4, 6);
    // What the first grid's third row hands on when tapped (caught in the
    // page, which goes with the next search).
    QVERIFY(js(QStringLiteral("window.__tapped = ''; pulsa_cell = function (d) { window.__tapped = d; }; ")
               + nameButton(2) + QStringLiteral(".click(); true"))
                .toBool());
    const QString earlier = js(QStringLiteral("window.__tapped")).toString();
    quint64 generation = 0;
    qsizetype row = -1;
    QVERIFY2(clstablarepor::readrowreference(earlier, &generation, &row), qPrintable(earlier));
    QCOMPARE(row, qsizetype(2));

    // A new search with other credits.
    QJsonArray other;
    for (int i = 0; i < 6; ++i)
        other.append(credit(50 + i, QStringLiteral("Otro %1").arg(i)));
    m_backend->setClientes(clientesOk(other, 6, 1));
    QSignalSpy loaded(page(), &pgclt::gridLoaded);
    tap(page()->btnbuscar);
    // The wait also checks row 2's name, because the old grid also has six rows and could
    // otherwise end it.
    QVERIFY(waitUntil([&] {
        return loaded.size() == 1 && rowsShown() == 6 &&
               js(nameButton(2) + QStringLiteral(".textContent")).toString() == QStringLiteral("Otro 2");
    }, 60000));

    // The earlier grid's tap opens nothing; a tap on the grid shown opens
    // its own credit.
    LogCapture log;
    QSignalSpy opened(page(), &pgclt::creditOpened);
    QVERIFY(js(QStringLiteral("setTimeout(function () { pulsa_cell('%1'); }, 0); true").arg(earlier)).toBool());
    QVERIFY(waitUntil([&] { return log.contains(QStringLiteral("a tap on a row of a grid no longer shown was dropped")); },
                      30000));
    QVERIFY(js(clickName(4)).toBool());
    QVERIFY(waitUntil([&] { return opened.size() == 1; }, 30000));
    QCOMPARE(objectOf(opened.first().first().value<Map>()), other.at(4).toObject());
    QVERIFY(MsgBox::history().isEmpty());
}

// The payload is fed straight to pulsa_cell. The page shows an error box whose text starts with
// its own lead, opens no credit and keeps the grid.
void TstClients::tapUnreadablePayload()
{
    openPage(threeRoutes());
    m_backend->setClientes(clientesOk(credits(3), 3, 1));
    searchAndWait(1, 3);
    QSignalSpy opened(page(), &pgclt::creditOpened);
    // A payload that is not the Base64 of a JSON object.
    QVERIFY(js(QStringLiteral("setTimeout(function () { pulsa_cell('bm90IGpzb24='); }, 0); true")).toBool());
    QMessageBox *box = waitForTitled(kError);
    QVERIFY(box);
    QVERIFY(boxText(kError).startsWith(QStringLiteral("El crédito elegido no se pudo leer:\n\n")));
    QVERIFY(clickOk(box));
    QCOMPARE(opened.size(), 0);
    QCOMPARE(rowsShown(), 3);
}

// Each row is a getClientes body the page must refuse with the error box, together with the start
// of its text. The bodies cover a malformed listCred (not JSON, an object, a non-object element,
// not a string), a sumaSald that is a word or missing, a dataResult that is not Base64 JSON, and a
// status-0 refusal whose own message is shown.
void TstClients::unreadableAnswerKeepsGrid_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("lead");
    // Builds a body with count 1 around the given listCred and sumaSald. A default QJsonValue is
    // inserted as JSON null.
    auto data = [](const QJsonValue &list, const QJsonValue &suma) {
        QJsonObject o;
        o.insert(QStringLiteral("listCred"), list);
        o.insert(QStringLiteral("cant"), 1);
        o.insert(QStringLiteral("sumaSald"), suma);
        return QByteArray::fromStdString(clientesBody(o));
    };
    const QString lead = QStringLiteral("La descarga de getClientes fallo:\n\n");
    QTest::newRow("listCred not JSON") << data(QStringLiteral("[{\"nom\":"), 1) << lead;
    QTest::newRow("listCred an object") << data(QStringLiteral("{\"nom\":\"x\"}"), 1) << lead;
    QTest::newRow("an element not an object") << data(QStringLiteral("[{\"nom\":\"x\"}, 5]"), 1) << lead;
    QTest::newRow("listCred not a text") << data(QJsonArray(), 1) << lead;
    QTest::newRow("sumaSald a word") << data(QStringLiteral("[]"), QStringLiteral("mucho")) << lead;
    QTest::newRow("sumaSald missing") << data(QStringLiteral("[]"), QJsonValue()) << lead;
    // A list long enough for a page shown from its first rows: nothing of it
    // shows when a late credit, or sumaSald, cannot be read.
    const QString longList = QString::fromUtf8(QJsonDocument(bigPageCredits()).toJson(QJsonDocument::Compact));
    // The long list without its closing "]". Appending ",5]" or a broken object then puts one bad
    // element after 12500 good ones.
    const QString longOpen = longList.left(longList.size() - 1);
    QTest::newRow("a long list's last credit not JSON")
        << data(longOpen + QStringLiteral(",{\"nom\":tru}]"), 1) << lead;
    QTest::newRow("a long list's last element not an object") << data(longOpen + QStringLiteral(",5]"), 1) << lead;
    QTest::newRow("a long list, sumaSald a word") << data(longList, QStringLiteral("mucho")) << lead;
    QTest::newRow("dataResult not Base64 JSON")
        << QByteArray::fromStdString(standin::apiAnswer(1, "", standin::jsonString("%%%"))) << lead;
    QTest::newRow("refused") << QByteArray::fromStdString(standin::apiAnswer(0, "Sin permiso para clientes."))
                             << QStringLiteral("Sin permiso para clientes.");
}

// The marked grid is shown first. A refused answer must leave its document, totals and taps
// untouched, and the progress bar must be hidden while the error box shows.
void TstClients::unreadableAnswerKeepsGrid()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, lead);
    const QJsonArray shown = showMarkedGrid();
    // A QVERIFY inside showMarkedGrid() cannot stop this slot, so a failure there ends the slot
    // here.
    if (QTest::currentTestFailed())
        return;
    m_backend->setClientes(body.toStdString());
    tap(page()->btnbuscar);
    // (A long list is read whole before it is refused.)
    QMessageBox *box = waitForTitled(kError, kBigPageWaitMs);
    QVERIFY(box);
    QVERIFY2(boxText(kError).startsWith(lead), qPrintable(boxText(kError)));
    QVERIFY(!m_app->main()->progressbar.isShowing());
    QVERIFY(clickOk(box));
    QVERIFY(waitUntil([&] { return !page()->searching(); }));
    markedGridAsItWas(shown);
}

void TstClients::longPageWithoutWorkingFolder_data()
{
    QTest::addColumn<bool>("tempUsable");
    QTest::newRow("the temporary folder serves") << true;
    QTest::newRow("no folder can be made") << false;
}

// A long page goes through a file. Where the runtime folder cannot hold the
// run's working files, the page is written to a private folder under the
// temporary folder; where no file can be written at all, the search fails
// with its error box and the grid and its totals stay as they were.
void TstClients::longPageWithoutWorkingFolder()
{
    QFETCH(bool, tempUsable);
    const QJsonArray shown = showMarkedGrid();
    if (QTest::currentTestFailed())
        return;

    UnusableRuntime runtime(tempUsable ? UnusableRuntime::FreshTemp : UnusableRuntime::TempUnderFile);
    QVERIFY(runtime.isValid());
    m_backend->setClientes(clientesOk(bigPageCredits(), kBigPageRows, 5));
    QSignalSpy loaded(page(), &pgclt::gridLoaded);
    tap(page()->btnbuscar);
    // In the usable case, the page file must lie under runtime.temp() followed by "/", and no box
    // shows.
    if (tempUsable) {
        QVERIFY(waitUntil([&] { return loaded.size() == 1 && rowsShown() == kBigPageRows; }, kBigPageWaitMs));
        QCOMPARE(page()->lbcant->text(), QStringLiteral("# 12500"));
        QCOMPARE(page()->lbtotal->text(), QStringLiteral("$ 5"));
        QVERIFY2(page()->tabla->pageFilePath().startsWith(runtime.temp() + QLatin1Char('/')),
                 qPrintable(page()->tabla->pageFilePath()));
        QVERIFY(MsgBox::history().isEmpty());
        return;
    }
    QMessageBox *box = waitForTitled(kError, kBigPageWaitMs);
    QVERIFY(box);
    QVERIFY2(boxText(kError).startsWith(QStringLiteral("La descarga de getClientes fallo:\n\nLa tabla no se pudo escribir")),
             qPrintable(boxText(kError)));
    QVERIFY(!m_app->main()->progressbar.isShowing());
    QVERIFY(clickOk(box));
    // No gridLoaded came, so the grid still shown is the marked one, checked next.
    QCOMPARE(loaded.size(), 0);
    markedGridAsItWas(shown);
}

// Picking another route empties the grid (-1) and restores the captions "Cantidad" and "Saldos".
// lb4 shows the new route and state, ending in a blank, and no request goes out.
void TstClients::routeChangeClearsAndSendsNothing()
{
    openPage(threeRoutes());
    m_backend->setClientes(clientesOk(credits(2), 2, 3));
    searchAndWait(1, 2);
    m_app->server().clearRequests();
    page()->cbmrutas->pickByUser(2);
    QVERIFY(waitUntil([&] { return rowsShown() == -1; }));
    QCOMPARE(page()->lbcant->text(), QStringLiteral("Cantidad"));
    QCOMPARE(page()->lbtotal->text(), QStringLiteral("Saldos"));
    QCOMPARE(page()->lb4->text(), QStringLiteral("Ruta Norte, Estado Todos "));
    QCOMPARE(m_app->server().requests("/api.php").size(), size_t(0));
}

// A state change with a route chosen searches by itself. Index 4 sends "Críticos" with Sur's code
// C3.
void TstClients::stateChangeSearches()
{
    openPage(threeRoutes());
    page()->cbmrutas->pickByUser(3);
    m_backend->setClientes(clientesOk(credits(2), 2, 3));
    QSignalSpy loaded(page(), &pgclt::gridLoaded);
    page()->cbmstate->pickByUser(4);
    QVERIFY(waitUntil([&] { return loaded.size() == 1 && rowsShown() == 2; }, 60000));
    const QList<QJsonObject> p = sent(QStringLiteral("getClientes"));
    QCOMPARE(p.size(), 1);
    QCOMPARE(p.first().value(QStringLiteral("estado")).toString(), QStringLiteral("Críticos"));
    QCOMPARE(p.first().value(QStringLiteral("codeRutas")).toArray(), QJsonArray{QStringLiteral("C3")});
    QCOMPARE(page()->lb4->text(), QStringLiteral("Ruta Sur, Estado Críticos "));
}

void TstClients::choiceChangedMidSearch_data()
{
    QTest::addColumn<bool>("stateChange"); // else a route change
    QTest::addColumn<bool>("loadingBehind"); // else while the first rows show, the page still building
    QTest::newRow("route, first rows shown") << false << false;
    QTest::newRow("route, whole page loading behind") << false << true;
    QTest::newRow("state, first rows shown") << true << false;
    QTest::newRow("state, whole page loading behind") << true << true;
}

// A change of route or state while a long search of all routes is still on
// its way ends it: nothing of it shows afterwards. A route change leaves the
// empty result and sends nothing; a state change runs its own search, whose
// grid and totals are the ones shown.
void TstClients::choiceChangedMidSearch()
{
    QFETCH(bool, stateChange);
    QFETCH(bool, loadingBehind);
    openPage(threeRoutes());
    m_backend->setClientes(clientesOk(bigPageCredits(), kBigPageRows, 5));
    page()->cbmrutas->pickByUser(4); // Todas
    QJsonArray second;
    for (int i = 0; i < 3; ++i)
        second.append(credit(70 + i, QStringLiteral("Otro %1").arg(i)));
    LogCapture log;
    int firstRows = 0;
    int changes = 0;
    QSignalSpy loaded(page(), &pgclt::gridLoaded);
    // The change comes at that very step of the search (from the page's own
    // signal, before the search goes on).
    auto change = [&] {
        // The counter makes the change happen once, since in the state case gridLoaded comes again
        // for the second search.
        if (changes++)
            return;
        if (stateChange) {
            m_backend->setClientes(clientesOk(second, 3, 7));
            page()->cbmstate->pickByUser(3); // Atrasados
        } else {
            page()->cbmrutas->pickByUser(2); // Norte
        }
    };
    // firstRowsShown marks the first rows of the long page being shown. gridLoaded marks the whole
    // page having loaded. The row decides at which of the two the change comes.
    connect(page(), &pgclt::firstRowsShown, this, [&] {
        ++firstRows;
        if (!loadingBehind)
            change();
    });
    connect(page(), &pgclt::gridLoaded, this, [&] {
        if (loadingBehind)
            change();
    });
    tap(page()->btnbuscar);
    // The chosen step's signal has fired and the change was made.
    QVERIFY(waitUntil([&] { return changes == 1; }, kBigPageWaitMs));
    QCOMPARE(firstRows, 1);
    if (loadingBehind)
        QVERIFY(loaded.size() == 1);
    else // the first search ended where it was
        QVERIFY(log.contains(QStringLiteral("pgclt: the result of a search no longer wanted was dropped")));

    if (stateChange) {
        // The second search's grid, and nothing of the first after it.
        QVERIFY(waitUntil([&] {
            // In the loadingBehind case, the first search's gridLoaded counts too, hence 2.
            return loaded.size() == (loadingBehind ? 2 : 1) && rowsShown() == 3 &&
                   js(nameButton(1) + QStringLiteral(".textContent")).toString() == QStringLiteral("Otro 1");
        }, 60000));
        QCOMPARE(page()->lbcant->text(), QStringLiteral("# 3"));
        QCOMPARE(page()->lbtotal->text(), QStringLiteral("$ 7"));
        QCOMPARE(page()->lb4->text(), QStringLiteral("Ruta Todas, Estado Atrasados "));
        const QList<QJsonObject> p = sent(QStringLiteral("getClientes"));
        QCOMPARE(p.size(), 2);
        QCOMPARE(p.last().value(QStringLiteral("estado")).toString(), QStringLiteral("Atrasados"));
    } else {
        // The route change leaves Norte in the caption and sends no second search.
        QCOMPARE(page()->lb4->text(), QStringLiteral("Ruta Norte, Estado Todos "));
        QCOMPARE(sent(QStringLiteral("getClientes")).size(), 1);
    }
    // Every page of the first search is gone (its first rows, the whole
    // page loading behind, the pages made for them): one engine view is
    // left, and nothing of the first search can come any more.
    QVERIFY(!page()->tabla->hasBehind());
    QVERIFY(waitUntil([&] { return page()->tabla->findChildren<QWebEngineView *>().size() == 1; }, kBigPageWaitMs));
    QVERIFY(!page()->searching());
    if (stateChange) {
        QCOMPARE(rowsShown(), 3);
        QCOMPARE(page()->lbcant->text(), QStringLiteral("# 3"));
        QCOMPARE(page()->lbtotal->text(), QStringLiteral("$ 7"));
    } else {
        // The empty page's own load ends (a script meeting it asks again).
        QVERIFY(waitUntil([&] { return rowsShown() == -1; }));
        QCOMPARE(page()->lbcant->text(), QStringLiteral("Cantidad"));
        QCOMPARE(page()->lbtotal->text(), QStringLiteral("Saldos"));
    }
    QVERIFY(MsgBox::history().isEmpty());
}

// ------------------------------------------------------------ filter

void TstClients::filterCaptionsAndOneSearch()
{
    // Choosing a field opens the filter dialog with the field's name as caption and hint. "
    // Ana's=? Peña  " is sent as "Anas Peña": trimmed, with "'", "=" and "?" taken out. The filter
    // serves one search only. The field choice returns to 0, and the next search sends isf 0 with
    // empty filtro and dato, while the caption keeps the filter part.
    openPage(threeRoutes());
    m_backend->setClientes(clientesOk(credits(2), 2, 3));
    page()->cbmrutas->pickByUser(1);
    QCOMPARE(page()->lb4->text(), QStringLiteral("Ruta Centro, Estado Todos "));
    page()->cbmfiltro->pickByUser(2);
    QVERIFY(waitUntil([&] { return page()->modalfiltro && page()->modalfiltro->isVisible() && page()->txdato; }));
    QCOMPARE(page()->lbft1->text(), QStringLiteral("Filtrar por Nombre"));
    QCOMPARE(page()->txdato->hint(), QStringLiteral("Nombre"));
    QCOMPARE(page()->txdato->text(), QString());
    page()->txdato->setText(QStringLiteral("  Ana's=? Peña  "));
    QSignalSpy loaded(page(), &pgclt::gridLoaded);
    tap(page()->btnf1);
    QVERIFY(waitUntil([&] { return loaded.size() == 1 && rowsShown() == 2; }, 60000));
    QList<QJsonObject> p = sent(QStringLiteral("getClientes"));
    QCOMPARE(p.size(), 1);
    QCOMPARE(p.first().value(QStringLiteral("isf")).toInt(), 1);
    QCOMPARE(p.first().value(QStringLiteral("filtro")).toString(), QStringLiteral("Nombre"));
    QCOMPARE(p.first().value(QStringLiteral("dato")).toString(), QStringLiteral("Anas Peña"));
    // A blank before the comma that opens the filter part.
    QCOMPARE(page()->lb4->text(), QStringLiteral("Ruta Centro, Estado Todos , Filtrar por Nombre: Anas Peña"));
    QVERIFY(!page()->modalfiltro || !page()->modalfiltro->isVisible());
    // The filter served one search: the next sends isf 0, the caption stays.
    QCOMPARE(page()->cbmfiltro->selectedIndex(), 0);
    tap(page()->btnbuscar);
    QVERIFY(waitUntil([&] { return loaded.size() == 2 && rowsShown() == 2; }, 60000));
    p = sent(QStringLiteral("getClientes"));
    QCOMPARE(p.size(), 2);
    QCOMPARE(p.last().value(QStringLiteral("isf")).toInt(), 0);
    QCOMPARE(p.last().value(QStringLiteral("filtro")).toString(), QString());
    QCOMPARE(p.last().value(QStringLiteral("dato")).toString(), QString());
    QCOMPARE(page()->lb4->text(), QStringLiteral("Ruta Centro, Estado Todos , Filtrar por Nombre: Anas Peña"));
}

// The blank check comes before the cleaning. " '=? " is not blank, so it passes, and removing "'",
// "=" and "?" leaves nothing. That empty text is sent with isf 1, and the caption ends "Documento:
// ".
void TstClients::filterCleanedEmptyDato()
{
    openPage(threeRoutes());
    m_backend->setClientes(clientesOk(credits(1), 1, 3));
    page()->cbmrutas->pickByUser(4);
    page()->cbmfiltro->pickByUser(1);
    QVERIFY(waitUntil([&] { return page()->modalfiltro && page()->modalfiltro->isVisible() && page()->txdato; }));
    page()->txdato->setText(QStringLiteral(" '=? "));
    QSignalSpy loaded(page(), &pgclt::gridLoaded);
    tap(page()->btnf1);
    QVERIFY(waitUntil([&] { return loaded.size() == 1 && rowsShown() == 1; }, 60000));
    const QList<QJsonObject> p = sent(QStringLiteral("getClientes"));
    QCOMPARE(p.size(), 1);
    QCOMPARE(p.first().value(QStringLiteral("isf")).toInt(), 1);
    QCOMPARE(p.first().value(QStringLiteral("filtro")).toString(), QStringLiteral("Documento"));
    QVERIFY(p.first().value(QStringLiteral("dato")).isString());
    QCOMPARE(p.first().value(QStringLiteral("dato")).toString(), QString());
    QCOMPARE(page()->lb4->text(), QStringLiteral("Ruta Todas, Estado Todos , Filtrar por Documento: "));
}

// Blanks alone are refused with an alert while the dialog stays open and nothing is sent. btnf2
// then closes the dialog, and modalfiltro reads null.
void TstClients::filterEmptyTextKeepsDialog()
{
    openPage(threeRoutes());
    page()->cbmrutas->pickByUser(1);
    page()->cbmfiltro->pickByUser(3);
    QVERIFY(waitUntil([&] { return page()->modalfiltro && page()->modalfiltro->isVisible() && page()->txdato; }));
    page()->txdato->setText(QStringLiteral("   "));
    tap(page()->btnf1);
    QMessageBox *box = waitForBox(kAlert, QStringLiteral("Digita el dato que quieres buscar"));
    QVERIFY(box);
    QVERIFY(clickOk(box));
    QVERIFY(page()->modalfiltro && page()->modalfiltro->isVisible());
    QCOMPARE(sent(QStringLiteral("getClientes")).size(), 0);
    tap(page()->btnf2);
    QVERIFY(waitUntil([&] { return !page()->modalfiltro; }));
}

// After a search, choosing a field already empties the grid. Cancelling puts the field back to 0,
// drops the filter part of the caption and the stored filter, and sends nothing beyond the first
// search.
void TstClients::filterCancel()
{
    openPage(threeRoutes());
    m_backend->setClientes(clientesOk(credits(2), 2, 3));
    searchAndWait(1, 2);
    page()->cbmfiltro->pickByUser(4);
    QVERIFY(waitUntil([&] { return page()->modalfiltro && page()->modalfiltro->isVisible() && page()->btnf2; }));
    // Choosing the field emptied the grid.
    QCOMPARE(page()->lbcant->text(), QStringLiteral("Cantidad"));
    page()->txdato->setText(QStringLiteral("300"));
    tap(page()->btnf2);
    QVERIFY(waitUntil([&] { return !page()->modalfiltro; }));
    QCOMPARE(page()->cbmfiltro->selectedIndex(), 0);
    QCOMPARE(page()->lb4->text(), QStringLiteral("Ruta Centro, Estado Todos "));
    QCOMPARE(page()->filtroCampo().text(QStringLiteral("filtro")), QString());
    QVERIFY(waitUntil([&] { return rowsShown() == -1; }));
    QCOMPARE(sent(QStringLiteral("getClientes")).size(), 1);
}

// With no route, choosing a field shows an alert, returns the choice to 0 and opens no dialog. lb4
// stays empty, as it is before any choice.
void TstClients::filterWithoutRoute()
{
    openPage(threeRoutes());
    page()->cbmfiltro->pickByUser(2);
    QMessageBox *box = waitForBox(kAlert, QStringLiteral("Elija una ruta o Todas."));
    QVERIFY(box);
    QVERIFY(clickOk(box));
    QVERIFY(waitUntil([&] { return page()->cbmfiltro->selectedIndex() == 0; }));
    QVERIFY(!page()->modalfiltro);
    QCOMPARE(page()->lb4->text(), QString());
}

// A refused filtered search keeps the filter: the field stays at 6 (Saldo), and the next tap on
// Buscar sends it again with "5000". A successful search resets the filter, as in
// filterCaptionsAndOneSearch.
void TstClients::failedFilteredSearchKeepsFilter()
{
    openPage(threeRoutes());
    m_backend->setClientes(standin::apiAnswer(0, "Servidor ocupado."));
    page()->cbmrutas->pickByUser(1);
    page()->cbmfiltro->pickByUser(6);
    QVERIFY(waitUntil([&] { return page()->modalfiltro && page()->modalfiltro->isVisible() && page()->txdato; }));
    page()->txdato->setText(QStringLiteral("5000"));
    tap(page()->btnf1);
    QMessageBox *box = waitForBox(kError, QStringLiteral("Servidor ocupado."));
    QVERIFY(box);
    QVERIFY(clickOk(box));
    QVERIFY(waitUntil([&] { return !page()->searching(); }));
    // The filter stays for the next try.
    QCOMPARE(page()->cbmfiltro->selectedIndex(), 6);
    m_backend->setClientes(clientesOk(credits(1), 1, 3));
    QSignalSpy loaded(page(), &pgclt::gridLoaded);
    tap(page()->btnbuscar);
    QVERIFY(waitUntil([&] { return loaded.size() == 1 && rowsShown() == 1; }, 60000));
    const QList<QJsonObject> p = sent(QStringLiteral("getClientes"));
    QCOMPARE(p.size(), 2);
    QCOMPARE(p.last().value(QStringLiteral("isf")).toInt(), 1);
    QCOMPARE(p.last().value(QStringLiteral("filtro")).toString(), QStringLiteral("Saldo"));
    QCOMPARE(p.last().value(QStringLiteral("dato")).toString(), QStringLiteral("5000"));
}

// ------------------------------------------------------------ deletion

void TstClients::deleteChecks_data()
{
    QTest::addColumn<int>("index");
    QTest::newRow("no route") << 0;
    QTest::newRow("all routes") << 4;
}

// Deletion needs exactly one route. Both the blank item and Todas get "Elija una ruta.", and no
// borraClt goes out.
void TstClients::deleteChecks()
{
    QFETCH(int, index);
    openPage(threeRoutes());
    page()->cbmrutas->pickByUser(index);
    tap(page()->btn4);
    QMessageBox *box = waitForBox(kAlert, QStringLiteral("Elija una ruta."));
    QVERIFY(box);
    QVERIFY(clickOk(box));
    QCOMPARE(MsgBox::history().size(), 1);
    QCOMPARE(sent(QStringLiteral("borraClt")).size(), 0);
}

// The confirmation names the chosen route (index 2, Norte) and offers "No" and "SI ELIMINAR".
// Answering No sends nothing and keeps the grid and its count.
void TstClients::deleteAnswerNo()
{
    openPage(threeRoutes());
    m_backend->setClientes(clientesOk(credits(2), 2, 3));
    searchAndWait(2, 2);
    tap(page()->btn4);
    QMessageBox *box = waitForTitled(QStringLiteral("Confirmar"));
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("Se eliminaran los clientes de Vorn de la ruta:\nNorte\n\n"
                                         "-Debe sincronizarlos nuevamente desde tesmar1.\n\n¿Eliminar?"));
    QCOMPARE(buttonTexts(box), (QStringList{QStringLiteral("No"), QStringLiteral("SI ELIMINAR")}));
    QAbstractButton *no = buttonOf(box, QStringLiteral("No"));
    QVERIFY(no);
    no->click();
    QVERIFY(waitUntil([&] { return MsgBox::openBoxes().isEmpty(); }));
    QCOMPARE(MsgBox::history().size(), 1);
    QCOMPARE(sent(QStringLiteral("borraClt")).size(), 0);
    QCOMPARE(rowsShown(), 2);
    QCOMPARE(page()->lbcant->text(), QStringLiteral("# 2"));
}

// Confirming for Sur (index 3) sends borraClt with its code C3 and the account. After the
// information box, the grid and captions are cleared while the route choice stays at 3.
void TstClients::deleteSuccessClearsGrid()
{
    openPage(threeRoutes());
    m_backend->setClientes(clientesOk(credits(2), 2, 3));
    searchAndWait(3, 2);
    tap(page()->btn4);
    QMessageBox *box = waitForTitled(QStringLiteral("Confirmar"));
    QVERIFY(box);
    buttonOf(box, QStringLiteral("SI ELIMINAR"))->click();
    QMessageBox *info = waitForBox(kInfo, QStringLiteral("Los clientes fueron eliminados, vuelva a sincronizarlos "
                                                         "desde Tesmar1."));
    QVERIFY(info);
    const QList<QJsonObject> p = sent(QStringLiteral("borraClt"));
    QCOMPARE(p.size(), 1);
    QCOMPARE(p.first().value(QStringLiteral("cod_ruta")).toString(), QStringLiteral("C3"));
    QCOMPARE(p.first().value(QStringLiteral("cod_vn")).toString(), m_backend->api.account.cod_vn);
    QCOMPARE(p.first().value(QStringLiteral("correo")).toString(), m_backend->api.account.correo);
    QVERIFY(clickOk(info));
    QVERIFY(waitUntil([&] { return page()->lbcant->text() == QStringLiteral("Cantidad"); }));
    QCOMPARE(page()->lbtotal->text(), QStringLiteral("Saldos"));
    QVERIFY(waitUntil([&] { return rowsShown() == -1; }));
    QCOMPARE(page()->cbmrutas->selectedIndex(), 3);
}

// answerNext(Positive) answers the confirmation by itself. The server's refusal shows as an error
// with no progress bar, one request was sent, and the grid stays.
void TstClients::deleteRefusedKeepsGrid()
{
    openPage(threeRoutes());
    m_backend->setClientes(clientesOk(credits(2), 2, 3));
    searchAndWait(1, 2);
    m_backend->setBorra(standin::apiAnswer(0, "No se pudo eliminar."));
    MsgBox::answerNext(answer::Positive);
    tap(page()->btn4);
    QMessageBox *box = waitForBox(kError, QStringLiteral("No se pudo eliminar."));
    QVERIFY(box);
    QVERIFY(!m_app->main()->progressbar.isShowing());
    QVERIFY(clickOk(box));
    QCOMPARE(sent(QStringLiteral("borraClt")).size(), 1);
    QCOMPARE(rowsShown(), 2);
    QCOMPARE(page()->lbcant->text(), QStringLiteral("# 2"));
}

// As with the search, a route removed from the local table stops the deletion at the stale alert,
// with no request.
void TstClients::deleteStaleRouteSendsNothing()
{
    openPage(threeRoutes());
    m_app->main()->rutas.db.exec(QStringLiteral("delete from rutas where nom = ?"), {QStringLiteral("Sur")});
    page()->cbmrutas->pickByUser(3);
    tap(page()->btn4);
    QMessageBox *box = waitForBox(kAlert, routechooser::staleText(QStringLiteral("Sur")));
    QVERIFY(box);
    QVERIFY(clickOk(box));
    QCOMPARE(MsgBox::history().size(), 1);
    QCOMPARE(sent(QStringLiteral("borraClt")).size(), 0);
}

// btn1 and btn3 both show the same notice and send no request.
void TstClients::exportAndChartNotice()
{
    openPage(threeRoutes());
    const QString notice =
        QStringLiteral("Lo sentimos, esta funcionalidad no es compatible con iPhone.\n-Use un computador.");
    tap(page()->btn1);
    QVERIFY(clickOk(waitForBox(kAlert, notice)));
    tap(page()->btn3);
    QVERIFY(clickOk(waitForBox(kAlert, notice)));
    QCOMPARE(MsgBox::history().size(), 2);
    QCOMPARE(m_app->server().requests("/api.php").size(), size_t(0));
}

// ------------------------------------------------------------ session

void TstClients::sessionChangeForgets()
{
    // Choosing a state with a route already chosen runs the search. Closing the session then
    // clears the grid, the captions, the state and field choices and the filter text, and the
    // route list falls back to the blank item and Todas.
    openPage(threeRoutes());
    m_backend->setClientes(clientesOk(credits(2), 2, 3));
    page()->cbmrutas->pickByUser(1);
    page()->cbmstate->pickByUser(2);
    QVERIFY(waitUntil([&] { return rowsShown() == 2 && !page()->searching(); }, 60000));
    QVERIFY(runTask(m_app->main()->accesos.Close()));
    QVERIFY(waitUntil([&] { return rowsShown() == -1; }));
    QCOMPARE(page()->lbcant->text(), QStringLiteral("Cantidad"));
    QCOMPARE(page()->lbtotal->text(), QStringLiteral("Saldos"));
    QCOMPARE(page()->lb4->text(), QString());
    QCOMPARE(page()->cbmstate->selectedIndex(), 0);
    QCOMPARE(page()->cbmfiltro->selectedIndex(), 0);
    QCOMPARE(page()->filtroCampo().text(QStringLiteral("dato")), QString());
    // The last user's route names are gone from the list.
    QCOMPARE(page()->cbmrutas->items(), (QStringList{QString(), QStringLiteral("Todas")}));
}

// The answer is held for 1.5 s, so the session closes while the request is out. Closing ends the
// search at once. The answer that arrives afterwards is dropped and logged: no grid loads and the
// captions stay cleared.
void TstClients::lateAnswerAfterSessionChangeDropped()
{
    openPage(threeRoutes());
    m_backend->setClientes(clientesOk(credits(2), 2, 3), 1500);
    QSignalSpy loaded(page(), &pgclt::gridLoaded);
    page()->cbmrutas->pickByUser(1);
    tap(page()->btnbuscar);
    QVERIFY(waitUntil([&] { return sent(QStringLiteral("getClientes")).size() == 1; }));
    LogCapture log;
    QVERIFY(runTask(m_app->main()->accesos.Close()));
    // The search is over for the user who is gone: its overlay closes, and
    // another may start at once.
    QVERIFY(!page()->searching());
    QVERIFY(!m_app->main()->progressbar.isShowing());
    // Its answer comes, and is dropped: the search ends showing nothing.
    QVERIFY(waitUntil([&] { return log.contains(QStringLiteral("pgclt: the result of a search no longer wanted was dropped")); },
                      30000));
    QVERIFY(!m_app->main()->progressbar.isShowing());
    QCOMPARE(loaded.size(), 0);
    QCOMPARE(page()->lbcant->text(), QStringLiteral("Cantidad"));
    QVERIFY(waitUntil([&] { return rowsShown() == -1; }));
}

// ------------------------------------------------------------ quit

void TstClients::quitDuringSearchLeavesNothing_data()
{
    QTest::addColumn<bool>("answered");
    QTest::newRow("answer awaited") << false;
    QTest::newRow("page written and on its way") << true;
}

void TstClients::quitDuringSearchLeavesNothing()
{
    QFETCH(bool, answered);
    // The run's working files go to a runtime folder of this test's own, and
    // the temporary folder is one of its own too: nothing may stay in either.
    QTemporaryDir runtime;
    QTemporaryDir temp;
    QVERIFY(runtime.isValid() && temp.isValid());
    // The scope guard restores both variables, including when a check fails and the slot returns
    // early.
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray oldTemp = qgetenv("TMPDIR");
    const auto restore = qScopeGuard([&] {
        qputenv("XDG_RUNTIME_DIR", oldRuntime);
        qputenv("TMPDIR", oldTemp);
    });
    // The working folder is closed before the variables change, so the next one is made under the
    // new runtime folder. workfolder::path() is then checked to start with that folder's "vorn".
    workfolder::close();
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    const QString base = runtime.filePath(QStringLiteral("vorn"));
    // Lists everything under a folder recursively, hidden and system entries included. An empty
    // list means nothing was left.
    auto leftovers = [](const QString &dir) {
        QStringList out;
        QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            out.append(it.next());
        return out;
    };

    openPage(threeRoutes());
    QVERIFY(workfolder::path().startsWith(base + QLatin1Char('/')));
    // The answered case sends the long page, so a page file is written. The other case holds a
    // short answer for 60 s, so the application stops with the request still out.
    if (answered)
        m_backend->setClientes(clientesOk(bigPageCredits(), kBigPageRows, 5));
    else
        m_backend->setClientes(clientesOk(credits(2), 2, 3), 60000);
    page()->cbmrutas->pickByUser(4);
    QSignalSpy loaded(page(), &pgclt::gridLoaded);
    tap(page()->btnbuscar);
    if (answered) {
        // The search's last step: the whole page, every client's name,
        // document and balance, written to its file and handed to the view,
        // which loads it behind the first rows.
        QVERIFY(waitUntil([&] { return loaded.size() == 1; }, kBigPageWaitMs));
        QVERIFY(!leftovers(base).filter(QStringLiteral(".html")).isEmpty());
        // Written among the run's working files, never beside them.
        QCOMPARE(leftovers(temp.path()), QStringList());
    } else {
        QVERIFY(waitUntil([&] { return sent(QStringLiteral("getClientes")).size() == 1; }));
    }

    // Stopping the application must remove the page file and every working file from both folders.
    m_app->stop();
    QCOMPARE(leftovers(base), QStringList());
    QCOMPARE(leftovers(temp.path()), QStringList());
}

QTEST_MAIN(TstClients)
#include "tst_clients.moc"
