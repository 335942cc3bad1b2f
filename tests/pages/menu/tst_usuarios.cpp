// The user data service against the stand-in server over loopback: the
// request each of its nine calls sends, the map each completes with, the
// refusal of the user list to a session that is not an administrator's, and
// its failure texts.

#include "core/local/clsaccesos.h"
#include "core/local/shared.h"
#include "core/net/clsapi_php.h"
#include "core/util/base64.h"
#include "pages/menu/clsusuarios.h"
#include "platform/files.h"
#include "standin.h"
#include "testenv.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QTest>

#include <memory>

using namespace vorn;

namespace {

// The exact text ObtenerUsuarios completes with when the list is refused. It is compared whole, so
// the service's wording and this text must change together. The rango 1 session that init saves
// gets the list. Sessions with rango 2 or 0, or no session file at all, get this text.
const QString kDenied = QStringLiteral("Acceso denegado, solo un usuario administrador puede gestionar este módulo.");

// Builds a server reply from a body and a status. The status defaults to 200, so only the failure
// cases need to pass one.
standin::Reply reply(const std::string &body, int status = 200)
{
    standin::Reply r;
    r.status = status;
    r.body = body;
    return r;
}

// One test's whole world: a temporary documents folder, a local server, the Shared wiring and the
// three services under test. Members are built in declaration order and destroyed in reverse, so
// docs is created first and removed last.
struct Env {
    test::TempDocuments docs;
    standin::Server server;
    // Guards answer and status. The test writes them through setAnswer while the server's handler
    // reads them when a request arrives.
    QMutex mutex;
    // A successful answer (first argument 1) with an empty message and a JSON string as
    // dataResult. Calls that complete with Setup's map must pass this string through unchanged.
    std::string answer = standin::apiAnswer(1, "", standin::jsonString("ZGF0b3M="));
    int status = 200;
    Shared s;
    clsaccesos accesos;
    clsapi_php api;
    clsusuarios usuarios;

    // The handler is registered before any call can send. setShared and the accesos/api pointers
    // are set before the initialize calls. setservidor points the client at this server's base URL
    // before api.initialize.
    Env()
    {
        server.on("/api.php", [this](const standin::Request &) {
            QMutexLocker lock(&mutex);
            return reply(answer, status);
        });
        s.accesos = &accesos;
        s.api_vorn = &api;
        setShared(&s);
        accesos.initialize();
        api.serv.initialize();
        api.setservidor(QString::fromStdString(server.baseUrl()));
        api.initialize();
        usuarios.initialize();
    }
    // Clears the shared pointer, so nothing still points at s once Env's members are destroyed.
    ~Env() { setShared(nullptr); }

    // Saves the session the service reads as memoria.dll in the documents folder, as JSON through
    // base64::createjson. writeAtomic replaces the whole file, so a second login overrides the
    // first; requestsAndResults relies on this to turn init's rango 1 into 2. The correo, pass and
    // cod_vn set here are the values every request is checked to carry.
    void login(const QVariant &rango)
    {
        Map session;
        session.put(QStringLiteral("cod_vn"), QStringLiteral("VN1"));
        session.put(QStringLiteral("cod_user"), QStringLiteral("U1"));
        session.put(QStringLiteral("correo"), QStringLiteral("ana@example.com"));
        session.put(QStringLiteral("nom_em"), QStringLiteral("Cobranzas"));
        session.put(QStringLiteral("pass"), QStringLiteral("sesion 1"));
        session.put(QStringLiteral("rango"), rango);
        files::writeAtomic(files::docPath(QStringLiteral("memoria.dll")), base64::createjson(session, true).toUtf8());
    }
    // Both fields change under one lock, so the handler never answers with a new body and an old
    // status.
    void setAnswer(const std::string &a, int st = 200)
    {
        QMutexLocker lock(&mutex);
        answer = a;
        status = st;
    }
    // Parses the data_json form field of the last /api.php request. With no request recorded it
    // returns an empty object, so field checks then fail instead of reading past the end.
    QJsonObject lastRequest()
    {
        const auto reqs = server.requests("/api.php");
        if (reqs.empty())
            return {};
        return QJsonDocument::fromJson(QByteArray::fromStdString(reqs.back().form.at("data_json"))).object();
    }
};

// A listed user's record as delUser receives it. cod_user 37 and rango 2 are later checked to
// arrive unchanged in the request.
Map userRecord()
{
    Map u;
    u.put(QStringLiteral("cod_user"), 37);
    u.put(QStringLiteral("correo"), QStringLiteral("pepe@example.com"));
    u.put(QStringLiteral("rango"), 2);
    u.put(QStringLiteral("state"), 1);
    return u;
}

// Runs one of the nine calls by name; `arg` is the map the caller passes (the
// calls that take a map send that very map).
Map call(clsusuarios &u, const QString &op, Map arg)
{
    if (op == QLatin1String("ObtenerUsuarios"))
        return test::runTask(u.ObtenerUsuarios());
    if (op == QLatin1String("addUser"))
        return test::runTask(u.addUser(arg));
    if (op == QLatin1String("delUser"))
        return test::runTask(u.delUser(arg));
    if (op == QLatin1String("cambiarPass"))
        return test::runTask(u.cambiarPass(arg));
    // reenviaMensaje and obtenerRutas ignore arg and pass fixed strings. The address comes back as
    // correo2 in the request, and "37" as cod_user.
    if (op == QLatin1String("reenviaMensaje"))
        return test::runTask(u.reenviaMensaje(QStringLiteral("pepe@example.com")));
    if (op == QLatin1String("ObtenerModulos"))
        return test::runTask(u.ObtenerModulos());
    if (op == QLatin1String("obtenerRutas"))
        return test::runTask(u.obtenerRutas(QStringLiteral("37")));
    if (op == QLatin1String("AsingModulos"))
        return test::runTask(u.AsingModulos(arg));
    if (op == QLatin1String("AsingRutas"))
        return test::runTask(u.AsingRutas(arg));
    return Map();
}

// The map each op is given. ObtenerUsuarios, reenviaMensaje, ObtenerModulos and obtenerRutas get
// an empty map, which call() does not pass on for them.
Map argFor(const QString &op)
{
    Map m;
    if (op == QLatin1String("addUser")) {
        m.put(QStringLiteral("new_correo"), QStringLiteral("nuevo@example.com"));
        m.put(QStringLiteral("new_pass"), QStringLiteral("nueva 9"));
        m.put(QStringLiteral("rango"), 0);
    } else if (op == QLatin1String("delUser")) {
        m = userRecord();
    } else if (op == QLatin1String("cambiarPass")) {
        m.put(QStringLiteral("cod_user"), 37);
        m.put(QStringLiteral("newpass"), QStringLiteral("otra 2"));
    } else if (op == QLatin1String("AsingModulos")) {
        m.put(QStringLiteral("cod_user"), QStringLiteral("37"));
        m.put(QStringLiteral("cod_mnu"), QStringLiteral("CLT"));
        m.put(QStringLiteral("asing"), 1);
    } else if (op == QLatin1String("AsingRutas")) {
        m.put(QStringLiteral("cod_user"), QStringLiteral("37"));
        m.put(QStringLiteral("cod_ruta"), QStringLiteral("C4"));
        m.put(QStringLiteral("asing"), 0);
    }
    return m;
}

// Both sides of a key comparison go through this, so the result does not depend on the order
// either container lists its keys in.
QStringList sorted(QStringList l)
{
    l.sort();
    return l;
}

} // namespace

class TstUsuarios : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void requestsAndResults_data();
    void requestsAndResults();
    void refusalPassesServerText_data();
    void refusalPassesServerText();
    void failedTransferPassesSetupText();
    void userListRefusedToNonAdmin_data();
    void userListRefusedToNonAdmin();
    void userListDecoded_data();
    void userListDecoded();
    void answerNotBase64Refused_data();
    void answerNotBase64Refused();

private:
    // Rebuilt for every test function by init and cleanup. Each test therefore starts with a new
    // server whose list of recorded requests is empty.
    std::unique_ptr<Env> m_env;
};

// The application name is set before Env is built. login(1) saves a rango 1 session, under which
// ObtenerUsuarios is allowed; userListDecoded and the ObtenerUsuarios refusal row rely on this.
void TstUsuarios::init()
{
    QCoreApplication::setApplicationName(QStringLiteral("vorn"));
    m_env = std::make_unique<Env>();
    m_env->login(1);
}

void TstUsuarios::cleanup()
{
    // Destroying Env also clears Shared through its destructor.
    m_env.reset();
}

void TstUsuarios::requestsAndResults_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("function");
    QTest::addColumn<QStringList>("paramKeys");
    QTest::addColumn<bool>("setupMap"); // success gives Setup's map (with dataResult) rather than {err 0}
    // True where, after the call, the test's own arg is expected to hold the session's correo and
    // pass.
    QTest::addColumn<bool>("callerMapSent");

    QTest::newRow("addUser") << QStringLiteral("addUser") << QStringLiteral("addUser")
                             << QStringList{"correo", "pass", "cod_vn", "new_correo", "new_pass", "rango"} << false << false;
    QTest::newRow("delUser") << QStringLiteral("delUser") << QStringLiteral("delUser")
                             << QStringList{"correo", "pass", "cod_vn", "cod_user", "rango"} << false << false;
    QTest::newRow("cambiarPass") << QStringLiteral("cambiarPass") << QStringLiteral("cambiarPass")
                                 << QStringList{"cod_user", "newpass", "correo", "pass"} << true << true;
    QTest::newRow("reenviaMensaje") << QStringLiteral("reenviaMensaje") << QStringLiteral("reenviaMensaje")
                                    << QStringList{"correo", "pass", "cod_vn", "correo2"} << false << false;
    QTest::newRow("ObtenerModulos") << QStringLiteral("ObtenerModulos") << QStringLiteral("ObtenerModulos")
                                    << QStringList{"correo", "pass"} << true << false;
    QTest::newRow("obtenerRutas") << QStringLiteral("obtenerRutas") << QStringLiteral("obtenerRutas")
                                  << QStringList{"correo", "pass", "cod_vn", "cod_user"} << true << false;
    // Only AsingModulos and AsingRutas go out under a function name other than their own:
    // setModulos and setRutas.
    QTest::newRow("AsingModulos") << QStringLiteral("AsingModulos") << QStringLiteral("setModulos")
                                  << QStringList{"cod_user", "cod_mnu", "asing", "correo", "pass"} << true << true;
    QTest::newRow("AsingRutas") << QStringLiteral("AsingRutas") << QStringLiteral("setRutas")
                                << QStringList{"cod_user", "cod_ruta", "asing", "correo", "pass"} << true << true;
}

void TstUsuarios::requestsAndResults()
{
    QFETCH(QString, op);
    QFETCH(QString, function);
    QFETCH(QStringList, paramKeys);
    QFETCH(bool, setupMap);
    QFETCH(bool, callerMapSent);
    Env &e = *m_env;
    // A basic user's session: only the user list checks the role.
    e.login(2);
    Map arg = argFor(op);
    const Map r = call(e.usuarios, op, arg);

    const QJsonObject rq = e.lastRequest();
    QCOMPARE(rq.value(QStringLiteral("class")).toString(), QStringLiteral("usuarios"));
    QCOMPARE(rq.value(QStringLiteral("function")).toString(), function);
    // Every request carries VORN_VERSION 4, whatever the function.
    QCOMPARE(rq.value(QStringLiteral("VORN_VERSION")).toInt(), 4);
    const QJsonObject p = rq.value(QStringLiteral("parametros")).toObject();
    // The parameter keys are compared as sorted lists, so one extra or one missing parameter fails
    // the row.
    QCOMPARE(sorted(p.keys()), sorted(paramKeys));
    QCOMPARE(p.value(QStringLiteral("correo")).toString(), QStringLiteral("ana@example.com"));
    QCOMPARE(p.value(QStringLiteral("pass")).toString(), QStringLiteral("sesion 1"));
    if (p.contains(QStringLiteral("cod_vn")))
        QCOMPARE(p.value(QStringLiteral("cod_vn")).toString(), QStringLiteral("VN1"));
    if (op == QLatin1String("delUser")) {
        // The deleted user's own code and role, as they came.
        QCOMPARE(p.value(QStringLiteral("cod_user")).toInt(), 37);
        QCOMPARE(p.value(QStringLiteral("rango")).toInt(), 2);
    }
    if (op == QLatin1String("obtenerRutas"))
        QCOMPARE(p.value(QStringLiteral("cod_user")).toString(), QStringLiteral("37"));
    if (op == QLatin1String("reenviaMensaje"))
        QCOMPARE(p.value(QStringLiteral("correo2")).toString(), QStringLiteral("pepe@example.com"));

    // Every call reports err "0" on success. Setup-map rows add dataResult exactly as the server
    // sent it; the others complete with the single key err.
    QCOMPARE(r.text(QStringLiteral("err")), QStringLiteral("0"));
    if (setupMap) {
        QCOMPARE(sorted(r.keys()), (QStringList{QStringLiteral("dataResult"), QStringLiteral("err")}));
        QCOMPARE(r.text(QStringLiteral("dataResult")), QStringLiteral("ZGF0b3M="));
    } else {
        QCOMPARE(r.keys(), QStringList{QStringLiteral("err")});
    }
    if (callerMapSent) {
        QCOMPARE(arg.text(QStringLiteral("correo")), QStringLiteral("ana@example.com"));
        QCOMPARE(arg.text(QStringLiteral("pass")), QStringLiteral("sesion 1"));
    }
}

void TstUsuarios::refusalPassesServerText_data()
{
    QTest::addColumn<QString>("op");
    // All nine calls are covered, ObtenerUsuarios included; it reaches the server because init
    // saved a rango 1 session.
    for (const char *op : {"ObtenerUsuarios", "addUser", "delUser", "cambiarPass", "reenviaMensaje", "ObtenerModulos",
                           "obtenerRutas", "AsingModulos", "AsingRutas"})
        QTest::newRow(op) << QString::fromLatin1(op);
}

void TstUsuarios::refusalPassesServerText()
{
    QFETCH(QString, op);
    Env &e = *m_env;
    // A refusal (first argument 0) carrying a message and a dataResult. Each call must complete
    // with exactly err "1" and the server's text, dropping the dataResult.
    e.setAnswer(standin::apiAnswer(0, "El correo ya está registrado.", standin::jsonString("eA==")));
    const Map r = call(e.usuarios, op, argFor(op));
    QCOMPARE(sorted(r.keys()), (QStringList{QStringLiteral("err"), QStringLiteral("msj")}));
    QCOMPARE(r.text(QStringLiteral("err")), QStringLiteral("1"));
    QCOMPARE(r.text(QStringLiteral("msj")), QStringLiteral("El correo ya está registrado."));
}

void TstUsuarios::failedTransferPassesSetupText()
{
    Env &e = *m_env;
    // Status 500 with a body that is not JSON. Only the lead of msj is compared: class and
    // function in capitals, then "Detalles1:". The details that follow are not fixed by this test.
    e.setAnswer("caído", 500);
    const Map r = call(e.usuarios, QStringLiteral("addUser"), argFor(QStringLiteral("addUser")));
    QCOMPARE(r.text(QStringLiteral("err")), QStringLiteral("1"));
    QVERIFY2(r.text(QStringLiteral("msj")).startsWith(QStringLiteral("Ocurrió un error en class USUARIOS, función ADDUSER\n\nDetalles1:\n")),
             qPrintable(r.text(QStringLiteral("msj"))));
}

void TstUsuarios::userListRefusedToNonAdmin_data()
{
    QTest::addColumn<QVariant>("rango");
    QTest::addColumn<bool>("withSession");
    QTest::newRow("basic user") << QVariant(2) << true;
    QTest::newRow("rango 0") << QVariant(0) << true;
    // With no session file at all, the list is refused the same way as for a non-administrator
    // role.
    QTest::newRow("no session") << QVariant() << false;
}

void TstUsuarios::userListRefusedToNonAdmin()
{
    QFETCH(QVariant, rango);
    QFETCH(bool, withSession);
    Env &e = *m_env;
    if (withSession)
        e.login(rango);
    else
        files::remove(files::docPath(QStringLiteral("memoria.dll")));
    const Map r = test::runTask(e.usuarios.ObtenerUsuarios());
    QCOMPARE(r.text(QStringLiteral("err")), QStringLiteral("1"));
    QCOMPARE(r.text(QStringLiteral("msj")), kDenied);
    // The refusal happens before sending: no request reaches the server.
    QVERIFY(e.server.requests("/api.php").empty());
}

void TstUsuarios::userListDecoded_data()
{
    QTest::addColumn<QByteArray>("dataResult"); // JSON value of dataResult
    // -1 marks rows that must fail: a JSON object instead of an array, text that is not Base64,
    // and null. The other rows give the expected number of users.
    QTest::addColumn<int>("count");             // -1: a failure
    const QByteArray two = QByteArray::fromStdString(standin::jsonString(standin::b64(
        R"([{"cod_user":1,"correo":"a@example.com","rango":1,"state":1,"fecha_reg":"2024-01-02"},)"
        R"({"cod_user":2,"correo":"b@example.com","rango":2,"state":0,"fecha_reg":"2024-02-03"}])")));
    QTest::newRow("two users") << two << 2;
    QTest::newRow("empty list") << QByteArray::fromStdString(standin::jsonString(standin::b64("[]"))) << 0;
    QTest::newRow("an object") << QByteArray::fromStdString(standin::jsonString(standin::b64("{\"a\":1}"))) << -1;
    QTest::newRow("not Base64") << QByteArray("\"@@@\"") << -1;
    QTest::newRow("null") << QByteArray("null") << -1;
}

void TstUsuarios::userListDecoded()
{
    QFETCH(QByteArray, dataResult);
    QFETCH(int, count);
    Env &e = *m_env;
    e.setAnswer(standin::apiAnswer(1, "", dataResult.toStdString()));
    const Map r = test::runTask(e.usuarios.ObtenerUsuarios());
    const QJsonObject rq = e.lastRequest();
    QCOMPARE(rq.value(QStringLiteral("function")).toString(), QStringLiteral("ObtenerUsuarios"));
    // The list request carries only cod_vn, correo and pass.
    QCOMPARE(sorted(rq.value(QStringLiteral("parametros")).toObject().keys()),
             (QStringList{QStringLiteral("cod_vn"), QStringLiteral("correo"), QStringLiteral("pass")}));
    if (count < 0) {
        QCOMPARE(r.text(QStringLiteral("err")), QStringLiteral("1"));
        QVERIFY2(r.text(QStringLiteral("msj")).startsWith(QStringLiteral("La descarga de ObtenerUsuarios fallo:\n\n")),
                 qPrintable(r.text(QStringLiteral("msj"))));
        // The message must be longer than its lead, so a reason always follows it.
        QVERIFY(r.text(QStringLiteral("msj")).size() > QStringLiteral("La descarga de ObtenerUsuarios fallo:\n\n").size());
        return;
    }
    QCOMPARE(r.text(QStringLiteral("err")), QStringLiteral("0"));
    // dataResult here is the decoded list, not the Base64 text the server sent.
    const QVariantList users = r.list(QStringLiteral("dataResult"));
    QCOMPARE(users.size(), count);
    if (count == 2) {
        QCOMPARE(values::toMap(users.at(1)).text(QStringLiteral("correo")), QStringLiteral("b@example.com"));
        // A numeric state of 0 reads back as the text "0".
        QCOMPARE(values::toMap(users.at(1)).text(QStringLiteral("state")), QStringLiteral("0"));
    }
}

// The decoded JSON text sent in place of its Base64 is refused by every
// call that decodes, with its own lead and a reason that says so.
void TstUsuarios::answerNotBase64Refused_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QByteArray>("dataResult"); // JSON value of dataResult
    // Plain JSON text of a list that would be a valid answer once decoded. It is sent without
    // Base64, so decoding must fail instead of accepting it.
    const QByteArray list = QByteArray::fromStdString(standin::jsonString(
        R"([{"cod_user":1,"correo":"a@example.com","rango":1,"state":1,"fecha_reg":"2024-01-02","cod_ruta":"R1","nom":"Centro"}])"));
    const QByteArray plain = QByteArray::fromStdString(standin::jsonString(R"([{"a":"b"}])"));
    // A single op today; each one gets two rows, named "<op> list" and "<op> short".
    for (const char *op : {"ObtenerUsuarios"}) {
        QTest::newRow((QByteArray(op) + " list").constData()) << QString::fromLatin1(op) << list;
        QTest::newRow((QByteArray(op) + " short").constData()) << QString::fromLatin1(op) << plain;
    }
}

void TstUsuarios::answerNotBase64Refused()
{
    QFETCH(QString, op);
    QFETCH(QByteArray, dataResult);
    Env &e = *m_env;
    e.setAnswer(standin::apiAnswer(1, "", dataResult.toStdString()));
    // Given an empty map, since ObtenerUsuarios takes none.
    const Map r = call(e.usuarios, op, Map());
    QCOMPARE(e.lastRequest().value(QStringLiteral("function")).toString(), op);
    QCOMPARE(r.text(QStringLiteral("err")), QStringLiteral("1"));
    // The whole message is compared: the lead with the op's name, then the fixed reason.
    QCOMPARE(r.text(QStringLiteral("msj")), QStringLiteral("La descarga de ") + op +
                                                QStringLiteral(" fallo:\n\nthe answer is not Base64 text"));
}

QTEST_GUILESS_MAIN(TstUsuarios)
#include "tst_usuarios.moc"
