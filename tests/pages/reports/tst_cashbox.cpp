// The cash box page in the running application (offscreen, the stand-in
// server on loopback): a route's last report row and balance, the checks of a
// deposit or withdrawal in order, the saved and deleted movements with the new
// balance, a new route whose fetch fails never saved with the earlier route's
// row, an unreadable save answer fetching the row again, and every appearance
// starting anew while answers of the earlier one are still on their way.
#include "entryhelpers.h"
#include "logoutflow.h"
#include "testenv.h"

#include "pages/reports/pgrsg_caja.h"
#include "platform/webview.h"
#include "ui/common/boton.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

using namespace vorn;
using namespace vorn::test;
using namespace entrytest;

namespace {

// Writes an array as a JSON array and anything else through toObject, compactly, so the byte text
// can be base64-wrapped for an answer field.
std::string compactJson(const QJsonValue &v)
{
    return (v.isArray() ? QJsonDocument(v.toArray()) : QJsonDocument(v.toObject())).toJson(QJsonDocument::Compact).toStdString();
}

// Wraps data the way a successful nested answer looks, with err 1, an empty msj and the base64 of
// the compact JSON in dataResult. The result is itself JSON text, so cashAnswer can put it as a
// string value under ultFila and listMv.
QString innerAnswer(const QJsonValue &data)
{
    const QJsonObject o{{"err", 1}, {"msj", ""}, {"dataResult", QString::fromStdString(standin::b64(compactJson(data)))}};
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// The stand-in's cash box: one last report row per route and its movements.
struct CashBox {
    // Serialises answer() with the test's own changes to the fields below; tests take it before
    // changing a delay or a refusal while the page may be fetching.
    QMutex mutex;
    QHash<QString, QJsonObject> rows;   // cod_ruta -> last report row
    QHash<QString, QString> refuse;     // cod_ruta -> refusal text of ultRepor
    QJsonArray movements;               // every movement of every row
    // Starts above the rowids 1 to 3 seeded in init, so a movement added by the page never shares
    // a rowid with a seeded one.
    int nextRowid = 10;
    // Applied only to ultRepor answers, so a route fetch can be kept in flight while the page is
    // hidden and shown again.
    int ultReporDelayMs = 0;
    // The add or delete still changes movements and the balance; only the nested ultFila that
    // comes back is no longer what innerAnswer builds.
    bool brokenAnswer = false;          // add/del record but answer unreadable
    bool listWithoutKind = false;       // FilasMoviCaja lists movements without "tp"
    QString refuseSave;

    // Filters by report row code and kind. With the seeded data, repor 900 and tp 3 give rowids 1
    // and 2, and tp 2 gives rowid 3.
    QJsonArray ofKind(const QString &repor, int tp) const
    {
        QJsonArray out;
        for (const QJsonValue &m : movements)
            if (m[QStringLiteral("cod_repor")].toString() == repor && m[QStringLiteral("tp")].toInt() == tp)
                out.append(m);
        return out;
    }

    // Linear search over the kept rows; a code no row carries gives an empty string, which no
    // request's cod_ruta matches unless it too is empty. For example, 901 gives R2.
    QString routeOfRepor(const QString &repor) const
    {
        for (auto it = rows.begin(); it != rows.end(); ++it)
            if (it.value().value(QStringLiteral("cod_repor")).toString() == repor)
                return it.key();
        return QString();
    }

    // The answer to a successful add or delete: the route's current row plus the list of movements
    // of kind tp, each wrapped by innerAnswer and then wrapped once more as a whole.
    standin::Reply cashAnswer(const QString &route, const QString &repor, int tp)
    {
        if (brokenAnswer)
            return reply(standin::apiAnswer(1, "", standin::jsonString(standin::b64("{\"ultFila\":\"no\"}"))));
        const QJsonObject answer{{"ultFila", innerAnswer(rows.value(route))}, {"listMv", innerAnswer(ofKind(repor, tp))}};
        return reply(standin::apiAnswer(1, "", standin::jsonString(standin::b64(compactJson(answer)))));
    }

    // QJsonValue::toInteger gives 0 for a caja held as text, so on a text balance the new value is
    // counted from zero. For R1's 1500 and a deposit of 50 the row becomes 1550.
    void changeBalance(const QString &route, qint64 delta)
    {
        QJsonObject row = rows.value(route);
        row[QStringLiteral("caja")] = row.value(QStringLiteral("caja")).toInteger() + delta;
        rows.insert(route, row);
    }

    // Runs under the mutex for the whole call. Route and row codes go through
    // toVariant().toString(), so they match whether the page sends them as numbers or as text.
    standin::Reply answer(const QJsonObject &rq)
    {
        QMutexLocker lock(&mutex);
        const QString fn = rq.value(QStringLiteral("function")).toString();
        const QJsonObject p = rq.value(QStringLiteral("parametros")).toObject();
        const QString route = p.value(QStringLiteral("cod_ruta")).toVariant().toString();
        const QString repor = p.value(QStringLiteral("cod_repor")).toVariant().toString();
        if (fn == QLatin1String("ultRepor")) {
            // A refused route answers with err 0 and the refusal text, after the same delay as a
            // normal fetch.
            if (refuse.contains(route))
                return reply(standin::apiAnswer(0, refuse.value(route).toStdString()), ultReporDelayMs);
            return reply(standin::apiAnswer(1, "", standin::jsonString(standin::b64(compactJson(rows.value(route))))),
                         ultReporDelayMs);
        }
        // A report row code of another route is refused, as the server does.
        if ((fn == QLatin1String("FilasMoviCaja") || fn == QLatin1String("addMoviCaja") ||
             fn == QLatin1String("delMoviCaja")) &&
            routeOfRepor(repor) != route)
            return reply(standin::apiAnswer(0, "La fila no es de la ruta."));
        // Read only after the route check, since ultRepor does not use it.
        const int tp = p.value(QStringLiteral("tp")).toVariant().toInt();
        if (fn == QLatin1String("FilasMoviCaja")) {
            QJsonArray listed = ofKind(repor, tp);
            // Drops tp from each listed movement while the stored ones keep it, so a delete still
            // finds the real kind on the server side.
            if (listWithoutKind)
                for (qsizetype i = 0; i < listed.size(); ++i) {
                    QJsonObject m = listed.at(i).toObject();
                    m.remove(QStringLiteral("tp"));
                    listed.replace(i, m);
                }
            return reply(standin::apiAnswer(1, "", standin::jsonString(standin::b64(compactJson(listed)))));
        }
        if (fn == QLatin1String("addMoviCaja")) {
            // A non-empty refuseSave rejects the save before anything is recorded or the balance
            // changes.
            if (!refuseSave.isEmpty())
                return reply(standin::apiAnswer(0, refuseSave.toStdString()));
            const qint64 valor = p.value(QStringLiteral("valor")).toInteger();
            movements.append(QJsonObject{{"rowid", nextRowid++},
                                         {"tp", tp},
                                         {"cod_ruta", route},
                                         {"cod_repor", repor},
                                         {"descrip", p.value(QStringLiteral("descrip")).toString()},
                                         {"valor", valor}});
            // Kind 3 is counted as a deposit and adds; any other kind subtracts. A withdrawal of
            // 300 from 1500 leaves 1200.
            changeBalance(route, tp == 3 ? valor : -valor);
            return cashAnswer(route, repor, tp);
        }
        if (fn == QLatin1String("delMoviCaja")) {
            const int rowid = p.value(QStringLiteral("rowid")).toVariant().toInt();
            // The kind and amount are taken from the stored movement, not from the request, so the
            // balance comes out right even when the page sent no tp.
            for (int i = 0; i < movements.size(); ++i)
                if (movements.at(i)[QStringLiteral("rowid")].toInt() == rowid) {
                    // The server knows the kind of the movement it deletes.
                    const qint64 valor = movements.at(i)[QStringLiteral("valor")].toInteger();
                    const int kind = movements.at(i)[QStringLiteral("tp")].toInt();
                    movements.removeAt(i);
                    changeBalance(route, kind == 3 ? -valor : valor);
                    return cashAnswer(route, repor, kind);
                }
            // An unknown rowid changes nothing and answers with the current row and the list of
            // the kind that was sent.
            return cashAnswer(route, repor, tp);
        }
        return reply(standin::apiAnswer(0, "función desconocida"));
    }
};

} // namespace

class TstCashBox : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("vorn")); }
    void init();
    void cleanup();

    void firstAppearanceAndRouteRow();
    void failedFetchOfNewRouteNeverUsesOldRow();
    void checksOfTheAmount_data();
    void checksOfTheAmount();
    void withdrawalAgainstBalancesPast32Bits_data();
    void withdrawalAgainstBalancesPast32Bits();
    void formChecksInOrder();
    void saveShowsListBalanceAndClearsFields();
    void optionListsItsKind();
    void deleteRemovesTheMovement();
    void unreadableAnswerFetchesRowAgain();
    void reappearanceDropsLateAnswer();
    void doubleTapOnSaveRecordsOnce();
    void deleteOfMovementWithoutKindShowsTheAnswer();
    void failedFetchAfterUnreadableAnswerClosesOverlayFirst();
    void logoutLeavesNothingOfTheLastUser();

private:
    std::unique_ptr<AppHarness> m_app;
    std::unique_ptr<StandinApi> m_api;
    std::unique_ptr<CashBox> m_cash;

    // Null until the main window exists, so the QTRY waits can call it without crashing while the
    // app starts.
    pgrsg_caja *page() const { return m_app->main() ? m_app->main()->rsg_caja : nullptr; }
    int calls(const QString &fn) { return apiCalls(*m_app, fn); }
    void addRoute(const QString &nom, const QString &code, int batalla);
    void openPage();
    void chooseRoute(int index);
    void pickOption(RadioButton *option);
    void save(const QString &descrip, const QString &valor);
    // The page counts as idle while the main progress bar is hidden; the waits use this so no
    // check runs while a request is still being handled.
    bool idle() const { return !m_app->main()->progressbar.isShowing(); }
    QStringList lastSent(const QString &fn);
};

// Answers and history are cleared before the app is built, so boxes() and queued answers from an
// earlier test cannot leak into this one.
void TstCashBox::init()
{
    MsgBox::clearAnswers();
    MsgBox::clearHistory();
    m_app = std::make_unique<AppHarness>();
    m_api = std::make_unique<StandinApi>();
    m_cash = std::make_unique<CashBox>();
    // R1's balance of 1500 equals its seeded movements: deposits of 1000 and 700, less the
    // withdrawal of 200.
    m_cash->rows.insert(QStringLiteral("R1"), QJsonObject{{"cod_repor", "900"}, {"cod_ruta", "R1"}, {"caja", 1500},
                                                          {"fecha_reg", "2026-12-14 <hoy>"}});
    // R2's balance is text with a half unit; the tests expect it shown rounded as 1,234,568.
    m_cash->rows.insert(QStringLiteral("R2"), QJsonObject{{"cod_repor", "901"}, {"cod_ruta", "R2"}, {"caja", "1234567.5"},
                                                          {"fecha_reg", "2026-12-13"}});
    m_cash->movements = QJsonArray{
        QJsonObject{{"rowid", 1}, {"tp", 3}, {"cod_ruta", "R1"}, {"cod_repor", "900"}, {"descrip", "Base"}, {"valor", 1000}},
        QJsonObject{{"rowid", 2}, {"tp", 3}, {"cod_ruta", "R1"}, {"cod_repor", "900"}, {"descrip", "Cobro"}, {"valor", 700}},
        QJsonObject{{"rowid", 3}, {"tp", 2}, {"cod_ruta", "R1"}, {"cod_repor", "900"}, {"descrip", "Retiro"}, {"valor", 200}}};
    // Raw pointers are captured because the handler outlives this scope; cleanup resets the app
    // first, before the two objects it points to.
    StandinApi *api = m_api.get();
    CashBox *cash = m_cash.get();
    // Requests of class reportes go to the cash box; every other request, such as the login and
    // menu calls, goes to StandinApi.
    m_app->server().on("/api.php", [api, cash](const standin::Request &req) {
        const QJsonObject rq = phpRequest(req);
        if (rq.value(QStringLiteral("class")).toString() == QLatin1String("reportes"))
            return cash->answer(rq);
        return api->answer(req);
    });
    // The session is written before start so the app opens straight into the menu; routes are
    // added only after the menu is up, once main() and its rutas database exist.
    m_app->writeSession(sessionOf(Account()));
    m_app->start();
    QVERIFY(m_app->waitForMenu());
    addRoute(QStringLiteral("Centro"), QStringLiteral("R1"), 5);
    addRoute(QStringLiteral("Norte"), QStringLiteral("R2"), 3);
}

// Closes any modal box still open before tearing the app down, so a failed wait cannot leave a
// dialog blocking the next test.
void TstCashBox::cleanup()
{
    for (QMessageBox *b : MsgBox::openBoxes())
        b->done(0);
    m_app.reset();
    m_api.reset();
    m_cash.reset();
    MsgBox::clearAnswers();
}

void TstCashBox::addRoute(const QString &nom, const QString &code, int batalla)
{
    // Writes the route into the app's local rutas table with bound values; the page's combo is
    // filled from these rows.
    QVERIFY(m_app->main()->rutas.db.exec(
        QStringLiteral("insert into rutas(info, nom, cod_ruta, cod_user, batalla) values('{}', ?, ?, ?, ?)"),
        {nom, code, Account().cod_user, batalla}));
}

void TstCashBox::openPage()
{
    // startPCaja must finish before the page is shown. The combo then holds three entries: a blank
    // first entry, Centro and Norte.
    QVERIFY(runTask(m_app->main()->startPCaja()));
    m_app->pm()->ShowPage(QStringLiteral("RSG_Caja"));
    QTRY_VERIFY_WITH_TIMEOUT(page()->cbmrutas && page()->cbmrutas->count() == 3, 30000);
}

void TstCashBox::chooseRoute(int index)
{
    // Waits for exactly one more ultRepor, for idle and for a balance on the label. A route whose
    // fetch fails leaves the label empty, so such cases call pickByUser directly instead.
    const int before = calls(QStringLiteral("ultRepor"));
    page()->cbmrutas->pickByUser(index);
    QTRY_VERIFY_WITH_TIMEOUT(calls(QStringLiteral("ultRepor")) == before + 1 && idle() && !page()->lbcaja->text().isEmpty(),
                             30000);
}

void TstCashBox::pickOption(RadioButton *option)
{
    // Waits for one more FilasMoviCaja. Clicking an option that is already on sends nothing, so
    // this helper would time out on it; formChecksInOrder checks isChecked first.
    const int before = calls(QStringLiteral("FilasMoviCaja"));
    option->click();
    QTRY_VERIFY_WITH_TIMEOUT(calls(QStringLiteral("FilasMoviCaja")) == before + 1 && idle(), 30000);
}

// Only fills the fields and taps; callers wait for the outcome themselves, because it may be an
// alert, a save or a refetch.
void TstCashBox::save(const QString &descrip, const QString &valor)
{
    page()->txdescrip->setText(descrip);
    page()->txvalor->setText(valor);
    page()->btnguardar->bt_click();
}

// Keeps the parameters of the last request of fn, since later ones overwrite p. Keys come out in a
// fixed order and only when present; for example, a delete gives cod_ruta, cod_repor, tp, valor
// and rowid.
QStringList TstCashBox::lastSent(const QString &fn)
{
    QJsonObject p;
    for (const auto &r : m_app->server().requests("/api.php"))
        if (functionOf(r) == fn)
            p = parametros(r);
    QStringList out;
    for (const char *k : {"cod_ruta", "cod_repor", "tp", "descrip", "valor", "rowid"})
        if (p.contains(QLatin1String(k)))
            out << QLatin1String(k) + QLatin1Char('=') + p.value(QLatin1String(k)).toVariant().toString();
    return out;
}

void TstCashBox::firstAppearanceAndRouteRow()
{
    openPage();
    // Index 0 is the blank entry, so index 1 is Centro (R1) and index 2 is Norte (R2).
    QCOMPARE(page()->cbmrutas->items(), (QStringList{QString(), QStringLiteral("Centro"), QStringLiteral("Norte")}));
    QCOMPARE(page()->btnguardar->gettext(), QStringLiteral("Guardar"));
    QCOMPARE(page()->lbtc->text(), QStringLiteral("CAJA ACTUAL"));
    QTRY_COMPARE_WITH_TIMEOUT(pageText(page()->info, QStringLiteral("document.body.innerText")).trimmed(),
                              QStringLiteral("Elija una ruta..."), 30000);
    chooseRoute(2);
    // R2's text caja of 1234567.5 is shown rounded and grouped.
    QCOMPARE(page()->lbcaja->text(), QStringLiteral("1,234,568"));
    QCOMPARE(page()->keptRoute(), QStringLiteral("R2"));
    chooseRoute(1);
    QCOMPARE(page()->lbcaja->text(), QStringLiteral("1,500"));
    QCOMPARE(page()->keptRow().text(QStringLiteral("cod_repor")), QStringLiteral("900"));
    QTRY_VERIFY_WITH_TIMEOUT(pageText(page()->info, QStringLiteral("document.body.innerText"))
                                 .contains(QStringLiteral("2026-12-14 <hoy>")),
                             30000);
    QCOMPARE(page()->listmovi->count(), 0);
    QVERIFY(!page()->opdepo->isChecked() && !page()->opreti->isChecked());
    // Only the last fetch counts here, and it sends nothing but the route code.
    QCOMPARE(lastSent(QStringLiteral("ultRepor")), QStringList{QStringLiteral("cod_ruta=R1")});
}

void TstCashBox::failedFetchOfNewRouteNeverUsesOldRow()
{
    // R2's fetch is refused, while R1 loads normally first so there is an earlier row to leak.
    m_cash->refuse.insert(QStringLiteral("R2"), QStringLiteral("Sin reporte."));
    openPage();
    chooseRoute(1);
    pickOption(page()->opdepo);
    QCOMPARE(page()->listmovi->count(), 2);
    // Queues the answer for the error box before the pick, since the box opens while the test
    // waits.
    MsgBox::answerNext(answer::Positive);
    // pickByUser is called directly here, because chooseRoute would wait for a balance that never
    // comes.
    page()->cbmrutas->pickByUser(2);
    QTRY_COMPARE_WITH_TIMEOUT(boxes(), QStringList{QStringLiteral("¡Error!|Sin reporte.")}, 30000);
    QTRY_VERIFY(idle() && MsgBox::openBoxes().isEmpty());
    // The failed fetch must empty the kept row, list and balance, not leave R1's values under R2.
    QVERIFY(page()->keptRow().isEmpty());
    QCOMPARE(page()->listmovi->count(), 0);
    QCOMPARE(page()->lbcaja->text(), QString());
    // Neither the option nor the save sends route B with route A's row.
    MsgBox::answerNext(answer::Positive);
    page()->opdepo->click();
    QTRY_COMPARE_WITH_TIMEOUT(boxes().size(), 2, 30000);
    QCOMPARE(boxes().last(), QStringLiteral("¡Alerta!|Elija una ruta."));
    QTRY_VERIFY(!page()->opdepo->isChecked());
    MsgBox::answerNext(answer::Positive);
    save(QStringLiteral("Deposito"), QStringLiteral("100"));
    QTRY_COMPARE_WITH_TIMEOUT(boxes().size(), 3, 30000);
    QCOMPARE(boxes().last(), QStringLiteral("¡Alerta!|Elija una ruta."));
    // One FilasMoviCaja came from the pickOption on R1 and none since, and no save was sent.
    QCOMPARE(calls(QStringLiteral("FilasMoviCaja")), 1);
    QCOMPARE(calls(QStringLiteral("addMoviCaja")), 0);
}

void TstCashBox::checksOfTheAmount_data()
{
    QTest::addColumn<bool>("withdrawal");
    QTest::addColumn<QString>("typed");
    // An empty alert marks a row where the amount is accepted and sent.
    QTest::addColumn<QString>("alert");  // empty: recorded
    QTest::addColumn<QString>("shown");  // the amount field after the tap
    // The whole-unit amount the row expects in the valor parameter.
    QTest::addColumn<int>("sent");
    const QString numeric = QStringLiteral("El valor tiene que ser numérico.");
    const QString above = QStringLiteral("El valor tiene que ser mayor a 0");
    const QString funds = QStringLiteral("Transacción cancelada, sus fondos en caja son insuficientes.");
    // The dots and commas in these rows are dropped, not read as decimals: 1.500 sends 1500, 12.50
    // sends 1250 and " 1,2 " sends 12.
    QTest::newRow("withdrawal equal to the balance") << true << "1.500" << "" << "" << 1500;
    // R1's balance is 1500, so 1501 is one unit too much for a withdrawal.
    QTest::newRow("one unit more") << true << "1501" << funds << "1501" << 0;
    QTest::newRow("groups with commas") << true << " 1,2 " << "" << "" << 12;
    QTest::newRow("two decimals") << false << "12.50" << "" << "" << 1250;
    // A deposit is not bounded by the balance; 2147483647 is the largest amount accepted, and the
    // next one up is refused as not numeric.
    QTest::newRow("deposit beyond the balance") << false << "2147483647" << "" << "" << 2147483647;
    QTest::newRow("beyond 32 bits") << false << "2147483648" << numeric << "2147483648" << 0;
    QTest::newRow("exponent beyond 32 bits") << false << "1e10" << numeric << "1e10" << 0;
    QTest::newRow("exponent") << false << "1e3" << "" << "" << 1000;
    QTest::newRow("sign and exponent") << false << "+2E+2" << "" << "" << 200;
    // 5e-1 is 0.5 and -1e3 is below zero, so both get the above-zero alert, not the numeric one.
    QTest::newRow("exponent below one") << false << "5e-1" << above << "5e-1" << 0;
    QTest::newRow("negative exponent form") << false << "-1e3" << above << "-1e3" << 0;
    QTest::newRow("exponent without digits") << false << "1e" << numeric << "1e" << 0;
    QTest::newRow("inf") << false << "inf" << numeric << "inf" << 0;
    QTest::newRow("nan") << false << "nan" << numeric << "nan" << 0;
    QTest::newRow("letters") << false << "12a" << numeric << "12a" << 0;
    QTest::newRow("zero") << false << "0" << above << "0" << 0;
    QTest::newRow("negative") << false << "-5" << above << "-5" << 0;
}

void TstCashBox::checksOfTheAmount()
{
    QFETCH(bool, withdrawal);
    QFETCH(QString, typed);
    QFETCH(QString, alert);
    QFETCH(QString, shown);
    QFETCH(int, sent);
    openPage();
    chooseRoute(1);
    pickOption(withdrawal ? page()->opreti : page()->opdepo);
    // Queued only when a box is expected; an unused queued answer would hit a later box.
    if (!alert.isEmpty())
        MsgBox::answerNext(answer::Positive);
    save(QStringLiteral("Movimiento"), typed);
    if (!alert.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(boxes(), QStringList{QStringLiteral("¡Alerta!|") + alert}, 30000);
        // On an alert the typed text is left as it was, while a recorded save clears the field.
        QCOMPARE(page()->txvalor->text(), shown);
        QCOMPARE(calls(QStringLiteral("addMoviCaja")), 0);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(calls(QStringLiteral("addMoviCaja")) == 1 && idle() && page()->txvalor->text().isEmpty(),
                             30000);
    QCOMPARE(boxes(), QStringList());
    // tp 2 is a withdrawal and tp 3 a deposit; the route and row code come from R1's kept row.
    QCOMPARE(lastSent(QStringLiteral("addMoviCaja")),
             (QStringList{QStringLiteral("cod_ruta=R1"), QStringLiteral("cod_repor=900"),
                          QStringLiteral("tp=") + (withdrawal ? QStringLiteral("2") : QStringLiteral("3")),
                          QStringLiteral("descrip=Movimiento"), QStringLiteral("valor=") + QString::number(sent)}));
}

void TstCashBox::withdrawalAgainstBalancesPast32Bits_data()
{
    QTest::addColumn<QJsonValue>("balance"); // the route's caja as the server sends it
    QTest::addColumn<QString>("deposit");     // made first through the page ("" for none)
    QTest::addColumn<QString>("withdrawal");
    QTest::addColumn<bool>("passes");
    // 1354491 plus the deposit of 2147483647 gives 2148838138, which needs more than 32 bits.
    const QJsonValue centro(1354491); // with the deposit below: 2,148,838,138
    QTest::newRow("after the page's own deposit of 2^31-1") << centro << "2147483647" << "1000" << true;
    QTest::newRow("the whole balance after that deposit") << centro << "2147483647" << "2147483647" << true;
    // A withdrawal equal to the balance passes, while 2^31-1 against 2^31-2 is one unit short.
    QTest::newRow("balance 2^31-1, the same withdrawn") << QJsonValue(2147483647.0) << "" << "2147483647" << true;
    QTest::newRow("balance 2^31-2, 2^31-1 withdrawn") << QJsonValue(2147483646.0) << "" << "2147483647" << false;
    QTest::newRow("balance 2^31, 2^31-1 withdrawn") << QJsonValue(2147483648.0) << "" << "2147483647" << true;
    // Balances held as text, including one with cents beyond 32 bits, must still be compared by
    // size.
    QTest::newRow("balance 2^32 as text, 1000 withdrawn") << QJsonValue("4294967296") << "" << "1000" << true;
    QTest::newRow("balance 5e9 with cents as text") << QJsonValue("5000000000.75") << "" << "2147483647" << true;
    // A balance below zero lets no withdrawal through, not even one unit.
    QTest::newRow("balance below -2^31, 1 withdrawn") << QJsonValue(-3000000000.0) << "" << "1" << false;
}

void TstCashBox::withdrawalAgainstBalancesPast32Bits()
{
    QFETCH(QJsonValue, balance);
    QFETCH(QString, deposit);
    QFETCH(QString, withdrawal);
    QFETCH(bool, passes);
    {
        // The row is changed under the mutex, before the page fetches it.
        QMutexLocker lock(&m_cash->mutex);
        QJsonObject row = m_cash->rows.value(QStringLiteral("R1"));
        row[QStringLiteral("caja")] = balance;
        m_cash->rows.insert(QStringLiteral("R1"), row);
    }
    openPage();
    chooseRoute(1);
    if (!deposit.isEmpty()) {
        // The deposit goes through the page so the new balance comes from the add answer, not from
        // the first fetch.
        pickOption(page()->opdepo);
        save(QStringLiteral("Base"), deposit);
        QTRY_VERIFY_WITH_TIMEOUT(calls(QStringLiteral("addMoviCaja")) == 1 && idle() && page()->txvalor->text().isEmpty(),
                                 30000);
        QCOMPARE(boxes(), QStringList());
        QCOMPARE(page()->lbcaja->text(), QStringLiteral("2,148,838,138"));
    }
    // Counted after any deposit so the checks below look only at the withdrawal.
    const int before = calls(QStringLiteral("addMoviCaja"));
    pickOption(page()->opreti);
    if (!passes)
        MsgBox::answerNext(answer::Positive);
    save(QStringLiteral("Retiro"), withdrawal);
    if (!passes) {
        QTRY_COMPARE_WITH_TIMEOUT(
            boxes(), QStringList{QStringLiteral("¡Alerta!|Transacción cancelada, sus fondos en caja son insuficientes.")},
            30000);
        QCOMPARE(calls(QStringLiteral("addMoviCaja")), before);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(
        calls(QStringLiteral("addMoviCaja")) == before + 1 && idle() && page()->txvalor->text().isEmpty(), 30000);
    QCOMPARE(boxes(), QStringList());
    QCOMPARE(lastSent(QStringLiteral("addMoviCaja")),
             (QStringList{QStringLiteral("cod_ruta=R1"), QStringLiteral("cod_repor=900"), QStringLiteral("tp=2"),
                          QStringLiteral("descrip=Retiro"), QStringLiteral("valor=") + withdrawal}));
}

void TstCashBox::formChecksInOrder()
{
    openPage();
    chooseRoute(1);
    // Each step fixes the fault that caused the step before's alert, so the next check in order is
    // the one that shows.
    struct Step {
        bool option;
        QString descrip;
        QString valor;
        QString alert;
    };
    // The order is: no option chosen, a blank description (spaces only count as blank), then a
    // blank value.
    const QList<Step> steps = {
        {false, "x", "5", QStringLiteral("¿Qué deseas hacer?\n\nElija una opción: Depósitar o Retirar")},
        {true, "   ", "5", QStringLiteral("Escribe una descripción.")},
        {true, "x", "  ", QStringLiteral("Escribe un valor Numérico.")},
    };
    // boxes() keeps every box shown so far, so the expected list grows by one with each step.
    QStringList expected;
    for (const Step &s : steps) {
        if (s.option && !page()->opdepo->isChecked())
            pickOption(page()->opdepo);
        MsgBox::answerNext(answer::Positive);
        save(s.descrip, s.valor);
        expected << QStringLiteral("¡Alerta!|") + s.alert;
        QTRY_COMPARE_WITH_TIMEOUT(boxes(), expected, 30000);
        // Waits for the box to close, so the next queued answer goes to the next box and not to
        // this one.
        QTRY_VERIFY(MsgBox::openBoxes().isEmpty());
    }
    QCOMPARE(calls(QStringLiteral("addMoviCaja")), 0);
}

void TstCashBox::saveShowsListBalanceAndClearsFields()
{
    openPage();
    chooseRoute(1);
    pickOption(page()->opreti);
    // R1's only withdrawal is rowid 3.
    QCOMPARE(page()->listmovi->count(), 1);
    save(QStringLiteral("Pago chofer"), QStringLiteral("300"));
    QTRY_VERIFY_WITH_TIMEOUT(page()->listmovi->count() == 2 && idle(), 30000);
    // 1500 less 300 gives 1200: grouped on the label and plain in the kept row.
    QCOMPARE(page()->lbcaja->text(), QStringLiteral("1,200"));
    QCOMPARE(page()->keptRow().text(QStringLiteral("caja")), QStringLiteral("1200"));
    QVERIFY(page()->txdescrip->text().isEmpty());
    QVERIFY(page()->txvalor->text().isEmpty());
    // The fields are cleared after a save but the option stays on, so the next save is of the same
    // kind.
    QVERIFY(page()->opreti->isChecked());
    QWidget *item = page()->listmovi->itemWidget(page()->listmovi->item(1));
    QCOMPARE(item->findChild<QLabel *>(QStringLiteral("lbitemstitle"))->text(), QStringLiteral("Pago chofer"));
    QCOMPARE(item->findChild<QLabel *>(QStringLiteral("lbitemstitle2"))->text(), QStringLiteral("300"));
    // The next withdrawal is checked against the new balance.
    MsgBox::answerNext(answer::Positive);
    // 1201 is one unit above the new balance of 1200, so the kept balance, not the first one, must
    // be used.
    save(QStringLiteral("Otro"), QStringLiteral("1201"));
    QTRY_COMPARE_WITH_TIMEOUT(boxes(),
                              QStringList{QStringLiteral("¡Alerta!|Transacción cancelada, sus fondos en caja son insuficientes.")},
                              30000);
    QCOMPARE(calls(QStringLiteral("addMoviCaja")), 1);
}

void TstCashBox::optionListsItsKind()
{
    openPage();
    chooseRoute(1);
    pickOption(page()->opdepo);
    QCOMPARE(page()->listmovi->count(), 2);
    QWidget *item = page()->listmovi->itemWidget(page()->listmovi->item(0));
    // Amounts in the list are grouped like the balance.
    QCOMPARE(item->findChild<QLabel *>(QStringLiteral("lbitemstitle2"))->text(), QStringLiteral("1,000"));
    pickOption(page()->opreti);
    QCOMPARE(page()->listmovi->count(), 1);
    QCOMPARE(lastSent(QStringLiteral("FilasMoviCaja")),
             (QStringList{QStringLiteral("cod_ruta=R1"), QStringLiteral("cod_repor=900"), QStringLiteral("tp=2")}));
    // Tapping the option already on sends nothing.
    page()->opreti->click();
    // One call per pickOption: two so far, none for the repeated tap.
    QCOMPARE(calls(QStringLiteral("FilasMoviCaja")), 2);
    // Route R2's row has no movements.
    chooseRoute(2);
    pickOption(page()->opdepo);
    QCOMPARE(page()->listmovi->count(), 0);
}

void TstCashBox::deleteRemovesTheMovement()
{
    openPage();
    chooseRoute(1);
    pickOption(page()->opdepo);
    // The item at index 1 of the deposits is rowid 2, worth 700.
    QWidget *item = page()->listmovi->itemWidget(page()->listmovi->item(1));
    item->findChild<QPushButton *>(QStringLiteral("btnitemsaction"))->click();
    // 1500 less 700 gives 800, shown without grouping since it is under a thousand.
    QTRY_VERIFY_WITH_TIMEOUT(page()->listmovi->count() == 1 && idle() && page()->lbcaja->text() == QStringLiteral("800"),
                             30000);
    QCOMPARE(lastSent(QStringLiteral("delMoviCaja")),
             (QStringList{QStringLiteral("cod_ruta=R1"), QStringLiteral("cod_repor=900"), QStringLiteral("tp=3"),
                          QStringLiteral("valor=700"), QStringLiteral("rowid=2")}));
    QCOMPARE(boxes(), QStringList());
}

void TstCashBox::unreadableAnswerFetchesRowAgain()
{
    // Set before the page opens, but it only affects add and delete answers.
    m_cash->brokenAnswer = true;
    openPage();
    chooseRoute(1);
    pickOption(page()->opreti);
    save(QStringLiteral("Retiro grande"), QStringLiteral("1000"));
    // The unreadable save answer makes the page fetch the row again; the second ultRepor brings
    // 1500 less 1000, which is 500.
    QTRY_VERIFY_WITH_TIMEOUT(calls(QStringLiteral("ultRepor")) == 2 && idle() &&
                                 page()->keptRow().text(QStringLiteral("caja")) == QStringLiteral("500"),
                             30000);
    QCOMPARE(page()->lbcaja->text(), QStringLiteral("500"));
    // The old balance of 1500 no longer lets a second withdrawal of 1000 through.
    MsgBox::answerNext(answer::Positive);
    save(QStringLiteral("Otro"), QStringLiteral("1000"));
    QTRY_COMPARE_WITH_TIMEOUT(boxes(),
                              QStringList{QStringLiteral("¡Alerta!|Transacción cancelada, sus fondos en caja son insuficientes.")},
                              30000);
    QCOMPARE(calls(QStringLiteral("addMoviCaja")), 1);
}

void TstCashBox::reappearanceDropsLateAnswer()
{
    // Captures log lines so the dropped late answer can be seen.
    LogCapture log;
    openPage();
    {
        QMutexLocker lock(&m_cash->mutex);
        // Only this first fetch is delayed; the delay is cleared again before the page returns.
        m_cash->ultReporDelayMs = 1500;
    }
    page()->cbmrutas->pickByUser(1);
    // Waits only until the request is counted, so its answer is still pending when the page is
    // hidden.
    QTRY_VERIFY_WITH_TIMEOUT(calls(QStringLiteral("ultRepor")) == 1, 30000);
    m_app->pm()->ShowPage(QStringLiteral("pgmenu"));
    {
        QMutexLocker lock(&m_cash->mutex);
        m_cash->ultReporDelayMs = 0;
    }
    m_app->pm()->ShowPage(QStringLiteral("RSG_Caja"));
    QTRY_VERIFY_WITH_TIMEOUT(page()->cbmrutas && page()->cbmrutas->count() == 3, 30000);
    // The late answer of the first appearance arrives and changes nothing.
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(pgrsg_caja::droppedLine) && idle(), 30000);
    QVERIFY(page()->keptRow().isEmpty());
    QCOMPARE(page()->lbcaja->text(), QString());
    QCOMPARE(page()->cbmrutas->selectedIndex(), 0);
    QCOMPARE(page()->listmovi->count(), 0);
    // A fetch in the new appearance still works afterwards.
    chooseRoute(2);
    QCOMPARE(page()->lbcaja->text(), QStringLiteral("1,234,568"));
    pickOption(page()->opdepo);
    QCOMPARE(page()->listmovi->count(), 0);
    QCOMPARE(boxes(), QStringList());
}

void TstCashBox::doubleTapOnSaveRecordsOnce()
{
    openPage();
    chooseRoute(1);
    pickOption(page()->opdepo);
    QCOMPARE(page()->listmovi->count(), 2);
    page()->txdescrip->setText(QStringLiteral("Cobro tarde"));
    page()->txvalor->setText(QStringLiteral("50"));
    // Both taps are posted before the first reaches the page.
    page()->btnguardar->bt_click();
    page()->btnguardar->bt_click();
    // Waits for at least three items, so a second recorded save would show as a fourth and fail
    // the exact checks below.
    QTRY_VERIFY_WITH_TIMEOUT(page()->listmovi->count() >= 3 && idle() && page()->txvalor->text().isEmpty(), 30000);
    QCOMPARE(calls(QStringLiteral("addMoviCaja")), 1);
    QCOMPARE(page()->listmovi->count(), 3);
    // 1500 plus 50 gives 1550.
    QCOMPARE(page()->lbcaja->text(), QStringLiteral("1,550"));
    QCOMPARE(boxes(), QStringList());
}

void TstCashBox::deleteOfMovementWithoutKindShowsTheAnswer()
{
    // The listed movements lack tp, while the server still deletes by its own stored kind.
    m_cash->listWithoutKind = true;
    openPage();
    chooseRoute(1);
    pickOption(page()->opdepo);
    QCOMPARE(page()->listmovi->count(), 2);
    QWidget *item = page()->listmovi->itemWidget(page()->listmovi->item(1));
    item->findChild<QPushButton *>(QStringLiteral("btnitemsaction"))->click();
    // The movement is gone on the server: its answer is shown whatever the
    // movement carried.
    QTRY_VERIFY_WITH_TIMEOUT(page()->listmovi->count() == 1 && idle() && page()->lbcaja->text() == QStringLiteral("800"),
                             30000);
    QCOMPARE(calls(QStringLiteral("delMoviCaja")), 1);
    QCOMPARE(page()->keptRow().text(QStringLiteral("caja")), QStringLiteral("800"));
    QCOMPARE(boxes(), QStringList());
}

void TstCashBox::failedFetchAfterUnreadableAnswerClosesOverlayFirst()
{
    openPage();
    chooseRoute(1);
    pickOption(page()->opreti);
    {
        QMutexLocker lock(&m_cash->mutex);
        m_cash->brokenAnswer = true;
        m_cash->refuse.insert(QStringLiteral("R1"), QStringLiteral("Sin conexión con la ruta."));
    }
    save(QStringLiteral("Retiro"), QStringLiteral("100"));
    // The flow waits for the user on its error box: no spinner behind it.
    QMessageBox *box = waitForBox(1, 30000);
    QVERIFY(box);
    QCOMPARE(boxes(), QStringList{QStringLiteral("¡Error!|Sin conexión con la ruta.")});
    // The spinner must already be gone while the error box waits for the user.
    QVERIFY(idle());
    QVERIFY(clickOk(box));
    // One fetch from chooseRoute and one after the unreadable answer.
    QCOMPARE(calls(QStringLiteral("ultRepor")), 2);
    // After the refused fetch no row is kept, so no later save can use the stale balance.
    QVERIFY(page()->keptRow().isEmpty());
}

void TstCashBox::logoutLeavesNothingOfTheLastUser()
{
    openPage();
    chooseRoute(1);
    pickOption(page()->opdepo);
    QCOMPARE(page()->listmovi->count(), 2);
    // QPointer shows whether the page object survives the logout, so the checks below are not made
    // on a deleted page.
    QPointer<pgrsg_caja> caja = page();

    QVERIFY(logoutThroughMenu(*m_app));

    // The page is not shown, and holds nothing of the last user either.
    QVERIFY(caja);
    QVERIFY(caja->keptRow().isEmpty());
    QCOMPARE(caja->keptRoute(), QString());
    QCOMPARE(caja->listmovi->count(), 0);
    QCOMPARE(caja->lbcaja->text(), QString());
    // Only the blank entry is left; the last user's routes are gone.
    QCOMPARE(caja->cbmrutas->items(), QStringList{QString()});
    QVERIFY(!caja->opdepo->isChecked());
}

// Builds the main that starts the application object and runs every private slot of TstCashBox,
// with init and cleanup around each test.
QTEST_MAIN(TstCashBox)
#include "tst_cashbox.moc"
