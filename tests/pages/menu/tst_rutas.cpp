// The route data service against the stand-in server over loopback, with the
// local route table "rutas.dll" and the ranking store as real SQLite files in
// a temporary documents folder: the download and its order under each
// ranking criterion, the whole replacement of a user's rows, the searches and
// lookups, the local password update, and the permission change with its
// relay commands.

#include "core/local/clsaccesos.h"
#include "core/local/shared.h"
#include "core/net/clsapi_php.h"
#include "core/util/base64.h"
#include "pages/menu/clsrutas.h"
#include "pages/menu/pgbatallarutas.h"
#include "platform/files.h"
#include "standin.h"
#include "testenv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QMutex>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <memory>
#include <chrono>
#include <set>
#include <thread>

using namespace vorn;

namespace {

// The session's user. Rows of kOther are stored beside this user's rows so each test can check
// that the operations under test leave another user's rows unchanged.
const QString kUser = QStringLiteral("U1");
const QString kOther = QStringLiteral("U2");
// Written into the session file by Env and expected back as the "pass" parameter of each API call
// the tests inspect.
const QString kSessionPass = QStringLiteral("clave-sesion-77");

// Builds the test server's answer for both handlers. The status is 200 unless a caller asks for
// another.
standin::Reply reply(const std::string &body, int status = 200)
{
    standin::Reply r;
    r.status = status;
    r.body = body;
    return r;
}

std::string compact(const QJsonValue &v)
{
    // Serializes an array or an object to compact JSON text. A value that is neither gives an
    // empty object, so the text "{}".
    return (v.isArray() ? QJsonDocument(v.toArray()) : QJsonDocument(v.toObject())).toJson(QJsonDocument::Compact).toStdString();
}

// The access record of a route as the server gives it (JSON text).
QString infoOf(const QString &code)
{
    // Every field is derived from the code, so a test can tell which route's record came back. For
    // example, infoOf("C1") gives cod_reg "REG-C1" and pass "clave-ruta-C1". The text is compact,
    // so it compares equal to what the table stores.
    QJsonObject o;
    o.insert(QStringLiteral("correo"), code + QStringLiteral("@rutas.example.com"));
    o.insert(QStringLiteral("pass"), QStringLiteral("clave-ruta-") + code);
    o.insert(QStringLiteral("cod_reg"), QStringLiteral("REG-") + code);
    o.insert(QStringLiteral("version_nombre"), QStringLiteral("Tesmar1 9.1"));
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QJsonObject routeElement(const QString &nom, const QString &code, double batalla)
{
    QJsonObject o;
    // The access record goes in as JSON text inside a string, not as a nested object, which
    // matches the form the download reads.
    o.insert(QStringLiteral("info"), infoOf(code));
    o.insert(QStringLiteral("nom_ruta"), nom);
    o.insert(QStringLiteral("cod_ruta"), code);
    o.insert(QStringLiteral("batalla"), batalla);
    return o;
}

// The stand-in's "/api.php" for class "rutas" and the relay "/noty".
struct Backend {
    // Guards every field below. The handlers run on the server's threads while the test changes
    // answers and reads counters, so every access on both sides takes this lock.
    QMutex mutex;
    // By default getRutas succeeds with the Base64 of an empty array wrapped as a JSON string, so
    // a download with nothing configured yields zero rows.
    std::string getRutasAnswer = standin::apiAnswer(1, "", standin::jsonString(standin::b64("[]")));
    // Any value other than 200 makes the handler answer getRutas with the body "caído" and this
    // status, ignoring getRutasAnswer.
    int getRutasStatus = 200;
    // getRutas is answered from its own field. Any other function is looked up in `other`, and an
    // unknown one gets a success whose dataResult is an empty JSON string.
    std::string answerFor(const QString &function)
    {
        if (function == QLatin1String("getRutas"))
            return getRutasAnswer;
        return other.value(function, standin::apiAnswer(1, "", "\"\""));
    }
    // Keyed by function name and filled through Env::answerFunction. A later insert for the same
    // name replaces the earlier answer.
    QHash<QString, std::string> other;
    // 1-based numbers of the relay posts that fail.
    std::set<int> failingPosts;
    // posts numbers the relay requests from 1 in arrival order, which is what failingPosts refers
    // to. inFlight counts the posts being held right now, and maxInFlight keeps the highest count
    // seen.
    int posts = 0;
    int inFlight = 0;
    int maxInFlight = 0;

    // Must run before any request reaches the server, which is why Env calls it first in its
    // constructor.
    void install(standin::Server &server)
    {
        server.on("/api.php", [this](const standin::Request &req) {
            QMutexLocker lock(&mutex);
            const auto it = req.form.find("data_json");
            // A request without data_json parses as an empty object. Its function is then "",
            // which falls through to the generic success answer in answerFor.
            const QJsonObject rq = QJsonDocument::fromJson(QByteArray::fromStdString(it == req.form.end() ? "" : it->second)).object();
            const QString fn = rq.value(QStringLiteral("function")).toString();
            // The status override applies to getRutas alone, so other API calls keep answering
            // normally in the failure tests.
            if (fn == QLatin1String("getRutas") && getRutasStatus != 200)
                return reply("caído", getRutasStatus);
            return reply(answerFor(fn));
        });
        server.on("/noty", [this](const standin::Request &) {
            int number = 0;
            {
                QMutexLocker lock(&mutex);
                // The post number and the in-flight count are taken together under the lock, so
                // overlapping posts cannot both read the same count.
                number = ++posts;
                maxInFlight = std::max(maxInFlight, ++inFlight);
            }
            // Holds the post a moment: a next post sent before this one is
            // answered would be seen in flight beside it.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // The lock is taken again after the pause. The count is lowered before the failure
            // check, so a failing post also leaves the in-flight count.
            QMutexLocker lock(&mutex);
            --inFlight;
            if (failingPosts.count(number))
                return reply("fallo", 500);
            return reply("ok");
        });
    }
};

// Installed as the shared startBatallaRutas hook. It initializes the ranking page at most once,
// going by its initialized flag, and always yields true.
QCoro::Task<bool> startRanking(pgbatallarutas *page)
{
    if (!page->initialized)
        page->initialize();
    co_return true;
}

// The main page's services over a fresh documents folder, with the API client
// and the relay pointed at the stand-in, and a session of user U1.
struct Env {
    // Members are built in this order and destroyed in reverse. The temporary documents folder
    // exists before any service opens a file, and the services go before the folder does.
    test::TempDocuments docs;
    standin::Server server;
    Backend backend;
    Shared s;
    clsaccesos accesos;
    clsapi_php api;
    clsrutas rutas;
    pgbatallarutas ranking;

    Env()
    {
        // Handlers go in first, then the shared pointers. The session file is written before any
        // service is initialized, and the API base URL is set before api.initialize runs.
        backend.install(server);
        s.accesos = &accesos;
        s.api_vorn = &api;
        s.rutas = &rutas;
        s.batallarutas = &ranking;
        s.startBatallaRutas = [this]() { return startRanking(&ranking); };
        setShared(&s);
        // The tests expect cod_user, cod_vn and pass back in getRutas parameters, and the
        // session's correo copied into a permission request.
        Map session;
        session.put(QStringLiteral("cod_vn"), QStringLiteral("VN1"));
        session.put(QStringLiteral("cod_user"), kUser);
        session.put(QStringLiteral("correo"), QStringLiteral("ana@example.com"));
        session.put(QStringLiteral("nom_em"), QStringLiteral("Cobranzas"));
        session.put(QStringLiteral("pass"), kSessionPass);
        session.put(QStringLiteral("rango"), 1);
        files::writeAtomic(files::docPath(QStringLiteral("memoria.dll")), base64::createjson(session, true).toUtf8());
        accesos.initialize();
        api.serv.initialize();
        api.setservidor(QString::fromStdString(server.baseUrl()));
        api.initialize();
        // The relay URL is set directly on the client, pointing at the test server's "/noty"
        // handler.
        api.url_server_noty = QString::fromStdString(server.baseUrl()) + QStringLiteral("/noty");
        rutas.initialize();
    }
    // The destructor body runs before the members are destroyed, so the shared pointer is cleared
    // while the services it names still exist.
    ~Env() { setShared(nullptr); }

    void answerRoutes(const QJsonArray &list)
    {
        QMutexLocker lock(&backend.mutex);
        // Wraps the list in the same layers as the default answer: compact JSON, then Base64, then
        // a JSON string inside a success answer.
        backend.getRutasAnswer = standin::apiAnswer(1, "", standin::jsonString(standin::b64(compact(list))));
    }
    void answerRaw(const std::string &answer)
    {
        QMutexLocker lock(&backend.mutex);
        // Sets the whole answer text verbatim, for tests that need answers whose layers are
        // broken.
        backend.getRutasAnswer = answer;
    }
    void answerFunction(const QString &fn, const std::string &answer)
    {
        QMutexLocker lock(&backend.mutex);
        // Answers for functions other than getRutas. An insert for the same name overrides the
        // earlier one.
        backend.other.insert(fn, answer);
    }

    // Rows put straight into the table, as an earlier download left them.
    void insertRow(const QString &user, const QString &nom, const QString &code, qint64 batalla)
    {
        // Bypasses the download. Values are bound rather than spliced into the text, so
        // apostrophes in names and codes are stored as written.
        rutas.db.exec(QStringLiteral("insert into rutas(info, nom, cod_ruta, cod_user, batalla) values(?, ?, ?, ?, ?)"),
                      {infoOf(code), nom, code, user, batalla});
    }
    // Every row of a user as "nom|cod_ruta|batalla|info", by rowid.
    QStringList dump(const QString &user)
    {
        // Rows come in rowid order, so two dumps compare equal only when the rows, their order and
        // every field are unchanged.
        QStringList out;
        for (const QVariantMap &r : rutas.db.rows(QStringLiteral("select * from rutas where cod_user = ? order by rowid"), {user}))
            out << r.value(QStringLiteral("nom")).toString() + QLatin1Char('|') + r.value(QStringLiteral("cod_ruta")).toString() +
                       QLatin1Char('|') + r.value(QStringLiteral("batalla")).toString() + QLatin1Char('|') +
                       r.value(QStringLiteral("info")).toString();
        return out;
    }

    std::vector<standin::Request> apiCalls(const QString &fn)
    {
        std::vector<standin::Request> out;
        // Picks out recorded API requests by their function name. Each recorded request must carry
        // data_json, since `at` is used to read it.
        for (const auto &r : server.requests("/api.php")) {
            const QJsonObject rq = QJsonDocument::fromJson(QByteArray::fromStdString(r.form.at("data_json"))).object();
            if (rq.value(QStringLiteral("function")).toString() == fn)
                out.push_back(r);
        }
        return out;
    }
    static QJsonObject params(const standin::Request &r)
    {
        // The "parametros" object of the request's data_json, where the tests look for user,
        // session and route values.
        return QJsonDocument::fromJson(QByteArray::fromStdString(r.form.at("data_json")))
            .object()
            .value(QStringLiteral("parametros"))
            .toObject();
    }
};

// Names of kept rows. The overload below takes table query rows, so both kinds of result compare
// the same way.
QStringList names(const QList<RouteRow> &rows)
{
    QStringList out;
    for (const RouteRow &r : rows)
        out << r.nom;
    return out;
}

QStringList names(const QList<QVariantMap> &rows)
{
    QStringList out;
    for (const QVariantMap &r : rows)
        out << r.value(QStringLiteral("nom")).toString();
    return out;
}

// Both layers of a relay body: {funcion, parametros (decoded)}.
QJsonObject decodeRelay(const std::string &body)
{
    const QByteArray raw = QByteArray::fromStdString(body);
    // A relay body is "method=" followed by the Base64 of an outer JSON object. Any other body
    // gives an empty object.
    if (!raw.startsWith("method="))
        return {};
    // mid(7) skips the seven characters of "method=".
    const QJsonObject outer = QJsonDocument::fromJson(QByteArray::fromBase64(raw.mid(7))).object();
    QJsonObject out;
    out.insert(QStringLiteral("funcion"), outer.value(QStringLiteral("funcion")));
    // The parametros field is Base64 text again. It is decoded as Latin-1, since Base64 holds only
    // ASCII.
    out.insert(QStringLiteral("parametros"),
               QJsonDocument::fromJson(QByteArray::fromBase64(outer.value(QStringLiteral("parametros")).toString().toLatin1()))
                   .object());
    return out;
}

} // namespace

// Every slot gets a fresh Env from init, with new temporary files, a new server and a new session,
// and cleanup tears it down.
class TstRutas : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void downloadOrdersUnderCriterion_data();
    void downloadOrdersUnderCriterion();
    void downloadLeavesOtherUsersRows();
    void badAnswerKeepsOldRows_data();
    void badAnswerKeepsOldRows();
    void emptyListLeavesNoRow();
    void accessRecordTakenAsTheJsonReaderTakesIt_data();
    void accessRecordTakenAsTheJsonReaderTakesIt();
    void answerAfterSessionChangeIsDropped_data();
    void answerAfterSessionChangeIsDropped();
    void searchRules_data();
    void searchRules();
    void searchOfKeptRowsAsTheTable_data();
    void searchOfKeptRowsAsTheTable();
    void keptRowsFollowTheTable();
    void codRutaExactAndFirst_data();
    void codRutaExactAndFirst();
    void accessRecordLookups();
    void upPassLocalRewritesEveryUsersRows();
    void clearAndCloseDropOnlyTheUsersRows();
    void infoAndPermissionCalls();
    void passwordChangeRequest();
    void permissionChangePostsOnePerCodeInOrder();
    void refusedPermissionChangePostsNothing();
    void codeWithoutLocalRecordSendsNothing();
    void logHoldsNoSecrets();
    void storesAreOwnerOnly();

private:
    // Held by pointer so that init and cleanup can build and destroy a whole environment around
    // each test function.
    std::unique_ptr<Env> m_env;
};

void TstRutas::init()
{
    QCoreApplication::setApplicationName(QStringLiteral("vorn"));
    m_env = std::make_unique<Env>();
}

void TstRutas::cleanup()
{
    // Destroying Env clears the shared pointer first, then stops the services, the server and the
    // temporary folder.
    m_env.reset();
}

// ------------------------------------------------------------- download

void TstRutas::downloadOrdersUnderCriterion_data()
{
    // byName marks the one criterion expected to order rows by name. Its small-letter spelling is
    // expected to order by value, so the criterion is matched case-sensitively. An empty criterio
    // stores none, and the request is then expected to carry "ABONOS".
    QTest::addColumn<QString>("criterio");
    QTest::addColumn<bool>("byName");
    QTest::newRow("ABONOS") << QStringLiteral("ABONOS") << false;
    QTest::newRow("COBRO") << QStringLiteral("COBRO") << false;
    QTest::newRow("CRÉDITOS") << QStringLiteral("CRÉDITOS") << false;
    QTest::newRow("UTILIDAD") << QStringLiteral("UTILIDAD") << false;
    QTest::newRow("CAPITAL") << QStringLiteral("CAPITAL") << false;
    QTest::newRow("NO BATALLAR") << QStringLiteral("NO BATALLAR") << true;
    QTest::newRow("no batallar in small letters") << QStringLiteral("no batallar") << false;
    QTest::newRow("nothing stored") << QString() << false;
}

void TstRutas::downloadOrdersUnderCriterion()
{
    QFETCH(QString, criterio);
    QFETCH(bool, byName);
    Env &e = *m_env;
    // The page is initialized before a criterion is set on it.
    e.ranking.initialize();
    if (!criterio.isEmpty())
        e.ranking.setbatallapor(criterio);
    // The values are 50 for alfa, 30 for bravo and delta, 20 for Ñame and 10 for Zeta. They are
    // sent in an order that is neither by value nor by name.
    e.answerRoutes(QJsonArray{routeElement(QStringLiteral("bravo"), QStringLiteral("C2"), 30),
                              routeElement(QStringLiteral("Zeta"), QStringLiteral("C5"), 10),
                              routeElement(QStringLiteral("alfa"), QStringLiteral("C1"), 50),
                              routeElement(QStringLiteral("Ñame"), QStringLiteral("C4"), 20),
                              routeElement(QStringLiteral("delta"), QStringLiteral("C3"), 30)});

    // runTask drives the coroutine to completion and returns its result map.
    const Map r = test::runTask(e.rutas.dwRutas());
    QCOMPARE(r.text(QStringLiteral("err")), QStringLiteral("0"));
    QCOMPARE(r.list(QStringLiteral("dataResult")).size(), 5);

    const auto calls = e.apiCalls(QStringLiteral("getRutas"));
    QCOMPARE(calls.size(), size_t(1));
    const QJsonObject p = Env::params(calls[0]);
    // The criterion sent to the server is the stored one, or "ABONOS" when nothing is stored.
    QCOMPARE(p.value(QStringLiteral("batalla")).toString(), criterio.isEmpty() ? QStringLiteral("ABONOS") : criterio);
    QCOMPARE(p.value(QStringLiteral("cod_user")).toString(), kUser);
    QCOMPARE(p.value(QStringLiteral("cod_vn")).toString(), QStringLiteral("VN1"));
    QCOMPARE(p.value(QStringLiteral("pass")).toString(), kSessionPass);

    const QList<QVariantMap> rows = e.rutas.getrutas();
    QCOMPARE(rows.size(), 5);
    // QVariantMap keys come back sorted, so this checks that a row holds exactly these six
    // columns, rowid included.
    QCOMPARE(rows.first().keys(), (QStringList{QStringLiteral("batalla"), QStringLiteral("cod_ruta"), QStringLiteral("cod_user"),
                                               QStringLiteral("info"), QStringLiteral("nom"), QStringLiteral("rowid")}));
    const QStringList got = names(rows);
    if (byName) {
        // Byte order: capitals before small letters, Ñ after every ASCII letter.
        QCOMPARE(got, (QStringList{QStringLiteral("Zeta"), QStringLiteral("alfa"), QStringLiteral("bravo"),
                                   QStringLiteral("delta"), QStringLiteral("Ñame")}));
    } else {
        // Highest value first: alfa at 50, the two routes at 30, then Ñame at 20 and Zeta at 10.
        QCOMPARE(got.at(0), QStringLiteral("alfa"));
        // bravo and delta tie at 30: either order.
        QCOMPARE((QSet<QString>{got.at(1), got.at(2)}), (QSet<QString>{QStringLiteral("bravo"), QStringLiteral("delta")}));
        QCOMPARE(got.at(3), QStringLiteral("Ñame"));
        QCOMPARE(got.at(4), QStringLiteral("Zeta"));
    }
    // The first row's info is Zeta's record (C5) under name order, and alfa's (C1) otherwise.
    QCOMPARE(rows.first().value(QStringLiteral("info")).toString(), byName ? infoOf(QStringLiteral("C5")) : infoOf(QStringLiteral("C1")));
    // getcount counts the session user's rows only.
    QCOMPARE(e.rutas.getcount(), qint64(5));
}

void TstRutas::downloadLeavesOtherUsersRows()
{
    Env &e = *m_env;
    // The other user's row must survive byte for byte, while the user's old row "vieja" must be
    // replaced.
    e.insertRow(kOther, QStringLiteral("ajena"), QStringLiteral("C9"), 99);
    e.insertRow(kUser, QStringLiteral("vieja"), QStringLiteral("C8"), 1);
    const QStringList otherBefore = e.dump(kOther);
    e.answerRoutes(QJsonArray{routeElement(QStringLiteral("nueva"), QStringLiteral("C1"), 5)});
    const Map r = test::runTask(e.rutas.dwRutas());
    QVERIFY(!values::toBool(r.get(QStringLiteral("err"))));
    QCOMPARE(e.dump(kOther), otherBefore);
    // Only the downloaded route remains for the user, so the download replaces the user's rows
    // rather than adding to them.
    QCOMPARE(names(e.rutas.getrutas()), QStringList{QStringLiteral("nueva")});
    QCOMPARE(e.rutas.getcount(), qint64(1));
}

void TstRutas::badAnswerKeepsOldRows_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("msj"); // exact text, or "" to check only the prefix

    // Wraps an array in correct layers, so only the element contents are at fault in the rows that
    // use it.
    const auto listAnswer = [](const QJsonArray &a) {
        return QByteArray::fromStdString(standin::apiAnswer(1, "", standin::jsonString(standin::b64(compact(a)))));
    };
    // A valid element. Each copy below breaks exactly one field, to show that one bad element
    // refuses the whole list.
    const QJsonObject good = routeElement(QStringLiteral("nueva"), QStringLiteral("C1"), 5);
    QJsonObject noInfo = good;
    noInfo.remove(QStringLiteral("info"));
    QJsonObject infoNotJson = good;
    infoNotJson.insert(QStringLiteral("info"), QStringLiteral("no es json"));
    QJsonObject infoArray = good;
    infoArray.insert(QStringLiteral("info"), QStringLiteral("[1,2]"));
    QJsonObject badBatalla = good;
    badBatalla.insert(QStringLiteral("batalla"), QStringLiteral("mucho"));
    QJsonObject noName = good;
    noName.remove(QStringLiteral("nom_ruta"));
    QJsonObject emptyCode = good;
    emptyCode.insert(QStringLiteral("cod_ruta"), QString());

    // A refusal (code 0) must pass its message through unchanged.
    QTest::newRow("refused") << QByteArray::fromStdString(standin::apiAnswer(0, "Sin permiso para las rutas.")) << 200
                             << QStringLiteral("Sin permiso para las rutas.");
    // With status 500 the handler sends "caído" instead, so the "x" answer never reaches the
    // client.
    QTest::newRow("server error") << QByteArray("x") << 500 << QString();
    // Valid Base64 of an object where an array is required.
    QTest::newRow("not Base64 of an array")
        << QByteArray::fromStdString(standin::apiAnswer(1, "", standin::jsonString(standin::b64("{\"a\":1}")))) << 200 << QString();
    // dataResult is a bare number, not a JSON string.
    QTest::newRow("dataResult a number") << QByteArray::fromStdString(standin::apiAnswer(1, "", "7")) << 200 << QString();
    // The decoded JSON text in place of its Base64: refused, saying so.
    for (const QJsonArray &list : {QJsonArray{good}, QJsonArray{good, good}}) {
        const std::string text = QJsonDocument(list).toJson(QJsonDocument::Compact).toStdString();
        QTest::addRow("decoded JSON text of %d", int(list.size()))
            << QByteArray::fromStdString(standin::apiAnswer(1, "", standin::jsonString(text))) << 200
            << QStringLiteral("La descarga de getRutas fallo:\n\nthe answer is not Base64 text");
    }
    // Bad elements are placed after a good one, so the check must cover the whole list, not only
    // the first element.
    QTest::newRow("element not an object") << listAnswer(QJsonArray{good, 5}) << 200 << QString();
    QTest::newRow("second element without info") << listAnswer(QJsonArray{good, noInfo}) << 200 << QString();
    QTest::newRow("info not JSON") << listAnswer(QJsonArray{infoNotJson}) << 200 << QString();
    QTest::newRow("info an array") << listAnswer(QJsonArray{good, infoArray}) << 200 << QString();
    QTest::newRow("batalla not a number") << listAnswer(QJsonArray{good, badBatalla}) << 200 << QString();
    QTest::newRow("no name") << listAnswer(QJsonArray{noName, good}) << 200 << QString();
    QTest::newRow("empty code") << listAnswer(QJsonArray{good, emptyCode}) << 200 << QString();
}

void TstRutas::badAnswerKeepsOldRows()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, status);
    QFETCH(QString, msj);
    Env &e = *m_env;
    // Two rows for the user and one for the other user. After any failed download all three must
    // read back unchanged.
    e.insertRow(kUser, QStringLiteral("vieja"), QStringLiteral("C8"), 1);
    e.insertRow(kUser, QStringLiteral("otra vieja"), QStringLiteral("C7"), 2);
    e.insertRow(kOther, QStringLiteral("ajena"), QStringLiteral("C9"), 3);
    const QStringList mine = e.dump(kUser);
    const QStringList theirs = e.dump(kOther);
    e.answerRaw(answer.toStdString());
    {
        QMutexLocker lock(&e.backend.mutex);
        // Set under the lock because the handler reads this field on the server's thread.
        e.backend.getRutasStatus = status;
    }
    const Map r = test::runTask(e.rutas.dwRutas());
    QCOMPARE(r.text(QStringLiteral("err")), QStringLiteral("1"));
    // An exact message where one is given. Otherwise, a 200 answer must carry the download-failure
    // prefix and a non-200 status the class error prefix.
    if (!msj.isEmpty())
        QCOMPARE(r.text(QStringLiteral("msj")), msj);
    else if (status == 200)
        QVERIFY2(r.text(QStringLiteral("msj")).startsWith(QStringLiteral("La descarga de getRutas fallo:\n\n")),
                 qPrintable(r.text(QStringLiteral("msj"))));
    else
        QVERIFY(r.text(QStringLiteral("msj")).startsWith(QStringLiteral("Ocurrió un error en class RUTAS, función GETRUTAS")));
    QCOMPARE(e.dump(kUser), mine);
    QCOMPARE(e.dump(kOther), theirs);
}

void TstRutas::emptyListLeavesNoRow()
{
    Env &e = *m_env;
    // An empty list is a success with zero elements, and it still removes the user's old row.
    e.insertRow(kUser, QStringLiteral("vieja"), QStringLiteral("C8"), 1);
    e.answerRoutes(QJsonArray{});
    const Map r = test::runTask(e.rutas.dwRutas());
    QCOMPARE(r.text(QStringLiteral("err")), QStringLiteral("0"));
    QVERIFY(r.list(QStringLiteral("dataResult")).isEmpty());
    QCOMPARE(e.rutas.getcount(), qint64(0));
    QVERIFY(e.rutas.getrutas().isEmpty());
}

// The access record of a route is taken when the JSON reader reads it as an
// object, whatever its form, and refused otherwise.
void TstRutas::accessRecordTakenAsTheJsonReaderTakesIt_data()
{
    // taken is -1 where JSON readers differ, so such a row checks only that the download agrees
    // with base64::fromJson.
    QTest::addColumn<QString>("record");
    QTest::addColumn<int>("taken"); // 1 taken, 0 refused, -1 as the reader decides
    // These rows are valid JSON objects that any reader accepts.
    QTest::newRow("plain") << R"({"correo":"a@b.example.com","pass":"x","cod_reg":"R-1","version_nombre":"1.0"})" << 1;
    QTest::newRow("nested values") << R"({"a":[1,-2.5,true,false,null,{"b":{}},[]],"c":0,"d":"x\"y\\z\/\n"})" << 1;
    QTest::newRow("blanks around") << QString::fromUtf8(" \t{\n\"a\" : 1 ,\"b\":[ ]}\r\n") << 1;
    QTest::newRow("empty object") << "{}" << 1;
    QTest::newRow("unicode escape") << R"({"a":"\u00e9\ud83d\ude00"})" << 1;
    QTest::newRow("character beyond the basic plane") << QString::fromUtf8("{\"a\":\"\xF0\x9F\x98\x80\"}") << 1;
    QTest::newRow("accents") << QString::fromUtf8("{\"nom\":\"Río\"}") << 1;
    QTest::newRow("exponent") << R"({"a":1e3,"b":-2.5E-2})" << 1;
    QTest::newRow("long number") << R"({"a":12345678901234567890})" << 1;
    // An object holding 20 nested arrays around the number 1.
    QTest::newRow("deep") << QStringLiteral("{\"a\":") + QString(20, QLatin1Char('[')) + QStringLiteral("1") +
                                 QString(20, QLatin1Char(']')) + QStringLiteral("}")
                          << 1;
    // These rows are not a single JSON object, and any reader refuses them.
    QTest::newRow("not JSON") << "no es json" << 0;
    QTest::newRow("array") << "[1,2]" << 0;
    QTest::newRow("text after the object") << R"({"a":1}x)" << 0;
    QTest::newRow("two objects") << R"({"a":1}{"b":2})" << 0;
    QTest::newRow("missing value") << R"({"a":})" << 0;
    QTest::newRow("missing colon") << R"({"a" 1})" << 0;
    // This row and the others marked -1 break strict JSON in ways that some readers tolerate.
    QTest::newRow("trailing comma") << R"({"a":1,})" << -1;
    QTest::newRow("unclosed text") << R"({"a":"b)" << 0;
    QTest::newRow("unclosed object") << R"({"a":"b")" << 0;
    QTest::newRow("bare word") << R"({"a":yes})" << 0;
    QTest::newRow("leading zero") << R"({"a":01})" << -1;
    QTest::newRow("fraction without digits") << R"({"a":1.})" << -1;
    QTest::newRow("control character") << QString::fromUtf8("{\"a\":\"b\x01\"}") << -1;
    QTest::newRow("unknown escape") << R"({"a":"\q"})" << -1;
    QTest::newRow("empty") << "" << 0;
}

void TstRutas::accessRecordTakenAsTheJsonReaderTakesIt()
{
    QFETCH(QString, record);
    QFETCH(int, taken);
    // A VornError thrown by base64::fromJson counts as refusing the record.
    bool readerTakes = true;
    try {
        base64::fromJson(record.toUtf8(), false);
    } catch (const VornError &) {
        readerTakes = false;
    }
    // Rows marked -1 pin nothing here. They still must agree with the download below.
    if (taken >= 0)
        QCOMPARE(readerTakes, taken == 1);
    QJsonObject o;
    o.insert(QStringLiteral("info"), record);
    o.insert(QStringLiteral("nom_ruta"), QStringLiteral("Norte"));
    o.insert(QStringLiteral("cod_ruta"), QStringLiteral("C1"));
    o.insert(QStringLiteral("batalla"), 3);
    // A one-element list is encoded as Base64 of compact JSON and passed straight to the static
    // check, without the server.
    const QString answer = QString::fromLatin1(QJsonDocument(QJsonArray{o}).toJson(QJsonDocument::Compact).toBase64());
    const RouteDownload d = clsrutas::checkAnswer(QStringLiteral("U1"), answer);
    // A failure is reported exactly when the reader refuses the record, and then no row is
    // produced.
    QCOMPARE(d.failure.isEmpty(), readerTakes);
    QCOMPARE(d.rows.size(), readerTakes ? 1 : 0);
    if (readerTakes)
        QCOMPARE(d.rows.first().first().toString(), record);
    else
        QVERIFY(d.failure.text(QStringLiteral("msj")).startsWith(QStringLiteral("La descarga de getRutas fallo:")));
}

void TstRutas::answerAfterSessionChangeIsDropped_data()
{
    // An empty newUser means the session file is removed, and another name means it is rewritten
    // for that user.
    QTest::addColumn<QString>("newUser"); // "" = logged out
    QTest::newRow("logged out") << QString();
    QTest::newRow("another user logged in") << kOther;
}

void TstRutas::answerAfterSessionChangeIsDropped()
{
    QFETCH(QString, newUser);
    Env &e = *m_env;
    // Another user's row that must survive, even when that user is the one logged in by the time
    // the answer arrives.
    e.insertRow(kOther, QStringLiteral("ajena"), QStringLiteral("C9"), 3);
    const QStringList theirs = e.dump(kOther);
    e.answerRoutes(QJsonArray{routeElement(QStringLiteral("nueva"), QStringLiteral("C1"), 5)});
    // The answer comes only once the test lets it.
    auto gate = std::make_shared<QSemaphore>(0);
    // Registered on the same path for this test. It serves getRutasAnswer without the status
    // override.
    e.server.on("/api.php", [gate, &e](const standin::Request &) {
        gate->tryAcquire(1, 30000);
        QMutexLocker lock(&e.backend.mutex);
        return reply(e.backend.getRutasAnswer);
    });
    bool done = false;
    Map result;
    // The coroutine takes pointers as parameters, which are kept in its frame. It writes the
    // result before setting the flag polled below.
    auto driver = [](clsrutas *r, Map *out, bool *flag) -> QCoro::Task<void> {
        *out = co_await r->dwRutas();
        *flag = true;
    };
    auto task = driver(&e.rutas, &result, &done);
    // The session may change only once the request has reached the server. This waits for that
    // while spinning the event loop.
    QTRY_COMPARE(e.server.requests("/api.php").size(), size_t(1));
    if (newUser.isEmpty()) {
        QVERIFY(files::remove(files::docPath(QStringLiteral("memoria.dll"))));
    } else {
        // The new session has a different cod_user and no cod_vn.
        Map session;
        session.put(QStringLiteral("cod_user"), newUser);
        session.put(QStringLiteral("correo"), QStringLiteral("otro@example.com"));
        session.put(QStringLiteral("pass"), QStringLiteral("x"));
        session.put(QStringLiteral("rango"), 2);
        QVERIFY(files::writeAtomic(files::docPath(QStringLiteral("memoria.dll")), base64::createjson(session, true).toUtf8()));
    }
    // Lets the held answer go to the client, which must now notice that the session differs from
    // the one the request was made for.
    gate->release();
    QTRY_VERIFY(done);
    // The answer is dropped with this exact message.
    QCOMPARE(result.text(QStringLiteral("err")), QStringLiteral("1"));
    QCOMPARE(result.text(QStringLiteral("msj")),
             QStringLiteral("La sesión cambió mientras se descargaban las rutas; la lista no se guardó."));
    // No rows are saved for the original user, the new user or an empty user, and the other user's
    // rows are untouched.
    QCOMPARE(e.dump(kUser), QStringList());
    QCOMPARE(e.dump(kOther), theirs);
    QCOMPARE(e.dump(QString()), QStringList());
    e.server.on("/api.php", nullptr);
}

// ------------------------------------------------------ search and lookups

void TstRutas::searchRules_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("found");
    // An empty text returns every one of the user's rows, in value order from 50 down to 10.
    QTest::newRow("empty text: every row") << QString()
        << QStringList{QStringLiteral("Centro"), QStringLiteral("centro sur"), QStringLiteral("ñandú"), QStringLiteral("d'Ruta"), QStringLiteral("100%")};
    // Case is folded for ASCII letters: "CENTRO" finds both "Centro" and "centro sur".
    QTest::newRow("capitals find small letters") << QStringLiteral("CENTRO")
                                                 << QStringList{QStringLiteral("Centro"), QStringLiteral("centro sur")};
    // Ñ is not folded to ñ, so a capital finds nothing here.
    QTest::newRow("capital Ñ does not find ñ") << QStringLiteral("Ñ") << QStringList{};
    QTest::newRow("small ñ finds ñ") << QStringLiteral("ñ") << QStringList{QStringLiteral("ñandú")};
    // Dropping the apostrophe, "=" and "?" leaves "ruta", which matches "d'Ruta" with case folded.
    QTest::newRow("apostrophe, = and ? dropped") << QStringLiteral("'=?ru?ta") << QStringList{QStringLiteral("d'Ruta")};
    // "d'R" becomes "dR", which is not in the stored name, because the stored name keeps its
    // apostrophe.
    QTest::newRow("apostrophe of the name dropped from the text too") << QStringLiteral("d'R") << QStringList{};
    QTest::newRow("% is a wildcard") << QStringLiteral("%") << QStringList{QStringLiteral("Centro"), QStringLiteral("centro sur"), QStringLiteral("ñandú"), QStringLiteral("d'Ruta"), QStringLiteral("100%")};
    // "_" stands for one character, "e" here. "Centro" has no " s", so only "centro sur" is found.
    QTest::newRow("_ is a wildcard") << QStringLiteral("c_ntro s") << QStringList{QStringLiteral("centro sur")};
    // The other user's row is never searched.
    QTest::newRow("other user's name not found") << QStringLiteral("ajena") << QStringList{};
}

void TstRutas::searchRules()
{
    QFETCH(QString, text);
    QFETCH(QStringList, found);
    Env &e = *m_env;
    e.ranking.initialize();
    // Under ABONOS the rows come back by value, which here is the insertion order.
    e.ranking.setbatallapor(QStringLiteral("ABONOS"));
    // Distinct values: the order by batalla is fixed.
    e.insertRow(kUser, QStringLiteral("Centro"), QStringLiteral("C1"), 50);
    e.insertRow(kUser, QStringLiteral("centro sur"), QStringLiteral("C2"), 40);
    e.insertRow(kUser, QStringLiteral("ñandú"), QStringLiteral("C3"), 30);
    e.insertRow(kUser, QStringLiteral("d'Ruta"), QStringLiteral("C4"), 20);
    e.insertRow(kUser, QStringLiteral("100%"), QStringLiteral("C5"), 10);
    e.insertRow(kOther, QStringLiteral("ajena"), QStringLiteral("C9"), 99);
    QCOMPARE(names(e.rutas.rutas2(text)), found);
}

// The tab's search runs over the rows it keeps, not in the table: it finds
// what the table's search finds, in the same order.
void TstRutas::searchOfKeptRowsAsTheTable_data()
{
    QTest::addColumn<QString>("text");
    // A non-empty list pins the exact result. An empty one only requires agreement with the
    // table's search.
    QTest::addColumn<QStringList>("found"); // empty: only as the table finds
    // The smiling face is one code point that takes two UTF-16 units. "_ara" finding it shows that
    // "_" matches one code point.
    const QString smileAra = QString::fromUtf8("\xF0\x9F\x98\x80" "ara");
    const QString xSmileY = QString::fromUtf8("x\xF0\x9F\x98\x80y");
    QTest::newRow("capitals") << QStringLiteral("CENTRO") << QStringList{};
    QTest::newRow("small ñ") << QStringLiteral("ñ") << QStringList{};
    QTest::newRow("capital Ñ") << QStringLiteral("Ñ") << QStringList{};
    QTest::newRow("small é") << QStringLiteral("é") << QStringList{};
    QTest::newRow("capital É") << QStringLiteral("É") << QStringList{};
    QTest::newRow("one character before ara") << QStringLiteral("_ara") << QStringList{smileAra};
    QTest::newRow("one character between x and y") << QStringLiteral("x_y") << QStringList{xSmileY};
    // Two wildcards between x and y find only "xaby", not the face between x and y, for the same
    // reason.
    QTest::newRow("two characters between x and y") << QStringLiteral("x__y") << QStringList{QStringLiteral("xaby")};
    QTest::newRow("the character itself") << QString::fromUtf8("\xF0\x9F\x98\x80") << QStringList{};
    QTest::newRow("percent") << QStringLiteral("%") << QStringList{};
    QTest::newRow("percents") << QStringLiteral("%%") << QStringList{};
    QTest::newRow("underscore") << QStringLiteral("_") << QStringList{};
    QTest::newRow("percent as text") << QStringLiteral("0%") << QStringList{};
    QTest::newRow("runs") << QStringLiteral("o%u") << QStringList{};
    QTest::newRow("runs backwards") << QStringLiteral("u%o") << QStringList{};
    QTest::newRow("around a run") << QStringLiteral("c_n%r") << QStringList{};
    QTest::newRow("dropped characters only") << QStringLiteral("'=?") << QStringList{};
    QTest::newRow("leading blank") << QStringLiteral(" S") << QStringList{};
    QTest::newRow("trailing blank") << QStringLiteral("s ") << QStringList{};
    QTest::newRow("backslash is no escape") << QStringLiteral("a\\_b") << QStringList{};
    // "aab" sits in "aaab" only from the second "a". A matcher must retry from the next start
    // position after a partial match fails.
    QTest::newRow("repeated letters") << QStringLiteral("aab") << QStringList{QStringLiteral("aaab")};
    QTest::newRow("nothing") << QStringLiteral("zzz") << QStringList{};
}

void TstRutas::searchOfKeptRowsAsTheTable()
{
    QFETCH(QString, text);
    QFETCH(QStringList, found);
    Env &e = *m_env;
    e.ranking.initialize();
    e.ranking.setbatallapor(QStringLiteral("ABONOS"));
    // The names cover case pairs, non-ASCII letters, a literal "%" and "_", a character beyond the
    // basic plane, an empty name, surrounding blanks and a backslash.
    const QStringList all{QStringLiteral("Centro"),
                          QStringLiteral("centro sur"),
                          QStringLiteral("ñandú"),
                          QStringLiteral("Ñandú"),
                          QStringLiteral("d'Ruta"),
                          QStringLiteral("100%"),
                          QStringLiteral("a_b"),
                          QString::fromUtf8("\xF0\x9F\x98\x80" "ara"),
                          QString::fromUtf8("x\xF0\x9F\x98\x80y"),
                          QStringLiteral("xaby"),
                          QStringLiteral("ÉLITE"),
                          QStringLiteral("élite"),
                          QStringLiteral("aaab"),
                          QString(),
                          QStringLiteral("  S "),
                          QStringLiteral("a\\b")};
    // The values run 100 - i, so the table's order by value is exactly the order of this list.
    for (int i = 0; i < all.size(); ++i)
        e.insertRow(kUser, all.at(i), QStringLiteral("C%1").arg(i), 100 - i);
    // This row has the highest value, so it would come first if the other user's rows ever leaked
    // into the result.
    e.insertRow(kOther, QStringLiteral("centro ajeno"), QStringLiteral("C99"), 500);
    // The table's search is the reference. Both ways of searching the kept rows must return the
    // same names in the same order.
    const QStringList byTable = names(e.rutas.rutas2(text));
    QCOMPARE(names(e.rutas.readRouteRows(text)), byTable);
    QCOMPARE(names(e.rutas.routeRows(text)), byTable);
    if (!found.isEmpty())
        QCOMPARE(byTable, found);
}

// The kept rows are read again whenever the table changed, through this
// service's connection or another one, and follow the criterion's order.
void TstRutas::keptRowsFollowTheTable()
{
    Env &e = *m_env;
    e.ranking.initialize();
    e.ranking.setbatallapor(QStringLiteral("ABONOS"));
    e.insertRow(kUser, QStringLiteral("Beta"), QStringLiteral("C1"), 10);
    // The first read of the kept rows loads Beta alone.
    QCOMPARE(names(e.rutas.routeRows()), QStringList{QStringLiteral("Beta")});
    e.insertRow(kUser, QStringLiteral("Alfa"), QStringLiteral("C2"), 5);
    // A row added through the service's own connection shows up on the next read, ordered by
    // value.
    QCOMPARE(names(e.rutas.routeRows()), (QStringList{QStringLiteral("Beta"), QStringLiteral("Alfa")}));
    {
        // A separately named connection to the same file, so the service's own connection does not
        // see this insert itself.
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("tst_rutas_other"));
        other.setDatabaseName(e.rutas.db.path());
        QVERIFY(other.open());
        QSqlQuery q(other);
        QVERIFY(q.exec(QStringLiteral("insert into rutas(info, nom, cod_ruta, cod_user, batalla) values('{}', 'Gama', 'C3', '") +
                       kUser + QStringLiteral("', 20)")));
        other.close();
    }
    // removeDatabase runs after the block ends, because Qt requires that no QSqlDatabase handle to
    // the connection is still alive at that point.
    QSqlDatabase::removeDatabase(QStringLiteral("tst_rutas_other"));
    // All three names contain "a", and they come back by value: Gama 20, Beta 10, Alfa 5.
    QCOMPARE(names(e.rutas.routeRows(QStringLiteral("a"))),
             (QStringList{QStringLiteral("Gama"), QStringLiteral("Beta"), QStringLiteral("Alfa")}));
    // Changing the criterion alone, with the table unchanged, re-sorts the kept rows by name.
    e.ranking.setbatallapor(QStringLiteral("NO BATALLAR"));
    QCOMPARE(names(e.rutas.routeRows()),
             (QStringList{QStringLiteral("Alfa"), QStringLiteral("Beta"), QStringLiteral("Gama")}));
    // Clearing the user's rows empties the kept list too.
    e.rutas.clear();
    QCOMPARE(names(e.rutas.routeRows()), QStringList{});
}

void TstRutas::codRutaExactAndFirst_data()
{
    QTest::addColumn<QString>("nom");
    QTest::addColumn<QString>("code");
    QTest::newRow("exact name") << QStringLiteral("Centro") << QStringLiteral("C1");
    // The name must match exactly, letter case included. Otherwise the code is "0".
    QTest::newRow("other letter case") << QStringLiteral("centro") << QStringLiteral("0");
    QTest::newRow("Todas") << QStringLiteral("Todas") << QStringLiteral("0");
    QTest::newRow("empty name") << QString() << QStringLiteral("0");
    // "Doble" is stored as C2 with value 1 and then as C3 with value 9. The first stored wins
    // regardless of value.
    QTest::newRow("shared name gives first stored") << QStringLiteral("Doble") << QStringLiteral("C2");
    QTest::newRow("other user's route") << QStringLiteral("ajena") << QStringLiteral("0");
    // Apostrophes in both the name and the code must come back intact.
    QTest::newRow("name with apostrophe") << QStringLiteral("d'Ruta") << QStringLiteral("R'4");
    QTest::newRow("part of a name") << QStringLiteral("Cent") << QStringLiteral("0");
}

void TstRutas::codRutaExactAndFirst()
{
    QFETCH(QString, nom);
    QFETCH(QString, code);
    Env &e = *m_env;
    e.insertRow(kUser, QStringLiteral("Centro"), QStringLiteral("C1"), 1);
    e.insertRow(kUser, QStringLiteral("Doble"), QStringLiteral("C2"), 1);
    e.insertRow(kUser, QStringLiteral("Doble"), QStringLiteral("C3"), 9);
    e.insertRow(kUser, QStringLiteral("d'Ruta"), QStringLiteral("R'4"), 1);
    e.insertRow(kOther, QStringLiteral("ajena"), QStringLiteral("C9"), 1);
    QCOMPARE(e.rutas.cod_ruta(nom), code);
    // findCodRuta has a value exactly when cod_ruta gives something other than "0".
    QCOMPARE(e.rutas.findCodRuta(nom).has_value(), code != QLatin1String("0"));
}

void TstRutas::accessRecordLookups()
{
    Env &e = *m_env;
    e.insertRow(kUser, QStringLiteral("beta"), QStringLiteral("C2"), 1);
    e.insertRow(kUser, QStringLiteral("alfa"), QStringLiteral("C1"), 1);
    e.insertRow(kOther, QStringLiteral("aaa"), QStringLiteral("C9"), 1);
    // Gives the parsed access record of the user's route with that code.
    QCOMPARE(e.rutas.dataruta2(QStringLiteral("C2")).text(QStringLiteral("cod_reg")), QStringLiteral("REG-C2"));
    // Another user's route and an unknown code both give an empty map.
    QVERIFY(e.rutas.dataruta2(QStringLiteral("C9")).isEmpty());
    QVERIFY(e.rutas.dataruta2(QStringLiteral("nada")).isEmpty());
    // Gives alfa's record (C1), though beta's row was stored first.
    QCOMPARE(e.rutas.getdataruta().text(QStringLiteral("cod_reg")), QStringLiteral("REG-C1"));
}

void TstRutas::upPassLocalRewritesEveryUsersRows()
{
    Env &e = *m_env;
    e.insertRow(kUser, QStringLiteral("Centro"), QStringLiteral("C1"), 1);
    e.insertRow(kUser, QStringLiteral("Norte"), QStringLiteral("C2"), 1);
    e.insertRow(kOther, QStringLiteral("Centro"), QStringLiteral("C1"), 1);
    // The new record text, which must be stored verbatim.
    const QString info = QStringLiteral("{\"correo\":\"c@x.example.com\",\"pass\":\"nueva\",\"cod_reg\":\"REG-C1\"}");
    // Every row with code C1 is rewritten, whichever user owns it.
    QVERIFY(test::runTask(e.rutas.upPassLocal(QStringLiteral("C1"), info)));
    for (const QString &user : {kUser, kOther}) {
        // Exactly one C1 row per user, each holding the new text.
        const auto rows = e.rutas.db.rows(QStringLiteral("select info from rutas where cod_user = ? and cod_ruta = 'C1'"), {user});
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().value(QStringLiteral("info")).toString(), info);
    }
    // Other codes keep their records.
    QCOMPARE(e.rutas.dataruta2(QStringLiteral("C2")).text(QStringLiteral("pass")), QStringLiteral("clave-ruta-C2"));
}

void TstRutas::clearAndCloseDropOnlyTheUsersRows()
{
    Env &e = *m_env;
    e.insertRow(kUser, QStringLiteral("Centro"), QStringLiteral("C1"), 1);
    e.insertRow(kOther, QStringLiteral("Centro"), QStringLiteral("C1"), 1);
    // clear removes only the session user's rows.
    e.rutas.clear();
    QCOMPARE(e.rutas.getcount(), qint64(0));
    QCOMPARE(e.dump(kOther).size(), 1);
    e.insertRow(kUser, QStringLiteral("Centro"), QStringLiteral("C1"), 1);
    // Close, run after a new row is stored, leaves the same result as clear.
    QVERIFY(test::runTask(e.rutas.Close()));
    QCOMPARE(e.rutas.getcount(), qint64(0));
    QCOMPARE(e.dump(kOther).size(), 1);
}

// ----------------------------------------------------------- server calls

void TstRutas::infoAndPermissionCalls()
{
    Env &e = *m_env;
    // Permissions are sent as Base64 text. getPermisos is expected to return that text as it came,
    // not decoded.
    const std::string perms = standin::b64(R"([{"orden":1,"nom":"Cobrar","descrip":"d","tipo":1,"STATE":1,"col":"c1"}])");
    e.answerFunction(QStringLiteral("getPermisos"), standin::apiAnswer(1, "", standin::jsonString(perms)));
    e.answerFunction(QStringLiteral("getInfoRuta"),
                     standin::apiAnswer(1, "", standin::jsonString(standin::b64(R"({"clientes":12,"capital":500.5})"))));
    // getInfoRuta decodes its Base64 into a map, so the number 12 reads back as the text "12".
    const Map info = test::runTask(e.rutas.getInfoRuta(QStringLiteral("C1")));
    QCOMPARE(info.text(QStringLiteral("err")), QStringLiteral("0"));
    QCOMPARE(info.map(QStringLiteral("dataResult")).text(QStringLiteral("clientes")), QStringLiteral("12"));
    QCOMPARE(Env::params(e.apiCalls(QStringLiteral("getInfoRuta")).at(0)).value(QStringLiteral("cod_ruta")).toString(),
             QStringLiteral("C1"));

    const Map p = test::runTask(e.rutas.getPermisos(QStringLiteral("C1")));
    QCOMPARE(p.text(QStringLiteral("err")), QStringLiteral("0"));
    QCOMPARE(p.text(QStringLiteral("dataResult")), QString::fromStdString(perms));

    // Text that is not Base64 fails with the download-failure prefix.
    e.answerFunction(QStringLiteral("getInfoRuta"), standin::apiAnswer(1, "", standin::jsonString("%%no")));
    const Map bad = test::runTask(e.rutas.getInfoRuta(QStringLiteral("C1")));
    QCOMPARE(bad.text(QStringLiteral("err")), QStringLiteral("1"));
    QVERIFY(bad.text(QStringLiteral("msj")).startsWith(QStringLiteral("La descarga de getInfoRuta fallo:\n\n")));
    // The decoded JSON text in place of its Base64: refused, saying so.
    e.answerFunction(QStringLiteral("getInfoRuta"),
                     standin::apiAnswer(1, "", standin::jsonString(R"({"clientes":12,"capital":500.5})")));
    const Map plain = test::runTask(e.rutas.getInfoRuta(QStringLiteral("C1")));
    QCOMPARE(plain.text(QStringLiteral("err")), QStringLiteral("1"));
    QCOMPARE(plain.text(QStringLiteral("msj")), QStringLiteral("La descarga de getInfoRuta fallo:\n\nthe answer is not Base64 text"));

    // A refusal passes the server's message through unchanged.
    e.answerFunction(QStringLiteral("getPermisos"), standin::apiAnswer(0, "Ruta sin permisos."));
    const Map refused = test::runTask(e.rutas.getPermisos(QStringLiteral("C1")));
    QCOMPARE(refused.text(QStringLiteral("err")), QStringLiteral("1"));
    QCOMPARE(refused.text(QStringLiteral("msj")), QStringLiteral("Ruta sin permisos."));
}

void TstRutas::passwordChangeRequest()
{
    Env &e = *m_env;
    Map data;
    data.put(QStringLiteral("correo"), QStringLiteral("r1@rutas.example.com"));
    data.put(QStringLiteral("cod_reg"), QStringLiteral("REG-C1"));
    data.put(QStringLiteral("pass"), QStringLiteral("nueva 1"));
    // The caller's fields go out as correo2 and pass2, with cod_reg as given. The session's
    // password goes along as pass, and the result holds only err.
    const Map r = test::runTask(e.rutas.upPassRutas(data));
    QCOMPARE(r.keys(), QStringList{QStringLiteral("err")});
    QCOMPARE(r.text(QStringLiteral("err")), QStringLiteral("0"));
    const QJsonObject p = Env::params(e.apiCalls(QStringLiteral("setPassRutas")).at(0));
    QCOMPARE(p.value(QStringLiteral("correo2")).toString(), QStringLiteral("r1@rutas.example.com"));
    QCOMPARE(p.value(QStringLiteral("cod_reg")).toString(), QStringLiteral("REG-C1"));
    QCOMPARE(p.value(QStringLiteral("pass2")).toString(), QStringLiteral("nueva 1"));
    QCOMPARE(p.value(QStringLiteral("pass")).toString(), kSessionPass);
}

static Map permissionRequest(const QStringList &codes)
{
    // The codes travel as a compact JSON array in text, which the server must receive verbatim.
    Map req;
    req.put(QStringLiteral("codes_rutas"),
            QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(codes)).toJson(QJsonDocument::Compact)));
    req.put(QStringLiteral("colp"), QStringLiteral("per_cobrar"));
    req.put(QStringLiteral("new_valor"), 0);
    return req;
}

static Map permiso()
{
    // nom and tipo reappear in each relay command as nomper and tp.
    Map p;
    p.put(QStringLiteral("nom"), QStringLiteral("COBRAR"));
    p.put(QStringLiteral("tipo"), 1);
    return p;
}

void TstRutas::permissionChangePostsOnePerCodeInOrder()
{
    Env &e = *m_env;
    // Each of the three routes has a local record, from which the relay takes its cod_reg.
    e.insertRow(kUser, QStringLiteral("Centro"), QStringLiteral("C1"), 1);
    e.insertRow(kUser, QStringLiteral("Norte"), QStringLiteral("C2"), 1);
    e.insertRow(kUser, QStringLiteral("Sur"), QStringLiteral("C3"), 1);
    {
        QMutexLocker lock(&e.backend.mutex);
        // The second post, for C1, gets a 500. The call still reports success, and the third post
        // is still sent.
        e.backend.failingPosts = {2};
    }
    // The codes are out of table order, to show that the posts follow the request's order.
    Map request = permissionRequest({QStringLiteral("C3"), QStringLiteral("C1"), QStringLiteral("C2")});
    const Map r = test::runTask(e.rutas.updatePer(request, permiso()));
    QCOMPARE(r.keys(), QStringList{QStringLiteral("err")});
    QCOMPARE(r.text(QStringLiteral("err")), QStringLiteral("0"));

    const QJsonObject p = Env::params(e.apiCalls(QStringLiteral("setPer")).at(0));
    QCOMPARE(p.value(QStringLiteral("codes_rutas")).toString(), QStringLiteral("[\"C3\",\"C1\",\"C2\"]"));
    QCOMPARE(p.value(QStringLiteral("colp")).toString(), QStringLiteral("per_cobrar"));
    QCOMPARE(p.value(QStringLiteral("new_valor")).toInt(), 0);
    QCOMPARE(p.value(QStringLiteral("pass")).toString(), kSessionPass);
    // The caller's map carries the session's correo and pass.
    QCOMPARE(request.text(QStringLiteral("correo")), QStringLiteral("ana@example.com"));

    const auto posts = e.server.requests("/noty");
    // One post per code, including the one that failed and the one after it.
    QCOMPARE(posts.size(), size_t(3));
    {
        QMutexLocker lock(&e.backend.mutex);
        // A peak of 1 means each post was answered before the next was sent. Each post is held for
        // 50 ms, so an overlap would be counted.
        QCOMPARE(e.backend.maxInFlight, 1);
    }
    const QStringList order{QStringLiteral("REG-C3"), QStringLiteral("REG-C1"), QStringLiteral("REG-C2")};
    for (size_t i = 0; i < posts.size(); ++i) {
        QCOMPARE(QString::fromStdString(posts[i].method), QStringLiteral("POST"));
        const QJsonObject cmd = decodeRelay(posts[i].body);
        QCOMPARE(cmd.value(QStringLiteral("funcion")).toString(), QStringLiteral("PERMISOS_VORN"));
        const QJsonObject params = cmd.value(QStringLiteral("parametros")).toObject();
        // QJsonObject keys come back sorted, so the command holds exactly these four parameters.
        QCOMPARE(params.keys(), (QStringList{QStringLiteral("cod_reg"), QStringLiteral("nomper"), QStringLiteral("tp"),
                                              QStringLiteral("valor")}));
        // Each post carries the cod_reg from that route's local record, in request order.
        QCOMPARE(params.value(QStringLiteral("cod_reg")).toString(), order.at(int(i)));
        QCOMPARE(params.value(QStringLiteral("nomper")).toString(), QStringLiteral("COBRAR"));
        QCOMPARE(params.value(QStringLiteral("tp")).toInt(), 1);
        QCOMPARE(params.value(QStringLiteral("valor")).toInt(), 0);
    }
}

void TstRutas::refusedPermissionChangePostsNothing()
{
    Env &e = *m_env;
    e.insertRow(kUser, QStringLiteral("Centro"), QStringLiteral("C1"), 1);
    // A refusal of setPer (code 0) must end the call before any relay post is made.
    e.answerFunction(QStringLiteral("setPer"), standin::apiAnswer(0, "No puede cambiar ese permiso."));
    const Map r = test::runTask(e.rutas.updatePer(permissionRequest({QStringLiteral("C1")}), permiso()));
    QCOMPARE(r.text(QStringLiteral("err")), QStringLiteral("1"));
    QCOMPARE(r.text(QStringLiteral("msj")), QStringLiteral("No puede cambiar ese permiso."));
    // The refused change is still sent to the server once.
    QCOMPARE(e.apiCalls(QStringLiteral("setPer")).size(), size_t(1));
    QVERIFY(e.server.requests("/noty").empty());
}

void TstRutas::codeWithoutLocalRecordSendsNothing()
{
    Env &e = *m_env;
    // Started before anything runs, so the log line about the skipped code is caught.
    test::LogCapture log;
    e.insertRow(kUser, QStringLiteral("Centro"), QStringLiteral("C1"), 1);
    // C9 exists only for the other user, so the session user has no record for it. That code is
    // skipped and logged, and C1 is still sent.
    e.insertRow(kOther, QStringLiteral("Ajena"), QStringLiteral("C9"), 1);
    const Map r = test::runTask(
        e.rutas.updatePer(permissionRequest({QStringLiteral("C9"), QStringLiteral("C1")}), permiso()));
    QCOMPARE(r.text(QStringLiteral("err")), QStringLiteral("0"));
    const auto posts = e.server.requests("/noty");
    QCOMPARE(posts.size(), size_t(1));
    QCOMPARE(decodeRelay(posts[0].body).value(QStringLiteral("parametros")).toObject().value(QStringLiteral("cod_reg")).toString(),
             QStringLiteral("REG-C1"));
    QVERIFY(log.contains(QStringLiteral("PERMISOS_VORN: route C9 has no local access record; no command sent")));
}

void TstRutas::logHoldsNoSecrets()
{
    Env &e = *m_env;
    test::LogCapture log;
    // The download stores a record that holds "REG-C1" and a "clave-ruta" password, which must not
    // reach the log.
    e.answerRoutes(QJsonArray{routeElement(QStringLiteral("Centro"), QStringLiteral("C1"), 5)});
    QVERIFY(!values::toBool(test::runTask(e.rutas.dwRutas()).get(QStringLiteral("err"))));
    {
        QMutexLocker lock(&e.backend.mutex);
        // The only post fails, so a failure line is logged. The check below makes sure that line
        // carries no secret.
        e.backend.failingPosts = {1};
    }
    QVERIFY(!values::toBool(
        test::runTask(e.rutas.updatePer(permissionRequest({QStringLiteral("C1")}), permiso())).get(QStringLiteral("err"))));
    QCOMPARE(e.server.requests("/noty").size(), size_t(1));
    QVERIFY(log.contains(QStringLiteral("PERMISOS_VORN: route C1: failed")));
    const QString body = QString::fromStdString(e.server.requests("/noty")[0].body);
    // No log line may hold the route's cod_reg, a route password, the session password, or any
    // part of the encoded post body.
    for (const QString &line : log.lines()) {
        QVERIFY2(!line.contains(QStringLiteral("REG-C1")), qPrintable(line));
        QVERIFY2(!line.contains(QStringLiteral("clave-ruta")), qPrintable(line));
        QVERIFY2(!line.contains(kSessionPass), qPrintable(line));
        // The first 20 characters after "method=", from the start of the Base64 payload.
        QVERIFY2(!line.contains(body.mid(7, 20)), qPrintable(line));
    }
}

void TstRutas::storesAreOwnerOnly()
{
    Env &e = *m_env;
    // Initializing the ranking page makes its store file exist, so its permissions can be checked.
    e.ranking.initialize();
    for (const QString &name : {QStringLiteral("rutas.dll"), QStringLiteral("batallador.dll")}) {
        const QFileDevice::Permissions p = QFile::permissions(files::docPath(name));
        // Only owner or user read and write bits may be set. Any group, other or execute bit fails
        // the check.
        QCOMPARE(p & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser),
                 QFileDevice::Permissions());
        QVERIFY(p & QFileDevice::ReadOwner);
    }
}

// The moc include below is needed because TstRutas is declared with Q_OBJECT in this .cpp file.
QTEST_MAIN(TstRutas)
#include "tst_rutas.moc"
