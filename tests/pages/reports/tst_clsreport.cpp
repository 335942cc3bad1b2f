// The report client against the stand-in server over loopback, with the
// session file in a temporary documents folder: what each of the ten calls
// sends (keys and JSON types), how its answer is decoded, and the texts of
// its failures.
#include "answers.h"
#include "standin.h"
#include "testenv.h"

#include "core/local/clsaccesos.h"
#include "core/local/shared.h"
#include "core/net/clsapi_php.h"
#include "core/util/base64.h"
#include "pages/reports/clsreport.h"
#include "platform/files.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QTest>

#include <functional>
#include <memory>

using namespace vorn;

namespace {

standin::Reply reply(const std::string &body)
{
    standin::Reply r;
    r.body = body;
    return r;
}

// Holds everything one test needs: a temporary documents folder, a loopback server, the shared
// pointers and the three clients. init builds a fresh Env for every test function and every data
// row, so nothing carries over between rows.
struct Env {
    test::TempDocuments docs;
    standin::Server server;
    Shared s;
    clsaccesos accesos;
    clsapi_php api;
    clsreport report;
    // The server handler reads answer while the test may be replacing it through answerWith; both
    // sides lock this mutex so the read and the write never overlap.
    QMutex mutex;
    // By default every call gets a success answer whose payload is the Base64 of an empty JSON
    // array.
    std::string answer = standin::apiAnswer(1, "", standin::jsonString(standin::b64("[]")));

    Env()
    {
        // Every request to /api.php gets a copy of the current answer, taken under the lock. The
        // server keeps each request, so lastSent can look at it afterwards.
        server.on("/api.php", [this](const standin::Request &) {
            QMutexLocker lock(&mutex);
            return reply(answer);
        });
        // The shared object must point at these clients before any initialize call runs.
        s.accesos = &accesos;
        s.api_vorn = &api;
        setShared(&s);
        Map session;
        session.put(QStringLiteral("cod_vn"), QStringLiteral("VN1"));
        session.put(QStringLiteral("cod_user"), QStringLiteral("U1"));
        session.put(QStringLiteral("correo"), QStringLiteral("ana@example.com"));
        session.put(QStringLiteral("pass"), QStringLiteral("clave+1"));
        session.put(QStringLiteral("rango"), 1);
        // Writes the session file that the clients read for correo, pass, cod_vn and cod_user.
        // noSessionStillSends deletes this file after construction and then expects empty values,
        // so the tests expect the file to be read when a call is made.
        files::writeAtomic(files::docPath(QStringLiteral("memoria.dll")), base64::createjson(session, true).toUtf8());
        accesos.initialize();
        api.serv.initialize();
        // Points the API client at the loopback server, so each request lands in the handler
        // above.
        api.setservidor(QString::fromStdString(server.baseUrl()));
        api.initialize();
        report.initialize();
    }
    // Clears the global shared pointer, so it never points at an Env that has been destroyed.
    ~Env() { setShared(nullptr); }

    void answerWith(const std::string &body)
    {
        QMutexLocker lock(&mutex);
        answer = body;
    }
    // Wraps the JSON as Base64 inside a JSON string in a status-1 answer, which is the form the
    // client decodes into dataResult.
    void answerData(const std::string &json)
    {
        answerWith(standin::apiAnswer(1, "", standin::jsonString(standin::b64(json))));
    }
    // Returns the parsed body of the most recent /api.php request. When nothing was sent it
    // returns an empty object, so later value checks fail with a mismatch rather than a crash.
    QJsonObject lastSent()
    {
        const auto all = server.requests("/api.php");
        return all.empty() ? QJsonObject() : test::sentJson(all.back());
    }
};

using Call = std::function<QCoro::Task<Map>(clsreport &)>;

Map inputMap(const QVariantMap &m)
{
    return Map::writable(m);
}

} // namespace

// Lets a QTest data column hold a Call, so each row can carry the lambda it runs.
Q_DECLARE_METATYPE(Call)

class TstClsReport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("vorn")); }
    // A new Env per test means a new server with no recorded requests and a new session file.
    void init() { m_env = std::make_unique<Env>(); }
    void cleanup() { m_env.reset(); }

    void wireOfEachCall_data();
    void wireOfEachCall();
    void allOnlyForRouteZero_data();
    void allOnlyForRouteZero();
    void refusalPassesUnchanged();
    void undecodablePayload_data();
    void undecodablePayload();
    void emptyArrayOfAMapCallFails();
    void listAndMapAnswers();
    void addMoviCajaBadNumbersSendNothing_data();
    void addMoviCajaBadNumbersSendNothing();
    void noSessionStillSends();

private:
    std::unique_ptr<Env> m_env;
};

// One row per client call, giving the function name and the parametros it must send. For Reportes,
// fecha1 and fecha2 must be sent as fecha_desde and fecha_hasta. The number 17 for cod_ruta must
// arrive as the text "17", and all must be 0 because the route is not zero. For addMoviCaja,
// descrip "Pago 'de' luz = ok?" must arrive as "Pago de luz  ok". Quotes, = and ? are dropped, so
// two spaces remain where " = " stood. valor "250" must become the integer 250.
void TstClsReport::wireOfEachCall_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("function");
    // The expected parametros besides correo and pass, as JSON.
    QTest::addColumn<QString>("expected");

    QTest::newRow("Reportes") << Call([](clsreport &r) {
        return r.Reportes(inputMap({{"fecha1", "2024-03-01"}, {"fecha2", "2024-03-31"}, {"cod_ruta", 17}}));
    }) << "getReportes"
       << R"({"cod_vn":"VN1","cod_user":"U1","cod_ruta":"17","all":0,"fecha_desde":"2024-03-01","fecha_hasta":"2024-03-31"})";
    QTest::newRow("Columnas") << Call([](clsreport &r) { return r.Columnas(); }) << "ColumnasUser"
                              << R"({"cod_user":"U1"})";
    QTest::newRow("GetMovimientosReportes")
        << Call([](clsreport &r) { return r.GetMovimientosReportes(QStringLiteral("R1"), QStringLiteral("77"), 2); })
        << "GetMovimientosReportes" << R"({"cod_vn":"VN1","cod_ruta":"R1","cod_repor":"77","tp":2})";
    QTest::newRow("allColum") << Call([](clsreport &r) { return r.allColum(); }) << "allColum" << R"({"cod_user":"U1"})";
    QTest::newRow("addColum") << Call([](clsreport &r) { return r.addColum(QStringLiteral("col7")); }) << "addColum"
                              << R"({"cod_user":"U1","cod_col":"col7"})";
    // delColum and ultRepor pass a number through as a JSON number, not as text.
    QTest::newRow("delColum number kept") << Call([](clsreport &r) { return r.delColum(7); }) << "delColum"
                                          << R"({"cod_user":"U1","cod_col":7})";
    QTest::newRow("ultRepor number kept") << Call([](clsreport &r) { return r.ultRepor(12); }) << "ultRepor"
                                          << R"({"cod_vn":"VN1","cod_ruta":12})";
    // FilasMoviCaja sends the input map as given, so its own cod_vn OTRA must reach the server
    // instead of the session's VN1.
    QTest::newRow("FilasMoviCaja own cod_vn, types kept")
        << Call([](clsreport &r) {
               return r.FilasMoviCaja(inputMap({{"tp", 3}, {"cod_vn", "OTRA"}, {"cod_ruta", 12}, {"cod_repor", "55"}}));
           })
        << "FilasMoviCaja" << R"({"tp":3,"cod_vn":"OTRA","cod_ruta":12,"cod_repor":"55"})";
    QTest::newRow("addMoviCaja texts and integers")
        << Call([](clsreport &r) {
               return r.addMoviCaja(inputMap({{"cod_ruta", 12},
                                              {"cod_repor", 55},
                                              {"tp", 3},
                                              {"descrip", "Pago 'de' luz = ok?"},
                                              {"valor", "250"}}));
           })
        << "addMoviCaja" << R"({"cod_vn":"VN1","cod_ruta":"12","cod_repor":"55","tp":3,"descrip":"Pago de luz  ok","valor":250})";
    QTest::newRow("delMoviCaja types kept")
        << Call([](clsreport &r) {
               return r.delMoviCaja(
                   inputMap({{"tp", 2}, {"cod_ruta", "R1"}, {"cod_repor", 55}, {"rowid", "9"}, {"valor", 1500}}));
           })
        << "delMoviCaja" << R"({"cod_vn":"VN1","tp":2,"cod_ruta":"R1","cod_repor":55,"rowid":"9","valor":1500})";
}

void TstClsReport::wireOfEachCall()
{
    QFETCH(Call, call);
    QFETCH(QString, function);
    QFETCH(QString, expected);
    // Calls that decode one row need an object, because an empty array makes them fail (see
    // emptyArrayOfAMapCallFails). ultRepor, addMoviCaja and delMoviCaja therefore get {"a":1}.
    // FilasMoviCaja and the other list calls get [].
    m_env->answerData(function == QLatin1String("ultRepor") || (function.endsWith(QLatin1String("MoviCaja")) &&
                                                                     function != QLatin1String("FilasMoviCaja"))
                          ? R"({"a":1})"
                          : "[]");
    const Map r = test::runTask(call(m_env->report));
    QCOMPARE(values::toInteger(r.get(QStringLiteral("err"))), 0);
    const QJsonObject sent = m_env->lastSent();
    QCOMPARE(sent.value(QStringLiteral("class")).toString(), QStringLiteral("reportes"));
    QCOMPARE(sent.value(QStringLiteral("function")).toString(), function);
    QJsonObject p = sent.value(QStringLiteral("parametros")).toObject();
    QCOMPARE(p.value(QStringLiteral("correo")).toString(), QStringLiteral("ana@example.com"));
    QCOMPARE(p.value(QStringLiteral("pass")).toString(), QStringLiteral("clave+1"));
    // correo and pass are checked separately and then removed, so the comparison below covers only
    // the keys from the row.
    p.remove(QStringLiteral("correo"));
    p.remove(QStringLiteral("pass"));
    const QJsonObject want = QJsonDocument::fromJson(expected.toUtf8()).object();
    // The compact texts differ whenever a key is missing or extra, or a value has the wrong JSON
    // type, such as "17" against 17. QJsonObject keeps its keys sorted, so the key order in the
    // expected text does not matter.
    QCOMPARE(QJsonDocument(p).toJson(QJsonDocument::Compact), QJsonDocument(want).toJson(QJsonDocument::Compact));
}

// all is 1 only when the route is zero, given either as the text "0" or the number 0. "00" and a
// real route code both give 0.
void TstClsReport::allOnlyForRouteZero_data()
{
    QTest::addColumn<QVariant>("code");
    QTest::addColumn<int>("all");
    QTest::newRow("text 0") << QVariant(QStringLiteral("0")) << 1;
    QTest::newRow("number 0") << QVariant(0) << 1;
    QTest::newRow("00") << QVariant(QStringLiteral("00")) << 0;
    QTest::newRow("route") << QVariant(QStringLiteral("R1")) << 0;
}

void TstClsReport::allOnlyForRouteZero()
{
    QFETCH(QVariant, code);
    QFETCH(int, all);
    test::runTask(m_env->report.Reportes(inputMap({{"fecha1", "2024-01-01"}, {"fecha2", "2024-01-02"}, {"cod_ruta", code}})));
    const QJsonValue sent = m_env->lastSent().value(QStringLiteral("parametros")).toObject().value(QStringLiteral("all"));
    // all must go out as a JSON number in every case, never as text.
    QVERIFY(sent.isDouble());
    QCOMPARE(sent.toInt(), all);
}

// A status-0 answer must reach the caller with err 1 and the server's message unchanged, markup
// included, and with no dataResult. addColum shows that calls without a payload pass the refusal
// on the same way.
void TstClsReport::refusalPassesUnchanged()
{
    m_env->answerWith(standin::apiAnswer(0, "Sin permiso para <b>reportes</b>"));
    const Map r = test::runTask(m_env->report.Columnas());
    QCOMPARE(values::toInteger(r.get(QStringLiteral("err"))), 1);
    QCOMPARE(r.text(QStringLiteral("msj")), QStringLiteral("Sin permiso para <b>reportes</b>"));
    QVERIFY(!r.contains(QStringLiteral("dataResult")));
    const Map add = test::runTask(m_env->report.addColum(QStringLiteral("col4")));
    QCOMPARE(values::toInteger(add.get(QStringLiteral("err"))), 1);
    QCOMPARE(add.text(QStringLiteral("msj")), QStringLiteral("Sin permiso para <b>reportes</b>"));
}

// Each call that reads a payload has its own failure text, and its message must begin with that
// text. Rows that use the same text are expected to do so.
void TstClsReport::undecodablePayload_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("Reportes") << Call([](clsreport &r) {
        return r.Reportes(inputMap({{"fecha1", "a"}, {"fecha2", "b"}, {"cod_ruta", "R1"}}));
    }) << QStringLiteral("La descarga del reporte fallo:\n\nDetalles ");
    QTest::newRow("Columnas") << Call([](clsreport &r) { return r.Columnas(); })
                              << QStringLiteral("La configuración de columnas fallo.\n\nDetalles:\n");
    QTest::newRow("GetMovimientosReportes")
        << Call([](clsreport &r) { return r.GetMovimientosReportes(QStringLiteral("R1"), QStringLiteral("1"), 1); })
        << QStringLiteral("Fallo la descarga de detalles.\n\n");
    QTest::newRow("allColum") << Call([](clsreport &r) { return r.allColum(); })
                              << QStringLiteral("La descarga de columnas fallo.\n\n");
    QTest::newRow("ultRepor") << Call([](clsreport &r) { return r.ultRepor(QStringLiteral("R1")); })
                              << QStringLiteral("Fallo la conexión con el servidor:\n\n");
    QTest::newRow("FilasMoviCaja") << Call([](clsreport &r) { return r.FilasMoviCaja(inputMap({{"tp", 2}})); })
                                   << QStringLiteral("La función FilasMoviCaja fallo:\n\n");
    QTest::newRow("addMoviCaja") << Call([](clsreport &r) {
        return r.addMoviCaja(inputMap({{"cod_ruta", "R1"}, {"cod_repor", "1"}, {"tp", 2}, {"descrip", "x"}, {"valor", 5}}));
    }) << QStringLiteral("Servidor desconectado:\n\n");
    QTest::newRow("delMoviCaja") << Call([](clsreport &r) { return r.delMoviCaja(inputMap({{"tp", 2}})); })
                                 << QStringLiteral("La función FilasMoviCaja fallo:\n\n");
}

void TstClsReport::undecodablePayload()
{
    QFETCH(Call, call);
    QFETCH(QString, prefix);
    // A success answer whose Base64 decodes to text that is not JSON.
    m_env->answerWith(standin::apiAnswer(1, "", standin::jsonString(standin::b64("{no es json"))));
    const Map r = test::runTask(call(m_env->report));
    QCOMPARE(values::toInteger(r.get(QStringLiteral("err"))), 1);
    QVERIFY2(r.text(QStringLiteral("msj")).startsWith(prefix), qPrintable(r.text(QStringLiteral("msj"))));
    // The message must be longer than the prefix, so some detail follows the fixed text.
    QVERIFY(r.text(QStringLiteral("msj")).size() > prefix.size());
    // The decoded JSON text in place of its Base64: refused, saying so.
    for (const char *plain : {R"([{"cod_repor":"1","cod_ruta":"R1","caja":5}])", R"({"cod_repor":"1","caja":5})"}) {
        m_env->answerWith(standin::apiAnswer(1, "", standin::jsonString(plain)));
        const Map p = test::runTask(call(m_env->report));
        QCOMPARE(values::toInteger(p.get(QStringLiteral("err"))), 1);
        QVERIFY2(p.text(QStringLiteral("msj")).startsWith(prefix), qPrintable(p.text(QStringLiteral("msj"))));
        QVERIFY2(p.text(QStringLiteral("msj")).endsWith(QStringLiteral("the answer is not Base64 text")),
                 qPrintable(p.text(QStringLiteral("msj"))));
    }
    // Restores the undecodable answer so that the two remaining calls face the same payload as the
    // checks above.
    m_env->answerWith(standin::apiAnswer(1, "", standin::jsonString(standin::b64("{no es json"))));
    // The two calls that read no payload succeed on the same answer.
    QCOMPARE(values::toInteger(test::runTask(m_env->report.addColum(QStringLiteral("c"))).get(QStringLiteral("err"))), 0);
    QCOMPARE(values::toInteger(test::runTask(m_env->report.delColum(QStringLiteral("c"))).get(QStringLiteral("err"))), 0);
}

// A call that expects one row fails when the array is empty. A call that expects a list succeeds
// with an empty dataResult.
void TstClsReport::emptyArrayOfAMapCallFails()
{
    m_env->answerData("[]");
    const Map r = test::runTask(m_env->report.ultRepor(QStringLiteral("R1")));
    QCOMPARE(values::toInteger(r.get(QStringLiteral("err"))), 1);
    QVERIFY(r.text(QStringLiteral("msj")).startsWith(QStringLiteral("Fallo la conexión con el servidor:\n\n")));
    const Map list = test::runTask(m_env->report.allColum());
    QCOMPARE(values::toInteger(list.get(QStringLiteral("err"))), 0);
    QVERIFY(list.list(QStringLiteral("dataResult")).isEmpty());
}

void TstClsReport::listAndMapAnswers()
{
    // The list call returns the whole array in order, so index 1 is the second row, "Día".
    m_env->answerData(R"([{"nom":"Cobro","campo":"cobro","cod_col":"col4"},{"nom":"Día","campo":"fecha_reg","cod_col":"col1"}])");
    const Map cols = test::runTask(m_env->report.Columnas());
    QCOMPARE(values::toInteger(cols.get(QStringLiteral("err"))), 0);
    const QVariantList list = cols.list(QStringLiteral("dataResult"));
    QCOMPARE(list.size(), 2);
    QCOMPARE(values::toMap(list.at(1)).text(QStringLiteral("nom")), QStringLiteral("Día"));
    // A call that expects one row, given a two-element array, takes the first element, so
    // cod_repor comes back as "9".
    m_env->answerData(R"([{"cod_repor":"9","caja":120},{"cod_repor":"10"}])");
    const Map row = test::runTask(m_env->report.ultRepor(QStringLiteral("R1")));
    QCOMPARE(values::toInteger(row.get(QStringLiteral("err"))), 0);
    QCOMPARE(row.map(QStringLiteral("dataResult")).text(QStringLiteral("cod_repor")), QStringLiteral("9"));
}

// valor must be a finite integer that fits in 32 bits: 1e10 does not. tp must be present. Every
// row breaks one of these rules.
void TstClsReport::addMoviCajaBadNumbersSendNothing_data()
{
    QTest::addColumn<QVariant>("tp");
    QTest::addColumn<QVariant>("valor");
    QTest::newRow("valor word") << QVariant(2) << QVariant(QStringLiteral("doce"));
    QTest::newRow("valor inf") << QVariant(2) << QVariant(QStringLiteral("inf"));
    QTest::newRow("valor nan") << QVariant(2) << QVariant(QStringLiteral("nan"));
    QTest::newRow("valor beyond 32 bits") << QVariant(2) << QVariant(QStringLiteral("1e10"));
    QTest::newRow("tp missing") << QVariant() << QVariant(5);
}

void TstClsReport::addMoviCajaBadNumbersSendNothing()
{
    QFETCH(QVariant, tp);
    QFETCH(QVariant, valor);
    const Map r = test::runTask(m_env->report.addMoviCaja(
        inputMap({{"cod_ruta", "R1"}, {"cod_repor", "1"}, {"tp", tp}, {"descrip", "x"}, {"valor", valor}})));
    QCOMPARE(values::toInteger(r.get(QStringLiteral("err"))), 1);
    QVERIFY(r.text(QStringLiteral("msj")).startsWith(QStringLiteral("Servidor desconectado:\n\n")));
    // The check fails before anything is sent: the server must have recorded no request at all.
    QVERIFY(m_env->server.requests("/api.php").empty());
}

void TstClsReport::noSessionStillSends()
{
    // With no session file, the call is still sent, carrying empty correo and cod_user.
    QFile::remove(files::docPath(QStringLiteral("memoria.dll")));
    test::runTask(m_env->report.allColum());
    const QJsonObject p = m_env->lastSent().value(QStringLiteral("parametros")).toObject();
    QCOMPARE(p.value(QStringLiteral("correo")).toString(), QString());
    QCOMPARE(p.value(QStringLiteral("cod_user")).toString(), QString());
}

QTEST_MAIN(TstClsReport)
#include "tst_clsreport.moc"
