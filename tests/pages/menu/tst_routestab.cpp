// The menu's routes tab: the route list with its badges and values, the name
// filter, the route dialog with the information page, the access password and
// the route permissions, driven on the real page against the stand-in.
#include "entryhelpers.h"

#include "pages/menu/pgbatallarutas.h"
#include "pages/menu/pgmenu.h"
#include "pages/menu/routerows.h"
#include "platform/files.h"
#include "platform/iconfont.h"
#include "ui/common/clsprogressbar.h"

#include <QAbstractButton>
#include <QJsonArray>
#include <QPainter>
#include <QSemaphore>
#include <QStyleOptionViewItem>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <set>

using namespace vorn;
using namespace vorn::test;
using namespace entrytest;

namespace {

// Builds the compact JSON access record a route's info carries: a mail derived from the lowercased
// code, the password, cod_reg as REG- plus the code, and a version name. For R2 it gives cod_reg
// REG-R2, which passwordSaved expects back in setPassRutas.
QString accessOf(const QString &code, const QString &pass)
{
    QJsonObject o;
    o.insert(QStringLiteral("correo"), code.toLower() + QStringLiteral("@rutas.example.com"));
    o.insert(QStringLiteral("pass"), pass);
    o.insert(QStringLiteral("cod_reg"), QStringLiteral("REG-") + code);
    o.insert(QStringLiteral("version_nombre"), QStringLiteral("1.0"));
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// One route as getRutas lists it; batalla is a double so tests can send ties, decimals and very
// large values.
struct Route {
    QString nom;
    QString code;
    double batalla;
    // Default password of every route's record; the "same password in another case" check types it
    // in capitals.
    QString pass = QStringLiteral("Clave77");
};

// One permission as getPermisos lists it. In these tests tipo 1 is shown as a switch and tipo 2 as
// a number field; STATE is the current value and col is the column setPer receives as colp.
QJsonObject permission(int orden, const QString &nom, int tipo, double state, const QString &col)
{
    QJsonObject o;
    o.insert(QStringLiteral("orden"), orden);
    o.insert(QStringLiteral("nom"), nom);
    o.insert(QStringLiteral("descrip"), QStringLiteral("Descripción de ") + nom);
    o.insert(QStringLiteral("tipo"), tipo);
    o.insert(QStringLiteral("STATE"), state);
    o.insert(QStringLiteral("col"), col);
    return o;
}

// Compact JSON, then Base64, then quoted as a JSON string: the form the dataResult of these
// answers takes.
std::string b64Json(const QJsonDocument &doc)
{
    return standin::jsonString(standin::b64(doc.toJson(QJsonDocument::Compact).toStdString()));
}

// The stand-in's class "rutas" and the relay "/noty".
struct RoutesBackend {
    // Every field is touched both by the server's handlers and by the test, so both sides take
    // this lock; the tests lock it before reading recorded calls.
    QMutex mutex;
    QList<Route> routes;
    QJsonArray permisos;
    std::string permisosAnswer; // when set, the raw answer to getPermisos
    QJsonObject info;            // extra keys of getInfoRuta
    QString setPassRefusal;
    // While set, setPer answers only once the test releases the gate.
    bool holdSetPer = false;
    QSemaphore gate;
    std::set<int> failingPosts; // 1-based relay posts that fail
    QList<QJsonObject> setPerCalls;
    QList<QJsonObject> setPassCalls;
    QList<QJsonObject> relayPosts;
    // Numbered from 1, so failingPosts names posts in the order they arrive.
    int relayCount = 0;

    // Answers the rutas class by function name; each successful answer has code 1, and an unknown
    // function gets code 0 with a message.
    std::string answer(const QString &fn, const QJsonObject &p)
    {
        if (fn == QLatin1String("getRutas")) {
            QJsonArray list;
            for (const Route &r : std::as_const(routes)) {
                QJsonObject o;
                o.insert(QStringLiteral("info"), accessOf(r.code, r.pass));
                o.insert(QStringLiteral("nom_ruta"), r.nom);
                o.insert(QStringLiteral("cod_ruta"), r.code);
                o.insert(QStringLiteral("batalla"), r.batalla);
                list.append(o);
            }
            return standin::apiAnswer(1, "", b64Json(QJsonDocument(list)));
        }
        if (fn == QLatin1String("getInfoRuta")) {
            // Starts from the extra keys a test set, then adds fixed values; capital and correo
            // are added only when missing, so a test can replace them, as
            // informationPageMasksAndEscapes does with correo.
            QJsonObject o = info;
            o.insert(QStringLiteral("fecha_reg"), QStringLiteral("2026-01-05"));
            o.insert(QStringLiteral("fecha_repor"), QStringLiteral("2026-12-01"));
            o.insert(QStringLiteral("clientes"), 42);
            if (!o.contains(QStringLiteral("capital")))
                o.insert(QStringLiteral("capital"), 1234567);
            o.insert(QStringLiteral("caja"), 8900.0);
            if (!o.contains(QStringLiteral("correo")))
                o.insert(QStringLiteral("correo"), QStringLiteral("ruta@rutas.example.com"));
            return standin::apiAnswer(1, "", b64Json(QJsonDocument(o)));
        }
        if (fn == QLatin1String("getPermisos")) {
            // A raw answer, when set, replaces the list entirely, so a test can send a malformed
            // dataResult.
            if (!permisosAnswer.empty())
                return permisosAnswer;
            return standin::apiAnswer(1, "", b64Json(QJsonDocument(permisos)));
        }
        if (fn == QLatin1String("setPer")) {
            // Every setPer is recorded with its parameters before it is answered.
            setPerCalls.append(p);
            return standin::apiAnswer(1, "");
        }
        if (fn == QLatin1String("setPassRutas")) {
            // The call is recorded before the refusal check, so a refused change is still counted.
            setPassCalls.append(p);
            if (!setPassRefusal.isEmpty())
                return standin::apiAnswer(0, setPassRefusal.toStdString());
            return standin::apiAnswer(1, "");
        }
        return standin::apiAnswer(0, "función desconocida");
    }

    void install(standin::Server &server, StandinApi *api)
    {
        // Requests for any other class go on to the general api, so the harness's other calls keep
        // their answers.
        server.on("/api.php", [this, api](const standin::Request &req) {
            const QJsonObject rq = phpRequest(req);
            if (rq.value(QStringLiteral("class")).toString() != QLatin1String("rutas"))
                return api->answer(req);
            const QString fn = rq.value(QStringLiteral("function")).toString();
            // The hold is decided under the lock but waited on outside it, so while a setPer is
            // held the relay handler and the test can still take the mutex.
            bool hold = false;
            {
                QMutexLocker lock(&mutex);
                hold = holdSetPer && fn == QLatin1String("setPer");
            }
            if (hold)
                gate.acquire();
            // The lock is taken again for the answer because answer writes the recorded calls.
            QMutexLocker lock(&mutex);
            return reply(answer(fn, rq.value(QStringLiteral("parametros")).toObject()));
        });
        // Each relay post is counted and its payload recorded: the body after its first seven
        // bytes is Base64 JSON whose parametros is again Base64 JSON, and the inner object is what
        // is kept.
        server.on("/noty", [this](const standin::Request &req) {
            QMutexLocker lock(&mutex);
            const int number = ++relayCount;
            const QByteArray raw = QByteArray::fromStdString(req.body);
            const QJsonObject outer = QJsonDocument::fromJson(QByteArray::fromBase64(raw.mid(7))).object();
            relayPosts.append(QJsonDocument::fromJson(QByteArray::fromBase64(
                                                          outer.value(QStringLiteral("parametros")).toString().toLatin1()))
                                  .object());
            // A post is recorded before it is failed, so a failing post still shows in relayPosts
            // and in the count.
            if (failingPosts.count(number))
                return reply("fallo", 500);
            return reply("ok");
        });
    }
};

// By batalla the list reads Norte 1234, Centro 300, Sur 50, so under the default order row 0 is
// Norte (R2), row 1 Centro (R1) and row 2 Sur (R3); the dialog tests rely on these rows.
QList<Route> threeRoutes()
{
    return {{QStringLiteral("Centro"), QStringLiteral("R1"), 300},
            {QStringLiteral("Norte"), QStringLiteral("R2"), 1234},
            {QStringLiteral("Sur"), QStringLiteral("R3"), 50}};
}

} // namespace

// Lets QList<Route> be a QTest data column.
Q_DECLARE_METATYPE(QList<Route>)

class TstRoutesTab : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void rowsBadgesAndValues_data();
    void rowsBadgesAndValues();
    void badges();
    void valueFormats_data();
    void valueFormats();
    void noRoutesNoMessage();
    void downloadedListIsTheTableOrder_data();
    void downloadedListIsTheTableOrder();
    void storeFailureEmptiesListAndTells();
    void filterBurstGivesOneFill();
    void blankFilterShowsAllWithoutDownload();
    void informationPageMasksAndEscapes();
    void passwordChecks_data();
    void passwordChecks();
    void passwordSaved();
    void passwordRefusedKeepsRecord();
    void routeWithoutAccessRecordSendsNothing();
    void switchSendsWhatItDoesNotShow_data();
    void switchSendsWhatItDoesNotShow();
    void numberRows_data();
    void numberRows();
    void enterKeepsThePermissionsOpen_data();
    void enterKeepsThePermissionsOpen();
    void allRoutesWithFailingRelayPost();
    void undecodablePermissionList_data();
    void undecodablePermissionList();
    void closingPermissionsMidChange();

private:
    // cleanup releases the harness first; its server holds handlers that point at m_routes and
    // m_api, which are released after it.
    std::unique_ptr<AppHarness> m_app;
    std::unique_ptr<StandinApi> m_api;
    std::unique_ptr<RoutesBackend> m_routes;

    // Null until the page named pgMenu exists and is a pgmenu.
    pgmenu *menu() const { return qobject_cast<pgmenu *>(m_app->pm()->GetPage(QStringLiteral("pgMenu"))); }
    void startOnRoutes(int expectedRows, const QString &criterion = QString());
    QStringList shownNames() const;
    QStringList shownCodes() const;
    QSqlDatabase tableDb();
    void tapRoute(int row);
    void openRouteDialog(int row);
    void openAccessDialog(int row);
    void openPermissions(int row, int expectedRows);
    // Null once the permissions list is gone, as after its dialog closes.
    QWidget *permRow(int index) const { return menu()->listperm ? menu()->listperm->view(index) : nullptr; }
    void answerBox(int expectedCount);
    int apiCount(const QString &fn) { return apiCalls(*m_app, fn); }
    QString storedInfo(const QString &code);
};

void TstRoutesTab::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("vorn"));
}

void TstRoutesTab::init()
{
    MsgBox::clearAnswers();
    MsgBox::clearHistory();
    m_app = std::make_unique<AppHarness>();
    m_api = std::make_unique<StandinApi>();
    m_api->install(m_app->server());
    m_routes = std::make_unique<RoutesBackend>();
    m_routes->install(m_app->server(), m_api.get());
}

void TstRoutesTab::cleanup()
{
    // Frees any setPer handler still waiting on the gate, so none stays blocked when the harness
    // is released.
    if (m_routes)
        m_routes->gate.release(100);
    for (QMessageBox *b : MsgBox::openBoxes())
        b->done(0);
    // The connection tableDb opened under this name is closed and removed so the next test opens
    // its own.
    const QString name = QStringLiteral("tst_routestab_rutas");
    if (QSqlDatabase::contains(name)) {
        QSqlDatabase::database(name).close();
        QSqlDatabase::removeDatabase(name);
    }
    m_app.reset();
    m_routes.reset();
    m_api.reset();
    MsgBox::clearAnswers();
}

// Seeds an optional sort criterion, writes a session for the default account, starts the app and
// waits until the routes tab shows the expected number of rows.
void TstRoutesTab::startOnRoutes(int expectedRows, const QString &criterion)
{
    if (!criterion.isEmpty()) {
        // The criterion is stored before the start: the first download and
        // the first list are made under it.
        QDir().mkpath(files::docPath(QString()));
        // The criterion row goes into the batallaPor table of batallador.dll in the documents
        // folder, creating the folder and table when missing.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("tst_routestab_crit"));
        db.setDatabaseName(files::docPath(QStringLiteral("batallador.dll")));
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("CREATE TABLE if not exists batallaPor(campo TEXT, rowid INTEGER PRIMARY KEY AUTOINCREMENT)")));
        q.prepare(QStringLiteral("insert into batallaPor(campo) values(?)"));
        q.addBindValue(criterion);
        QVERIFY(q.exec());
        db.close();
    }
    // Called after the block closes, when no QSqlDatabase copy of the connection is left, so the
    // removal does not find it still in use.
    QSqlDatabase::removeDatabase(QStringLiteral("tst_routestab_crit"));
    m_app->writeSession(sessionOf(Account()));
    m_app->start();
    // Relay posts go to the test server's /noty, where RoutesBackend records them; the address is
    // set once main exists.
    m_app->main()->api_vorn.url_server_noty = QString::fromStdString(m_app->server().baseUrl()) + QStringLiteral("/noty");
    // The wait needs the progress bar hidden and at least one fill counted, not just the row
    // count, so a test starts on a settled list.
    QVERIFY(waitUntil([&] {
        return m_app->topId() == QStringLiteral("pgmenu") && menu() && menu()->listrutas &&
               navTitle(*m_app) == QStringLiteral("Rutas") && menu()->listrutas->count() == expectedRows &&
               !m_app->main()->progressbar.isShowing() && menu()->routeFills >= 1;
    }));
}

// Reads each row's display text in list order.
QStringList TstRoutesTab::shownNames() const
{
    QStringList out;
    for (int i = 0; i < menu()->listrutas->count(); ++i)
        out.append(menu()->listrutas->item(i)->data(Qt::DisplayRole).toString());
    return out;
}

// Reads cod_ruta from the map stored under each row's Tag role.
QStringList TstRoutesTab::shownCodes() const
{
    QStringList out;
    for (int i = 0; i < menu()->listrutas->count(); ++i)
        out.append(menu()->listrutas->item(i)->data(routerows::Tag).value<Map>().text(QStringLiteral("cod_ruta")));
    return out;
}

// The test's own connection to the route table.
QSqlDatabase TstRoutesTab::tableDb()
{
    // Reuses the named connection when it exists; otherwise opens rutas.dll in the documents
    // folder, creating the folder first.
    const QString name = QStringLiteral("tst_routestab_rutas");
    QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name)
                                                   : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    if (!db.isOpen()) {
        QDir().mkpath(files::docPath(QString()));
        db.setDatabaseName(files::docPath(QStringLiteral("rutas.dll")));
        db.open();
    }
    return db;
}

// Scrolls first so the item's rectangle lies inside the viewport; the click goes to that
// rectangle's center.
void TstRoutesTab::tapRoute(int row)
{
    ItemList *list = menu()->listrutas;
    list->scrollToItem(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
}

// Waits for oprutas2 as well, since openAccessDialog clicks it next.
void TstRoutesTab::openRouteDialog(int row)
{
    tapRoute(row);
    QVERIFY(waitUntil([&] { return menu()->modalrutas && menu()->modalrutas->isVisible() && menu()->oprutas2; }));
}

// The access dialog takes the place of the route dialog, so the wait also needs the route dialog
// hidden.
void TstRoutesTab::openAccessDialog(int row)
{
    openRouteDialog(row);
    menu()->oprutas2->click();
    QVERIFY(waitUntil([&] {
        return menu()->modalaccrutas && menu()->modalaccrutas->isVisible() && menu()->txnewpass1 &&
               !menu()->modalrutas->isVisible();
    }));
}

// Waits for the downloaded permission rows and a hidden progress bar, so the rows' widgets exist
// before the test reaches for them.
void TstRoutesTab::openPermissions(int row, int expectedRows)
{
    openRouteDialog(row);
    menu()->oprutas1->click();
    QVERIFY(waitUntil([&] {
        return menu()->modalpermisosrutas && menu()->modalpermisosrutas->isVisible() && menu()->listperm &&
               menu()->listperm->count() == expectedRows && !m_app->main()->progressbar.isShowing();
    }));
}

// Waits for the expected number of boxes and answers the last one.
void TstRoutesTab::answerBox(int expectedCount)
{
    // Clicks the first button of the first open box, then waits until no box is open.
    QVERIFY(waitUntil([&] { return MsgBox::history().size() == expectedCount && !MsgBox::openBoxes().isEmpty(); }));
    MsgBox::openBoxes().first()->buttons().first()->click();
    QVERIFY(waitUntil([] { return MsgBox::openBoxes().isEmpty(); }));
}

QString TstRoutesTab::storedInfo(const QString &code)
{
    QSqlQuery q(tableDb());
    q.prepare(QStringLiteral("select info from rutas where cod_ruta = ?"));
    q.addBindValue(code);
    // Empty when the query fails or no row has the code.
    if (!q.exec() || !q.next())
        return QString();
    return q.value(0).toString();
}

// ------------------------------------------------------------- the list

void TstRoutesTab::rowsBadgesAndValues_data()
{
    // criterion sets the order and value format, header the column title the tab shows.
    QTest::addColumn<QString>("criterion");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("values");
    // ABONOS lists by batalla, highest first, and shows it as "# " with the plain number.
    QTest::newRow("ABONOS") << "ABONOS" << "ABONOS" << QStringList{"Norte", "Centro", "Sur"}
                            << QStringList{"# 1234", "# 300", "# 50"};
    // NO BATALLAR orders by name but keeps the ABONOS header and value format.
    QTest::newRow("NO BATALLAR: by name, header ABONOS")
        << "NO BATALLAR" << "ABONOS" << QStringList{"Centro", "Norte", "Sur"} << QStringList{"# 300", "# 1234", "# 50"};
    // CAPITAL keeps the batalla order and shows money: "$ " with comma thousands, so 1234 reads "$
    // 1,234".
    QTest::newRow("CAPITAL: grouped amounts") << "CAPITAL" << "CAPITAL" << QStringList{"Norte", "Centro", "Sur"}
                                              << QStringList{"$ 1,234", "$ 300", "$ 50"};
}

void TstRoutesTab::rowsBadgesAndValues()
{
    QFETCH(QString, criterion);
    QFETCH(QString, header);
    QFETCH(QStringList, names);
    QFETCH(QStringList, values);
    m_routes->routes = threeRoutes();
    startOnRoutes(3, criterion);
    QCOMPARE(menu()->lbrutascol2->text(), header);
    QCOMPARE(shownNames(), names);
    for (int i = 0; i < 3; ++i) {
        QListWidgetItem *item = menu()->listrutas->item(i);
        QCOMPARE(item->data(routerows::Dato).toString(), values.at(i));
        // The badge is 1-based while the Tag's index is 0-based: row 0 has badge "1" and index
        // "0".
        QCOMPARE(item->data(routerows::BadgeText).toString(), QString::number(i + 1));
        const Map fila = item->data(routerows::Tag).value<Map>();
        QCOMPARE(fila.text(QStringLiteral("index")), QString::number(i));
        QCOMPARE(fila.text(QStringLiteral("nom")), names.at(i));
        QCOMPARE(fila.text(QStringLiteral("dato")), values.at(i));
        QVERIFY(!fila.text(QStringLiteral("cod_ruta")).isEmpty());
        // Each row is drawn 60 pixels high.
        QCOMPARE(menu()->listrutas->visualItemRect(item).height(), 60);
    }
    // One download at start, and no message box.
    QCOMPARE(apiCount(QStringLiteral("getRutas")), 1);
    QVERIFY(MsgBox::history().isEmpty());
}

void TstRoutesTab::badges()
{
    // Eleven routes named Ruta 00 to Ruta 10 with batalla 100 down to 90, so the list keeps their
    // order and badge 11 is the last row.
    for (int i = 0; i < 11; ++i)
        m_routes->routes.append({QStringLiteral("Ruta %1").arg(i, 2, 10, QLatin1Char('0')),
                                 QStringLiteral("C%1").arg(i), double(100 - i)});
    startOnRoutes(11);
    const auto badgeOf = [&](int row) { return menu()->listrutas->item(row); };
    // The first badge has its own background, a white foreground and 20-point text.
    QCOMPARE(badgeOf(0)->data(routerows::BadgeText).toString(), QStringLiteral("1"));
    QCOMPARE(badgeOf(0)->data(routerows::BadgeBackground).value<QColor>(), QColor::fromRgba(0xFF00FF00u));
    QCOMPARE(badgeOf(0)->data(routerows::BadgeForeground).value<QColor>(), QColor::fromRgba(0xFFFFFFFFu));
    QCOMPARE(badgeOf(0)->data(routerows::BadgePointSize).toInt(), 20);
    QCOMPARE(badgeOf(1)->data(routerows::BadgeText).toString(), QStringLiteral("2"));
    // The second badge has another background and no foreground of its own; the tenth has a third
    // background.
    QCOMPARE(badgeOf(1)->data(routerows::BadgeBackground).value<QColor>(), QColor::fromRgba(0xFFFFFF00u));
    QVERIFY(!badgeOf(1)->data(routerows::BadgeForeground).isValid());
    QCOMPARE(badgeOf(9)->data(routerows::BadgeText).toString(), QStringLiteral("10"));
    QCOMPARE(badgeOf(9)->data(routerows::BadgeBackground).value<QColor>(), QColor::fromRgba(0xFFFFA500u));
    QCOMPARE(badgeOf(10)->data(routerows::BadgeText).toString(), QStringLiteral("11"));
    // The row is painted with its badge: the first row's picture is green
    // inside the circle, beside the number.
    QImage picture(400, routerows::kRowHeight, QImage::Format_ARGB32);
    // The row is painted offscreen through the list's own delegate, 400 pixels wide and one row
    // high.
    picture.fill(Qt::white);
    {
        QPainter painter(&picture);
        QStyleOptionViewItem option;
        option.initFrom(menu()->listrutas->viewport());
        option.rect = QRect(0, 0, 400, routerows::kRowHeight);
        // The selected state is cleared so a selection highlight is not painted over the badge.
        option.state &= ~QStyle::State_Selected;
        menu()->listrutas->itemDelegate()->paint(&painter, option, menu()->listrutas->model()->index(0, 0));
    }
    // The pixel 16 pixels in at mid-height falls inside the badge circle.
    QCOMPARE(picture.pixelColor(16, routerows::kRowHeight / 2), QColor(0, 255, 0));
}

void TstRoutesTab::valueFormats_data()
{
    QTest::addColumn<QString>("criterion");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("shown");
    // COBRO, UTILIDAD, CRÉDITOS and CAPITAL show money: "$ " with comma thousands; a negative
    // keeps its sign before the digits.
    QTest::newRow("COBRO 1234") << "COBRO" << QVariant(qint64(1234)) << "$ 1,234";
    QTest::newRow("UTILIDAD millions") << "UTILIDAD" << QVariant(qint64(1234567)) << "$ 1,234,567";
    QTest::newRow("CRÉDITOS negative") << "CRÉDITOS" << QVariant(qint64(-4500)) << "$ -4,500";
    // A decimal is rounded half to even: 2.5 gives "$ 2".
    QTest::newRow("CAPITAL decimal half to even") << "CAPITAL" << QVariant(2.5) << "$ 2";
    // ABONOS and NO BATALLAR show "# " and the stored value without grouping.
    QTest::newRow("ABONOS as stored") << "ABONOS" << QVariant(qint64(1234)) << "# 1234";
    QTest::newRow("NO BATALLAR as stored") << "NO BATALLAR" << QVariant(qint64(98765)) << "# 98765";
}

void TstRoutesTab::valueFormats()
{
    QFETCH(QString, criterion);
    QFETCH(QVariant, stored);
    QFETCH(QString, shown);
    QCOMPARE(routerows::dato(criterion, stored), shown);
}

// With no routes the tab downloads once, shows no rows and raises no box.
void TstRoutesTab::noRoutesNoMessage()
{
    startOnRoutes(0);
    QCOMPARE(apiCount(QStringLiteral("getRutas")), 1);
    QVERIFY(MsgBox::history().isEmpty());
}

// The list shown right after a download comes from the answer, before the
// rows are stored: it is the list the table gives back, in the same order,
// also where names compare differently as text than as stored bytes and where
// values are equal.
void TstRoutesTab::downloadedListIsTheTableOrder_data()
{
    // codes is the expected order of cod_ruta after the download.
    QTest::addColumn<QString>("criterion");
    QTest::addColumn<QList<Route>>("routes");
    QTest::addColumn<QStringList>("codes");
    // Highest first: 7 (C2, C4), 5.5 (C5), 5 (C1, C3), -2 (C6); equal values keep the answer's
    // order.
    QTest::newRow("ABONOS: equal values in the answer's order")
        << "ABONOS"
        << QList<Route>{{QStringLiteral("A"), QStringLiteral("C1"), 5},
                        {QStringLiteral("B"), QStringLiteral("C2"), 7},
                        {QStringLiteral("C"), QStringLiteral("C3"), 5},
                        {QStringLiteral("D"), QStringLiteral("C4"), 7},
                        {QStringLiteral("E"), QStringLiteral("C5"), 5.5},
                        {QStringLiteral("F"), QStringLiteral("C6"), -2}}
        << QStringList{"C2", "C4", "C5", "C1", "C3", "C6"};
    // 999999999999999.5 sorts below 1e15, and the two 1e15 routes keep their order: C1, C3, C2.
    QTest::newRow("COBRO: large and decimal amounts")
        << "COBRO"
        << QList<Route>{{QStringLiteral("A"), QStringLiteral("C1"), 1e15},
                        {QStringLiteral("B"), QStringLiteral("C2"), 999999999999999.5},
                        {QStringLiteral("C"), QStringLiteral("C3"), 1e15}}
        << QStringList{"C1", "C3", "C2"};
    // Ordered by stored bytes: the capitalized Beta and Zeta come before the lowercase beta rows,
    // which keep their order (C1 before C6), and the names starting with multi-byte characters
    // follow.
    QTest::newRow("NO BATALLAR: names as stored bytes, equal names in the answer's order")
        << "NO BATALLAR"
        << QList<Route>{{QStringLiteral("beta"), QStringLiteral("C1"), 1},
                        {QString::fromUtf8("\xF0\x9F\x98\x80 cara"), QStringLiteral("C2"), 2},
                        {QString::fromUtf8("\xEF\xAC\x81n"), QStringLiteral("C3"), 3},
                        {QStringLiteral("Beta"), QStringLiteral("C4"), 4},
                        {QString::fromUtf8("\xC3\x81lamo"), QStringLiteral("C5"), 5},
                        {QStringLiteral("beta"), QStringLiteral("C6"), 6},
                        {QStringLiteral("Zeta"), QStringLiteral("C7"), 7}}
        << QStringList{"C4", "C7", "C1", "C6", "C5", "C3", "C2"};
}

void TstRoutesTab::downloadedListIsTheTableOrder()
{
    QFETCH(QString, criterion);
    QFETCH(QList<Route>, routes);
    QFETCH(QStringList, codes);
    m_routes->routes = routes;
    // One download, and the badges are numbered from 1 in that order.
    startOnRoutes(int(routes.size()), criterion);
    QCOMPARE(apiCount(QStringLiteral("getRutas")), 1);
    QCOMPARE(shownCodes(), codes);
    for (int i = 0; i < codes.size(); ++i)
        QCOMPARE(menu()->listrutas->item(i)->data(routerows::BadgeText).toString(), QString::number(i + 1));
    // What the table gives back once the list is stored, through the service
    // and through the tab's own fill from the table.
    const auto storedCodes = [&] {
        // Reads the stored rows back through the service.
        QStringList out;
        for (const QVariantMap &r : m_app->main()->rutas.getrutas())
            out.append(r.value(QStringLiteral("cod_ruta")).toString());
        return out;
    };
    // Waits until the stored rows read in the same order and storing has ended.
    QTRY_COMPARE(storedCodes(), codes);
    QTRY_VERIFY(!m_app->main()->rutas.storing());
    const int fills = menu()->routeFills;
    // A one-blank filter makes the tab fill again from the table, one fill more; the order must
    // match the download and no new download is made.
    menu()->txbuscarutas->setText(QStringLiteral(" "));
    QTRY_COMPARE(menu()->routeFills, fills + 1);
    QCOMPARE(shownCodes(), codes);
    QCOMPARE(apiCount(QStringLiteral("getRutas")), 1);
}

// The table refuses the new rows: the list that was shown from the answer is
// emptied, the error says why, and the table keeps the rows it had.
void TstRoutesTab::storeFailureEmptiesListAndTells()
{
    {
        // Creates the route table beforehand and stores two rows for the account's user, so
        // startup finds stored routes and downloads nothing.
        QSqlQuery q(tableDb());
        QVERIFY(q.exec(QStringLiteral("CREATE TABLE if not exists rutas(info TEXT ,nom TEXT, cod_ruta TEXT, "
                                      "cod_user TEXT, batalla INTEGER, rowid INTEGER PRIMARY KEY AUTOINCREMENT)")));
        for (const QString &nom : {QStringLiteral("Vieja 1"), QStringLiteral("Vieja 2")}) {
            q.prepare(QStringLiteral("insert into rutas(info, nom, cod_ruta, cod_user, batalla) values(?, ?, ?, ?, ?)"));
            q.addBindValue(accessOf(QStringLiteral("V"), QStringLiteral("Clave77")));
            q.addBindValue(nom);
            q.addBindValue(QStringLiteral("V") + nom.right(1));
            q.addBindValue(Account().cod_user);
            q.addBindValue(1);
            QVERIFY(q.exec());
        }
    }
    m_routes->routes = threeRoutes();
    startOnRoutes(2);
    QCOMPARE(apiCount(QStringLiteral("getRutas")), 0);
    QCOMPARE(shownNames(), (QStringList{QStringLiteral("Vieja 1"), QStringLiteral("Vieja 2")}));
    {
        QSqlQuery q(tableDb());
        // The trigger aborts every insert with the message disco lleno, so the rows of the next
        // download cannot be stored.
        QVERIFY(q.exec(QStringLiteral("CREATE TRIGGER refuse_rows BEFORE INSERT ON rutas "
                                      "BEGIN SELECT RAISE(ABORT, 'disco lleno'); END")));
    }
    // The refresh downloads and shows the answer's rows, then the failed store empties the list
    // and raises one box carrying the database's message.
    menu()->btnrefreshrutas->click();
    QVERIFY(waitUntil([&] {
        return MsgBox::history().size() == 1 && !MsgBox::openBoxes().isEmpty() && menu()->listrutas->count() == 0 &&
               !m_app->main()->progressbar.isShowing();
    }));
    const QString text = MsgBox::history().first().text;
    QVERIFY2(text.contains(QStringLiteral("no se pudo guardar la lista de rutas: ")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("disco lleno")), qPrintable(text));
    QCOMPARE(apiCount(QStringLiteral("getRutas")), 1);
    answerBox(1);
    QCOMPARE(menu()->listrutas->count(), 0);
    // The query is built with the account's code inline; ordered by name, only the two old rows
    // are there.
    QSqlQuery q(tableDb());
    QVERIFY(q.exec(QStringLiteral("select nom from rutas where cod_user = '") + Account().cod_user +
                   QStringLiteral("' order by nom")));
    QStringList kept;
    while (q.next())
        kept.append(q.value(0).toString());
    QCOMPARE(kept, (QStringList{QStringLiteral("Vieja 1"), QStringLiteral("Vieja 2")}));
}

void TstRoutesTab::filterBurstGivesOneFill()
{
    m_routes->routes = threeRoutes();
    m_routes->routes.append({QStringLiteral("Nortesur"), QStringLiteral("R4"), 10});
    startOnRoutes(4);
    const int fillsBefore = menu()->routeFills;
    // Five keystrokes; the filter ignores case, so nOrTe matches Norte and Nortesur.
    QTest::keyClicks(menu()->txbuscarutas, QStringLiteral("nOrTe"));
    QVERIFY(waitUntil([&] { return menu()->listrutas->count() == 2; }));
    // Settle: the last keystroke's fill is the only one.
    QTRY_COMPARE(menu()->routeFills, fillsBefore + 1);
    QCOMPARE(shownNames(), (QStringList{QStringLiteral("Norte"), QStringLiteral("Nortesur")}));
    // Badges renumber from 1 within the filtered list.
    QCOMPARE(menu()->listrutas->item(0)->data(routerows::BadgeText).toString(), QStringLiteral("1"));
    QCOMPARE(menu()->listrutas->item(1)->data(routerows::BadgeText).toString(), QStringLiteral("2"));
    // Each later keystroke alone makes one fill more.
    QTest::keyClick(menu()->txbuscarutas, Qt::Key_S);
    // One more key gives exactly one more fill and leaves only Nortesur; no keystroke leads to a
    // download.
    QTRY_COMPARE(menu()->routeFills, fillsBefore + 2);
    QCOMPARE(shownNames(), QStringList{QStringLiteral("Nortesur")});
    QCOMPARE(apiCount(QStringLiteral("getRutas")), 1);
}

void TstRoutesTab::blankFilterShowsAllWithoutDownload()
{
    m_routes->routes = threeRoutes();
    startOnRoutes(3);
    QTest::keyClicks(menu()->txbuscarutas, QStringLiteral("Sur"));
    QVERIFY(waitUntil([&] { return shownNames() == QStringList{QStringLiteral("Sur")}; }));
    // A filter of blanks alone shows every route again.
    menu()->txbuscarutas->setText(QStringLiteral("   "));
    QVERIFY(waitUntil([&] { return menu()->listrutas->count() == 3; }));
    // A leading blank reaches the search: no name holds " S".
    menu()->txbuscarutas->setText(QStringLiteral(" S"));
    // Filtering never downloads, whatever the text.
    QVERIFY(waitUntil([&] { return menu()->listrutas->count() == 0; }));
    QCOMPARE(apiCount(QStringLiteral("getRutas")), 1);
}

// ---------------------------------------------------------- route dialog

void TstRoutesTab::informationPageMasksAndEscapes()
{
    // The route name carries markup, the code a double quote, and the route has its own password,
    // which must not reach the page.
    m_routes->routes = {{QStringLiteral("<b>Río & 'Sol'</b>"), QStringLiteral("R\"1"), 5, QStringLiteral("Zq9Secret")}};
    // The mail carries markup too, replacing the default one.
    m_routes->info.insert(QStringLiteral("correo"), QStringLiteral("<script>x</script>@r.com"));
    startOnRoutes(1);
    openRouteDialog(0);
    // The html is built from the route's map, which oprutas1 carries in its tag property.
    const QString html = menu()->createhtmlinforuta(menu()->oprutas1->property("tag").value<Map>());
    QVERIFY(!html.contains(QStringLiteral("Zq9Secret")));
    QVERIFY(!html.contains(QStringLiteral("<b>Río")));
    QVERIFY(!html.contains(QStringLiteral("<script>")));
    // The name appears escaped in the html, markup and quotes included.
    QVERIFY(html.contains(QStringLiteral("&lt;b&gt;Río &amp; &#39;Sol&#39;&lt;/b&gt;")));
    // Capital and caja appear highlighted, with comma thousands.
    QVERIFY(html.contains(QStringLiteral("<td class=\"col1\">Capital</td><td class=\"col2\"><b style=\"background-color: "
                                         "#FFFF00\">1,234,567</b></td>")));
    QVERIFY(html.contains(QStringLiteral("<td class=\"col1\">Caja</td><td class=\"col2\"><b style=\"background-color: "
                                         "#FFFF00\">8,900</b></td>")));
    // What the page shows.
    const QString rows = pageText(menu()->inforuta, QStringLiteral(
        "Array.from(document.querySelectorAll('tr')).map(function(e){return e.textContent;}).join('|')"));
    // Read back from the page, the text shows the name and mail literally, so they were shown as
    // text, not run as markup.
    QVERIFY2(rows.startsWith(QStringLiteral("<b>Río & 'Sol'</b>|Fecha de Registro2026-01-05|Liquidación2026-12-01|"
                                            "Créditos42|Capital1,234,567|Caja8,900|Correo<script>x</script>@r.com|")),
             qPrintable(rows));
    QVERIFY(rows.contains(QStringLiteral("Código de registroREG-R\"1|Código de rutaR\"1")));
    QVERIFY(!rows.contains(QStringLiteral("Zq9Secret")));
    // The password row shows only a mask.
    QVERIFY(rows.contains(QStringLiteral("Clave••••••")));
    QCOMPARE(apiCount(QStringLiteral("getInfoRuta")), 1);
    // oprutas3 closes the route dialog.
    menu()->oprutas3->click();
    QVERIFY(waitUntil([&] { return !menu()->modalrutas || !menu()->modalrutas->isVisible(); }));
}

void TstRoutesTab::passwordChecks_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("firstAfter");
    QTest::addColumn<bool>("focusSecond");
    // Blanks alone count as empty, and the field keeps its blanks.
    QTest::newRow("empty") << "   " << "" << "Escriba la nueva clave." << "   " << false;
    // Ten characters are too many; the field is cut to eight.
    QTest::newRow("too long") << "abcdefghij" << "abcdefghij"
                              << "La clave es muy larga, se requieren 8 dígitos alfanuméricos." << "abcdefgh" << false;
    // Blanks are removed from the field after the alert.
    QTest::newRow("blanks") << "ab cd" << "ab cd" << "La clave no puede contener espacios." << "abcd" << false;
    // The comparison with the current password ignores case: CLAVE77 equals Clave77.
    QTest::newRow("same password in another case")
        << "CLAVE77" << "CLAVE77" << "La idea es cambiar la clave, estás poniendo la clave que ya existe."
        << "CLAVE77" << false;
    // The two entries must match exactly; here focus goes to the second field.
    QTest::newRow("entries differ in case") << "Nueva1" << "nueva1" << "Las claves no coinciden." << "Nueva1" << true;
    // Every refused character found is listed in the alert, separated by blanks.
    QTest::newRow("refused characters") << "ab'c=d?" << "ab'c=d?"
                                        << "La clave no puede contener estos caracteres: ' = ?" << "ab'c=d?" << false;
    QTest::newRow("one refused character") << "abc=1" << "abc=1"
                                           << "La clave no puede contener estos caracteres: =" << "abc=1" << false;
}

// focusSecond tells which field the check leaves focused.
void TstRoutesTab::passwordChecks()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, message);
    QFETCH(QString, firstAfter);
    QFETCH(bool, focusSecond);
    m_routes->routes = threeRoutes();
    startOnRoutes(3);
    openAccessDialog(0);
    QCOMPARE(menu()->lbaccesos->text(), QStringLiteral("ACCESOS | Norte"));
    // Both password fields mask their text.
    QVERIFY(menu()->txnewpass1->isMasked());
    QVERIFY(menu()->txnewpass2->isMasked());
    menu()->txnewpass1->setText(first);
    menu()->txnewpass2->setText(second);
    // The focus starts away from the field the check goes to.
    (focusSecond ? menu()->txnewpass1 : menu()->txnewpass2)->setFocus();
    // Earlier boxes are forgotten, so only the check's box is compared.
    MsgBox::clearHistory();
    menu()->btnsavepass->click();
    answerBox(1);
    // Each box is read as its title and text joined by "|".
    QCOMPARE(boxes(), QStringList{QStringLiteral("¡Alerta!|") + message});
    QVERIFY(waitUntil([&] { return menu()->txnewpass1->text() == firstAfter; }));
    QCOMPARE(menu()->modalaccrutas->focusWidget(),
             focusSecond ? static_cast<QWidget *>(menu()->txnewpass2.data())
                         : static_cast<QWidget *>(menu()->txnewpass1.data()));
    // Nothing is sent and the dialog stays open.
    QCOMPARE(apiCount(QStringLiteral("setPassRutas")), 0);
    QVERIFY(menu()->modalaccrutas->isVisible());
}

void TstRoutesTab::passwordSaved()
{
    m_routes->routes = threeRoutes();
    startOnRoutes(3);
    // Row 0 is Norte, R2.
    openAccessDialog(0);
    menu()->txnewpass1->setText(QStringLiteral("Nueva9"));
    menu()->txnewpass2->setText(QStringLiteral("Nueva9"));
    MsgBox::clearHistory();
    menu()->btnsavepass->click();
    answerBox(1);
    QCOMPARE(boxes(), QStringList{QStringLiteral("Información.|La clave se cambió correctamente.")});
    QVERIFY(waitUntil([&] { return !menu()->modalaccrutas->isVisible(); }));
    {
        QMutexLocker lock(&m_routes->mutex);
        // One setPassRutas carrying the new password, the route's mail and cod_reg from its access
        // record, and the account's mail.
        QCOMPARE(m_routes->setPassCalls.size(), 1);
        const QJsonObject p = m_routes->setPassCalls.first();
        QCOMPARE(p.value(QStringLiteral("pass2")).toString(), QStringLiteral("Nueva9"));
        QCOMPARE(p.value(QStringLiteral("correo2")).toString(), QStringLiteral("r2@rutas.example.com"));
        QCOMPARE(p.value(QStringLiteral("cod_reg")).toString(), QStringLiteral("REG-R2"));
        QCOMPARE(p.value(QStringLiteral("correo")).toString(), m_api->account.correo);
    }
    // The stored access record of R2 now holds the new password and keeps its cod_reg.
    const QJsonObject stored = QJsonDocument::fromJson(storedInfo(QStringLiteral("R2")).toUtf8()).object();
    QCOMPARE(stored.value(QStringLiteral("pass")).toString(), QStringLiteral("Nueva9"));
    QCOMPARE(stored.value(QStringLiteral("cod_reg")).toString(), QStringLiteral("REG-R2"));
    // The information page masks the new password too.
    const QString html = menu()->createhtmlinforuta(menu()->btnsavepass->property("tag").value<Map>());
    QVERIFY(!html.contains(QStringLiteral("Nueva9")));
}

void TstRoutesTab::passwordRefusedKeepsRecord()
{
    m_routes->routes = threeRoutes();
    m_routes->setPassRefusal = QStringLiteral("Ruta bloqueada");
    startOnRoutes(3);
    // Row 1 is Centro, R1; its stored record is read before the change.
    openAccessDialog(1);
    const QString before = storedInfo(QStringLiteral("R1"));
    menu()->txnewpass1->setText(QStringLiteral("Otra55"));
    menu()->txnewpass2->setText(QStringLiteral("Otra55"));
    MsgBox::clearHistory();
    menu()->btnsavepass->click();
    answerBox(1);
    // The server's refusal text is shown as an error, the progress bar is hidden, the dialog stays
    // open with the typed text, and the stored record is unchanged.
    QCOMPARE(boxes(), QStringList{QStringLiteral("¡Error!|Ruta bloqueada")});
    QVERIFY(!m_app->main()->progressbar.isShowing());
    QVERIFY(menu()->modalaccrutas->isVisible());
    QCOMPARE(menu()->txnewpass1->text(), QStringLiteral("Otra55"));
    QCOMPARE(storedInfo(QStringLiteral("R1")), before);
}

void TstRoutesTab::routeWithoutAccessRecordSendsNothing()
{
    m_routes->routes = threeRoutes();
    startOnRoutes(3);
    openAccessDialog(0);
    // The route's local row went away meanwhile (another download, say).
    {
        // The connection takes the name tableDb uses, so cleanup closes and removes it.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("tst_routestab_rutas"));
        db.setDatabaseName(files::docPath(QStringLiteral("rutas.dll")));
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("delete from rutas where cod_ruta = 'R2'")));
    }
    menu()->txnewpass1->setText(QStringLiteral("Nueva9"));
    menu()->txnewpass2->setText(QStringLiteral("Nueva9"));
    MsgBox::clearHistory();
    menu()->btnsavepass->click();
    answerBox(1);
    // With no local row the alert comes before any request, and setPassRutas is never called.
    QVERIFY(boxes().first().startsWith(QStringLiteral("¡Alerta!|Esta ruta no tiene datos de acceso")));
    QCOMPARE(apiCount(QStringLiteral("setPassRutas")), 0);
}

// ----------------------------------------------------------- permissions

void TstRoutesTab::switchSendsWhatItDoesNotShow_data()
{
    // state is the STATE sent, shownOn whether the switch shows on, sent the value setPer must
    // receive.
    QTest::addColumn<double>("state");
    QTest::addColumn<bool>("shownOn");
    QTest::addColumn<int>("sent");
    // A click sends the opposite of what is shown: on sends 0, off sends 1.
    QTest::newRow("on turns off") << 1.0 << true << 0;
    QTest::newRow("off turns on") << 0.0 << false << 1;
    // STATE 2 is shown as off, so a click sends 1.
    QTest::newRow("STATE 2 shows off and turns on") << 2.0 << false << 1;
}

void TstRoutesTab::switchSendsWhatItDoesNotShow()
{
    QFETCH(double, state);
    QFETCH(bool, shownOn);
    QFETCH(int, sent);
    m_routes->routes = threeRoutes();
    // The second permission, of tipo 2, gives a number row beside the switch row.
    m_routes->permisos = QJsonArray{permission(3, QStringLiteral("Cobrar"), 1, state, QStringLiteral("p_cobrar")),
                                    permission(4, QStringLiteral("Días"), 2, 7, QStringLiteral("p_dias"))};
    startOnRoutes(3);
    openPermissions(0, 2);
    QCOMPARE(menu()->lbpernomruta->text(), QStringLiteral("PERMISOS | Norte"));
    // A tipo 1 row shows the switch and hides the number field; percol1 holds orden and percol2
    // the name.
    auto *opper = permRow(0)->findChild<QPushButton *>(QStringLiteral("opper"));
    QVERIFY(opper->isVisible());
    QVERIFY(!permRow(0)->findChild<HintTextField *>(QStringLiteral("txper"))->isVisible());
    QCOMPARE(opper->text(), iconfont::glyph(shownOn ? 0xF046 : 0xF096));
    QVERIFY(opper->styleSheet().contains(shownOn ? QStringLiteral("#32b4e5") : QStringLiteral("#ff0000")));
    QCOMPARE(permRow(0)->findChild<QLabel *>(QStringLiteral("percol1"))->text(), QStringLiteral("3"));
    QCOMPARE(permRow(0)->findChild<QLabel *>(QStringLiteral("percol2"))->text(), QStringLiteral("Cobrar"));
    // The information button.
    MsgBox::clearHistory();
    // The information button shows the permission's number and its description.
    permRow(0)->findChild<QPushButton *>(QStringLiteral("btnper1"))->click();
    answerBox(1);
    QCOMPARE(boxes(), QStringList{QStringLiteral("Información.|Permiso #3:\n\nDescripción de Cobrar")});

    MsgBox::clearHistory();
    // After the click the switch shows the value sent, and its loading indicator is hidden again.
    QTest::mouseClick(opper, Qt::LeftButton);
    QVERIFY(waitUntil([&] {
        return opper->isVisible() && opper->text() == iconfont::glyph(sent == 1 ? 0xF046 : 0xF096);
    }));
    QVERIFY(!permRow(0)->findChild<LoadingIndicator *>(QStringLiteral("pgbper"))->isVisible());
    QMutexLocker lock(&m_routes->mutex);
    QCOMPARE(m_routes->setPerCalls.size(), 1);
    const QJsonObject p = m_routes->setPerCalls.first();
    // codes_rutas is a JSON array text holding the one route, R2; colp is the permission's col.
    QCOMPARE(p.value(QStringLiteral("codes_rutas")).toString(), QStringLiteral("[\"R2\"]"));
    QCOMPARE(p.value(QStringLiteral("colp")).toString(), QStringLiteral("p_cobrar"));
    QCOMPARE(p.value(QStringLiteral("new_valor")).toInt(), sent);
    // One relay post, addressed by the route's cod_reg, and no box.
    QCOMPARE(m_routes->relayPosts.size(), 1);
    QCOMPARE(m_routes->relayPosts.first().value(QStringLiteral("cod_reg")).toString(), QStringLiteral("REG-R2"));
    QVERIFY(MsgBox::history().isEmpty());
}

void TstRoutesTab::numberRows_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("alert");
    QTest::addColumn<int>("sent"); // -1: nothing sent
    // Blanks around the number are dropped.
    QTest::newRow("blanks around 12") << " 12 " << "" << 12;
    // 7.9 is cut to 7, the value the row already has, so nothing is sent.
    QTest::newRow("7.9 against 7") << "7.9" << "La ruta ya tiene este valor aplicado." << -1;
    // Decimals are dropped: 9.99 sends 9.
    QTest::newRow("decimals dropped") << "9.99" << "" << 9;
    QTest::newRow("letters") << "abc" << "El valor tiene que ser un número" << -1;
    QTest::newRow("inf") << "inf" << "El valor tiene que ser un número" << -1;
    QTest::newRow("nan") << "nan" << "El valor tiene que ser un número" << -1;
    QTest::newRow("exponent") << "1e3" << "El valor tiene que ser un número" << -1;
    // Eleven nines is more than an int can hold, so it is refused as not a number, like inf, nan
    // and exponents.
    QTest::newRow("too big") << "99999999999" << "El valor tiene que ser un número" << -1;
}

void TstRoutesTab::numberRows()
{
    QFETCH(QString, typed);
    QFETCH(QString, alert);
    QFETCH(int, sent);
    m_routes->routes = threeRoutes();
    m_routes->permisos = QJsonArray{permission(1, QStringLiteral("Días"), 2, 7, QStringLiteral("p_dias"))};
    startOnRoutes(3);
    // Row 2 is Sur, R3.
    openPermissions(2, 1);
    auto *txper = permRow(0)->findChild<HintTextField *>(QStringLiteral("txper"));
    QVERIFY(txper->isVisible());
    QVERIFY(!permRow(0)->findChild<QPushButton *>(QStringLiteral("opper"))->isVisible());
    // The field starts with the STATE, 7.
    QCOMPARE(txper->text(), QStringLiteral("7"));
    txper->setText(typed);
    MsgBox::clearHistory();
    // Emits the field's enter signal directly instead of pressing a key.
    Q_EMIT txper->enterPressed();
    if (sent < 0) {
        answerBox(1);
        QCOMPARE(boxes(), QStringList{QStringLiteral("¡Alerta!|") + alert});
        // A value that is not a number is emptied; the same value stays.
        QVERIFY(waitUntil([&] {
            // A value that is not a number empties the field; the same value stays as typed.
            return txper->text() == (alert.startsWith(QStringLiteral("El valor")) ? QString() : typed);
        }));
        QCOMPARE(apiCount(QStringLiteral("setPer")), 0);
        return;
    }
    // Success is awaited through the relay post, then the field must show again.
    QVERIFY(waitUntil([&] {
        QMutexLocker lock(&m_routes->mutex);
        return m_routes->relayPosts.size() == 1;
    }));
    QVERIFY(waitUntil([&] { return txper->isVisible(); }));
    QMutexLocker lock(&m_routes->mutex);
    QCOMPARE(m_routes->setPerCalls.size(), 1);
    QCOMPARE(m_routes->setPerCalls.first().value(QStringLiteral("new_valor")).toInt(), sent);
    QCOMPARE(m_routes->setPerCalls.first().value(QStringLiteral("codes_rutas")).toString(), QStringLiteral("[\"R3\"]"));
    // The relay post carries the value, tp 2 (the permission's tipo) and the permission's name.
    QCOMPARE(m_routes->relayPosts.first().value(QStringLiteral("valor")).toInt(), sent);
    QCOMPARE(m_routes->relayPosts.first().value(QStringLiteral("tp")).toInt(), 2);
    QCOMPARE(m_routes->relayPosts.first().value(QStringLiteral("nomper")).toString(), QStringLiteral("Días"));
}

void TstRoutesTab::enterKeepsThePermissionsOpen_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("alert");
    QTest::addColumn<QString>("textAfter");
    QTest::addColumn<int>("sent"); // -1: nothing sent
    QTest::newRow("not a number") << "abc" << "El valor tiene que ser un número" << "" << -1;
    // 7 is the value the row already has.
    QTest::newRow("the value it has") << "7" << "La ruta ya tiene este valor aplicado." << "7" << -1;
    QTest::newRow("a new value") << "12" << "" << "12" << 12;
}

// Two rows: a switch for Cobrar, shown on, and a number field for Días de gracia holding 7; the
// route is row 2, Sur.
void TstRoutesTab::enterKeepsThePermissionsOpen()
{
    // Enter typed in a number row only checks and applies that row.
    QFETCH(QString, typed);
    QFETCH(QString, alert);
    QFETCH(QString, textAfter);
    QFETCH(int, sent);
    m_routes->routes = threeRoutes();
    m_routes->permisos = QJsonArray{permission(1, QStringLiteral("Cobrar"), 1, 1, QStringLiteral("p_cobrar")),
                                    permission(2, QStringLiteral("Días de gracia"), 2, 7, QStringLiteral("p_dias"))};
    startOnRoutes(3);
    openPermissions(2, 2);
    // QPointers turn null if the dialog or row widgets are destroyed, so the checks below notice a
    // closed dialog.
    QPointer<ModalDialog> dialog = menu()->modalpermisosrutas;
    QPointer<HintTextField> txper = permRow(1)->findChild<HintTextField *>(QStringLiteral("txper"));
    QPointer<QPushButton> opper = permRow(0)->findChild<QPushButton *>(QStringLiteral("opper"));
    QVERIFY(txper && txper->isVisible() && opper);
    // The field is cleared and focused so the typed keys replace its text.
    txper->clear();
    txper->setFocus();
    QTest::keyClicks(txper, typed);
    MsgBox::clearHistory();
    QTest::keyClick(txper, Qt::Key_Return);
    // Whatever the key did to the dialog, it did it before it returned.
    QVERIFY(dialog && dialog->isVisible());
    // A refused value raises one alert and sends nothing.
    if (sent < 0) {
        answerBox(1);
        QCOMPARE(boxes(), QStringList{QStringLiteral("¡Alerta!|") + alert});
        QVERIFY(waitUntil([&] { return txper && txper->text() == textAfter; }));
        // After a value that is not a number is emptied, focus returns to the field.
        if (textAfter.isEmpty())
            QVERIFY(waitUntil([&] { return dialog && dialog->focusWidget() == txper; }));
        QCOMPARE(apiCount(QStringLiteral("setPer")), 0);
    } else {
        // A new value is sent: the relay post arrives, the field shows again with the typed text,
        // and no box is raised.
        QVERIFY(waitUntil([&] {
            QMutexLocker lock(&m_routes->mutex);
            return m_routes->relayPosts.size() == 1;
        }));
        QVERIFY(waitUntil([&] { return txper && txper->isVisible(); }));
        QCOMPARE(MsgBox::history().size(), 0);
        QCOMPARE(txper->text(), textAfter);
        QMutexLocker lock(&m_routes->mutex);
        QCOMPARE(m_routes->setPerCalls.size(), 1);
        QCOMPARE(m_routes->setPerCalls.first().value(QStringLiteral("new_valor")).toInt(), sent);
    }
    // The dialog stays open and no other row was touched.
    QVERIFY(dialog && dialog->isVisible());
    // Both rows remain, and the switch row still shows on, its STATE 1.
    QCOMPARE(menu()->listperm->count(), 2);
    QVERIFY(opper);
    QCOMPARE(opper->text(), iconfont::glyph(0xF046));
    QCOMPARE(apiCount(QStringLiteral("setPer")), sent < 0 ? 0 : 1);
}

void TstRoutesTab::allRoutesWithFailingRelayPost()
{
    m_routes->routes = threeRoutes();
    m_routes->permisos = QJsonArray{permission(1, QStringLiteral("Cobrar"), 1, 1, QStringLiteral("p_cobrar"))};
    // The second relay post fails.
    m_routes->failingPosts = {2};
    startOnRoutes(3);
    openPermissions(1, 1);
    // perall applies the change to every route, after a confirmation.
    menu()->perall->setChecked(true);
    auto *opper = permRow(0)->findChild<QPushButton *>(QStringLiteral("opper"));
    MsgBox::clearHistory();
    // The confirmation is answered Si.
    MsgBox::answerNext(answer::Positive);
    QTest::mouseClick(opper, Qt::LeftButton);
    // STATE 1 was shown on, so the click turns it off; the wait ends when the switch shows off.
    QVERIFY(waitUntil([&] { return opper->isVisible() && opper->text() == iconfont::glyph(0xF096); }));
    QCOMPARE(MsgBox::history().size(), 1);
    QCOMPARE(MsgBox::history().first().title, QStringLiteral("Confirmar"));
    QCOMPARE(MsgBox::history().first().text,
             QStringLiteral("Aplicar el mismo permiso a todas las rutas podría tardar unos minutos.\n\n¿Continuar?"));
    QCOMPARE(MsgBox::history().first().buttons, (QStringList{QStringLiteral("Si"), QStringLiteral("No")}));
    QMutexLocker lock(&m_routes->mutex);
    QCOMPARE(m_routes->setPerCalls.size(), 1);
    // One setPer for all three codes in list order: R2, R1, R3.
    QCOMPARE(m_routes->setPerCalls.first().value(QStringLiteral("codes_rutas")).toString(),
             QStringLiteral("[\"R2\",\"R1\",\"R3\"]"));
    // One relay post per route; the second, for R1, fails, yet the third is sent and no box
    // besides the confirmation is raised.
    QCOMPARE(m_routes->relayPosts.size(), 3);
    QCOMPARE(m_routes->relayPosts.at(0).value(QStringLiteral("cod_reg")).toString(), QStringLiteral("REG-R2"));
    QCOMPARE(m_routes->relayPosts.at(1).value(QStringLiteral("cod_reg")).toString(), QStringLiteral("REG-R1"));
    QCOMPARE(m_routes->relayPosts.at(2).value(QStringLiteral("cod_reg")).toString(), QStringLiteral("REG-R3"));
    // The lock is released before the next click, since the server's handlers need it.
    lock.unlock();

    // "No" to the confirmation sends nothing and leaves the row.
    MsgBox::answerNext(answer::Negative);
    // A second click on the same row.
    QTest::mouseClick(opper, Qt::LeftButton);
    // The row keeps its off state and no second setPer is made.
    QVERIFY(waitUntil([&] { return MsgBox::history().size() == 2 && MsgBox::openBoxes().isEmpty(); }));
    QCOMPARE(opper->text(), iconfont::glyph(0xF096));
    QVERIFY(opper->isVisible());
    QCOMPARE(apiCount(QStringLiteral("setPer")), 1);
}

void TstRoutesTab::undecodablePermissionList_data()
{
    QTest::addColumn<QByteArray>("dataResult"); // JSON value of dataResult
    QTest::addColumn<QString>("reason");        // empty: any
    // Base64 of text that is not a JSON list; the reason shown is not checked.
    QTest::newRow("Base64 of no list") << QByteArray::fromStdString(standin::jsonString(standin::b64("{no es una lista")))
                                       << QString();
    // The decoded JSON text in place of its Base64.
    QTest::newRow("decoded JSON text")
        << QByteArray::fromStdString(
               standin::jsonString(R"([{"orden":1,"nom":"Cobrar","descrip":"d","tipo":1,"STATE":1,"col":"c1"}])"))
        << QStringLiteral("the answer is not Base64 text");
}

void TstRoutesTab::undecodablePermissionList()
{
    QFETCH(QByteArray, dataResult);
    QFETCH(QString, reason);
    m_routes->routes = threeRoutes();
    // The answer has code 1, so the failure can come only from decoding dataResult.
    m_routes->permisosAnswer = standin::apiAnswer(1, "", dataResult.toStdString());
    startOnRoutes(3);
    openRouteDialog(0);
    // Opening the permissions gives one error box, hides the progress bar and leaves the
    // permissions dialog not shown.
    menu()->oprutas1->click();
    answerBox(1);
    QVERIFY(boxes().first().startsWith(QStringLiteral("¡Error!|La descarga de getPermisos fallo:\n\n")));
    if (!reason.isEmpty())
        QCOMPARE(boxes().first(), QStringLiteral("¡Error!|La descarga de getPermisos fallo:\n\n") + reason);
    QVERIFY(!m_app->main()->progressbar.isShowing());
    QVERIFY(waitUntil([&] { return !menu()->modalpermisosrutas || !menu()->modalpermisosrutas->isVisible(); }));
}

void TstRoutesTab::closingPermissionsMidChange()
{
    m_routes->routes = threeRoutes();
    m_routes->permisos = QJsonArray{permission(1, QStringLiteral("Cobrar"), 1, 0, QStringLiteral("p_cobrar"))};
    // The setPer request waits until the test releases the gate.
    m_routes->holdSetPer = true;
    startOnRoutes(3);
    openPermissions(0, 1);
    QPointer<QPushButton> opper = permRow(0)->findChild<QPushButton *>(QStringLiteral("opper"));
    QPointer<LoadingIndicator> pgb = permRow(0)->findChild<LoadingIndicator *>(QStringLiteral("pgbper"));
    // STATE 0 shows off; the click hides the switch and shows the row's loading indicator while
    // setPer waits.
    QTest::mouseClick(opper, Qt::LeftButton);
    QVERIFY(waitUntil([&] { return pgb && pgb->isVisible() && !opper->isVisible(); }));
    // Closing the dialog destroys the rows' widgets while the request is still pending.
    menu()->btnperregre->click();
    // The views of the dialog go; the change still ends with its relay post.
    QVERIFY(waitUntil([&] { return opper.isNull() && pgb.isNull(); }));
    // Releasing the gate lets setPer answer; the relay post still follows.
    m_routes->gate.release();
    QVERIFY(waitUntil([&] {
        QMutexLocker lock(&m_routes->mutex);
        return m_routes->relayPosts.size() == 1;
    }));
    // Whatever comes after touches nothing released: the page still works.
    QVERIFY(waitUntil([&] {
        return MsgBox::openBoxes().isEmpty() && menu() && m_app->topId() == QStringLiteral("pgmenu");
    }));
    // Reopening the permissions works and no box has been raised.
    openPermissions(0, 1);
    QVERIFY(MsgBox::history().isEmpty());
}

QTEST_MAIN(TstRoutesTab)
#include "tst_routestab.moc"
