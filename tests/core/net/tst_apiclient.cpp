// The server-address store and the server API client against the stand-in
// server over loopback, with the store in a temporary documents folder.

#include "core/local/clsservidor.h"
#include "core/local/shared.h"
#include "core/net/clsapi_php.h"
#include "core/util/base64.h"
#include "platform/httptask.h"
#include "vorn_settings.h"

#include "answers.h"
#include "recordingproxy.h"
#include "standin.h"
#include "testenv.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>

#include <functional>
#include <memory>

using namespace vorn;
using vorn::test::closedPort;
using vorn::test::RecordingProxy;

namespace {

// Copies by explicit size, so embedded zero bytes and non-ASCII bytes survive when moving from the
// std::string API of standin into Qt.
QByteArray qba(const std::string &s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

// The reverse of qba. It is sized from the array, so nothing after a zero byte is lost.
std::string str(const QByteArray &b)
{
    return std::string(b.constData(), size_t(b.size()));
}

// Sets only status and body. cutMidBody and delayMs keep the Reply defaults unless a caller such
// as prepareScenario changes them.
standin::Reply reply(int status, const std::string &body)
{
    standin::Reply r;
    r.status = status;
    r.body = body;
    return r;
}

// The shape a passing VeryServ probe is expected to return: a map whose only key is err, set to 0.
QVariantMap errMap(int err)
{
    return {{"err", err}};
}

// The failure shape expected from Setup and VERSION_NOTAS: err 1 together with the message text.
QVariantMap failMsj(const QString &msj)
{
    return {{"err", 1}, {"msj", msj}};
}

// The failure shape expected from VeryServ. The tables use state 1 when the request or HTTP status
// fails, 2 when the server answers with state 0, and 3 when the answer cannot be read.
QVariantMap probeFail(int state)
{
    return {{"err", 1}, {"state", state}};
}

// The success shape expected from Setup. dataResult may be a null QVariant, which compareResult
// then requires to be null.
QVariantMap okData(const QVariant &dataResult)
{
    return {{"err", 0}, {"dataResult", dataResult}};
}

// The success shape expected from VERSION_NOTAS. Its err is always 0, whatever err the decoded
// notes carry.
QVariantMap okNotes(const QString &versionData)
{
    return {{"err", 0}, {"version_data", versionData}};
}

// Compares a result map with the expected one: the same keys, err and state
// as integers, texts exactly, other values by their JSON form.
void compareResult(const Map &got, const QVariantMap &want)
{
    // Both key lists are compared in order, so a missing or extra key fails here before any value
    // is looked at.
    QCOMPARE(got.keys(), QStringList(want.keys()));
    for (auto it = want.cbegin(); it != want.cend(); ++it) {
        const QVariant g = got.get(it.key());
        // Only an Int or LongLong passes here. A double 1.0 or the text "1" fails even though its
        // value is equal.
        if (it.key() == "err" || it.key() == "state") {
            QVERIFY2(g.typeId() == QMetaType::Int || g.typeId() == QMetaType::LongLong,
                     qPrintable(it.key() + " is of type " + QString::fromLatin1(g.typeName())));
            QCOMPARE(g.toLongLong(), it.value().toLongLong());
        } else if (it.value().isNull()) {
            // This lets an expectation such as okData(QVariant()) demand that the key is present
            // with a null value.
            QVERIFY2(g.isNull(), qPrintable(it.key() + " is not null"));
        } else if (it.value().typeId() == QMetaType::QString) {
            // The type is checked before the text, so a number whose digits match the expected
            // string still fails.
            QCOMPARE(g.typeId(), int(QMetaType::QString));
            QCOMPARE(g.toString(), it.value().toString());
        } else {
            // Other values, such as nested lists or maps, are each wrapped in a one-element list.
            // The texts base64::toJson makes of the two lists are then compared.
            QCOMPARE(base64::toJson(QVariantList{g}), base64::toJson(QVariantList{it.value()}));
        }
    }
}

// The failure texts of the request class "rutas", function "getRutas".
const QString kDetalles1 = QStringLiteral("Ocurrió un error en class RUTAS, función GETRUTAS\n\nDetalles1:\n");
// This differs from kDetalles1 only in the digit. The tables expect Detalles1 when the transport
// or the HTTP status fails, and Detalles2 when an answer arrived but could not be read.
const QString kDetalles2 = QStringLiteral("Ocurrió un error en class RUTAS, función GETRUTAS\n\nDetalles2:\n");
// Setup and VERSION_NOTAS treat this differently. Setup is expected to put this text in place of
// any error containing "ssl" in any letter case. VERSION_NOTAS keeps the error as it came.
const QString kSinConexion = QStringLiteral("-Sin conexión a internet.\n-Fecha y hora del equipo mal configuradas.\n\n"
                                            "Verifica y vuelve a intentarlo.");
// These play the same roles for VERSION_NOTAS that kDetalles1 and kDetalles2 play for Setup: 1 for
// transport or status failures, 2 for unreadable answers.
const QString kNotas1 = QStringLiteral("No se pudieron obtener las notas de la nueva versión, error1: ");
const QString kNotas2 = QStringLiteral("No se pudieron obtener las notas de la nueva versión: ");

// The accented letters and the '&' check that the notes come back unchanged after being packed as
// JSON and Base64.
const QString kNotesText = QStringLiteral("Versión 4.1\n- Reportes más rápidos & menos datos");
// With status 200 this body is expected to fail JSON parsing at offset 1. With status 500 it is
// expected to be passed on as the error text.
const QString kHtmlPage = QStringLiteral("<html><body><h1>Error</h1><p>Base de datos no disponible</p></body></html>");
// The error VERSION_NOTAS is expected to report word for word in the "tls" case. In that case an
// https address points at the plain server's port.
const QString kTlsError =
    QStringLiteral("SSL handshake failed: Error during SSL handshake: error:0A00010B:SSL routines::wrong version number");

// How the server side of a case behaves.
struct Scenario {
    // The name must match a key in each expected-results table. addScenarioRows stops the run when
    // one is missing.
    QString name;
    QString kind;   // "reply", "late" (after the time-out), "refused", "tls"
    // Used only by "reply" and "late". For "refused" and "tls" it is 0, and no answer is queued.
    int status = 200;
    QByteArray body;
    // When true, prepareScenario sets cutMidBody, and the server drops the connection partway
    // through the body.
    bool cut = false;
};

// The large answer, built once: about 20 MB, its dataResult the Base64 of a
// JSON object whose version_data holds 15 MB of text.
const QByteArray &bigNotesDataResult()
{
    // The size works out as 15 × 1024 × 1024 = 15,728,640 bytes of 'n' plus 19 bytes of wrapper,
    // giving 15,728,659. Base64 turns that into ceil(15,728,659 / 3) × 4 = 20,971,548 bytes. Being
    // static, it is built once and shared by all three tables.
    static const QByteArray data =
        (QByteArray("{\"version_data\":\"") + QByteArray(15 * 1024 * 1024, 'n') + "\"}").toBase64();
    return data;
}

const QByteArray &bigNotesAnswer()
{
    // The answer is joined by hand rather than built with standin::apiAnswer, so the 20 MB
    // dataResult is not copied again through std::string.
    static const QByteArray answer =
        QByteArray("{\"state\":1,\"msj\":\"\",\"dataResult\":\"") + bigNotesDataResult() + "\"}";
    return answer;
}

const QList<Scenario> &scenarios()
{
    // The lambda is called at once, and the static list is built on first use only. Every test and
    // every table then sees the same order and bodies.
    static const QList<Scenario> list = [] {
        // The notes carry their own err 9. VERSION_NOTAS is expected to return err 0 and only
        // version_data, which shows that the decoded err is not carried into the result.
        const std::string notes = standin::b64(str(QByteArray("{\"version_data\":") +
                                                   qba(standin::jsonString(str(kNotesText.toUtf8()))) +
                                                   ",\"err\":9}"));
        // Both "state 1 with dataResult" and the late case use this answer, so the late case
        // differs from success only in its timing.
        const QByteArray okAnswer = qba(standin::apiAnswer(1, "", standin::jsonString(notes)));
        QList<Scenario> l;
        l.append({"state 1 with dataResult", "reply", 200, okAnswer});
        l.append({"state 5 without dataResult", "reply", 200, "{\"state\":5,\"msj\":\"\"}"});
        // The state here is text with blanks and a fraction, and there is no msj key. Every table
        // expects the same outcome as for state 1.
        l.append({"state text 2.7 with blanks", "reply", 200,
                  QByteArray("{\"state\":\" 2.7 \",\"dataResult\":") + qba(standin::jsonString(notes)) + "}"});
        l.append({"state 0", "reply", 200, qba(standin::apiAnswer(0, "Usuario o contraseña incorrectos"))});
        l.append({"state text 0", "reply", 200, "{\"state\":\"0\",\"msj\":\"Sesión vencida\",\"dataResult\":\"eA==\"}"});
        // A fractional state below 1 is expected to fail with its msj, just as state 0 does.
        l.append({"state 0.9", "reply", 200, "{\"state\":0.9,\"msj\":\"Rechazado\"}"});
        // The empty body is expected to give "JSON text is empty" under the Detalles2 or kNotas2
        // prefix.
        l.append({"empty body", "reply", 200, ""});
        l.append({"HTML page with 200", "reply", 200, kHtmlPage.toUtf8()});
        l.append({"HTML page with 500", "reply", 500, kHtmlPage.toUtf8()});
        // A top-level array is read through its first element. These two rows check what happens
        // when that element is not an object or does not exist.
        l.append({"JSON array", "reply", 200, "[1,2]"});
        l.append({"empty JSON array", "reply", 200, "[]"});
        // A missing state is expected to fail as "value is null, not a number", not to count as 0.
        l.append({"object without state", "reply", 200, "{\"msj\":\"hola\",\"dataResult\":\"eA==\"}"});
        l.append({"state abc", "reply", 200, "{\"state\":\"abc\",\"msj\":\"\"}"});
        l.append({"state true", "reply", 200, "{\"state\":true,\"msj\":\"\"}"});
        // The literal is split in two because a \x escape takes every hex digit that follows it,
        // and 'e' is a hex digit. Setup is expected to return this text unchanged, while
        // VERSION_NOTAS is expected to reject it as not Base64.
        l.append({"dataResult not Base64", "reply", 200,
                  "{\"state\":1,\"msj\":\"\",\"dataResult\":\"\xc2\xa1" "esto no es base64!\"}"});
        // Setup is expected to return this text without decoding it. VERSION_NOTAS decodes it and
        // is expected to fail when it parses the result as JSON.
        l.append({"dataResult Base64 of plain text", "reply", 200,
                  QByteArray("{\"state\":1,\"msj\":\"\",\"dataResult\":\"") + "aG9sYSBtdW5kbw==" + "\"}"});
        l.append({"20 MB answer", "reply", 200, bigNotesAnswer()});
        l.append({"404 without body", "reply", 404, ""});
        // The mixed-case "SsL" is there to test matching. Setup is expected to replace this error
        // with kSinConexion, while VERSION_NOTAS keeps it verbatim.
        l.append({"500 text mentioning SsL", "reply", 500, "Fallo de SsL en el balanceador"});
        l.append({"answer after the time-out", "late", 200, okAnswer});
        // No body and no status are used, because prepareScenario points the store at closedPort()
        // and returns.
        l.append({"connection refused", "refused", 0, {}});
        // The 6000-byte payload is long enough that cutting the body leaves it unfinished. Every
        // client is expected to report "Connection closed".
        l.append({"connection reset mid-body", "reply", 200,
                  qba(standin::apiAnswer(1, "", standin::jsonString(std::string(6000, 'Q')))), true});
        l.append({"TLS failure", "tls", 0, {}});
        return l;
    }();
    return list;
}

// One row per scenario, each with its expected result; a scenario without an
// expectation stops the test.
void addScenarioRows(const QHash<QString, QVariantMap> &expected)
{
    // The columns are added in the same order that the three test functions QFETCH them.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("cut");
    QTest::addColumn<QVariantMap>("expected");
    for (const Scenario &s : scenarios()) {
        // qFatal ends the whole run, not just one row, so a table whose names drift from
        // scenarios() cannot pass by skipping a row.
        if (!expected.contains(s.name))
            qFatal("no expected result for the case %s", qPrintable(s.name));
        QTest::newRow(qPrintable(s.name)) << s.kind << s.status << s.body << s.cut << expected.value(s.name);
    }
    // Every scenario has already been found in the table, so a size difference can only mean the
    // table holds names that are not in the list of 23 scenarios.
    if (expected.size() != scenarios().size())
        qFatal("expected results for unknown cases");
}

// The task and the name are taken by value, so they outlive the caller's temporaries across the
// suspension. out and order must stay valid until the await returns, and concurrentCalls waits for
// both entries before it returns. The name is appended only once the result has been stored, so
// the order records which call finished first.
QCoro::Task<void> runInto(QCoro::Task<Map> task, Map *out, QStringList *order, QString name)
{
    *out = co_await task;
    order->append(name);
}

} // namespace

// All tests share one server, created in initTestCase. init gives each test a new temporary
// documents folder, so each test starts with no store file.
class TstApiClient : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::TempDocuments> docs;
    // Its request log is cleared in init, so the request counts seen in each test come only from
    // that test.
    std::unique_ptr<standin::Server> server;
    QString base;

    // The file the store writes. emptyStoreGivesTheBuiltInAddress checks that its name is
    // server.properties.
    QString storeFile() const { return docs->documents() + QStringLiteral("/server.properties"); }

    // The rows of table serv read straight from the file: rowid and url.
    QList<QPair<qint64, QString>> storedRows()
    {
        // Reads through a connection of its own, so it sees what is on disk rather than what any
        // client holds. If the file will not open or the table is missing, the result is an empty
        // list.
        QList<QPair<qint64, QString>> rows;
        const QString conn = QStringLiteral("tst-apiclient-check");
        {
            // The QSqlDatabase lives in an inner scope so it is destroyed before removeDatabase.
            // Qt keeps the connection open while a handle to it still exists.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), conn);
            db.setDatabaseName(storeFile());
            if (db.open()) {
                QSqlQuery q(db);
                if (q.exec(QStringLiteral("select rowid, url from serv order by rowid")))
                    while (q.next())
                        rows.append({q.value(0).toLongLong(), q.value(1).toString()});
                db.close();
            }
        }
        QSqlDatabase::removeDatabase(conn);
        return rows;
    }

    // Uses the same connection pattern as storedRows. Arguments are bound by position, and the
    // result is false if the file fails to open or the statement fails.
    bool execOnFile(const QString &sql, const QVariantList &args = {})
    {
        bool ok = false;
        const QString conn = QStringLiteral("tst-apiclient-exec");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), conn);
            db.setDatabaseName(storeFile());
            if (db.open()) {
                QSqlQuery q(db);
                q.prepare(sql);
                for (int i = 0; i < args.size(); ++i)
                    q.bindValue(i, args.at(i));
                ok = q.exec();
                db.close();
            }
        }
        QSqlDatabase::removeDatabase(conn);
        return ok;
    }

    // The address is written through a separate clsservidor. A client created afterwards picks it
    // up when it initializes, which is the moment endpointFixedAtInitialize shows url_api being
    // fixed.
    void storeAddress(const QString &address)
    {
        clsservidor store;
        store.initialize();
        store.seturl(address);
    }

    // Points the store at the server side of a case and sets up its answer
    // on the given path.
    void prepareScenario(const QString &kind, int status, const QByteArray &body, bool cut, const std::string &path)
    {
        // Nothing is queued for this kind, so the callers check the server's request count only
        // for "reply" and "late".
        if (kind == "refused") {
            storeAddress(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
            return;
        }
        // This speaks https to the plain server port, so the TLS handshake fails before any
        // request reaches the server's log.
        if (kind == "tls") {
            storeAddress(QStringLiteral("https://127.0.0.1:%1").arg(server->port()));
            return;
        }
        standin::Reply r = reply(status, str(body));
        r.cutMidBody = cut;
        if (kind == "late") {
            // The time-out is 400 ms and the answer waits 2500 ms, so the client gives up about
            // 2.1 s before the answer arrives. The request still reaches the server, which is why
            // "late" is counted too. cleanup restores settings::HttpTimeoutMs.
            HttpService::instance().setTransferTimeout(400);
            r.delayMs = 2500;
        }
        // The answer is queued on the given path before the store is pointed at base, so the
        // client's first call finds it waiting.
        server->queue(path, r);
        storeAddress(base);
    }

    // The class and function here produce the "RUTAS" and "GETRUTAS" in kDetalles1 and kDetalles2.
    // The parameters go in as a nested Map under "parametros".
    Map rutasRequest()
    {
        Map request;
        request.put("class", "rutas");
        request.put("function", "getRutas");
        Map params;
        params.put("correo", "ana@example.com");
        params.put("pass", "secreta");
        request.put("parametros", QVariant::fromValue(params));
        return request;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setApplicationName("vorn");
        // The server is created once for the whole run, and base is its address with no trailing
        // path.
        server = std::make_unique<standin::Server>();
        base = QString::fromStdString(server->baseUrl());
    }

    void init()
    {
        docs = std::make_unique<test::TempDocuments>();
        server->clearRequests();
    }

    void cleanup()
    {
        // Each of these undoes something a test may change: the time-out set for "late", the
        // RecordingProxy, and the Shared set by setupSendsTheCurrentVersion. The documents folder
        // goes last.
        HttpService::instance().setTransferTimeout(settings::HttpTimeoutMs);
        QNetworkProxy::setApplicationProxy(QNetworkProxy());
        setShared(nullptr);
        docs.reset();
    }

    void cleanupTestCase() { server.reset(); }

    // ------------------------------------------------------------ the store

    void emptyStoreGivesTheBuiltInAddress()
    {
        // The built-in address has to start with https and have no trailing slash, so adding
        // "/api.php" gives exactly one slash.
        const QString def = QString::fromUtf8(settings::DefaultServerUrl);
        QVERIFY(def.startsWith("https://"));
        QVERIFY(!def.endsWith('/'));

        clsapi_php api;
        // Before initialize, url_api is empty and no file has been created.
        QCOMPARE(api.url_api, QString());
        QCOMPARE(api.serv.file_server, QStringLiteral("server.properties"));
        QVERIFY(!QFile::exists(storeFile()));

        // initialize creates the file with an empty serv table. Every getter then falls back to
        // the built-in address.
        api.initialize();
        QVERIFY(QFile::exists(storeFile()));
        QCOMPARE(storedRows().size(), 0);
        QCOMPARE(api.getservidor(), def);
        QCOMPARE(api.url_api, def + "/api.php");
        QCOMPARE(api.geturl_codi(), def + "/condi.php");
        QCOMPARE(api.geturl_dwbackup(), def + "/dwBackup.php");
        QCOMPARE(api.geturl_upbackup(), def + "/upBackup.php");
    }

    void relayAddress()
    {
        clsapi_php api;
        QCOMPARE(api.url_server_noty, QString::fromUtf8(settings::RelayUrl));
        const QUrl relay(api.url_server_noty);
        QCOMPARE(relay.scheme(), QStringLiteral("http"));
        QCOMPARE(relay.port(), 17178);
        QCOMPARE(relay.path(), QStringLiteral("/noty"));
    }

    void emptyStoreProbesTheBuiltInAddress()
    {
        const QUrl def(QString::fromUtf8(settings::DefaultServerUrl));
        // The proxy logs the first line of each connection. For https the client sends a CONNECT
        // to the host and port, and def.port(443) supplies 443 when the address names no port. The
        // proxy drops the tunnel, so the probe is expected to fail with state 1.
        RecordingProxy proxy;
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", proxy.port()));
        clsapi_php api;
        api.initialize();
        compareResult(test::runTask(api.VeryServ(QString()), 10000), probeFail(1));
        QVERIFY(!proxy.firstLines.isEmpty());
        QCOMPARE(proxy.firstLines.first(),
                 QStringLiteral("CONNECT %1:%2 HTTP/1.1").arg(def.host()).arg(def.port(443)));
    }

    void firstStoreInsertsLaterOnesRewrite()
    {
        // The first setservidor inserts rowid 1. Every later one rewrites that row, so the table
        // never grows.
        clsapi_php api;
        api.initialize();
        api.setservidor("https://uno.example/api");
        QCOMPARE(storedRows(), (QList<QPair<qint64, QString>>{{1, "https://uno.example/api"}}));
        QCOMPARE(api.getservidor(), QStringLiteral("https://uno.example/api"));

        api.setservidor("https://dos.example/api");
        QCOMPARE(storedRows(), (QList<QPair<qint64, QString>>{{1, "https://dos.example/api"}}));
        api.setservidor("https://tres.example/api");
        QCOMPARE(storedRows(), (QList<QPair<qint64, QString>>{{1, "https://tres.example/api"}}));
        QCOMPARE(api.geturl_codi(), QStringLiteral("https://tres.example/api/condi.php"));

        // A second client has a handle of its own on the same file; the
        // getters read the store at every call.
        clsapi_php other;
        other.initialize();
        QCOMPARE(other.getservidor(), QStringLiteral("https://tres.example/api"));
        other.setservidor("https://cuatro.example/api");
        QCOMPARE(api.getservidor(), QStringLiteral("https://cuatro.example/api"));
        QCOMPARE(storedRows(), (QList<QPair<qint64, QString>>{{1, "https://cuatro.example/api"}}));
    }

    // The two rows are inserted straight into the file after initialize has created the table.
    // getservidor returns the first one by rowid, and setservidor is expected to overwrite both.
    void rewriteReachesEveryRow()
    {
        clsapi_php api;
        api.initialize();
        QVERIFY(execOnFile("insert into serv(url) values(?)", {"https://a.example"}));
        QVERIFY(execOnFile("insert into serv(url) values(?)", {"https://b.example"}));
        QCOMPARE(api.getservidor(), QStringLiteral("https://a.example"));
        api.setservidor("https://c.example");
        QCOMPARE(storedRows(),
                 (QList<QPair<qint64, QString>>{{1, "https://c.example"}, {2, "https://c.example"}}));
    }

    void addressStoredExactly_data()
    {
        // Each address holds characters that quoting or trimming could change. The test expects
        // every one stored and read back byte for byte.
        QTest::addColumn<QString>("address");
        QTest::newRow("apostrophe") << QStringLiteral("https://o'brien.example/api");
        QTest::newRow("quotes and statement text")
            << QStringLiteral("http://x.example/a'); DROP TABLE serv; -- \"b\" ''");
        QTest::newRow("blanks kept") << QStringLiteral("  https://x.example/api  ");
        QTest::newRow("trailing slash kept") << QStringLiteral("https://x.example/api/");
        QTest::newRow("non-ASCII") << QStringLiteral("https://señal.example/ñandú");
        QTest::newRow("bare host") << QStringLiteral("x.example/api");
        // Even an empty text is expected to stay empty rather than fall back to the built-in
        // address, so url_api becomes just "/api.php".
        QTest::newRow("empty text") << QString("");
    }

    void addressStoredExactly()
    {
        QFETCH(QString, address);
        clsapi_php api;
        api.initialize();
        // An address is stored first, so the tested one goes through the rewrite path.
        // firstStoreOfAnApostrophe covers the insert path.
        api.setservidor("https://antes.example");
        api.setservidor(address);
        QCOMPARE(storedRows(), (QList<QPair<qint64, QString>>{{1, address}}));
        QCOMPARE(api.getservidor(), address);
        QCOMPARE(api.geturl_upbackup(), address + "/upBackup.php");
        // A new client proves the value is on disk and that url_api is built from it at
        // initialize.
        clsapi_php later;
        later.initialize();
        QCOMPARE(later.url_api, address + "/api.php");
    }

    void firstStoreOfAnApostrophe()
    {
        clsapi_php api;
        api.initialize();
        api.setservidor("it's");
        QCOMPARE(storedRows(), (QList<QPair<qint64, QString>>{{1, "it's"}}));
        QCOMPARE(api.getservidor(), QStringLiteral("it's"));
    }

    // ---------------------------------------------------------------- Setup

    void setupWireForm()
    {
        // The parameters hold '&', '+', '%' and '@', all of which mean something in form encoding.
        // The test expects them to appear raw in the body.
        storeAddress(base);
        clsapi_php api;
        api.initialize();
        QCOMPARE(api.url_api, base + "/api.php");
        // The dataResult is returned as it was sent, which shows that Setup does not decode it.
        server->queue("/api.php", reply(200, standin::apiAnswer(1, "", "\"eyJhIjoxfQ==\"")));

        Map request;
        request.put("class", "rutas");
        request.put("function", "getRutas");
        Map params;
        params.put("correo", "ana&b+c%40@example.com");
        params.put("pass", "100% a+b");
        request.put("parametros", QVariant::fromValue(params));
        // This 1 is expected to be replaced. With no Shared set by the test, the version sent is
        // 4.
        request.put("VORN_VERSION", 1);

        const Map result = test::runTask(api.Setup(request), 10000);
        compareResult(result, okData(QStringLiteral("eyJhIjoxfQ==")));
        // The caller's own map holds the version that was sent.
        QCOMPARE(request.get("VORN_VERSION").toInt(), 4);

        const auto reqs = server->requests("/api.php");
        QCOMPARE(reqs.size(), size_t(1));
        QCOMPARE(QString::fromStdString(reqs[0].method), QStringLiteral("POST"));
        // mid(10) skips "data_json=", which is 10 characters. What remains must parse as JSON on
        // its own.
        const QByteArray body = qba(reqs[0].body);
        QVERIFY2(body.startsWith("data_json="), body.constData());
        QVERIFY(body.contains("ana&b+c%40@example.com"));
        QVERIFY(body.contains("100% a+b"));
        QJsonParseError err;
        const QJsonDocument doc = QJsonDocument::fromJson(body.mid(10), &err);
        QCOMPARE(err.error, QJsonParseError::NoError);
        // The whole object is compared, so the client may add no key beyond these four.
        QCOMPARE(doc.object(), QJsonObject({{"class", "rutas"},
                                            {"function", "getRutas"},
                                            {"VORN_VERSION", 4},
                                            {"parametros", QJsonObject({{"correo", "ana&b+c%40@example.com"},
                                                                        {"pass", "100% a+b"}})}}));
    }

    void setupSendsTheCurrentVersion()
    {
        // vorn_version 7 comes from this Shared, and setShared makes the client use it. cleanup
        // resets the pointer with setShared(nullptr).
        Shared mine;
        mine.vorn_version = 7;
        setShared(&mine);
        storeAddress(base);
        clsapi_php api;
        api.initialize();
        server->queue("/api.php", reply(200, standin::apiAnswer(1, "")));
        Map request = rutasRequest();
        test::runTask(api.Setup(request), 10000);
        QCOMPARE(request.get("VORN_VERSION").toInt(), 7);
        const QByteArray body = qba(server->requests("/api.php").at(0).body);
        QCOMPARE(QJsonDocument::fromJson(body.mid(10)).object().value("VORN_VERSION").toInt(), 7);
    }

    void setupCases_data()
    {
        // Setup keeps dataResult as text, so both state 1 and state 2.7 expect the same Base64
        // string the server sent.
        addScenarioRows({
            {"state 1 with dataResult",
             okData(QString::fromStdString(standin::b64(
                 "{\"version_data\":" + standin::jsonString(str(kNotesText.toUtf8())) + ",\"err\":9}")))},
            {"state 5 without dataResult", okData(QVariant())},
            {"state text 2.7 with blanks",
             okData(QString::fromStdString(standin::b64(
                 "{\"version_data\":" + standin::jsonString(str(kNotesText.toUtf8())) + ",\"err\":9}")))},
            {"state 0", failMsj(QStringLiteral("Usuario o contraseña incorrectos"))},
            {"state text 0", failMsj(QStringLiteral("Sesión vencida"))},
            {"state 0.9", failMsj(QStringLiteral("Rechazado"))},
            {"empty body", failMsj(kDetalles2 + "JSON text is empty")},
            {"HTML page with 200", failMsj(kDetalles2 + "JSON text not valid: illegal value at offset 1")},
            {"HTML page with 500", failMsj(kDetalles1 + kHtmlPage)},
            {"JSON array", failMsj(kDetalles2 + "the first element of the JSON array is not an object")},
            {"empty JSON array", failMsj(kDetalles2 + "JSON array has no elements")},
            {"object without state", failMsj(kDetalles2 + "value is null, not a number")},
            {"state abc", failMsj(kDetalles2 + "the text \"abc\" is not a number")},
            {"state true", failMsj(kDetalles2 + "value of type bool is not a number")},
            {"dataResult not Base64", okData(QStringLiteral("¡esto no es base64!"))},
            {"dataResult Base64 of plain text", okData(QStringLiteral("aG9sYSBtdW5kbw=="))},
            {"20 MB answer", okData(QString::fromLatin1(bigNotesDataResult()))},
            {"404 without body", failMsj(kDetalles1 + "request completed with error")},
            {"500 text mentioning SsL", failMsj(kDetalles1 + kSinConexion)},
            {"answer after the time-out", failMsj(kDetalles1 + "Operation canceled")},
            {"connection refused", failMsj(kDetalles1 + "Connection refused")},
            {"connection reset mid-body", failMsj(kDetalles1 + "Connection closed")},
            {"TLS failure", failMsj(kDetalles1 + kSinConexion)},
        });
    }

    void setupCases()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, cut);
        QFETCH(QVariantMap, expected);
        prepareScenario(kind, status, body, cut, "/api.php");
        clsapi_php api;
        api.initialize();
        // The 15 s limit leaves room for the late case's 2.5 s delay and for moving the 20 MB
        // answer.
        const Map result = test::runTask(api.Setup(rutasRequest()), 15000);
        compareResult(result, expected);
        // Only these kinds reach the server. "refused" and "tls" fail before a request is logged.
        if (kind == "reply" || kind == "late")
            QCOMPARE(server->requests("/api.php").size(), size_t(1));
    }

    // The class and function are expected in upper case, accented letters included. Missing ones
    // become empty text, and a number shows as its digits.
    void failureTextNamesClassAndFunction_data()
    {
        QTest::addColumn<QVariant>("cls");
        QTest::addColumn<QVariant>("function");
        QTest::addColumn<QString>("msj");
        QTest::newRow("lower case") << QVariant("rutas") << QVariant("getRutas")
                                    << QStringLiteral("Ocurrió un error en class RUTAS, función GETRUTAS\n\n"
                                                      "Detalles1:\nConnection refused");
        QTest::newRow("accented letters") << QVariant("Reportes") << QVariant("getResumenDía")
                                          << QStringLiteral("Ocurrió un error en class REPORTES, función "
                                                            "GETRESUMENDÍA\n\nDetalles1:\nConnection refused");
        QTest::newRow("missing class and function") << QVariant() << QVariant()
                                                    << QStringLiteral("Ocurrió un error en class , función \n\n"
                                                                      "Detalles1:\nConnection refused");
        QTest::newRow("number as class") << QVariant(12) << QVariant("x")
                                         << QStringLiteral("Ocurrió un error en class 12, función X\n\n"
                                                           "Detalles1:\nConnection refused");
    }

    void failureTextNamesClassAndFunction()
    {
        QFETCH(QVariant, cls);
        QFETCH(QVariant, function);
        QFETCH(QString, msj);
        // Pointing at closedPort() makes every row fail with "Connection refused", so the rows
        // differ only in the names.
        storeAddress(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
        clsapi_php api;
        api.initialize();
        Map request;
        // Keys are put only when the row gives a valid QVariant, so the "missing" row sends
        // neither key.
        if (cls.isValid())
            request.put("class", cls);
        if (function.isValid())
            request.put("function", function);
        compareResult(test::runTask(api.Setup(request), 10000), failMsj(msj));
    }

    // The rows show that "ssl" is matched in any letter case, even inside a word, while "S S L"
    // with blanks is not. Other texts, and the empty one, come back unchanged.
    void leererr_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("SSL in capitals") << QStringLiteral("SSL handshake failed") << kSinConexion;
        QTest::newRow("ssl in lower case") << QStringLiteral("error de ssl") << kSinConexion;
        QTest::newRow("mixed case inside a word") << QStringLiteral("OpenSsL: fallo") << kSinConexion;
        QTest::newRow("time-out") << QStringLiteral("Operation canceled") << QStringLiteral("Operation canceled");
        QTest::newRow("no connection") << QStringLiteral("Connection refused") << QStringLiteral("Connection refused");
        QTest::newRow("letters apart") << QStringLiteral("S S L") << QStringLiteral("S S L");
        QTest::newRow("empty") << QString() << QString();
    }

    void leererr()
    {
        QFETCH(QString, error);
        QFETCH(QString, text);
        QCOMPARE(clsapi_php::leererr(error), text);
    }

    void concurrentCalls()
    {
        // The handler echoes the request's function name back as dataResult. A missing data_json
        // parses to an empty object, which gives an empty name.
        server->on("/api.php", [](const standin::Request &r) {
            const auto it = r.form.find("data_json");
            const QJsonObject o =
                QJsonDocument::fromJson(it == r.form.end() ? QByteArray() : qba(it->second)).object();
            const std::string function = o.value("function").toString().toStdString();
            standin::Reply out = reply(200, standin::apiAnswer(1, "", standin::jsonString(function)));
            // Only the slow call is delayed. A call that waited for it would finish after it, not
            // before.
            if (function == "lento")
                out.delayMs = 500;
            return out;
        });
        storeAddress(base);
        clsapi_php api;
        api.initialize();
        Map slow;
        slow.put("class", "c");
        slow.put("function", "lento");
        Map fast;
        fast.put("class", "c");
        fast.put("function", "rapido");
        Map slowResult;
        Map fastResult;
        QStringList order;
        auto a = runInto(api.Setup(slow), &slowResult, &order, "lento");
        // The fast call starts only once the slow one has reached the server, so it is sent
        // second.
        QVERIFY(test::waitUntil([&]() { return server->requests("/api.php").size() == 1; }, 5000));
        auto b = runInto(api.Setup(fast), &fastResult, &order, "rapido");
        QVERIFY(test::waitUntil([&]() { return order.size() == 2; }, 5000));
        // The fast call is sent second but expected to finish first. That shows two calls on one
        // client run side by side rather than one after the other.
        QCOMPARE(order, QStringList({"rapido", "lento"}));
        compareResult(slowResult, okData(QStringLiteral("lento")));
        compareResult(fastResult, okData(QStringLiteral("rapido")));
    }

    // ------------------------------------------------------------- VeryServ

    void veryServCases_data()
    {
        // A passing probe returns only err 0. Unlike Setup, it reads no msj or dataResult.
        addScenarioRows({
            {"state 1 with dataResult", errMap(0)},
            {"state 5 without dataResult", errMap(0)},
            {"state text 2.7 with blanks", errMap(0)},
            {"state 0", probeFail(2)},
            {"state text 0", probeFail(2)},
            {"state 0.9", probeFail(2)},
            {"empty body", probeFail(3)},
            {"HTML page with 200", probeFail(3)},
            {"HTML page with 500", probeFail(1)},
            {"JSON array", probeFail(3)},
            {"empty JSON array", probeFail(3)},
            {"object without state", probeFail(3)},
            {"state abc", probeFail(3)},
            {"state true", probeFail(3)},
            {"dataResult not Base64", errMap(0)},
            {"dataResult Base64 of plain text", errMap(0)},
            {"20 MB answer", errMap(0)},
            {"404 without body", probeFail(1)},
            {"500 text mentioning SsL", probeFail(1)},
            {"answer after the time-out", probeFail(1)},
            {"connection refused", probeFail(1)},
            {"connection reset mid-body", probeFail(1)},
            {"TLS failure", probeFail(1)},
        });
    }

    void veryServCases()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, cut);
        QFETCH(QVariantMap, expected);
        prepareScenario(kind, status, body, cut, "/config_server.php");
        clsapi_php api;
        api.initialize();
        compareResult(test::runTask(api.VeryServ(QString()), 15000), expected);
        if (kind == "reply" || kind == "late") {
            const auto reqs = server->requests("/config_server.php");
            QCOMPARE(reqs.size(), size_t(1));
            QCOMPARE(QString::fromStdString(reqs[0].method), QStringLiteral("POST"));
            // The probe's body is expected to be exactly this form field, with no encoding of its
            // own.
            QCOMPARE(qba(reqs[0].body), QByteArray("coordenada=conect_serv"));
        }
    }

    void veryServEmptyVersusTyped()
    {
        // A second server shows which address the probe really used. An empty argument probes the
        // stored address, and a typed one is probed as given, with "/config_server.php" added.
        standin::Server typed;
        const QString typedBase = QString::fromStdString(typed.baseUrl());
        storeAddress(base + "/stored");
        clsapi_php api;
        api.initialize();
        server->queue("/stored/config_server.php", reply(200, standin::apiAnswer(5, "")));
        typed.queue("/typed/config_server.php", reply(200, standin::apiAnswer(5, "")));

        compareResult(test::runTask(api.VeryServ(QString()), 10000), errMap(0));
        compareResult(test::runTask(api.VeryServ(typedBase + "/typed"), 10000), errMap(0));

        // requests() with no path counts every path, so no request went anywhere else.
        QCOMPARE(server->requests().size(), size_t(1));
        QCOMPARE(QString::fromStdString(server->requests()[0].path), QStringLiteral("/stored/config_server.php"));
        QCOMPARE(qba(server->requests()[0].body), QByteArray("coordenada=conect_serv"));
        QCOMPARE(typed.requests().size(), size_t(1));
        QCOMPARE(QString::fromStdString(typed.requests()[0].path), QStringLiteral("/typed/config_server.php"));
        QCOMPARE(qba(typed.requests()[0].body), QByteArray("coordenada=conect_serv"));

        // A typed address is used even when nothing answers there, and the
        // probe stores nothing.
        compareResult(test::runTask(api.VeryServ(QStringLiteral("http://127.0.0.1:%1").arg(closedPort())), 10000),
                      probeFail(1));
        // A blank is not an empty address: it is probed as typed.
        compareResult(test::runTask(api.VeryServ(QStringLiteral(" ")), 10000), probeFail(1));
        // The failing probes reached neither server and changed nothing in the store.
        QCOMPARE(server->requests().size(), size_t(1));
        QCOMPARE(api.getservidor(), base + "/stored");
    }

    // -------------------------------------------------------- VERSION_NOTAS

    void versionNotasCases_data()
    {
        // VERSION_NOTAS decodes dataResult, so an answer with no dataResult fails as empty JSON
        // even though its state passes.
        addScenarioRows({
            {"state 1 with dataResult", okNotes(kNotesText)},
            {"state 5 without dataResult", failMsj(kNotas2 + "JSON text is empty")},
            {"state text 2.7 with blanks", okNotes(kNotesText)},
            {"state 0", failMsj(QStringLiteral("Usuario o contraseña incorrectos"))},
            {"state text 0", failMsj(QStringLiteral("Sesión vencida"))},
            {"state 0.9", failMsj(QStringLiteral("Rechazado"))},
            {"empty body", failMsj(kNotas2 + "JSON text is empty")},
            {"HTML page with 200", failMsj(kNotas2 + "JSON text not valid: illegal value at offset 1")},
            {"HTML page with 500", failMsj(kNotas1 + kHtmlPage)},
            {"JSON array", failMsj(kNotas2 + "the first element of the JSON array is not an object")},
            {"empty JSON array", failMsj(kNotas2 + "JSON array has no elements")},
            {"object without state", failMsj(kNotas2 + "value is null, not a number")},
            {"state abc", failMsj(kNotas2 + "the text \"abc\" is not a number")},
            {"state true", failMsj(kNotas2 + "value of type bool is not a number")},
            {"dataResult not Base64", failMsj(kNotas2 + "the answer is not Base64 text")},
            {"dataResult Base64 of plain text", failMsj(kNotas2 + "JSON text not valid: illegal value at offset 1")},
            {"20 MB answer", okNotes(QString(15 * 1024 * 1024, QLatin1Char('n')))},
            {"404 without body", failMsj(kNotas1 + "request completed with error")},
            // Not replaced by the no-internet text: the error as it came.
            {"500 text mentioning SsL", failMsj(kNotas1 + "Fallo de SsL en el balanceador")},
            {"answer after the time-out", failMsj(kNotas1 + "Operation canceled")},
            {"connection refused", failMsj(kNotas1 + "Connection refused")},
            {"connection reset mid-body", failMsj(kNotas1 + "Connection closed")},
            {"TLS failure", failMsj(kNotas1 + kTlsError)},
        });
    }

    void versionNotasCases()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, cut);
        QFETCH(QVariantMap, expected);
        prepareScenario(kind, status, body, cut, "/config_server.php");
        clsapi_php api;
        api.initialize();
        // VERSION_NOTAS takes no argument. It posts to "/config_server.php" at the stored address,
        // as the request check below expects.
        compareResult(test::runTask(api.VERSION_NOTAS(), 15000), expected);
        if (kind == "reply" || kind == "late") {
            const auto reqs = server->requests("/config_server.php");
            QCOMPARE(reqs.size(), size_t(1));
            QCOMPARE(QString::fromStdString(reqs[0].method), QStringLiteral("POST"));
            QCOMPARE(qba(reqs[0].body), QByteArray("coordenada=get_notas_version"));
        }
    }

    void versionNotasOfAnArray()
    {
        // The notes as a one-element array: its object is read as it is and
        // still gets err 0.
        storeAddress(base);
        // The inner err 3 is dropped. okNotes expects err 0 and only version_data.
        const std::string notes = "[{\"version_data\":\"4.2\",\"err\":3}]";
        server->queue("/config_server.php",
                      reply(200, standin::apiAnswer(1, "", standin::jsonString(standin::b64(notes)))));
        clsapi_php api;
        api.initialize();
        compareResult(test::runTask(api.VERSION_NOTAS(), 10000), okNotes("4.2"));
    }

    // ------------------------------------------------------------- endpoint

    void endpointFixedAtInitialize()
    {
        // A second server tells the two addresses apart: url_api is fixed at initialize, while the
        // getters, VeryServ and VERSION_NOTAS follow the store as it is now.
        standin::Server second;
        const QString secondBase = QString::fromStdString(second.baseUrl());
        storeAddress(base);
        clsapi_php shared;
        shared.initialize();
        // This changes the stored address after initialize, so url_api still names the first
        // server.
        shared.setservidor(secondBase);

        server->queue("/api.php", reply(200, standin::apiAnswer(1, "", "\"viejo\"")));
        compareResult(test::runTask(shared.Setup(rutasRequest()), 10000), okData(QStringLiteral("viejo")));
        QCOMPARE(server->requests("/api.php").size(), size_t(1));
        QCOMPARE(second.requests().size(), size_t(0));
        QCOMPARE(shared.url_api, base + "/api.php");

        QCOMPARE(shared.getservidor(), secondBase);
        QCOMPARE(shared.geturl_codi(), secondBase + "/condi.php");
        QCOMPARE(shared.geturl_dwbackup(), secondBase + "/dwBackup.php");
        QCOMPARE(shared.geturl_upbackup(), secondBase + "/upBackup.php");

        second.queue("/config_server.php", reply(200, standin::apiAnswer(1, "")));
        compareResult(test::runTask(shared.VeryServ(QString()), 10000), errMap(0));
        const std::string notes = standin::b64("{\"version_data\":\"nuevo\"}");
        second.queue("/config_server.php",
                     reply(200, standin::apiAnswer(1, "", standin::jsonString(notes))));
        compareResult(test::runTask(shared.VERSION_NOTAS(), 10000), okNotes("nuevo"));
        // Both requests from the probe and the notes went to the newly stored address.
        QCOMPARE(second.requests("/config_server.php").size(), size_t(2));
        QCOMPARE(server->requests("/config_server.php").size(), size_t(0));

        // A new client initialized after the change builds url_api from the new address.
        clsapi_php fresh;
        fresh.initialize();
        QCOMPARE(fresh.url_api, secondBase + "/api.php");
        second.queue("/api.php", reply(200, standin::apiAnswer(1, "", "\"nuevo\"")));
        compareResult(test::runTask(fresh.Setup(rutasRequest()), 10000), okData(QStringLiteral("nuevo")));
        QCOMPARE(second.requests("/api.php").size(), size_t(1));
        QCOMPARE(server->requests("/api.php").size(), size_t(1));

        // The shared client still calls the start-up address.
        server->queue("/api.php", reply(200, standin::apiAnswer(1, "", "\"viejo\"")));
        compareResult(test::runTask(shared.Setup(rutasRequest()), 10000), okData(QStringLiteral("viejo")));
        QCOMPARE(server->requests("/api.php").size(), size_t(2));
    }

    // Without a scheme, an address is expected to be reached over https on port 443. The proxy
    // sees this in the CONNECT line.
    void addressWithoutSchemeGoesOverHttps_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("msj");
        // The recording proxy drops the tunnel, which the client reports.
        QTest::newRow("server test of a typed address") << "VeryServ typed" << QString();
        QTest::newRow("server test of the stored address") << "VeryServ stored" << QString();
        QTest::newRow("API call") << "Setup" << kDetalles1 + "Proxy connection closed prematurely";
        QTest::newRow("release notes") << "VERSION_NOTAS" << kNotas1 + "Proxy connection closed prematurely";
    }

    void addressWithoutSchemeGoesOverHttps()
    {
        QFETCH(QString, operation);
        QFETCH(QString, msj);
        RecordingProxy proxy;
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", proxy.port()));
        // In the typed case the stored address is an http one at port 1, so the only CONNECT can
        // come from the typed address. The other cases store the address that has no scheme.
        storeAddress(operation == "VeryServ typed" ? QStringLiteral("http://127.0.0.1:1") : "vorn-host.invalid/base");
        clsapi_php api;
        api.initialize();
        Map result;
        if (operation == "VeryServ typed")
            result = test::runTask(api.VeryServ("vorn-host.invalid/base"), 10000);
        else if (operation == "VeryServ stored")
            result = test::runTask(api.VeryServ(QString()), 10000);
        else if (operation == "Setup")
            result = test::runTask(api.Setup(rutasRequest()), 10000);
        else
            result = test::runTask(api.VERSION_NOTAS(), 10000);
        QVERIFY(!proxy.firstLines.isEmpty());
        // The .invalid name never has to resolve, because the host name is passed to the proxy in
        // the CONNECT line.
        QCOMPARE(proxy.firstLines.first(), QStringLiteral("CONNECT vorn-host.invalid:443 HTTP/1.1"));
        compareResult(result, msj.isEmpty() ? probeFail(1) : failMsj(msj));
        // None of the operations stores anything, so the address stored before the call is still
        // there.
        QCOMPARE(api.getservidor(), operation == "VeryServ typed" ? QStringLiteral("http://127.0.0.1:1")
                                                                   : QStringLiteral("vorn-host.invalid/base"));
    }
};

// Runs the tests with a QCoreApplication and no GUI. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TstApiClient)
#include "tst_apiclient.moc"
