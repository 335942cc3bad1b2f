// The daily movements page in the running application (offscreen, the
// stand-in server on loopback, real SQLite route table, the real web view):
// the choosers and the caption, the query checks in order, the route codes
// sent, the table and totals, refusals and undecodable answers, the date
// check across a daylight-saving change at midnight, a new session, and a
// long table when the runtime folder cannot hold its page file.
#include "entryhelpers.h"
#include "runfolders.h"

#include "core/util/base64.h"
#include "pages/menu/clsrutas.h"
#include "pages/movements/pgmovidiario.h"
#include "platform/webview.h"
#include "ui/common/clsprogressbar.h"

#include <QCalendarWidget>
#include <QWaitCondition>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QDateTime>
#include <QtTest>

#include <cstdlib>
#include <memory>
#include <optional>
#include <ctime>

using namespace vorn;
using namespace vorn::test;
using namespace entrytest;

namespace {

// "/api.php" of the test: the entry calls as the shared helper answers them,
// and movimientos/getMovi with the list, refusal or raw dataResult set here.
struct MoviApi {
    // Answers every request whose class is not movimientos, such as the startup and session calls.
    StandinApi entry;
    // Guards sent and held. The handler reads refusal, rawData and list under it when a
    // movimientos request arrives.
    QMutex mutex;
    QJsonArray list;
    QString refusal;
    std::string rawData; // when set, the dataResult JSON value as it is
    // The parametros of each movimientos request, in arrival order. calls() counts them and last()
    // returns the newest.
    QList<QJsonObject> sent;
    // While held, getMovi answers only once released (the test decides when).
    bool held = false;
    // The handler waits on this while held is true; hold() wakes every waiter.
    QWaitCondition released;

    // A movimientos request is recorded before the hold is checked, so calls() already counts a
    // query that is still waiting. The answer is chosen in this order: refusal first, then
    // rawData, then list.
    void install(standin::Server &server)
    {
        entry.install(server);
        server.on("/api.php", [this](const standin::Request &req) {
            const QJsonObject rq = phpRequest(req);
            if (rq.value(QStringLiteral("class")).toString() != QLatin1String("movimientos"))
                return entry.answer(req);
            QMutexLocker lock(&mutex);
            sent.append(rq.value(QStringLiteral("parametros")).toObject());
            // A loop, not a single wait, so a wake-up that comes while held is still true goes
            // back to waiting.
            while (held)
                released.wait(&mutex);
            if (!refusal.isEmpty())
                return reply(standin::apiAnswer(0, refusal.toStdString()));
            if (!rawData.empty())
                return reply(standin::apiAnswer(1, "", rawData));
            QJsonObject data;
            // The array goes in as compact JSON text under "list", and the whole object is then
            // Base64 encoded as a JSON string. The undecodable cases break exactly one layer of
            // this shape.
            data.insert(QStringLiteral("list"), QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
            return reply(standin::apiAnswer(
                1, "", standin::jsonString(standin::b64(QJsonDocument(data).toJson(QJsonDocument::Compact).toStdString()))));
        });
    }
    // Setting held and waking all waiters under one lock means hold(false) releases any request
    // already waiting.
    void hold(bool on)
    {
        QMutexLocker lock(&mutex);
        held = on;
        released.wakeAll();
    }
    int calls()
    {
        QMutexLocker lock(&mutex);
        return int(sent.size());
    }
    QJsonObject last()
    {
        QMutexLocker lock(&mutex);
        return sent.isEmpty() ? QJsonObject() : sent.last();
    }
};

// One payment row with fixed time, name and document. valor may be a number or a string, so the
// tests can feed text such as "12abc" and "abc".
QJsonObject pago(const QString &ruta, const QString &fecha, const QJsonValue &valor)
{
    return QJsonObject{{QStringLiteral("nom_ruta"), ruta}, {QStringLiteral("fecha"), fecha},
                       {QStringLiteral("hora"), QStringLiteral("09:30:00")}, {QStringLiteral("nom"), QStringLiteral("Ana Díaz")},
                       {QStringLiteral("dni"), QStringLiteral("77")}, {QStringLiteral("valor"), valor}};
}

// The longest any wait for a page's final state may take on a loaded machine.
constexpr int kPageWaitMs = 60000;

// Returns each tr as its cells' text joined by '|', one row per line. The header and the TOTAL
// rows are included, so expected tables list them too.
const char *kRowsScript =
    "(function(){ var rows = document.querySelectorAll('tr'); var out = [];"
    " for (var i = 0; i < rows.length; i++) { var c = []; for (var j = 0; j < rows[i].cells.length; j++)"
    " c.push(rows[i].cells[j].textContent); out.push(c.join('|')); } return out.join('\\n'); })()";

// Local wall-clock time to milliseconds since epoch, in whatever zone TZ names when it is called.
qint64 localMs(int y, int m, int d, int h, int min)
{
    return QDateTime(QDate(y, m, d), QTime(h, min)).toMSecsSinceEpoch();
}

} // namespace

class TstMoviDiario : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void firstOpening();
    void checksInOrder_data();
    void checksInOrder();
    void captionAndClearing();
    void samePickClearsAgain();
    void oneRouteQueryShowsTable();
    void overlayWhileWaitingAndSecondTapSendsNothing();
    void todasSendsEveryCode();
    void todasWithOneRouteGroupsByDate();
    void routeNamedTodasIsARoute();
    void staleNameSendsNothing();
    void emptyListShowsZeros();
    void refusalKeepsTable();
    void undecodableAnswerKeepsTable_data();
    void undecodableAnswerKeepsTable();
    void dateCheckAcrossDaylightSaving_data();
    void dateCheckAcrossDaylightSaving();
    void calendarPickSetsDateAndClears();
    void sessionChangeRereadsRoutesAndClears();
    void sessionChangeForgetsTheDates();
    void exportShowsNotice();
    void longTableShownThroughPrivateFolder();
    void unwritableTableKeepsTotals();

private:
    std::unique_ptr<AppHarness> m_app;
    std::unique_ptr<MoviApi> m_api;

    // Null until the main window exists.
    pgmovidiario *page() const { return m_app->main() ? m_app->main()->movidiario : nullptr; }
    clsrutas &rutas() const { return m_app->main()->rutas; }
    // Adds a route to the local SQLite table for the test account. The tests expect the chooser to
    // list routes by batalla, highest first: Sur (20) before Norte (10), and "todas" (30) before
    // Sur.
    void addRoute(const QString &nom, const QString &code, int batalla)
    {
        QVERIFY(rutas().db.exec(
            QStringLiteral("insert into rutas(info, nom, cod_ruta, cod_user, batalla) values('{}', ?, ?, ?, ?)"),
            {nom, code, Account().cod_user, batalla}));
    }
    void openPage();
    // -1 leaves a chooser untouched. Indices count the blank entry at 0, so 1 is the first route
    // or the first kind. pickByUser goes through the page's own change handling, which clears the
    // results.
    void choose(int route, int kind)
    {
        if (route >= 0)
            page()->cbmrutas->pickByUser(route);
        if (kind >= 0)
            page()->cbmmovi->pickByUser(kind);
    }
    // Clicks the query button, which runs the checks and, if they all pass, sends the request.
    void query() { page()->btn1->bt->click(); }
    // The rows of the table page shown now, one attempt: a script run while
    // a page is still loading may never answer, so the callers poll this for
    // their final condition (QTRY_*) and a lost answer just reads as "".
    QVariant scriptNow(const QString &code)
    {
        // Shared, so a callback that fires after this attempt gave up still writes to live
        // storage.
        auto got = std::make_shared<std::optional<QVariant>>();
        page()->tabla->engineView()->page()->runJavaScript(code, [got](const QVariant &v) { *got = v; });
        QDeadlineTimer attempt(2000);
        while (!got->has_value() && !attempt.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        return got->value_or(QVariant());
    }
    QString tableNow()
    {
        // Kept so a test can split the table read by a passing QTRY without running the script
        // again.
        m_lastTable = scriptNow(QString::fromLatin1(kRowsScript)).toString();
        return m_lastTable;
    }
    // The number of table rows shown now; -1 when the page did not answer.
    int rowsNow()
    {
        const QVariant v = scriptNow(QStringLiteral("document.querySelectorAll('tr').length"));
        return v.isValid() ? v.toInt() : -1;
    }
    QString m_lastTable;
};

void TstMoviDiario::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("vorn"));
}

void TstMoviDiario::init()
{
    // Answers and history left by an earlier test are cleared before the new app can show a box.
    MsgBox::clearAnswers();
    MsgBox::clearHistory();
    m_app = std::make_unique<AppHarness>();
    m_api = std::make_unique<MoviApi>();
    // The handler is installed and the session written before start, so the app's first requests
    // already reach it.
    m_api->install(m_app->server());
    m_app->writeSession(sessionOf(Account()));
    m_app->start();
    QVERIFY(m_app->waitForMenu());
}

void TstMoviDiario::cleanup()
{
    // Closes any box still open, so none outlives the test.
    for (QMessageBox *b : MsgBox::openBoxes())
        b->done(0);
    // The app goes first: it owns the server, whose handler points at m_api.
    m_app.reset();
    m_api.reset();
    MsgBox::clearAnswers();
}

void TstMoviDiario::openPage()
{
    // The page's start task must succeed before ShowPage. The wait then covers the page becoming
    // the top page (name compared without case) and its controls becoming ready and visible.
    QVERIFY(runTask(m_app->main()->starpMovimientoDiario()));
    m_app->pm()->ShowPage(QStringLiteral("MoviDiario"));
    QVERIFY(waitUntil([&] {
        return m_app->topId().compare(QStringLiteral("MoviDiario"), Qt::CaseInsensitive) == 0 && page()->cbmrutas &&
               page()->btn1 && page()->btn1->isReady() && page()->cbmrutas->isVisible();
    }));
}

void TstMoviDiario::firstOpening()
{
    addRoute(QStringLiteral("Norte"), QStringLiteral("R1"), 10);
    addRoute(QStringLiteral("Sur"), QStringLiteral("R2"), 20);
    openPage();
    QCOMPARE(navTitle(*m_app), QStringLiteral("Movimientos Diarios"));
    // A blank entry, the routes by batalla, and "Todas" last.
    QCOMPARE(page()->cbmrutas->items(), (QStringList{QString(), QStringLiteral("Sur"), QStringLiteral("Norte"), QStringLiteral("Todas")}));
    QCOMPARE(page()->cbmmovi->items(),
             (QStringList{QString(), QStringLiteral("Abonos"), QStringLiteral("Descuentos"), QStringLiteral("Cobro Interés"),
                          QStringLiteral("Multas"), QStringLiteral("Canceladas"), QStringLiteral("Préstamos"),
                          QStringLiteral("Auditorías"), QStringLiteral("Gastos"), QStringLiteral("Retiros"),
                          QStringLiteral("Depósitos")}));
    QCOMPARE(page()->cbmrutas->selectedIndex(), 0);
    QCOMPARE(page()->cbmmovi->selectedIndex(), 0);
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    QCOMPARE(page()->fecha1->gettext(), today);
    QCOMPARE(page()->fecha2->gettext(), today);
    QCOMPARE(page()->getfecha1().text(QStringLiteral("fecha")), today);
    QVERIFY(page()->getfecha2().get(QStringLiteral("Tick")).toLongLong() > 0);
    // Plain text, so route names in the caption show literally and are never read as markup.
    QCOMPARE(page()->lbextra->textFormat(), Qt::PlainText);
}

void TstMoviDiario::checksInOrder_data()
{
    QTest::addColumn<int>("route");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("toDaysBack");
    QTest::addColumn<QString>("alert");
    // Only the first failing check alerts. With nothing chosen the kind and date are also wrong,
    // yet only the route alert appears.
    QTest::newRow("nothing chosen: the route first") << 0 << 0 << 1 << QStringLiteral("Elija una ruta");
    QTest::newRow("kind missing") << 1 << 0 << 1 << QStringLiteral("Elija un movimiento");
    QTest::newRow("to-date one day earlier") << 1 << 1 << 1
                                             << QStringLiteral("La fecha desde, tiene que ser menor o igual a la fecha hasta.");
}

void TstMoviDiario::checksInOrder()
{
    QFETCH(int, route);
    QFETCH(int, kind);
    QFETCH(int, toDaysBack);
    QFETCH(QString, alert);
    addRoute(QStringLiteral("Norte"), QStringLiteral("R1"), 10);
    openPage();
    choose(route, kind);
    const QDate today = QDate::currentDate();
    // fecha2 is set to the start of the day toDaysBack days before today, given in milliseconds
    // since epoch.
    page()->setfecha(page()->fecha2, today.addDays(-toDaysBack).startOfDay().toMSecsSinceEpoch());
    // Queues the answer that closes the expected alert without a user.
    MsgBox::answerNext(answer::Positive);
    query();
    QTRY_COMPARE(boxes(), QStringList{QStringLiteral("¡Alerta!|") + alert});
    QTRY_VERIFY(MsgBox::openBoxes().isEmpty());
    // A failed check sends nothing and never shows the progress bar.
    QCOMPARE(m_api->calls(), 0);
    QVERIFY(!m_app->main()->progressbar.isShowing());
}

void TstMoviDiario::captionAndClearing()
{
    addRoute(QStringLiteral("Norte"), QStringLiteral("R1"), 10);
    openPage();
    // A non-default count, so clearing is visible when the route is picked.
    page()->lbcant->setText(QStringLiteral("# 9"));
    choose(1, -1);
    QTRY_COMPARE(page()->lbcant->text(), QStringLiteral("Cantidad"));
    QCOMPARE(page()->lbextra->text(), QString());
    // The caption appears only once both a route and a kind are chosen; both dates are today.
    choose(-1, 1);
    const QString d = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    QTRY_COMPARE(page()->lbextra->text(),
                 QStringLiteral("Ruta Norte, Movimiento: Abonos Desde ") + d + QStringLiteral(" Hasta ") + d);
    QCOMPARE(page()->lbtotal->text(), QStringLiteral("Total"));
    // Going back to the blank route empties the caption again.
    choose(0, -1);
    QTRY_COMPARE(page()->lbextra->text(), QString());
}

void TstMoviDiario::samePickClearsAgain()
{
    addRoute(QStringLiteral("Norte"), QStringLiteral("R1"), 10);
    m_api->list = QJsonArray{pago(QStringLiteral("Norte"), QStringLiteral("2024-05-01"), 100)};
    openPage();
    choose(1, 1);
    query();
    QTRY_COMPARE(page()->lbcant->text(), QStringLiteral("# 1"));
    QTRY_VERIFY_WITH_TIMEOUT(tableNow().contains(QStringLiteral("Ana Díaz")), kPageWaitMs);
    // Picking the kind already chosen still clears the count, the total and every table row. The
    // caption stays.
    choose(-1, 1); // the same kind again
    QTRY_COMPARE(page()->lbcant->text(), QStringLiteral("Cantidad"));
    QCOMPARE(page()->lbtotal->text(), QStringLiteral("Total"));
    QVERIFY(!page()->lbextra->text().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(rowsNow(), 0, kPageWaitMs);
}

void TstMoviDiario::oneRouteQueryShowsTable()
{
    addRoute(QStringLiteral("Norte"), QStringLiteral("R1"), 10);
    // The totals read "12abc" as 12 and show 1500.75 as 1,500. That gives $112 (100 + 12) for the
    // first date, $1,500 for the second, and $ 1,612 overall, with comma grouping. The cells show
    // each value exactly as sent.
    m_api->list = QJsonArray{pago(QStringLiteral("Norte"), QStringLiteral("2024-05-01"), 100),
                             pago(QStringLiteral("Norte"), QStringLiteral("2024-05-01"), QStringLiteral("12abc")),
                             pago(QStringLiteral("Norte"), QStringLiteral("2024-05-02"), 1500.75)};
    openPage();
    choose(1, 3); // Cobro Interés
    query();
    QTRY_COMPARE(page()->lbtotal->text(), QStringLiteral("$ 1,612"));
    QCOMPARE(page()->lbcant->text(), QStringLiteral("# 3"));
    // Rows are grouped by date, with a TOTAL row after each group.
    QTRY_COMPARE_WITH_TIMEOUT(tableNow(), QStringLiteral("Ruta|Fecha|Hora|Nombre|Documento|Valor\n"
                                         "Norte|2024-05-01|09:30:00|Ana Díaz|77|100\n"
                                         "Norte|2024-05-01|09:30:00|Ana Díaz|77|12abc\n"
                                         "TOTAL|$112\n"
                                         "Norte|2024-05-02|09:30:00|Ana Díaz|77|1500.75\n"
                                         "TOTAL|$1,500"), kPageWaitMs);
    const QJsonObject p = m_api->last();
    QCOMPARE(p.value(QStringLiteral("tipo_mv")).toString(), QStringLiteral("Cobro Interés"));
    // Cobro Interés is sent as its label in tipo_mv with tp 2. toInt(-9) makes a missing tp read
    // as -9, never as a valid value.
    QCOMPARE(p.value(QStringLiteral("tp")).toInt(-9), 2);
    QCOMPARE(p.value(QStringLiteral("codeRutas")).toArray(), QJsonArray{QStringLiteral("R1")});
    QCOMPARE(p.value(QStringLiteral("correo")).toString(), Account().correo);
    QCOMPARE(p.value(QStringLiteral("cod_vn")).toString(), Account().cod_vn);
    const QString d = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    QCOMPARE(p.value(QStringLiteral("fecha1")).toString(), d);
    QCOMPARE(p.value(QStringLiteral("fecha2")).toString(), d);
    QTRY_VERIFY(!m_app->main()->progressbar.isShowing());
    QVERIFY(MsgBox::history().isEmpty());
}

void TstMoviDiario::overlayWhileWaitingAndSecondTapSendsNothing()
{
    addRoute(QStringLiteral("Norte"), QStringLiteral("R1"), 10);
    m_api->list = QJsonArray{pago(QStringLiteral("Norte"), QStringLiteral("d"), 5)};
    openPage();
    choose(1, 1);
    // The query's request waits at the server until released. The scope guard releases it even
    // when a check below returns early, so the server is never left blocked.
    m_api->hold(true);
    auto release = qScopeGuard([&] { m_api->hold(false); });
    query();
    clsprogressbar &bar = m_app->main()->progressbar;
    QTRY_VERIFY(m_api->calls() == 1 && bar.isShowing() && bar.lbmsj() &&
                bar.lbmsj()->text() == QStringLiteral("Filtrando movimientos, espere..."));
    // The count is still not filled in while the answer waits.
    QCOMPARE(page()->lbcant->text(), QStringLiteral("Cantidad"));
    // A second tap while the first query waits starts nothing (the handler
    // is called at once, as the tap's posted event would call it).
    page()->btn1_Click();
    QVERIFY(bar.isShowing());
    m_api->hold(false);
    QTRY_COMPARE(page()->lbcant->text(), QStringLiteral("# 1"));
    QTRY_VERIFY(!bar.isShowing());
    // After the release, only the first tap's request was ever sent.
    QCOMPARE(m_api->calls(), 1);
}

void TstMoviDiario::todasSendsEveryCode()
{
    addRoute(QStringLiteral("Norte"), QStringLiteral("R1"), 10);
    addRoute(QStringLiteral("Sur"), QStringLiteral("R2"), 20);
    m_api->list = QJsonArray{pago(QStringLiteral("A"), QStringLiteral("d1"), 1), pago(QStringLiteral("B"), QStringLiteral("d1"), 2),
                             pago(QStringLiteral("A"), QStringLiteral("d1"), 4)};
    openPage();
    // With two routes, index 3 is "Todas"; kind 9 is Retiros.
    choose(3, 9); // Todas, Retiros
    query();
    QTRY_COMPARE(page()->lbcant->text(), QStringLiteral("# 3"));
    // 1 + 2 + 4 = 7.
    QCOMPARE(page()->lbtotal->text(), QStringLiteral("$ 7"));
    const QJsonObject p = m_api->last();
    // "Todas" sends every route code in chooser order: R2 (batalla 20) before R1.
    QCOMPARE(p.value(QStringLiteral("codeRutas")).toArray(), (QJsonArray{QStringLiteral("R2"), QStringLiteral("R1")}));
    QCOMPARE(p.value(QStringLiteral("tp")).toInt(-9), 2);
    QTRY_VERIFY_WITH_TIMEOUT(tableNow().count(QStringLiteral("TOTAL|")) == 3, kPageWaitMs);
    const QStringList rows = m_lastTable.split(QLatin1Char('\n'));
    // A new group starts each time the route changes between consecutive rows. A, B, A therefore
    // gives three subtotals, $1, $2 and $4, and the two A rows are not merged.
    QCOMPARE(rows.filter(QRegularExpression(QStringLiteral("^TOTAL\\|"))),
             (QStringList{QStringLiteral("TOTAL|$1"), QStringLiteral("TOTAL|$2"), QStringLiteral("TOTAL|$4")}));
}

void TstMoviDiario::todasWithOneRouteGroupsByDate()
{
    addRoute(QStringLiteral("Norte"), QStringLiteral("R1"), 10);
    m_api->list = QJsonArray{pago(QStringLiteral("Norte"), QStringLiteral("d1"), 1), pago(QStringLiteral("Norte"), QStringLiteral("d2"), 2)};
    openPage();
    choose(2, 6); // Todas, Préstamos
    // The list is replaced after the page opens, so the query gets these loan rows.
    m_api->list = QJsonArray{
        QJsonObject{{"nom_ruta", "Norte"}, {"fecha", "d1"}, {"nom", "Ana"}, {"dni", "1"}, {"valor", 1000}, {"ti", 20}, {"total", 1200}, {"blv", 0}},
        QJsonObject{{"nom_ruta", "Norte"}, {"fecha", "d2"}, {"nom", "Eva"}, {"dni", "2"}, {"valor", 500}, {"ti", 10}, {"total", 550}, {"blv", 5}}};
    query();
    QTRY_COMPARE(page()->lbcant->text(), QStringLiteral("# 2"));
    QCOMPARE(page()->lbtotal->text(), QStringLiteral("$ 1,500"));
    QCOMPARE(m_api->last().value(QStringLiteral("codeRutas")).toArray(), QJsonArray{QStringLiteral("R1")});
    // Préstamos sends no tp at all.
    QVERIFY(!m_api->last().contains(QStringLiteral("tp")));
    // Interés shows ti with " %". Utilidad is total minus valor: 1200 - 1000 = 200 and 550 - 500 =
    // 50. Each TOTAL row holds entrega, 0, utilidad and boleta. lbtotal adds the entregas: 1000 +
    // 500 = 1,500.
    QTRY_COMPARE_WITH_TIMEOUT(tableNow(), QStringLiteral("Ruta|Fecha|Nombre|Documento|Entrega|Interés|Utilidad|VBoleta\n"
                                         "Norte|d1|Ana|1|1000|20 %|200|0\nTOTAL|1000|0|200|0\n"
                                         "Norte|d2|Eva|2|500|10 %|50|5\nTOTAL|500|0|50|5"), kPageWaitMs);
}

void TstMoviDiario::routeNamedTodasIsARoute()
{
    addRoute(QStringLiteral("todas"), QStringLiteral("RT"), 30);
    addRoute(QStringLiteral("Sur"), QStringLiteral("R2"), 20);
    openPage();
    QCOMPARE(page()->cbmrutas->items().at(1), QStringLiteral("todas"));
    // A route literally named "todas" is sent as its own code RT, not as every route; the real
    // "Todas" entry is still last.
    choose(1, 7); // the route "todas", Auditorías
    query();
    QTRY_COMPARE(page()->lbcant->text(), QStringLiteral("# 0"));
    QCOMPARE(m_api->last().value(QStringLiteral("codeRutas")).toArray(), QJsonArray{QStringLiteral("RT")});
}

void TstMoviDiario::staleNameSendsNothing()
{
    addRoute(QStringLiteral("Norte"), QStringLiteral("R1"), 10);
    openPage();
    choose(1, 1);
    // The chosen route disappears after it was picked. The query looks the name up when it sends,
    // finds nothing, alerts with the name, and sends nothing.
    QVERIFY(rutas().db.exec(QStringLiteral("delete from rutas")));
    MsgBox::answerNext(answer::Positive);
    query();
    QTRY_COMPARE(MsgBox::history().size(), 1);
    QCOMPARE(MsgBox::history().first().title, QStringLiteral("¡Alerta!"));
    QVERIFY(MsgBox::history().first().text.contains(QStringLiteral("Norte")));
    QTRY_VERIFY(MsgBox::openBoxes().isEmpty());
    QCOMPARE(m_api->calls(), 0);
}

void TstMoviDiario::emptyListShowsZeros()
{
    openPage();
    // With no routes, only the blank entry and "Todas" are offered.
    QCOMPARE(page()->cbmrutas->items(), (QStringList{QString(), QStringLiteral("Todas")}));
    choose(1, 8); // Todas with no local route, Gastos
    query();
    QTRY_COMPARE(page()->lbcant->text(), QStringLiteral("# 0"));
    QCOMPARE(page()->lbtotal->text(), QStringLiteral("$ 0"));
    // Gastos with "Todas" sends an empty code list and tp 1.
    QCOMPARE(m_api->last().value(QStringLiteral("codeRutas")).toArray(), QJsonArray());
    QCOMPARE(m_api->last().value(QStringLiteral("tp")).toInt(-9), 1);
    // Only the header row, with this kind's columns.
    QTRY_COMPARE_WITH_TIMEOUT(tableNow(), QStringLiteral("Ruta|Fecha|Hora|Descripción|Valor"), kPageWaitMs);
}

void TstMoviDiario::refusalKeepsTable()
{
    addRoute(QStringLiteral("Norte"), QStringLiteral("R1"), 10);
    m_api->list = QJsonArray{pago(QStringLiteral("Norte"), QStringLiteral("d"), 5)};
    openPage();
    choose(1, 1);
    query();
    QTRY_COMPARE(page()->lbcant->text(), QStringLiteral("# 1"));
    // The markup is shown as given in the ¡Error! box. The earlier count, total and table all
    // stay.
    m_api->refusal = QStringLiteral("Sin permiso para <b>ver</b> movimientos");
    MsgBox::answerNext(answer::Positive);
    query();
    QTRY_COMPARE(boxes(), QStringList{QStringLiteral("¡Error!|Sin permiso para <b>ver</b> movimientos")});
    QTRY_VERIFY(MsgBox::openBoxes().isEmpty());
    QCOMPARE(page()->lbcant->text(), QStringLiteral("# 1"));
    QCOMPARE(page()->lbtotal->text(), QStringLiteral("$ 5"));
    QTRY_VERIFY_WITH_TIMEOUT(tableNow().contains(QStringLiteral("TOTAL|$5")), kPageWaitMs);
    QVERIFY(!m_app->main()->progressbar.isShowing());
}

void TstMoviDiario::undecodableAnswerKeepsTable_data()
{
    QTest::addColumn<int>("kind");
    // An empty raw reuses the list with valor "abc" instead of sending raw data.
    QTest::addColumn<QByteArray>("raw"); // dataResult JSON value; empty: the list below
    QTest::addColumn<QString>("message");
    const QString abono = QStringLiteral("Error obteniendo movimientos tipo abono: ");
    // Only this row compares the whole message; the other rows compare its lead, which names the
    // movement kind.
    QTest::newRow("valor abc") << 1 << QByteArray() << abono + QStringLiteral("Cannot parse: abc");
    QTest::newRow("not Base64 JSON") << 1 << QByteArray("\"@@@\"") << abono;
    QTest::newRow("no list member") << 5 << QByteArray(standin::jsonString(standin::b64("{\"x\":1}")).c_str())
                                    << QStringLiteral("Error obteniendo movimientos tipo canceladas: ");
    QTest::newRow("list not array text") << 7 << QByteArray(standin::jsonString(standin::b64("{\"list\":\"{}\"}")).c_str())
                                         << QStringLiteral("Error obteniendo movimientos tipo Auditorias: ");
}

void TstMoviDiario::undecodableAnswerKeepsTable()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, raw);
    QFETCH(QString, message);
    addRoute(QStringLiteral("Norte"), QStringLiteral("R1"), 10);
    m_api->list = QJsonArray{pago(QStringLiteral("Norte"), QStringLiteral("d"), 5)};
    openPage();
    choose(1, kind);
    query();
    QTRY_COMPARE(page()->lbcant->text(), QStringLiteral("# 1"));
    // The first, successful table is snapshot so the failed query can be checked to leave it
    // exactly as it was.
    QTRY_VERIFY_WITH_TIMEOUT(tableNow().startsWith(QStringLiteral("Ruta|")) && m_lastTable.contains(QStringLiteral("\nTOTAL|")), kPageWaitMs);
    const QString before = m_lastTable;
    if (raw.isEmpty())
        m_api->list = QJsonArray{pago(QStringLiteral("Norte"), QStringLiteral("d"), 7), pago(QStringLiteral("Norte"), QStringLiteral("d"), QStringLiteral("abc"))};
    else
        m_api->rawData = raw.toStdString();
    MsgBox::answerNext(answer::Positive);
    query();
    QTRY_COMPARE(MsgBox::history().size(), 1);
    QCOMPARE(MsgBox::history().first().title, QStringLiteral("¡Error!"));
    QVERIFY2(MsgBox::history().first().text.startsWith(message), qPrintable(MsgBox::history().first().text));
    if (raw.isEmpty())
        QCOMPARE(MsgBox::history().first().text, message);
    QTRY_VERIFY(MsgBox::openBoxes().isEmpty());
    QCOMPARE(page()->lbcant->text(), QStringLiteral("# 1"));
    QCOMPARE(page()->lbtotal->text(), QStringLiteral("$ 5"));
    QTRY_COMPARE_WITH_TIMEOUT(tableNow(), before, kPageWaitMs);
    QVERIFY(!m_app->main()->progressbar.isShowing());
}

void TstMoviDiario::dateCheckAcrossDaylightSaving_data()
{
    QTest::addColumn<QByteArray>("tz");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    QTest::addColumn<bool>("passes");
    // Chile moves its clocks from 00:00 to 01:00 on 2024-09-08: that day starts at 01:00.
    const QByteArray cl("America/Santiago");
    // from and to index the moments built in the test body. 0 is 15:00 on the change day; 1 and 3
    // are that day's start, 01:00 in Santiago; 2 is the previous day's start; 4 is 23:30 the
    // evening before. Days are compared by date, not by time: 15:00 to 01:00 the same day passes,
    // and 23:30 the evening before to 01:00 passes.
    QTest::newRow("same day, to at its start") << cl << qint64(0) << qint64(1) << true;
    QTest::newRow("to one day earlier") << cl << qint64(0) << qint64(2) << false;
    QTest::newRow("from at the day's start, to the evening before") << cl << qint64(3) << qint64(4) << false;
    QTest::newRow("from the evening before, to at the start") << cl << qint64(4) << qint64(3) << true;
    QTest::newRow("UTC same day") << QByteArray("UTC") << qint64(0) << qint64(1) << true;
    QTest::newRow("UTC one day earlier") << QByteArray("UTC") << qint64(0) << qint64(2) << false;
}

void TstMoviDiario::dateCheckAcrossDaylightSaving()
{
    QFETCH(QByteArray, tz);
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    QFETCH(bool, passes);
    // The old TZ is saved, and tzset makes the C library reread it. The guard restores it even
    // when a check returns early; an unset TZ is unset again rather than left empty.
    const QByteArray oldTz = qgetenv("TZ");
    qputenv("TZ", tz);
    tzset();
    auto restore = qScopeGuard([&] {
        if (oldTz.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", oldTz);
        tzset();
    });
    // The moments of the cases, in the zone set above.
    const qint64 moments[] = {localMs(2024, 9, 8, 15, 0), QDate(2024, 9, 8).startOfDay().toMSecsSinceEpoch(),
                              QDate(2024, 9, 7).startOfDay().toMSecsSinceEpoch(),
                              QDate(2024, 9, 8).startOfDay().toMSecsSinceEpoch(), localMs(2024, 9, 7, 23, 30)};
    // Checks the premise itself: in this zone, the change day starts at 01:00.
    if (tz == "America/Santiago")
        QCOMPARE(QDate(2024, 9, 8).startOfDay().time(), QTime(1, 0));
    addRoute(QStringLiteral("Norte"), QStringLiteral("R1"), 10);
    openPage();
    choose(1, 1);
    // Both dates are set before the query, in the zone chosen above.
    page()->setfecha(page()->fecha1, moments[from]);
    page()->setfecha(page()->fecha2, moments[to]);
    MsgBox::answerNext(answer::Positive);
    query();
    if (passes) {
        QTRY_COMPARE(page()->lbcant->text(), QStringLiteral("# 0"));
        QCOMPARE(m_api->calls(), 1);
        QVERIFY(MsgBox::history().isEmpty());
    } else {
        QTRY_COMPARE(boxes(), QStringList{QStringLiteral("¡Alerta!|La fecha desde, tiene que ser menor o igual a la fecha hasta.")});
        QCOMPARE(m_api->calls(), 0);
    }
}

void TstMoviDiario::calendarPickSetsDateAndClears()
{
    addRoute(QStringLiteral("Norte"), QStringLiteral("R1"), 10);
    openPage();
    choose(1, 1);
    page()->lbcant->setText(QStringLiteral("# 4"));
    // The date button opens the calendar; its clicked signal is then emitted directly, as a pick
    // of the first of the month.
    page()->fecha1->bt->click();
    QTRY_VERIFY(DatePicker::openCalendar() && DatePicker::openCalendar()->isVisible());
    QCalendarWidget *cal = DatePicker::openCalendar();
    const QDate first(QDate::currentDate().year(), QDate::currentDate().month(), 1);
    Q_EMIT cal->clicked(first);
    const QString text = first.toString(QStringLiteral("yyyy-MM-dd"));
    QTRY_COMPARE(page()->fecha1->gettext(), text);
    // tag holds the picked day's start in milliseconds since epoch. The pick clears the count and
    // updates the caption.
    QCOMPARE(page()->fecha1->tag.toLongLong(), first.startOfDay().toMSecsSinceEpoch());
    QCOMPARE(page()->lbcant->text(), QStringLiteral("Cantidad"));
    QVERIFY(page()->lbextra->text().contains(QStringLiteral(" Desde ") + text + QStringLiteral(" Hasta ")));
}

void TstMoviDiario::sessionChangeRereadsRoutesAndClears()
{
    addRoute(QStringLiteral("Norte"), QStringLiteral("R1"), 10);
    m_api->list = QJsonArray{pago(QStringLiteral("Norte"), QStringLiteral("d"), 5)};
    openPage();
    choose(1, 1);
    query();
    QTRY_COMPARE(page()->lbcant->text(), QStringLiteral("# 1"));
    // The routes are replaced in the database before the signal, so the page must reread them.
    QVERIFY(rutas().db.exec(QStringLiteral("delete from rutas")));
    addRoute(QStringLiteral("Oeste"), QStringLiteral("R9"), 10);
    // A session change rereads the routes and resets both choosers, the labels and the table.
    Q_EMIT m_app->main()->accesos.sessionChanged();
    QTRY_COMPARE(page()->cbmrutas->items(), (QStringList{QString(), QStringLiteral("Oeste"), QStringLiteral("Todas")}));
    QCOMPARE(page()->cbmrutas->selectedIndex(), 0);
    QCOMPARE(page()->cbmmovi->selectedIndex(), 0);
    QCOMPARE(page()->lbcant->text(), QStringLiteral("Cantidad"));
    QCOMPARE(page()->lbtotal->text(), QStringLiteral("Total"));
    QCOMPARE(page()->lbextra->text(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(rowsNow(), 0, kPageWaitMs);
}

void TstMoviDiario::exportShowsNotice()
{
    openPage();
    MsgBox::answerNext(answer::Positive);
    // The export button only shows a fixed notice and sends nothing.
    page()->btn3->bt->click();
    QTRY_COMPARE(boxes(), QStringList{QStringLiteral("¡Alerta!|Lo sentimos, esta funcionalidad no es compatible con "
                                                     "iPhone.\n-Use un computador.")});
}

void TstMoviDiario::sessionChangeForgetsTheDates()
{
    addRoute(QStringLiteral("Norte"), QStringLiteral("R1"), 10);
    openPage();
    // A date 40 days back, far from today, so the reset is visible.
    const QDate earlier = QDate::currentDate().addDays(-40);
    page()->fecha1->bt->click();
    QTRY_VERIFY(DatePicker::openCalendar() && DatePicker::openCalendar()->isVisible());
    Q_EMIT DatePicker::openCalendar()->clicked(earlier);
    QTRY_COMPARE(page()->fecha1->gettext(), earlier.toString(QStringLiteral("yyyy-MM-dd")));

    Q_EMIT m_app->main()->accesos.sessionChanged();
    // The next user starts from today, as on a new page.
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    // Checked right after the emit, without QTRY: the dates are reset during the signal itself.
    QCOMPARE(page()->fecha1->gettext(), today);
    QCOMPARE(page()->fecha2->gettext(), today);
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(page()->fecha1->tag.toLongLong()).date(), QDate::currentDate());
    QCOMPARE(page()->lbextra->text(), QString());
}

namespace {
// A payment list whose table page is far past what the engine takes inline
// (its file is written): one route, one date, one subtotal at the end.
constexpr int kLongRows = 20000;
// 20000 rows of 5 on one route and one date: a single group whose total is 100,000.
QJsonArray longList()
{
    QJsonArray list;
    for (int i = 0; i < kLongRows; ++i)
        list.append(pago(QStringLiteral("Norte"), QStringLiteral("2024-05-01"), 5));
    return list;
}
// Returns the number of tr elements, then the last row's cells. Header, rows and one TOTAL make
// kLongRows + 2.
const char *kLastRowScript =
    "(function(){ var rows = document.querySelectorAll('tr'); if (!rows.length) return '';"
    " var c = [], r = rows[rows.length - 1];"
    " for (var j = 0; j < r.cells.length; j++) c.push(r.cells[j].textContent);"
    " return rows.length + ' ' + c.join('|'); })()";
} // namespace

// The runtime folder cannot hold the run's working files: a long table is
// shown all the same, from a private folder under the temporary folder.
void TstMoviDiario::longTableShownThroughPrivateFolder()
{
    addRoute(QStringLiteral("Norte"), QStringLiteral("R1"), 10);
    // The runtime folder is unusable and a fresh temporary folder is set up.
    UnusableRuntime unusable(UnusableRuntime::FreshTemp);
    QVERIFY(unusable.isValid());
    m_api->list = longList();
    openPage();
    choose(1, 1);
    query();
    QTRY_COMPARE_WITH_TIMEOUT(page()->lbcant->text(), QStringLiteral("# %1").arg(kLongRows), kPageWaitMs);
    QCOMPARE(page()->lbtotal->text(), QStringLiteral("$ 100,000"));
    const QString file = page()->tabla->pageFilePath();
    // The page file was written under a folder in the temporary folder whose name starts with
    // "vorn-work-".
    QVERIFY2(file.startsWith(unusable.temp() + QStringLiteral("/vorn-work-")), qPrintable(file));
    // Every row, and the subtotal last.
    QTRY_COMPARE_WITH_TIMEOUT(scriptNow(QString::fromLatin1(kLastRowScript)).toString(),
                              QStringLiteral("%1 TOTAL|$100,000").arg(kLongRows + 2), kPageWaitMs);
    QVERIFY(MsgBox::history().isEmpty());
    // Afterwards the runtime folder holds only its "vorn" entry.
    QCOMPARE(QDir(unusable.runtime()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{QStringLiteral("vorn")});
}

// Neither the runtime folder nor the temporary folder can hold the page
// file: the query ends in the page's error box, and the table and totals
// shown before stay.
void TstMoviDiario::unwritableTableKeepsTotals()
{
    addRoute(QStringLiteral("Norte"), QStringLiteral("R1"), 10);
    m_api->list = QJsonArray{pago(QStringLiteral("Norte"), QStringLiteral("d"), 5)};
    openPage();
    choose(1, 1);
    query();
    QTRY_COMPARE(page()->lbcant->text(), QStringLiteral("# 1"));
    QTRY_VERIFY_WITH_TIMEOUT(tableNow().contains(QStringLiteral("\nTOTAL|$5")), kPageWaitMs);
    const QString before = m_lastTable;

    // Made unusable only after the first query, so that table was shown the normal way.
    UnusableRuntime unusable(UnusableRuntime::TempUnderFile);
    QVERIFY(unusable.isValid());
    m_api->list = longList();
    MsgBox::answerNext(answer::Positive);
    query();
    QTRY_COMPARE_WITH_TIMEOUT(MsgBox::history().size(), 1, kPageWaitMs);
    QCOMPARE(MsgBox::history().first().title, QStringLiteral("¡Error!"));
    // The page's text for a failed query, and the reason.
    const QString text = MsgBox::history().first().text;
    const QString lead = QStringLiteral("Error obteniendo movimientos tipo abono: la tabla no pudo mostrarse: ");
    QVERIFY2(text.startsWith(lead) && text.size() > lead.size(), qPrintable(text));
    QTRY_VERIFY(MsgBox::openBoxes().isEmpty());
    QTRY_VERIFY(!m_app->main()->progressbar.isShowing());
    // The second query was sent. It failed only while showing its table, so the earlier count,
    // total and table stay.
    QCOMPARE(m_api->calls(), 2);
    QCOMPARE(page()->lbcant->text(), QStringLiteral("# 1"));
    QCOMPARE(page()->lbtotal->text(), QStringLiteral("$ 5"));
    QCOMPARE(tableNow(), before);
}

QTEST_MAIN(TstMoviDiario)
#include "tst_movidiario.moc"
