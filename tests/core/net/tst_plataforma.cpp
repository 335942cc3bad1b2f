// The platform request client against the stand-in platform on loopback, with
// a real session file and a real route table in a temporary documents folder.

#include "core/local/clsaccesos.h"
#include "core/local/shared.h"
#include "core/net/clsplataforma.h"
#include "core/util/base64.h"
#include "pages/menu/clsrutas.h"
#include "platform/files.h"
#include "platform/httptask.h"
#include "standin.h"
#include "testenv.h"
#include "vorn_settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTest>

#include <memory>

using namespace vorn;

namespace {

const QString kPath = QStringLiteral("/tesmar1/apiRes_general2.php");
// The lead-in of texts for a failed transfer; texts for an unreadable answer begin with
// kErrorLeadIn instead, without "la clase".
const QString kTaskLeadIn = QStringLiteral("Fallo la conexión con la clase ");
const QString kErrorLeadIn = QStringLiteral("Fallo la conexión con ");

std::string str(const QString &s)
{
    return s.toStdString();
}

QString qstr(const std::string &s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// The platform's answer: Base64 of the JSON text of an object.
std::string platformAnswer(const std::string &stateJson, const std::string &msj, const std::string &dataResultJson)
{
    // stateJson and dataResultJson are pasted in as raw JSON while msj is escaped; ("1", "ok",
    // "null") gives the Base64 of {"state":1,"msj":"ok","dataResult":null}.
    return standin::b64("{\"state\":" + stateJson + ",\"msj\":" + standin::jsonString(msj) +
                        ",\"dataResult\":" + dataResultJson + "}");
}

standin::Reply reply(int status, const std::string &body, int delayMs = 0)
{
    standin::Reply r;
    r.status = status;
    r.body = body;
    r.delayMs = delayMs;
    return r;
}

// The start of the failure texts of a failed tutorial-list call: of the
// transfer, and of an answer that cannot be read.
const QString kVideosTaskHead = QStringLiteral(
    "Fallo la conexión con la clase herramientas \ncuando intentaba acceder a VideosList\n\n─────────────\n");
// The same head without "la clase", as used for an answer that cannot be read.
const QString kVideosErrorHead = QStringLiteral(
    "Fallo la conexión con herramientas \ncuando intentaba acceder a VideosList\n\n─────────────\n");

Map request(const QString &cls, const QString &funcion)
{
    Map m;
    m.put(QStringLiteral("cls"), cls);
    m.put(QStringLiteral("funcion"), funcion);
    return m;
}

// Three keys; instanceDestroyedWhileWaiting checks that the count stays at 3 after a call.
Map videosRequest()
{
    Map m = request(QStringLiteral("herramientas"), QStringLiteral("VideosList"));
    m.put(QStringLiteral("tp"), 1);
    return m;
}

// Any mismatch gives an empty object after a warning, so callers treat an empty result as failure;
// an array holding an empty object is rejected in the same way.
QJsonObject parseOneElementArray(const QByteArray &json, const char *what)
{
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    if (err.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1 ||
        !doc.array().at(0).isObject()) {
        qWarning("%s is not a one-element array of an object: %s", what, json.constData());
        return QJsonObject();
    }
    return doc.array().at(0).toObject();
}

// The envelope as the platform reads it off the wire: "post=" and the Base64
// of a one-element array holding {sesion, data_json}, both JSON texts.
struct Envelope {
    // Set only when both inner objects came out non-empty.
    bool ok = false;
    QJsonObject sesion;
    QJsonObject data;
    // The outer object's keys, so a test can check that nothing beside sesion and data_json
    // travels.
    QStringList keys;
};

Envelope decodeWire(const std::string &body)
{
    Envelope e;
    const QByteArray raw = QByteArray::fromStdString(body);
    if (!raw.startsWith("post=")) {
        qWarning("body does not start with post=: %s", raw.constData());
        return e;
    }
    // Drops the five characters of "post=".
    const QByteArray b64 = raw.mid(5);
    // Abort mode rejects any character outside the Base64 alphabet instead of skipping it, so a
    // '+' turned into a blank would fail here.
    auto decoded = QByteArray::fromBase64Encoding(b64, QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok) {
        qWarning("the body after post= is not Base64: %s", b64.constData());
        return e;
    }
    const QJsonObject outer = parseOneElementArray(decoded.decoded, "envelope");
    // Recorded before the type checks, so the keys are there even when the envelope is rejected.
    e.keys = outer.keys();
    if (!outer.value(QStringLiteral("sesion")).isString() || !outer.value(QStringLiteral("data_json")).isString()) {
        qWarning("sesion and data_json are not texts");
        return e;
    }
    // Both values are themselves JSON texts holding one-element arrays, so each is parsed a second
    // time.
    e.sesion = parseOneElementArray(outer.value(QStringLiteral("sesion")).toString().toUtf8(), "sesion");
    e.data = parseOneElementArray(outer.value(QStringLiteral("data_json")).toString().toUtf8(), "data_json");
    e.ok = !e.sesion.isEmpty() && !e.data.isEmpty();
    return e;
}

// ruta_extra is stored in the record but must not reach the session, which the five-key count in
// sesionOfLoggedInUser enforces.
QJsonObject routeRecord(const QString &version, const QString &correo, const QString &codReg, const QString &pass)
{
    QJsonObject o;
    o.insert(QStringLiteral("version_nombre"), version);
    o.insert(QStringLiteral("correo"), correo);
    o.insert(QStringLiteral("cod_reg"), codReg);
    o.insert(QStringLiteral("pass"), pass);
    o.insert(QStringLiteral("ruta_extra"), QStringLiteral("no viaja"));
    return o;
}

} // namespace

class TstPlataforma : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::TempDocuments> docs;
    std::unique_ptr<clsaccesos> accesos;
    std::unique_ptr<clsrutas> rutas;
    Shared sharedSet;
    std::unique_ptr<standin::Server> server;

    // Writes the session file as Base64 of the JSON, then reads the user code back through
    // clsaccesos to confirm the new login is seen.
    void login(const QString &codUser)
    {
        const QByteArray json = "{\"cod_user\":\"" + codUser.toUtf8() +
                                "\",\"cod_vn\":\"VN1\",\"correo\":\"sesion@correo.test\",\"nom_em\":\"Empresa\","
                                "\"pass\":\"clave\",\"rango\":1}";
        QVERIFY(files::writeAtomic(files::docPath(QStringLiteral("memoria.dll")), json.toBase64()));
        QCOMPARE(accesos->getcod_user(), codUser);
    }

    void addRoute(const QString &codUser, const QString &nom, const QString &info)
    {
        // The values are bound as parameters; cod_ruta is "R-" plus the name and batalla is 0.
        QVERIFY2(rutas->db.exec(QStringLiteral("insert into rutas(info, nom, cod_ruta, cod_user, batalla) "
                                               "values(?, ?, ?, ?, 0)"),
                                {info, nom, QStringLiteral("R-") + nom, codUser}),
                 qPrintable(rutas->db.lastError()));
    }

    void addRoute(const QString &codUser, const QString &nom, const QJsonObject &info)
    {
        // Stores the record as compact JSON text.
        addRoute(codUser, nom, QString::fromUtf8(QJsonDocument(info).toJson(QJsonDocument::Compact)));
    }

    // A client initialised from the shared set, aimed at the stand-in.
    std::unique_ptr<clsplataforma> makeClient()
    {
        auto c = std::make_unique<clsplataforma>();
        c->initialize();
        c->tesmar1_server = qstr(server->baseUrl()) + QStringLiteral("/tesmar1");
        return c;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("vorn"));
        // Made first, so the session file and the route database are created in the temporary
        // documents folder.
        docs = std::make_unique<test::TempDocuments>();
        HttpService::instance().setTransferTimeout(4000);

        accesos = std::make_unique<clsaccesos>();
        rutas = std::make_unique<clsrutas>();
        sharedSet.accesos = accesos.get();
        sharedSet.rutas = rutas.get();
        // The shared set is installed before anything is initialised, because
        // clsplataforma::initialize takes its rutas and vari from shared().
        setShared(&sharedSet);
        accesos->initialize();
        rutas->initialize();
        QVERIFY(rutas->db.isOpen());

        // U1 has three routes; "Centro" sorts first by name but is neither the
        // first row stored nor the lowest route code. U2's "Alfa" sorts before
        // all of them and must never be used for U1.
        addRoute(QStringLiteral("U1"), QStringLiteral("Norte"),
                 routeRecord(QStringLiteral("v-norte"), QStringLiteral("norte@correo.test"), QStringLiteral("REG-N"),
                             QStringLiteral("pn")));
        addRoute(QStringLiteral("U2"), QStringLiteral("Alfa"),
                 routeRecord(QStringLiteral("v-alfa"), QStringLiteral("alfa@correo.test"), QStringLiteral("REG-A"),
                             QStringLiteral("pa")));
        addRoute(QStringLiteral("U1"), QStringLiteral("Centro"),
                 routeRecord(QStringLiteral("v-centro"), QStringLiteral("centro@correo.test"),
                             QStringLiteral("REG-C"), QStringLiteral("pc")));
        addRoute(QStringLiteral("U1"), QStringLiteral("Sur"),
                 routeRecord(QStringLiteral("v-sur"), QStringLiteral("sur@correo.test"), QStringLiteral("REG-S"),
                             QStringLiteral("ps")));
        // U4's record lacks two of the four keys; U5's record is not JSON.
        QJsonObject partial;
        partial.insert(QStringLiteral("correo"), QStringLiteral("parcial@correo.test"));
        // A number, so the session must carry 77 as a number, not as text.
        partial.insert(QStringLiteral("cod_reg"), 77);
        addRoute(QStringLiteral("U4"), QStringLiteral("Unica"), partial);
        addRoute(QStringLiteral("U5"), QStringLiteral("Rota"), QStringLiteral("esto no es JSON"));
    }

    void cleanupTestCase()
    {
        // The shared set is withdrawn first, then the objects it pointed to are destroyed.
        setShared(nullptr);
        rutas.reset();
        accesos.reset();
        docs.reset();
    }

    void init()
    {
        // A fresh server per test, so replies, handlers and logged requests of one test never
        // reach another; each test starts logged in as U1.
        server = std::make_unique<standin::Server>();
        login(QStringLiteral("U1"));
    }

    void cleanup()
    {
        // Closing the server also cuts short any reply still held back by a delay.
        server.reset();
    }

    void settingAndSetup()
    {
        clsplataforma c;
        // A client that was never initialised points at the configured platform address, over
        // https and ending in /tesmar1.
        QCOMPARE(c.tesmar1_server, QString::fromUtf8(settings::PlatformUrl));
        QVERIFY(c.tesmar1_server.startsWith(QStringLiteral("https://")));
        QVERIFY(c.tesmar1_server.endsWith(QStringLiteral("/tesmar1")));
        QVERIFY(c.http != nullptr);
        QCOMPARE(c.http->parent(), &c);
        // rutas stays null until initialize takes it from the shared set.
        QVERIFY(c.rutas == nullptr);
        c.initialize();
        QVERIFY(c.rutas == static_cast<RouteTable *>(rutas.get()));
        QVERIFY(c.vari == shared().vari);
        QCOMPARE(clsplataforma::line(), QStringLiteral("─────────────"));
    }

    void sesionOfLoggedInUser_data()
    {
        QTest::addColumn<QString>("codUser");
        QTest::addColumn<QVariant>("version");
        QTest::addColumn<QVariant>("correo");
        QTest::addColumn<QVariant>("codReg");
        QTest::addColumn<QVariant>("pass");
        // An invalid QVariant means the key must be present with a JSON null.
        const QVariant null;
        QTest::newRow("first route by name, not first stored")
            << "U1" << QVariant("v-centro") << QVariant("centro@correo.test") << QVariant("REG-C") << QVariant("pc");
        QTest::newRow("other user's route") << "U2" << QVariant("v-alfa") << QVariant("alfa@correo.test")
                                            << QVariant("REG-A") << QVariant("pa");
        // U3 has no routes, so all four route keys are null while the request is still made.
        QTest::newRow("no routes downloaded") << "U3" << null << null << null << null;
        QTest::newRow("record lacking keys") << "U4" << null << QVariant("parcial@correo.test") << QVariant(77) << null;
    }

    void sesionOfLoggedInUser()
    {
        QFETCH(QString, codUser);
        QFETCH(QVariant, version);
        QFETCH(QVariant, correo);
        QFETCH(QVariant, codReg);
        QFETCH(QVariant, pass);
        login(codUser);
        auto c = makeClient();

        auto expect = [&](const QJsonObject &s) {
            // Five keys: nversion, always the number 2, plus the four route keys, so ruta_extra or
            // any other key would break the count.
            QCOMPARE(s.size(), 5);
            QVERIFY(s.value(QStringLiteral("nversion")).isDouble());
            QCOMPARE(s.value(QStringLiteral("nversion")).toDouble(), 2.0);
            const QList<QPair<QString, QVariant>> keys = {{QStringLiteral("version_nombre"), version},
                                                          {QStringLiteral("correo"), correo},
                                                          {QStringLiteral("cod_reg"), codReg},
                                                          {QStringLiteral("pass"), pass}};
            for (const auto &[key, want] : keys) {
                QVERIFY2(s.contains(key), qPrintable(key));
                if (!want.isValid())
                    QVERIFY2(s.value(key).isNull(), qPrintable(key));
                else
                    QCOMPARE(s.value(key).toVariant(), QJsonValue::fromVariant(want).toVariant());
            }
        };

        // The text itself is the one-element array, not Base64.
        expect(parseOneElementArray(c->sesion().toUtf8(), "sesion()"));
        // A failed QVERIFY inside the lambda only leaves the lambda, so the test checks for it
        // here and stops.
        if (QTest::currentTestFailed())
            return;

        // The same session travels in the envelope, and the request is still
        // sent when the user has no route.
        server->queue(str(kPath), reply(200, platformAnswer("1", "ok", "null")));
        const Map result = test::runTask(c->APGeneral(videosRequest()), 10000);
        QCOMPARE(result.text(QStringLiteral("err")), QStringLiteral("0"));
        const auto reqs = server->requests(str(kPath));
        QCOMPARE(reqs.size(), size_t(1));
        const Envelope env = decodeWire(reqs[0].body);
        QVERIFY(env.ok);
        expect(env.sesion);
    }

    void sessionFollowsLoginAtEveryRequest()
    {
        auto c = makeClient();
        // A handler answers every request, unlike queue, which serves one reply each.
        server->on(str(kPath), [](const standin::Request &) {
            return reply(200, platformAnswer("1", "ok", "null"));
        });
        login(QStringLiteral("U1"));
        // The client stays the same while the user changes; each request reads the login current
        // at that moment.
        QCOMPARE(test::runTask(c->APGeneral(videosRequest()), 10000).text(QStringLiteral("err")), QStringLiteral("0"));
        login(QStringLiteral("U2"));
        QCOMPARE(test::runTask(c->APGeneral(videosRequest()), 10000).text(QStringLiteral("err")), QStringLiteral("0"));
        // A route added after the client was made counts at the next request.
        login(QStringLiteral("U6"));
        addRoute(QStringLiteral("U6"), QStringLiteral("Nueva"),
                 routeRecord(QStringLiteral("v-nueva"), QStringLiteral("nueva@correo.test"), QStringLiteral("REG-X"),
                             QStringLiteral("px")));
        QCOMPARE(test::runTask(c->APGeneral(videosRequest()), 10000).text(QStringLiteral("err")), QStringLiteral("0"));

        const auto reqs = server->requests(str(kPath));
        QCOMPARE(reqs.size(), size_t(3));
        // U1 gives its first route by name, U2 its only one, and U6 the route added after the
        // client was made.
        const QStringList expected = {QStringLiteral("centro@correo.test"), QStringLiteral("alfa@correo.test"),
                                      QStringLiteral("nueva@correo.test")};
        for (size_t i = 0; i < reqs.size(); ++i) {
            const Envelope env = decodeWire(reqs[i].body);
            QVERIFY(env.ok);
            QCOMPARE(env.sesion.value(QStringLiteral("correo")).toString(), expected[int(i)]);
        }
    }

    void envelopeOnTheWire_data()
    {
        QTest::addColumn<Map>("req");
        QTest::addColumn<QByteArray>("dataJson");   // what data_json holds, as JSON
        const QByteArray videos = "{\"cls\":\"herramientas\",\"funcion\":\"VideosList\",\"tp\":1}";
        QTest::newRow("tutorial list") << videosRequest() << videos;
        Map other = request(QStringLiteral("usuarios"), QStringLiteral("Buscar"));
        // Non-ASCII letters, quotes, a newline and characters that matter in URLs and forms, all
        // of which must reach data_json unchanged.
        other.put(QStringLiteral("texto"), QStringLiteral("Ñandú «ü» + / = & ? %20 \"x\"\n"));
        other.put(QStringLiteral("cantidad"), 2.5);
        other.put(QStringLiteral("activo"), true);
        other.put(QStringLiteral("nada"), QVariant::fromValue(nullptr));
        Map nested;
        nested.put(QStringLiteral("k"), QStringLiteral("v"));
        other.put(QStringLiteral("filtro"), QVariant::fromValue(nested));
        other.put(QStringLiteral("lista"), QVariantList{1, QStringLiteral("dos")});
        QTest::newRow("own keys of every kind")
            << other
            << QByteArray("{\"cls\":\"usuarios\",\"funcion\":\"Buscar\","
                          "\"texto\":\"Ñandú «ü» + / = & ? %20 \\\"x\\\"\\n\","
                          "\"cantidad\":2.5,\"activo\":true,\"nada\":null,\"filtro\":{\"k\":\"v\"},"
                          "\"lista\":[1,\"dos\"]}");
        // A read-only copy must also work, so APGeneral must not need to write into the caller's
        // map.
        QTest::newRow("read-only request") << Map::readOnly(videosRequest().data()) << videos;
    }

    void envelopeOnTheWire()
    {
        QFETCH(Map, req);
        QFETCH(QByteArray, dataJson);
        // A deep copy taken before the call, to show afterwards that the caller's map was left as
        // it was.
        const Map before = req.clone();
        const QStringList keysBefore = req.keys();
        auto c = makeClient();
        server->queue(str(kPath), reply(200, platformAnswer("1", "ok", "null")));

        const Map result = test::runTask(c->APGeneral(req), 10000);
        QCOMPARE(result.text(QStringLiteral("err")), QStringLiteral("0"));
        // The caller's map is left as it was.
        QCOMPARE(req.keys(), keysBefore);
        QVERIFY(req == before);
        // The result is a map of its own, not the caller's.
        QVERIFY(!result.sameAs(req));

        const auto all = server->requests();
        QCOMPARE(all.size(), size_t(1));
        const standin::Request &r = all[0];
        QCOMPARE(qstr(r.method), QStringLiteral("POST"));
        QCOMPARE(qstr(r.path), kPath);
        QVERIFY(r.query.empty());

        // Sent as it is: the Base64's '+', '/' and '=' are not percent-encoded,
        // so a PHP server reads them back with '+' turned into a blank.
        const QByteArray raw = QByteArray::fromStdString(r.body);
        QVERIFY(raw.startsWith("post="));
        QVERIFY(!raw.contains('%'));
        QVERIFY(!raw.contains('&'));
        QCOMPARE(r.form.size(), size_t(1));
        QByteArray phpView = raw.mid(5);
        phpView.replace('+', ' ');
        QCOMPARE(QByteArray::fromStdString(r.form.at("post")), phpView);

        const Envelope env = decodeWire(r.body);
        QVERIFY(env.ok);
        QStringList keys = env.keys;
        keys.sort();
        // Sorted, because QJsonObject::keys gives no guaranteed order tied to the wire.
        QCOMPARE(keys, (QStringList{QStringLiteral("data_json"), QStringLiteral("sesion")}));
        QCOMPARE(env.data, QJsonDocument::fromJson(dataJson).object());
        QVERIFY(!env.data.isEmpty());
        // The session of U1, the login made in init.
        QCOMPARE(env.sesion.value(QStringLiteral("correo")).toString(), QStringLiteral("centro@correo.test"));
    }

    void successAnswer_data()
    {
        QTest::addColumn<QString>("stateJson");
        QTest::addColumn<QString>("dataResultJson");
        QTest::addColumn<QVariant>("dataResult");
        // The state comes back as text: 1.9 stays "1.9" and " 3 " keeps its blanks, while any
        // state that is nonzero after truncation counts as success, -1 included.
        QTest::addColumn<QString>("stateText");   // the state as the result gives it as text
        const QString list = QString::fromStdString(
            standin::b64("{\"List\":\"" + standin::b64("[{\"title\":\"Inicio\",\"tp\":1,\"orden\":1}]") + "\"}"));
        QTest::newRow("number 1, tutorial list") << "1" << ("\"" + list + "\"") << QVariant(list) << "1";
        QTest::newRow("text 1") << "\"1\"" << "\"abc\"" << QVariant("abc") << "1";
        // A null dataResult stays null, while a number such as 7 comes back as the text "7".
        QTest::newRow("number 2, null payload") << "2" << "null" << QVariant() << "2";
        QTest::newRow("negative") << "-1" << "7" << QVariant("7") << "-1";
        QTest::newRow("fraction above 1") << "1.9" << "\"x\"" << QVariant("x") << "1.9";
        QTest::newRow("text with blanks") << "\" 3 \"" << "\"y\"" << QVariant("y") << " 3 ";
    }

    void successAnswer()
    {
        QFETCH(QString, stateJson);
        QFETCH(QString, dataResultJson);
        QFETCH(QVariant, dataResult);
        QFETCH(QString, stateText);
        auto c = makeClient();
        server->queue(str(kPath), reply(200, platformAnswer(str(stateJson), "Listo, ñandú.", str(dataResultJson))));
        const Map result = test::runTask(c->APGeneral(videosRequest()), 10000);
        QCOMPARE(result.get(QStringLiteral("err")).toInt(), 0);
        // err is 0 both as a number and when read as a boolean.
        QVERIFY(!values::toBool(result.get(QStringLiteral("err"))));
        QCOMPARE(result.text(QStringLiteral("msj")), QStringLiteral("Listo, ñandú."));
        QVERIFY(result.contains(QStringLiteral("state")));
        QCOMPARE(result.text(QStringLiteral("state")), stateText);
        QVERIFY(result.contains(QStringLiteral("dataResult")));
        if (!dataResult.isValid())
            QVERIFY(result.get(QStringLiteral("dataResult")).isNull());
        else
            QCOMPARE(result.text(QStringLiteral("dataResult")), dataResult.toString());
        // Exactly err, msj, state and dataResult.
        QCOMPARE(result.size(), 4);
        QVERIFY(!result.isReadOnly());
    }

    void successPayloadDecodes()
    {
        // The tutorial catalogue travels as Base64 inside Base64 and survives
        // the trip unchanged.
        auto c = makeClient();
        const std::string entries = "[{\"title\":\"Cómo empezar\",\"info\":\"i\",\"tp\":2,\"orden\":1,\"url\":\"u\","
                                    "\"visible\":1,\"posi\":0,\"tag\":\"t\"}]";
        const std::string payload = standin::b64("{\"List\":\"" + standin::b64(entries) + "\"}");
        server->queue(str(kPath), reply(200, platformAnswer("1", "", standin::jsonString(payload))));
        const Map result = test::runTask(c->APGeneral(videosRequest()), 10000);
        QCOMPARE(result.get(QStringLiteral("err")).toInt(), 0);
        // The payload is unpacked in two Base64 layers, the outer object first and then its List,
        // and the accented title must survive both.
        const Map outer = base64::tomap(result.text(QStringLiteral("dataResult")), true);
        const QVariantList list = base64::tolist(outer.text(QStringLiteral("List")), true);
        QCOMPARE(list.size(), 1);
        QCOMPARE(values::toMap(list[0]).text(QStringLiteral("title")), QStringLiteral("Cómo empezar"));
    }

    void refusal_data()
    {
        QTest::addColumn<QString>("stateJson");
        QTest::newRow("number 0") << "0";
        QTest::newRow("text 0") << "\"0\"";
        // Blanks around the text are ignored for the decision, while successAnswer shows they are
        // kept in the state text.
        QTest::newRow("text 0 with blanks") << "\" 0 \"";
        // 0.7 and -0.4 both truncate to 0, so they refuse, while 1.9 in successAnswer succeeds.
        QTest::newRow("fraction cut to 0") << "0.7";
        QTest::newRow("negative fraction cut to 0") << "-0.4";
    }

    void refusal()
    {
        QFETCH(QString, stateJson);
        auto c = makeClient();
        // The text contains "www", which under a failing status would become the no-connection
        // message; here it must pass through as it is.
        server->queue(str(kPath), reply(200, platformAnswer(str(stateJson), "Usuario sin permiso (www.ejemplo)", "\"d\"")));
        const Map result = test::runTask(c->APGeneral(videosRequest()), 10000);
        QCOMPARE(result.get(QStringLiteral("err")).toInt(), 1);
        // The platform's own text, shown as it is (no failure-text rules).
        QCOMPARE(result.text(QStringLiteral("msj")), QStringLiteral("Usuario sin permiso (www.ejemplo)"));
        // A refusal gives only err and msj, with no state or dataResult.
        QCOMPARE(result.size(), 2);
    }

    void failedTransfer_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<Map>("req");
        QTest::addColumn<QString>("expected");
        const Map videos = videosRequest();
        // Any error text containing "www", in any case, becomes the short no-connection message.
        QTest::newRow("www") << 500 << "Host www.platform not found" << videos << "Sin conexión.";
        QTest::newRow("WWW upper case") << 502 << "Bad gateway WWW" << videos << "Sin conexión.";
        // The "www" rule is checked before the "java.net" one, so a text with both gives the
        // no-connection message.
        QTest::newRow("www beats java.net") << 500 << "java.net.UnknownHostException: www.x" << videos
                                            << "Sin conexión.";
        QTest::newRow("java.net") << 500 << "java.net.SocketException: reset" << videos
                                  << "Su internet se desconecto de forma abrupta.";
        QTest::newRow("JAVA.NET upper case") << 503 << "JAVA.NET error" << videos
                                             << "Su internet se desconecto de forma abrupta.";
        QTest::newRow("plain error") << 500 << "Internal Server Error" << videos
                                     << QStringLiteral("Fallo la conexión con la clase herramientas \ncuando "
                                                       "intentaba acceder a VideosList\n\n─────────────\n"
                                                       "Internal Server Error");
        QTest::newRow("other class, multi-line body")
            << 404 << "No existe\nla página" << request(QStringLiteral("usuarios"), QStringLiteral("Lista"))
            << QStringLiteral("Fallo la conexión con la clase usuarios \ncuando intentaba acceder a Lista\n\n"
                              "─────────────\nNo existe\nla página");
        // cls is a number and funcion a null, so the text shows "12" and an empty name.
        Map numeric;
        numeric.put(QStringLiteral("cls"), 12);
        numeric.put(QStringLiteral("funcion"), QVariant::fromValue(nullptr));
        QTest::newRow("cls and funcion not texts")
            << 500 << "falla" << numeric
            << QStringLiteral("Fallo la conexión con la clase 12 \ncuando intentaba acceder a \n\n─────────────\nfalla");
        // A Base64 answer of success under a failing status is still a failure.
        QTest::newRow("success body under status 500")
            << 500 << qstr(platformAnswer("1", "ok", "null")) << videos
            << QStringLiteral("Fallo la conexión con la clase herramientas \ncuando intentaba acceder a VideosList\n\n"
                              "─────────────\n") +
                   qstr(platformAnswer("1", "ok", "null"));
    }

    void failedTransfer()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(Map, req);
        QFETCH(QString, expected);
        auto c = makeClient();
        server->queue(str(kPath), reply(status, str(body)));
        const Map result = test::runTask(c->APGeneral(req), 10000);
        QCOMPARE(result.get(QStringLiteral("err")).toInt(), 1);
        QCOMPARE(result.text(QStringLiteral("msj")), expected);
        QCOMPARE(result.size(), 2);
        // Exactly one request, so the client does not retry after a failure.
        QCOMPARE(server->requests(str(kPath)).size(), size_t(1));
    }

    void connectionRefused()
    {
        // A port that was free a moment ago and has nobody listening now.
        quint16 port = 0;
        {
            // Listening picks a free port; when the probe goes out of scope the port is closed and
            // connections are refused.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = probe.serverPort();
        }
        auto c = makeClient();
        c->tesmar1_server = QStringLiteral("http://127.0.0.1:%1/tesmar1").arg(port);
        const Map result = test::runTask(c->APGeneral(videosRequest()), 10000);
        QCOMPARE(result.get(QStringLiteral("err")).toInt(), 1);
        const QString msj = result.text(QStringLiteral("msj"));
        const QString head = kVideosTaskHead;
        QVERIFY2(msj.startsWith(head), qPrintable(msj));
        // The tail after the head is the transfer's own error text, which must mention the
        // refusal.
        QVERIFY2(msj.mid(head.size()).contains(QStringLiteral("refused"), Qt::CaseInsensitive), qPrintable(msj));
    }

    void answerNotBase64Json_data()
    {
        QTest::addColumn<QString>("body");
        QTest::newRow("plain JSON") << "{\"state\":1,\"msj\":\"ok\",\"dataResult\":null}";
        // Its letters alone happen to form valid Base64 of bytes that are not
        // UTF-8: it must still not pass for a decoded answer.
        QTest::newRow("plain JSON that looks like Base64") << "{\"state\":1,\"msj\":\"listo\",\"dataResult\":null}";
        QTest::newRow("plain JSON array") << "[{\"state\":1,\"msj\":\"hecho\",\"dataResult\":null}]";
        QTest::newRow("HTML page") << "<html><head><title>Error</title></head><body><h1>Not Found</h1></body></html>";
        QTest::newRow("empty body") << "";
        QTest::newRow("Base64 of plain text") << qstr(standin::b64("hola mundo"));
        QTest::newRow("Base64 of a JSON number array") << qstr(standin::b64("[1,2]"));
        QTest::newRow("Base64 of broken JSON") << qstr(standin::b64("{\"state\":1,"));
        // A missing, null, list or non-numeric text state makes the answer unreadable, unlike
        // "\"1\"" in successAnswer, which is accepted.
        QTest::newRow("state missing") << qstr(standin::b64("{\"msj\":\"ok\",\"dataResult\":null}"));
        QTest::newRow("state null") << qstr(platformAnswer("null", "ok", "null"));
        QTest::newRow("state not a number") << qstr(platformAnswer("\"uno\"", "ok", "null"));
        QTest::newRow("state a list") << qstr(platformAnswer("[1]", "ok", "null"));
    }

    void answerNotBase64Json()
    {
        QFETCH(QString, body);
        auto c = makeClient();
        server->queue(str(kPath), reply(200, str(body)));
        const Map result = test::runTask(c->APGeneral(videosRequest()), 10000);
        QCOMPARE(result.get(QStringLiteral("err")).toInt(), 1);
        QCOMPARE(result.size(), 2);
        const QString msj = result.text(QStringLiteral("msj"));
        const QString head = kVideosErrorHead;
        QVERIFY2(msj.startsWith(head), qPrintable(msj));
        // The head without "la clase" marks an answer that arrived but could not be read, as
        // opposed to a failed transfer.
        QVERIFY2(!msj.startsWith(kTaskLeadIn), qPrintable(msj));
        // Some explanation must follow the head.
        QVERIFY2(!msj.mid(head.size()).trimmed().isEmpty(), qPrintable(msj));
    }

    void unreadableRouteRecord()
    {
        login(QStringLiteral("U5"));
        auto c = makeClient();
        // U5's route record is not JSON, so the call fails while building the session.
        const Map result = test::runTask(c->APGeneral(videosRequest()), 10000);
        QCOMPARE(result.get(QStringLiteral("err")).toInt(), 1);
        const QString msj = result.text(QStringLiteral("msj"));
        const QString head = kVideosErrorHead;
        QVERIFY2(msj.startsWith(head), qPrintable(msj));
        QVERIFY2(!msj.startsWith(kTaskLeadIn), qPrintable(msj));
        QVERIFY(msj.size() > head.size());
        // The failure comes before any request is sent.
        QVERIFY(server->requests().empty());
    }

    void oneTaskPerInstance()
    {
        auto c = makeClient();
        HttpTask *const task = c->http;
        // The first reply is held back 300 ms so the call is still waiting when the running
        // transfers are inspected; queued replies are served in order.
        server->queue(str(kPath), reply(200, platformAnswer("1", "uno", "null"), 300));
        server->queue(str(kPath), reply(200, platformAnswer("1", "dos", "null")));

        auto pending = c->APGeneral(videosRequest());
        // While it waits, the transfer running is the instance's own task.
        QVERIFY(test::waitUntil([&] { return server->requests(str(kPath)).size() == 1; }, 5000));
        const auto *running = HttpService::instance().runningTransfers();
        QVERIFY(running != nullptr);
        bool found = false;
        for (const auto &t : *running)
            found = found || t.data() == task;
        QVERIFY(found);
        QCOMPARE(test::runTask(std::move(pending), 10000).text(QStringLiteral("msj")), QStringLiteral("uno"));
        QCOMPARE(test::runTask(c->APGeneral(videosRequest()), 10000).text(QStringLiteral("msj")), QStringLiteral("dos"));
        // The second call reuses the same HttpTask rather than making another.
        QCOMPARE(c->http, task);
        QCOMPARE(server->requests(str(kPath)).size(), size_t(2));
    }

    void instanceDestroyedWhileWaiting()
    {
        auto c = makeClient();
        // An answer that comes only after a minute (the server cuts the wait
        // short when it closes).
        server->queue(str(kPath), reply(200, platformAnswer("1", "tarde", "null"), 60000));
        const Map req = videosRequest();
        QElapsedTimer timer;
        timer.start();
        auto pending = c->APGeneral(req);
        QVERIFY(test::waitUntil([&] { return server->requests(str(kPath)).size() == 1; }, 5000));
        // The client is destroyed while its request is still waiting for the answer.
        c.reset();
        // Completes once, as a failure, without waiting for the late answer.
        const Map result = test::runTask(std::move(pending), 10000);
        // Under 30 s, so the result came from the destruction, not from the late answer.
        QVERIFY2(timer.elapsed() < 30000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(result.get(QStringLiteral("err")).toInt(), 1);
        QVERIFY2(result.text(QStringLiteral("msj")).startsWith(kVideosTaskHead),
                 qPrintable(result.text(QStringLiteral("msj"))));
        // The request map still has its three keys after the client went away.
        QCOMPARE(req.keys().size(), 3);
    }
};

QTEST_MAIN(TstPlataforma)
#include "tst_plataforma.moc"
