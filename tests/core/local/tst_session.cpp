// The session record (memoria.dll) of the logged-in user, the login call that
// creates it, the logout that removes it together with the user's rows of the
// local route table, and the module list, all against the stand-in server.

#include "core/local/clsaccesos.h"
#include "core/local/shared.h"
#include "core/net/clsapi_php.h"
#include "core/util/base64.h"
#include "pages/menu/clsrutas.h"
#include "platform/files.h"
#include "platform/httptask.h"
#include "platform/log.h"
#include "platform/sqlstore.h"
#include "answers.h"
#include "standin.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vorn;
using vorn::test::modeOf;
using vorn::test::readBytes;
using vorn::test::sentJson;
using vorn::test::writeBytes;

namespace {

// Every call in this file keeps the default HTML content type, including those whose body is a
// JSON API answer.
standin::Reply reply(int status, const std::string &body, const std::string &contentType = "text/html; charset=UTF-8")
{
    standin::Reply r;
    r.status = status;
    r.body = body;
    r.contentType = contentType;
    return r;
}

// The one path all API calls of these tests use. Replies are queued on it, and its requests are
// read back by it.
const std::string kApi = "/api.php";

std::string str(const QString &s)
{
    return s.toStdString();
}

// The services of the main page over a fresh documents folder, with the API
// client pointed at the stand-in.
struct Env {
    // Declared first, so it is built before the services that use its folder and destroyed after
    // them. XDG_DATA_HOME already points at it when they initialize.
    test::TempDocuments docs;
    Shared s;
    clsaccesos accesos;
    clsapi_php api;
    clsrutas rutas;

    explicit Env(const QString &base)
    {
        s.accesos = &accesos;
        s.api_vorn = &api;
        s.rutas = &rutas;
        setShared(&s);
        accesos.initialize();
        api.serv.initialize();
        api.setservidor(base);
        api.initialize();
        rutas.initialize();
    }
    // The destructor body runs before the members are destroyed, so the shared record is
    // unregistered while the services still exist.
    ~Env() { setShared(nullptr); }

    // Both files sit in the application's documents folder under the temporary XDG_DATA_HOME. The
    // route file exists as soon as Env is built, as routeTableIsOwnerOnly checks.
    QString sessionFile() const { return QDir(docs.documents()).filePath(QStringLiteral("memoria.dll")); }
    QString routeFile() const { return QDir(docs.documents()).filePath(QStringLiteral("rutas.dll")); }
};

// The JSON object held by a session file: Base64 of compact JSON, one line.
QJsonObject decodeSessionFile(const QString &path)
{
    const QByteArray text = readBytes(path);
    // Strict decoding: any character outside the Base64 alphabet gives an empty object, so a file
    // in another format fails the comparison instead of decoding loosely.
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return {};
    // Text that is not a JSON object, such as an array or a string, also gives an empty object.
    return QJsonDocument::fromJson(decoded.decoded).object();
}

// Lists every file in the folder, hidden ones included, except the three expected ones. A
// non-empty result means a temporary or half-written file was left behind.
QStringList leftoverFiles(const QString &dir)
{
    QStringList out;
    const auto entries = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &e : entries) {
        if (e != QLatin1String("memoria.dll") && e != QLatin1String("rutas.dll") &&
            e != QLatin1String("server.properties"))
            out << e;
    }
    return out;
}

// Holds text with blanks and non-ASCII letters, a number (rango 1), and nested array and object
// values. A field the session writer dropped or changed would show up in the comparisons.
const char *kSessionJson =
    R"({"cod_vn":"VN-07","cod_user":"U12","correo":"ana@ejemplo.com","nom_em":"Ferretería Ñandú",)"
    R"("pass":"p4ss w","rango":1,"extra":"guardado","niveles":[1,2,3],"anidado":{"a":true}})";

// A successful answer: state 1, an empty message, and the record as Base64 inside a JSON string in
// dataResult.
std::string loginAnswer(const std::string &json)
{
    return standin::apiAnswer(1, "", standin::jsonString(standin::b64(json)));
}

// Opens a store of its own on the file for each insert. cod_ruta is built from the name ("Norte"
// gives "R-Norte"), and batalla is always 3.
void insertRoute(const QString &file, const QVariant &info, const QString &nom, const QString &codUser)
{
    SqlStore store;
    QVERIFY(store.open(file));
    QVERIFY(store.exec(QStringLiteral("insert into rutas(info, nom, cod_ruta, cod_user, batalla) values(?, ?, ?, ?, ?)"),
                       {info, nom, QStringLiteral("R-") + nom, codUser, 3}));
}

// Returns the rows as "cod_user/nom" in rowid order, so a lost or reordered row changes the list.
// An empty cod_user gives "/nom". A file that cannot be opened gives one entry with no slash,
// which no row can look like.
QStringList routeRows(const QString &file)
{
    SqlStore store;
    if (!store.open(file))
        return {QStringLiteral("<cannot open>")};
    QStringList out;
    for (const QVariantMap &row : store.rows(QStringLiteral("select cod_user, nom from rutas order by rowid")))
        out << row.value(QStringLiteral("cod_user")).toString() + QLatin1Char('/') + row.value(QStringLiteral("nom")).toString();
    return out;
}

} // namespace

class TstSession : public QObject
{
    Q_OBJECT

    standin::Server server;
    // Rebuilt by init and dropped by cleanup, so no session file or route row passes from one test
    // into the next.
    std::unique_ptr<Env> env;

    QString base() const { return QString::fromStdString(server.baseUrl()); }

    // Logs in through the stand-in with the given session JSON.
    void login(const std::string &json = kSessionJson)
    {
        // The answer is queued before the call. Acceder sends its one request while runTask spins
        // the event loop.
        server.queue(kApi, reply(200, loginAnswer(json)));
        const Map r = test::runTask(env->accesos.Acceder(QStringLiteral("ana@ejemplo.com"), QStringLiteral("p4ss w")));
        QCOMPARE(r.text(QStringLiteral("msj")), QString());
        QCOMPARE(values::toInteger(r.get(QStringLiteral("err"))), 0);
        // Tests that start from login() rely on the session file being there afterwards.
        QVERIFY(QFile::exists(env->sessionFile()));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The application name is part of the AppDataLocation path, where documents() and both
        // data files live.
        QCoreApplication::setApplicationName(QStringLiteral("vorn"));
        // Bounds each transfer at 3000 ms.
        HttpService::instance().setTransferTimeout(3000);
    }

    void init()
    {
        // Requests from the previous test are cleared before the new Env can send any.
        server.clearRequests();
        env = std::make_unique<Env>(base());
    }

    void cleanup() { env.reset(); }

    // ------------------------------------------------------------ login

    void loginPreconditions_data()
    {
        QTest::addColumn<QString>("correo");
        QTest::addColumn<QString>("pass");
        QTest::addColumn<QString>("msj");
        // Blank means whitespace only: spaces, tabs and line breaks all count as empty. The mail
        // is checked first, so with both fields missing only the mail message comes back.
        const QString noMail = QStringLiteral("El correo es requerido.");
        const QString noPass = QStringLiteral("La clave es requerida.");
        QTest::newRow("both empty") << QString() << QString() << noMail;
        QTest::newRow("mail blanks, pass set") << QStringLiteral("   ") << QStringLiteral("x") << noMail;
        QTest::newRow("mail tab and blank, pass empty") << QStringLiteral("\t ") << QString() << noMail;
        QTest::newRow("pass empty") << QStringLiteral("ana@ejemplo.com") << QString() << noPass;
        QTest::newRow("pass blanks") << QStringLiteral("ana@ejemplo.com") << QStringLiteral("    ") << noPass;
        QTest::newRow("pass line breaks") << QStringLiteral("ana@ejemplo.com") << QStringLiteral("\n\t") << noPass;
    }

    void loginPreconditions()
    {
        QFETCH(QString, correo);
        QFETCH(QString, pass);
        QFETCH(QString, msj);
        const Map r = test::runTask(env->accesos.Acceder(correo, pass));
        QCOMPARE(values::toInteger(r.get(QStringLiteral("err"))), 1);
        QCOMPARE(r.text(QStringLiteral("msj")), msj);
        QVERIFY(server.requests().empty());
        QVERIFY(!QFile::exists(env->sessionFile()));
        QVERIFY(!env->accesos.getstate());
    }

    void loginSendsFieldsAsTyped_data()
    {
        QTest::addColumn<QString>("correo");
        QTest::addColumn<QString>("pass");
        // Fields must be sent exactly as typed. Blanks around them are not trimmed, and form
        // characters (&, =, %) arrive unchanged inside the JSON body.
        QTest::newRow("plain") << QStringLiteral("ana@ejemplo.com") << QStringLiteral("secreto");
        QTest::newRow("pass with blanks around") << QStringLiteral("ana@ejemplo.com") << QStringLiteral("  se creto ");
        QTest::newRow("mail with blanks around") << QStringLiteral(" ana@ejemplo.com ") << QStringLiteral("\tclave");
        QTest::newRow("form characters") << QStringLiteral("a&b=c@x.com") << QStringLiteral("p%20&q=1ñ");
    }

    void loginSendsFieldsAsTyped()
    {
        QFETCH(QString, correo);
        QFETCH(QString, pass);
        // One answer is queued per row, since each row makes exactly one accesos/login request.
        server.queue(kApi, reply(200, loginAnswer(kSessionJson)));
        const Map r = test::runTask(env->accesos.Acceder(correo, pass));
        QCOMPARE(values::toInteger(r.get(QStringLiteral("err"))), 0);
        const auto reqs = server.requests(kApi);
        QCOMPARE(reqs.size(), size_t(1));
        QCOMPARE(QString::fromStdString(reqs[0].method), QStringLiteral("POST"));
        const QJsonObject sent = sentJson(reqs[0]);
        QCOMPARE(sent.value(QStringLiteral("class")).toString(), QStringLiteral("accesos"));
        QCOMPARE(sent.value(QStringLiteral("function")).toString(), QStringLiteral("login"));
        const QJsonObject parametros = sent.value(QStringLiteral("parametros")).toObject();
        // keys() of a QJsonObject comes back sorted, so this also rules out any extra parameter.
        QCOMPARE(parametros.keys(), (QStringList{QStringLiteral("correo"), QStringLiteral("pass")}));
        QCOMPARE(parametros.value(QStringLiteral("correo")).toString(), correo);
        QCOMPARE(parametros.value(QStringLiteral("pass")).toString(), pass);
    }

    void loginSuccessWritesSession()
    {
        const std::string b64 = standin::b64(kSessionJson);
        server.queue(kApi, reply(200, loginAnswer(kSessionJson)));
        const Map r = test::runTask(env->accesos.Acceder(QStringLiteral("ana@ejemplo.com"), QStringLiteral("p4ss w")));
        QCOMPARE(values::toInteger(r.get(QStringLiteral("err"))), 0);
        // The result is the client's own: dataResult still the raw Base64 text.
        QCOMPARE(r.text(QStringLiteral("dataResult")), QString::fromStdString(b64));

        // One line of Base64 that decodes to the answer's map.
        const QByteArray content = readBytes(env->sessionFile());
        QVERIFY(!content.contains('\n') && !content.contains('\r'));
        QVERIFY(!content.isEmpty());
        const QJsonObject expected = QJsonDocument::fromJson(kSessionJson).object();
        QCOMPARE(decodeSessionFile(env->sessionFile()), expected);
        // Standard Base64 of compact JSON text.
        const QByteArray json = QByteArray::fromBase64(content);
        // Serializing the decoded text again in compact form must give the same bytes. So the file
        // holds exactly the compact text that QJsonDocument writes, with no blanks or line breaks
        // between tokens.
        QCOMPARE(json, QJsonDocument::fromJson(json).toJson(QJsonDocument::Compact));
        // Encoding the decoded bytes again must give the file back: standard Base64 with padding
        // and no line wrapping.
        QCOMPARE(content, json.toBase64());

        QVERIFY(env->accesos.getstate());
        QCOMPARE(env->accesos.getcod_vn(), QStringLiteral("VN-07"));
        QCOMPARE(env->accesos.getcod_user(), QStringLiteral("U12"));
        QCOMPARE(env->accesos.getcorreo(), QStringLiteral("ana@ejemplo.com"));
        QCOMPARE(env->accesos.getnom_em(), QStringLiteral("Ferretería Ñandú"));
        QCOMPARE(env->accesos.getpass(), QStringLiteral("p4ss w"));
        // rango 1 reads as "Admin". The rango test covers the other values.
        QCOMPARE(env->accesos.getrango(), QStringLiteral("Admin"));

        // Owner-only file inside an owner-only folder, no temporary file left.
        QCOMPARE(modeOf(env->sessionFile()), 0600);
        // Both the session file and the folder that holds it must be owner-only.
        QCOMPARE(modeOf(env->docs.documents()), 0700);
        QCOMPARE(leftoverFiles(env->docs.documents()), QStringList());

        // Another instance (a restart) finds the same session without the server.
        server.clearRequests();
        clsaccesos other;
        QVERIFY(other.getstate());
        QCOMPARE(other.getcod_user(), QStringLiteral("U12"));
        QVERIFY(server.requests().empty());
    }

    void loginReplacesEarlierSession()
    {
        login();
        // The second answer has no cod_vn and no nom_em. The file is replaced by the new map
        // rather than merged with the old one, so nom_em reads empty and rango 2 reads "Básico".
        server.queue(kApi, reply(200, loginAnswer(R"({"cod_user":"U99","correo":"otro@x.com","rango":2})")));
        const Map r = test::runTask(env->accesos.Acceder(QStringLiteral("otro@x.com"), QStringLiteral("k")));
        QCOMPARE(values::toInteger(r.get(QStringLiteral("err"))), 0);
        QCOMPARE(decodeSessionFile(env->sessionFile()),
                 QJsonDocument::fromJson(R"({"cod_user":"U99","correo":"otro@x.com","rango":2})").object());
        QCOMPARE(env->accesos.getcod_user(), QStringLiteral("U99"));
        QCOMPARE(env->accesos.getnom_em(), QString());
        QCOMPARE(env->accesos.getrango(), QStringLiteral("Básico"));
        // Replacing the session also leaves no temporary file.
        QCOMPARE(leftoverFiles(env->docs.documents()), QStringList());
    }

    void refusedLoginKeepsSession_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("msj");
        // exact is false only where the message ends with text the test does not fix (the parse
        // failure's details), so only its prefix is compared there.
        QTest::addColumn<bool>("exact");
        QTest::newRow("refused by the server")
            << 200 << QString::fromStdString(standin::apiAnswer(0, "Usuario o clave incorrectos."))
            << QStringLiteral("Usuario o clave incorrectos.") << true;
        // A state given as the text "0" is still a refusal.
        QTest::newRow("refused, state as text")
            << 200 << QStringLiteral(R"({"state":"0","msj":"Versión desactualizada.","dataResult":null})")
            << QStringLiteral("Versión desactualizada.") << true;
        // A non-200 status gives the fixed error text with the body after "Detalles1". A body that
        // is not JSON gives the "Detalles2" prefix instead.
        QTest::newRow("error status") << 500 << QStringLiteral("boom")
                                      << QStringLiteral("Ocurrió un error en class ACCESOS, función LOGIN\n\nDetalles1:\nboom")
                                      << true;
        QTest::newRow("answer not JSON") << 200 << QStringLiteral("<html>no</html>")
                                         << QStringLiteral("Ocurrió un error en class ACCESOS, función LOGIN\n\nDetalles2:\n")
                                         << false;
    }

    void refusedLoginKeepsSession()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, msj);
        QFETCH(bool, exact);
        // Each row runs twice. First logged out, where the absent file is compared through
        // whatever readBytes gives for it. Then after a login, where the old session must survive
        // byte for byte and the state stays true.
        for (const bool withSession : {false, true}) {
            if (withSession)
                login();
            const QByteArray before = readBytes(env->sessionFile());
            server.queue(kApi, reply(status, str(body)));
            const Map r = test::runTask(env->accesos.Acceder(QStringLiteral("ana@ejemplo.com"), QStringLiteral("mal")));
            QCOMPARE(values::toInteger(r.get(QStringLiteral("err"))), 1);
            if (exact)
                QCOMPARE(r.text(QStringLiteral("msj")), msj);
            else
                QVERIFY2(r.text(QStringLiteral("msj")).startsWith(msj), qPrintable(r.text(QStringLiteral("msj"))));
            QCOMPARE(readBytes(env->sessionFile()), before);
            QCOMPARE(env->accesos.getstate(), withSession);
            QCOMPARE(leftoverFiles(env->docs.documents()), QStringList());
        }
    }

    void loginWithBadRecordFails_data()
    {
        QTest::addColumn<QString>("dataResult");   // JSON value of the answer's dataResult
        QTest::newRow("not Base64") << QStringLiteral(R"("%%% no es base64 %%%")");
        // Each row is a dataResult value the client must refuse: text that is not Base64, Base64
        // of anything other than a JSON object, or a value that is not a string at all.
        QTest::newRow("Base64 of plain text") << QString::fromStdString(standin::jsonString(standin::b64("hola mundo")));
        QTest::newRow("Base64 of an array of numbers") << QString::fromStdString(standin::jsonString(standin::b64("[1,2]")));
        QTest::newRow("Base64 of an array of objects")
            << QString::fromStdString(standin::jsonString(standin::b64(R"([{"cod_user":"X"}])")));
        QTest::newRow("Base64 of a JSON text") << QString::fromStdString(standin::jsonString(standin::b64(R"("texto")")));
        QTest::newRow("Base64 of cut JSON") << QString::fromStdString(standin::jsonString(standin::b64(R"({"cod_user":)")));
        QTest::newRow("empty text") << QStringLiteral(R"("")");
        QTest::newRow("null") << QStringLiteral("null");
        QTest::newRow("number") << QStringLiteral("5");
        QTest::newRow("plain object") << QStringLiteral(R"({"cod_user":"X"})");
        // Its letters alone happen to form valid Base64.
        QTest::newRow("object text, not Base64")
            << QString::fromStdString(standin::jsonString(R"({"cod_user":"U1234"})"));
        // This decodes as Base64, but the bytes are not UTF-8, so reading them as JSON must fail.
        QTest::newRow("Base64 of bytes that are not UTF-8")
            << QString::fromStdString(standin::jsonString(standin::b64("\xff\xfe{\"a\":1}")));
    }

    void loginWithBadRecordFails()
    {
        QFETCH(QString, dataResult);
        // As in refusedLoginKeepsSession, each row is checked without and then with an earlier
        // session. With one, the old user U12 stays.
        for (const bool withSession : {false, true}) {
            if (withSession)
                login();
            const QByteArray before = readBytes(env->sessionFile());
            server.queue(kApi, reply(200, standin::apiAnswer(1, "", str(dataResult))));
            const Map r = test::runTask(env->accesos.Acceder(QStringLiteral("ana@ejemplo.com"), QStringLiteral("k")));
            QCOMPARE(values::toInteger(r.get(QStringLiteral("err"))), 1);
            // The message text is not fixed; the test only requires that there is one.
            QVERIFY(!r.text(QStringLiteral("msj")).isEmpty());
            QCOMPARE(readBytes(env->sessionFile()), before);
            QCOMPARE(env->accesos.getstate(), withSession);
            if (withSession)
                QCOMPARE(env->accesos.getcod_user(), QStringLiteral("U12"));
        }
    }

    void loginSessionCannotBeSaved()
    {
        // The session file's name is taken by a folder (with a file in it):
        // the new session cannot be put in its place, whoever runs the test.
        const QString taken = env->sessionFile();
        // mkpath makes a folder under the session file's name.
        QVERIFY(QDir().mkpath(taken));
        writeBytes(QDir(taken).filePath(QStringLiteral("dentro.txt")), "x");
        server.queue(kApi, reply(200, loginAnswer(kSessionJson)));
        const Map r = test::runTask(env->accesos.Acceder(QStringLiteral("ana@ejemplo.com"), QStringLiteral("p4ss w")));
        QCOMPARE(values::toInteger(r.get(QStringLiteral("err"))), 1);
        // The message ends with the system's error text for writing over a folder.
        QCOMPARE(r.text(QStringLiteral("msj")), QStringLiteral("No se pudo guardar la sesión: Is a directory"));
        // The request was made; the failure happens only when the session is saved.
        QCOMPARE(server.requests(kApi).size(), size_t(1));
        QVERIFY(QFileInfo(taken).isDir());
        QCOMPARE(readBytes(QDir(taken).filePath(QStringLiteral("dentro.txt"))), QByteArray("x"));
        QVERIFY(!env->accesos.getstate());
        QCOMPARE(env->accesos.getcod_user(), QString());
        // No half-written file is left behind.
        QCOMPARE(leftoverFiles(env->docs.documents()), QStringList());
    }

    // ------------------------------------------------------------ getters

    void rango_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("expected");
        // Only 1 maps to "Admin". Any other number, 0 or 2, gives "Básico", and no session gives
        // an empty string.
        QTest::newRow("1") << QStringLiteral(R"({"cod_user":"U1","rango":1})") << QStringLiteral("Admin");
        QTest::newRow("0") << QStringLiteral(R"({"cod_user":"U1","rango":0})") << QStringLiteral("Básico");
        QTest::newRow("2") << QStringLiteral(R"({"cod_user":"U1","rango":2})") << QStringLiteral("Básico");
        QTest::newRow("no session") << QString() << QString();
    }

    void rango()
    {
        QFETCH(QString, json);
        QFETCH(QString, expected);
        // A row with empty json means no login at all.
        if (!json.isEmpty())
            login(str(json));
        QCOMPARE(env->accesos.getrango(), expected);
    }

    void gettersWithoutSession()
    {
        // Before any login, every getter returns an empty string and the state is false.
        QVERIFY(!env->accesos.getstate());
        QCOMPARE(env->accesos.getcod_vn(), QString());
        QCOMPARE(env->accesos.getcod_user(), QString());
        QCOMPARE(env->accesos.getcorreo(), QString());
        QCOMPARE(env->accesos.getnom_em(), QString());
        QCOMPARE(env->accesos.getpass(), QString());
        QCOMPARE(env->accesos.getrango(), QString());
    }

    void readsSessionFileOfEarlierRun()
    {
        // A file left by an earlier run, written in the session format; numbers
        // are given back as text.
        writeBytes(env->sessionFile(),
                   QByteArray(R"({"cod_vn":7,"cod_user":12,"correo":"c@d.e","nom_em":"E","pass":"p","rango":1})").toBase64());
        // The file was written after Env was built, so the getters read the file itself, not a
        // copy taken when the services started.
        QVERIFY(env->accesos.getstate());
        QCOMPARE(env->accesos.getcod_vn(), QStringLiteral("7"));
        QCOMPARE(env->accesos.getcod_user(), QStringLiteral("12"));
        QCOMPARE(env->accesos.getcorreo(), QStringLiteral("c@d.e"));
        QCOMPARE(env->accesos.getnom_em(), QStringLiteral("E"));
        QCOMPARE(env->accesos.getpass(), QStringLiteral("p"));
        QCOMPARE(env->accesos.getrango(), QStringLiteral("Admin"));
    }

    void undecodableSessionIsNoSession_data()
    {
        // Any content that is not strict Base64 of a JSON object counts as no session, plain JSON
        // included.
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("not Base64") << QByteArray("%%%%");
        QTest::newRow("Base64 of plain text") << QByteArray("no es json").toBase64();
        QTest::newRow("Base64 of cut JSON") << QByteArray(R"({"cod_user":"U1",)").toBase64();
        QTest::newRow("Base64 of a JSON text") << QByteArray(R"("U1")").toBase64();
        QTest::newRow("Base64 of an array of numbers") << QByteArray("[1,2]").toBase64();
        QTest::newRow("plain JSON, not Base64") << QByteArray(R"({"cod_user":"U1"})");
        QTest::newRow("plain JSON, letters form Base64") << QByteArray(R"({"cod_user":"U1234"})");
        QTest::newRow("Base64 of an array of objects") << QByteArray(R"([{"cod_user":"U1"}])").toBase64();
        // The length is given explicitly so the leading zero byte is kept.
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe\x01", 4);
    }

    void undecodableSessionIsNoSession()
    {
        QFETCH(QByteArray, content);
        writeBytes(env->sessionFile(), content);
        QVERIFY(!env->accesos.getstate());
        QCOMPARE(env->accesos.getcod_vn(), QString());
        QCOMPARE(env->accesos.getcod_user(), QString());
        QCOMPARE(env->accesos.getcorreo(), QString());
        QCOMPARE(env->accesos.getnom_em(), QString());
        QCOMPARE(env->accesos.getpass(), QString());
        QCOMPARE(env->accesos.getrango(), QString());
        // setData is refused too, and the unreadable file stays as it was, byte for byte.
        QCOMPARE(test::runTask(env->accesos.setData(QStringLiteral("nom_em"), QStringLiteral("X"))), false);
        QCOMPARE(readBytes(env->sessionFile()), content);
    }

    // ------------------------------------------------------------ setData

    void setDataAddsKeyKeepingOthers()
    {
        login();
        // setData reads the session, adds the key and writes the whole map back. Earlier fields,
        // nested ones included, keep their values.
        QVERIFY(test::runTask(env->accesos.setData(QStringLiteral("nuevo"), QStringLiteral("valor ñ"))));
        QJsonObject expected = QJsonDocument::fromJson(kSessionJson).object();
        expected.insert(QStringLiteral("nuevo"), QStringLiteral("valor ñ"));
        QCOMPARE(decodeSessionFile(env->sessionFile()), expected);

        // A number keeps its JSON number type: 5, not "5". A string would make the object
        // comparison fail.
        QVERIFY(test::runTask(env->accesos.setData(QStringLiteral("numero"), 5)));
        expected.insert(QStringLiteral("numero"), 5);
        QCOMPARE(decodeSessionFile(env->sessionFile()), expected);
        QCOMPARE(modeOf(env->sessionFile()), 0600);
        QCOMPARE(leftoverFiles(env->docs.documents()), QStringList());
    }

    void setDataReplacesValue()
    {
        login();
        QVERIFY(test::runTask(env->accesos.setData(QStringLiteral("nom_em"), QStringLiteral("Otra S.A."))));
        // Seen by the very next read.
        QCOMPARE(env->accesos.getnom_em(), QStringLiteral("Otra S.A."));
        QJsonObject expected = QJsonDocument::fromJson(kSessionJson).object();
        expected.insert(QStringLiteral("nom_em"), QStringLiteral("Otra S.A."));
        QCOMPARE(decodeSessionFile(env->sessionFile()), expected);
        // The other fields are unaffected.
        QCOMPARE(env->accesos.getcod_user(), QStringLiteral("U12"));
        QCOMPARE(env->accesos.getrango(), QStringLiteral("Admin"));
    }

    void setDataWithoutSession()
    {
        // With no session there is nothing to update: setData returns false and no file is
        // created.
        QCOMPARE(test::runTask(env->accesos.setData(QStringLiteral("nom_em"), QStringLiteral("X"))), false);
        QVERIFY(!QFile::exists(env->sessionFile()));
        QCOMPARE(leftoverFiles(env->docs.documents()), QStringList());
    }

    void setDataReplacesFileAsAWhole()
    {
        login();
        // A second name for the old file: a rewrite in place would change what
        // it shows, a new file renamed over the name does not.
        const QString link = QDir(env->docs.root()).filePath(QStringLiteral("old-session"));
        // ::link makes a hard link, a second name for the same file. It is placed in the root
        // folder, outside documents, so it does not count as a leftover.
        QVERIFY(::link(QFile::encodeName(env->sessionFile()).constData(), QFile::encodeName(link).constData()) == 0);
        const QByteArray before = readBytes(link);
        QVERIFY(test::runTask(env->accesos.setData(QStringLiteral("nom_em"), QStringLiteral("Nueva"))));
        QCOMPARE(readBytes(link), before);
        QVERIFY(readBytes(env->sessionFile()) != before);
        QCOMPARE(env->accesos.getnom_em(), QStringLiteral("Nueva"));
        // The replacement file is owner-only too.
        QCOMPARE(modeOf(env->sessionFile()), 0600);
        QCOMPARE(leftoverFiles(env->docs.documents()), QStringList());
    }

    void setDataFailureKeepsOldFile()
    {
        login();
        const QByteArray before = readBytes(env->sessionFile());
        const QString dir = env->docs.documents();
        // The new file cannot be written: a file size limit of 0 bytes for the
        // process (which, unlike folder permissions, holds for the superuser
        // too). The write then fails with "File too large" instead of the
        // process being stopped by the signal.
        bool ok = true;
        {
            const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit saved{};
            QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
            // The guard puts back the old limit and signal disposition when the block ends, even
            // when a QCOMPARE or QVERIFY inside it returns early, so later tests can write again.
            const auto restore = qScopeGuard([&] {
                ::setrlimit(RLIMIT_FSIZE, &saved);
                std::signal(SIGXFSZ, oldSignal);
            });
            // Only the soft limit drops to 0. The hard limit stays, so the guard can raise the
            // soft limit back without privilege.
            struct rlimit none = saved;
            none.rlim_cur = 0;
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &none), 0);
            // Enables the vorn.info category before capturing, for the log line checked below.
            QLoggingCategory::setFilterRules(QStringLiteral("vorn.info=true"));
            test::LogCapture log;
            ok = test::runTask(env->accesos.setData(QStringLiteral("nom_em"), QStringLiteral("Nueva")));
            QVERIFY(log.contains(QStringLiteral("clsaccesos: the session could not be written: File too large")));
        }
        // Checked outside the block, once the limit and the signal disposition are already back.
        QCOMPARE(ok, false);
        QCOMPARE(readBytes(env->sessionFile()), before);
        // The getters still show the old company name, so nothing of the failed write shows
        // through them.
        QCOMPARE(env->accesos.getnom_em(), QStringLiteral("Ferretería Ñandú"));
        QCOMPARE(leftoverFiles(dir), QStringList());
    }

    // ------------------------------------------------------------ logout

    void routeTableIsOwnerOnly()
    {
        // The route table file exists as soon as Env is built, with no login. Like the session
        // file, it is owner-only in an owner-only folder.
        QVERIFY(QFile::exists(env->routeFile()));
        QCOMPARE(modeOf(env->routeFile()), 0600);
        QCOMPARE(modeOf(env->docs.documents()), 0700);
    }

    void closeDeletesOnlyTheUsersRows()
    {
        login();   // user U12
        // The rows of U7, of an empty user and of U120 must survive. The delete matches cod_user
        // exactly, so a longer code that starts with U12 is kept.
        insertRoute(env->routeFile(), QStringLiteral("{}"), QStringLiteral("Norte"), QStringLiteral("U12"));
        insertRoute(env->routeFile(), QStringLiteral("{}"), QStringLiteral("Norte"), QStringLiteral("U7"));
        insertRoute(env->routeFile(), QStringLiteral("{}"), QStringLiteral("Sur"), QStringLiteral("U12"));
        insertRoute(env->routeFile(), QStringLiteral("{}"), QStringLiteral("Vacía"), QString());
        insertRoute(env->routeFile(), QStringLiteral("{}"), QStringLiteral("Este"), QStringLiteral("U120"));

        QVERIFY(test::runTask(env->accesos.Close()));
        // The surviving rows keep their insertion order, which routeRows shows through rowid.
        QCOMPARE(routeRows(env->routeFile()),
                 (QStringList{QStringLiteral("U7/Norte"), QStringLiteral("/Vacía"), QStringLiteral("U120/Este")}));
        QVERIFY(!QFile::exists(env->sessionFile()));
        QVERIFY(!env->accesos.getstate());
        QCOMPARE(env->accesos.getcod_user(), QString());
        QCOMPARE(env->accesos.getcorreo(), QString());
        QCOMPARE(env->accesos.getpass(), QString());
        QCOMPARE(env->accesos.getcod_vn(), QString());
        QCOMPARE(env->accesos.getnom_em(), QString());
        QCOMPARE(env->accesos.getrango(), QString());
        // After Close, setData is refused as when there was never a session.
        QCOMPARE(test::runTask(env->accesos.setData(QStringLiteral("nom_em"), QStringLiteral("X"))), false);
        QVERIFY(!QFile::exists(env->sessionFile()));
        QVERIFY(server.requests(kApi).size() == 1);   // only the login: logout asks no server
    }

    // Close succeeds even when the user has no rows to delete.
    void closeWithNothingToDelete()
    {
        login();
        insertRoute(env->routeFile(), QStringLiteral("{}"), QStringLiteral("Norte"), QStringLiteral("U7"));
        QVERIFY(test::runTask(env->accesos.Close()));
        QCOMPARE(routeRows(env->routeFile()), QStringList{QStringLiteral("U7/Norte")});
        QVERIFY(!QFile::exists(env->sessionFile()));
    }

    void routeCloseWhenTableNotOpen()
    {
        login();
        // The route table's connection is closed before its own Close runs. That Close still
        // returns true, and the logout after it still succeeds.
        env->rutas.db.close();
        QVERIFY(test::runTask(env->rutas.Close()));
        QVERIFY(test::runTask(env->accesos.Close()));
        QVERIFY(!env->accesos.getstate());
    }

    // ------------------------------------------------------------ first route

    void firstRouteOfTheUser()
    {
        login();   // user U12
        // The rows go in as Zeta, then another user's row with non-JSON info, then Alfa, then
        // Mango. The route read is Alfa, so the choice goes by name, not by insertion order. The
        // other user's bad row, first by name, raises nothing.
        const QString zeta = QStringLiteral(R"({"version_nombre":"v3","correo":"z@r.com","cod_reg":"RZ","pass":"zz"})");
        const QString alfa =
            QStringLiteral(R"({"version_nombre":"v4","correo":"a@r.com","cod_reg":"RA","pass":"aa","otra":[1]})");
        const QString mango = QStringLiteral(R"({"version_nombre":"v5","correo":"m@r.com","cod_reg":"RM","pass":"mm"})");
        insertRoute(env->routeFile(), zeta, QStringLiteral("Zeta"), QStringLiteral("U12"));
        insertRoute(env->routeFile(), QStringLiteral("no es json"), QStringLiteral("Aaa"), QStringLiteral("U7"));
        insertRoute(env->routeFile(), alfa, QStringLiteral("Alfa"), QStringLiteral("U12"));
        insertRoute(env->routeFile(), mango, QStringLiteral("Mango"), QStringLiteral("U12"));

        const QStringList before = routeRows(env->routeFile());
        const Map m = env->rutas.getdataruta();
        QStringList keys = m.keys();
        keys.sort();
        // The result is the whole info object of that row, the extra key otra included, not a
        // fixed set of fields.
        QCOMPARE(keys, (QStringList{QStringLiteral("cod_reg"), QStringLiteral("correo"), QStringLiteral("otra"),
                                    QStringLiteral("pass"), QStringLiteral("version_nombre")}));
        QCOMPARE(m.get(QStringLiteral("version_nombre")), QVariant(QStringLiteral("v4")));
        QCOMPARE(m.get(QStringLiteral("correo")), QVariant(QStringLiteral("a@r.com")));
        QCOMPARE(m.get(QStringLiteral("cod_reg")), QVariant(QStringLiteral("RA")));
        QCOMPARE(m.get(QStringLiteral("pass")), QVariant(QStringLiteral("aa")));
        QCOMPARE(m.list(QStringLiteral("otra")).size(), 1);
        QCOMPARE(m.list(QStringLiteral("otra")).at(0).toInt(), 1);
        // Reading the first route changes no row.
        QCOMPARE(routeRows(env->routeFile()), before);
    }

    void firstRouteEmptyWhenUserHasNone()
    {
        login();
        insertRoute(env->routeFile(), QStringLiteral(R"({"cod_reg":"R"})"), QStringLiteral("Norte"), QStringLiteral("U7"));
        // The map is empty when only other users' rows exist, and again after the logout, when
        // there is no user.
        QVERIFY(env->rutas.getdataruta().isEmpty());
        test::runTask(env->accesos.Close());
        QVERIFY(env->rutas.getdataruta().isEmpty());
    }

    void firstRouteRaisesOnBadRecord_data()
    {
        QTest::addColumn<QVariant>("info");
        // Each row is an info value that is not the text of a JSON object, Base64 of an object
        // included.
        QTest::newRow("plain text") << QVariant(QStringLiteral("no es json"));
        QTest::newRow("empty") << QVariant(QString());
        QTest::newRow("JSON text value") << QVariant(QStringLiteral(R"("hola")"));
        QTest::newRow("array of numbers") << QVariant(QStringLiteral("[1,2]"));
        QTest::newRow("cut object") << QVariant(QStringLiteral(R"({"cod_reg":)"));
        QTest::newRow("Base64 of an object") << QVariant(QString::fromLatin1(QByteArray(R"({"cod_reg":"R"})").toBase64()));
    }

    void firstRouteRaisesOnBadRecord()
    {
        QFETCH(QVariant, info);
        login();
        insertRoute(env->routeFile(), info, QStringLiteral("Alfa"), QStringLiteral("U12"));
        insertRoute(env->routeFile(), QStringLiteral(R"({"cod_reg":"R"})"), QStringLiteral("Beta"), QStringLiteral("U12"));
        // Alfa, the bad row, comes before Beta by name, so it is the one read. The result is a
        // thrown VornError, not an empty map.
        QVERIFY_THROWS_EXCEPTION(VornError, env->rutas.getdataruta());
    }

    // ------------------------------------------------------------ module list

    void moduleList()
    {
        login();
        // Requests are cleared after the login, so only the menu call is counted.
        server.clearRequests();
        const std::string list =
            R"([{"title":"Boletas","info":"Rifas y boletas","cod_mnu":"BLT"},{"title":"Clientes","info":"Cartera","cod_mnu":"CLT"}])";
        // The module list comes Base64-encoded in dataResult, like the login record. dwMenu gives
        // it back decoded, as a list of maps.
        server.queue(kApi, reply(200, standin::apiAnswer(1, "", standin::jsonString(standin::b64(list)))));
        const Map r = test::runTask(env->accesos.dwMenu());
        QCOMPARE(values::toInteger(r.get(QStringLiteral("err"))), 0);
        const QVariantList modules = r.list(QStringLiteral("dataResult"));
        QCOMPARE(modules.size(), 2);
        const Map first = values::toMap(modules.at(0));
        QCOMPARE(first.text(QStringLiteral("title")), QStringLiteral("Boletas"));
        QCOMPARE(first.text(QStringLiteral("info")), QStringLiteral("Rifas y boletas"));
        QCOMPARE(first.text(QStringLiteral("cod_mnu")), QStringLiteral("BLT"));
        QCOMPARE(values::toMap(modules.at(1)).text(QStringLiteral("cod_mnu")), QStringLiteral("CLT"));

        const auto reqs = server.requests(kApi);
        QCOMPARE(reqs.size(), size_t(1));
        const QJsonObject sent = sentJson(reqs[0]);
        QCOMPARE(sent.value(QStringLiteral("class")).toString(), QStringLiteral("accesos"));
        QCOMPARE(sent.value(QStringLiteral("function")).toString(), QStringLiteral("menu"));
        const QJsonObject parametros = sent.value(QStringLiteral("parametros")).toObject();
        // The menu call sends the logged-in user's cod_user, correo and pass from the session. The
        // sorted keys again rule out any extra parameter.
        QCOMPARE(parametros.keys(),
                 (QStringList{QStringLiteral("cod_user"), QStringLiteral("correo"), QStringLiteral("pass")}));
        QCOMPARE(parametros.value(QStringLiteral("correo")).toString(), QStringLiteral("ana@ejemplo.com"));
        QCOMPARE(parametros.value(QStringLiteral("pass")).toString(), QStringLiteral("p4ss w"));
        QCOMPARE(parametros.value(QStringLiteral("cod_user")).toString(), QStringLiteral("U12"));
    }

    void moduleListEmpty()
    {
        login();
        server.queue(kApi, reply(200, standin::apiAnswer(1, "", standin::jsonString(standin::b64("[]")))));
        const Map r = test::runTask(env->accesos.dwMenu());
        QCOMPARE(values::toInteger(r.get(QStringLiteral("err"))), 0);
        // An empty list is still a success. The dataResult key is present, not missing.
        QVERIFY(r.contains(QStringLiteral("dataResult")));
        QVERIFY(r.list(QStringLiteral("dataResult")).isEmpty());
    }

    void moduleListRefused_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("msj");
        QTest::newRow("refused") << 200 << QString::fromStdString(standin::apiAnswer(0, "No tienes módulos extra."))
                                 << QStringLiteral("No tienes módulos extra.");
        // A refusal's text comes through as it is. An error status gives the MENU variant of the
        // fixed error text.
        QTest::newRow("error status") << 503 << QStringLiteral("mantenimiento")
                                      << QStringLiteral("Ocurrió un error en class ACCESOS, función MENU\n\nDetalles1:\nmantenimiento");
    }

    void moduleListRefused()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, msj);
        login();
        const QByteArray before = readBytes(env->sessionFile());
        server.queue(kApi, reply(status, str(body)));
        const Map r = test::runTask(env->accesos.dwMenu());
        QCOMPARE(values::toInteger(r.get(QStringLiteral("err"))), 1);
        QCOMPARE(r.text(QStringLiteral("msj")), msj);
        // A failed module call leaves the session file as it was.
        QCOMPARE(readBytes(env->sessionFile()), before);
    }

    void moduleListNotAList()
    {
        login();
        // A decoded object where a list is expected is an error with some message.
        server.queue(kApi, reply(200, standin::apiAnswer(1, "", standin::jsonString(standin::b64(R"({"a":1})")))));
        const Map r = test::runTask(env->accesos.dwMenu());
        QCOMPARE(values::toInteger(r.get(QStringLiteral("err"))), 1);
        QVERIFY(!r.text(QStringLiteral("msj")).isEmpty());
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TstSession)
#include "tst_session.moc"
