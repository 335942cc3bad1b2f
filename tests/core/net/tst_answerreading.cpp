// Server answers and the session record read end to end: the answer's state
// through the API client and the login against the stand-in server, and
// session values written and read back through the session file.

#include "core/local/clsaccesos.h"
#include "core/local/shared.h"
#include "core/net/clsapi_php.h"
#include "core/util/base64.h"
#include "platform/httptask.h"
#include "standin.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>

using namespace vorn;

namespace {

const std::string kApi = "/api.php";
const std::string kProbe = "/config_server.php";

standin::Reply reply(const std::string &body)
{
    standin::Reply r;
    r.status = 200;
    r.body = body;
    return r;
}

const char *kSessionJson = R"({"cod_vn":"VN-07","cod_user":"U12","correo":"ana@ejemplo.com","pass":"p4ss","rango":1})";

// An answer with the given state, written as JSON text as it stands.
std::string answerWithState(const std::string &stateJson, const std::string &dataResultJson)
{
    return R"({"state":)" + stateJson + R"(,"msj":"Rechazado","dataResult":)" + dataResultJson + "}";
}

struct Env {
    test::TempDocuments docs;
    Shared s;
    clsaccesos accesos;
    clsapi_php api;

    explicit Env(const QString &base)
    {
        s.accesos = &accesos;
        s.api_vorn = &api;
        setShared(&s);
        accesos.initialize();
        api.serv.initialize();
        api.setservidor(base);
        api.initialize();
    }
    ~Env() { setShared(nullptr); }

    QString sessionFile() const { return QDir(docs.documents()).filePath(QStringLiteral("memoria.dll")); }
};

} // namespace

class TstAnswerReading : public QObject
{
    Q_OBJECT

    standin::Server server;
    std::unique_ptr<Env> env;

    QString base() const { return QString::fromStdString(server.baseUrl()); }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("vorn"));
        HttpService::instance().setTransferTimeout(3000);
    }

    void init()
    {
        server.clearRequests();
        env = std::make_unique<Env>(base());
    }

    void cleanup() { env.reset(); }

    // A state is read as a number and its whole part taken; a number whose
    // whole part is no 64-bit integer is no state at all: the answer is a
    // reading error, never a success.
    void loginState_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("outcome"); // 0 logged in, 1 refused, 2 reading error

        QTest::newRow("1") << QStringLiteral("1") << 0;
        QTest::newRow("5") << QStringLiteral("5") << 0;
        QTest::newRow("-1") << QStringLiteral("-1") << 0;
        QTest::newRow("1.5") << QStringLiteral("1.5") << 0;
        QTest::newRow("text 1e3") << QStringLiteral("\"1e3\"") << 0;
        QTest::newRow("9.2e18") << QStringLiteral("9.2e18") << 0;
        QTest::newRow("-2^63 exactly") << QStringLiteral("-9223372036854775808") << 0;
        QTest::newRow("0") << QStringLiteral("0") << 1;
        QTest::newRow("0.5") << QStringLiteral("0.5") << 1;
        QTest::newRow("-0.9") << QStringLiteral("-0.9") << 1;
        QTest::newRow("text 0") << QStringLiteral("\"0\"") << 1;
        QTest::newRow("1e300") << QStringLiteral("1e300") << 2;
        QTest::newRow("-1e300") << QStringLiteral("-1e300") << 2;
        QTest::newRow("9.3e18") << QStringLiteral("9.3e18") << 2;
        QTest::newRow("-1e19") << QStringLiteral("-1e19") << 2;
        QTest::newRow("2^63 exactly") << QStringLiteral("9223372036854775808") << 2;
        QTest::newRow("text 1e300") << QStringLiteral("\"1e300\"") << 2;
        QTest::newRow("text inf") << QStringLiteral("\"inf\"") << 2;
        QTest::newRow("text nan") << QStringLiteral("\"nan\"") << 2;
        QTest::newRow("word") << QStringLiteral("\"uno\"") << 2;
        QTest::newRow("true") << QStringLiteral("true") << 2;
    }

    void loginState()
    {
        QFETCH(QString, state);
        QFETCH(int, outcome);
        const std::string record = standin::jsonString(standin::b64(kSessionJson));
        server.queue(kApi, reply(answerWithState(state.toStdString(), record)));
        const Map r = test::runTask(env->accesos.Acceder(QStringLiteral("ana@ejemplo.com"), QStringLiteral("p4ss")));
        const QString msj = r.text(QStringLiteral("msj"));
        switch (outcome) {
        case 0:
            QCOMPARE(msj, QString());
            QCOMPARE(values::toInteger(r.get(QStringLiteral("err"))), 0);
            QVERIFY(env->accesos.getstate());
            QCOMPARE(env->accesos.getcod_user(), QStringLiteral("U12"));
            break;
        case 1:
            QCOMPARE(values::toInteger(r.get(QStringLiteral("err"))), 1);
            QCOMPARE(msj, QStringLiteral("Rechazado"));
            QVERIFY(!env->accesos.getstate());
            break;
        default:
            QCOMPARE(values::toInteger(r.get(QStringLiteral("err"))), 1);
            QVERIFY2(msj.startsWith(QStringLiteral("Ocurrió un error en class ACCESOS, función LOGIN\n\nDetalles2:\n")),
                     qPrintable(msj));
            QVERIFY(!env->accesos.getstate());
            QVERIFY(!QFile::exists(env->sessionFile()));
            break;
        }
        QCOMPARE(server.requests(kApi).size(), size_t(1));
    }

    // The same for the server probe: an answer without an integer state is
    // a probe error (state 3), never "the server is there".
    void probeState_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("err");
        QTest::addColumn<int>("failure");
        QTest::newRow("1") << QStringLiteral("1") << 0 << -1;
        QTest::newRow("0") << QStringLiteral("0") << 1 << 2;
        QTest::newRow("1e300") << QStringLiteral("1e300") << 1 << 3;
        QTest::newRow("-1e19") << QStringLiteral("-1e19") << 1 << 3;
        QTest::newRow("9.3e18") << QStringLiteral("9.3e18") << 1 << 3;
    }

    void probeState()
    {
        QFETCH(QString, state);
        QFETCH(int, err);
        QFETCH(int, failure);
        server.queue(kProbe, reply(answerWithState(state.toStdString(), "null")));
        const Map r = test::runTask(env->api.VeryServ(QString()));
        QCOMPARE(values::toInteger(r.get(QStringLiteral("err"))), err);
        if (failure < 0)
            QVERIFY(!r.contains(QStringLiteral("state")));
        else
            QCOMPARE(values::toInteger(r.get(QStringLiteral("state"))), failure);
    }

    // A value kept in the session reads back exactly as it was put, whatever
    // characters it holds (a byte-order mark after an escape or at the start
    // of a text included), through the file and a new session object.
    void sessionValueRoundTrip_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("mark after an escape") << QStringLiteral(u"\n\uFEFFx");
        QTest::newRow("mark at the start") << QStringLiteral(u"\uFEFFFerretería");
        QTest::newRow("mark only") << QStringLiteral(u"\uFEFF");
        QTest::newRow("two marks") << QStringLiteral(u"\uFEFF\uFEFF");
        QTest::newRow("mark after a quote") << QStringLiteral(u"\"\uFEFFa\"");
        QTest::newRow("escapes and emoji") << QStringLiteral(u"tab\t\"q\" \\ / 😀 \u0001 ñ");
        QTest::newRow("noncharacters") << QStringLiteral(u"\uFFFE\uFFFF\uFDD0") + QString::fromUcs4(U"\U0010FFFF");
        QTest::newRow("empty") << QString(QLatin1String(""));
    }

    void sessionValueRoundTrip()
    {
        QFETCH(QString, value);
        const std::string record = standin::jsonString(standin::b64(kSessionJson));
        server.queue(kApi, reply(answerWithState("1", record)));
        const Map r = test::runTask(env->accesos.Acceder(QStringLiteral("ana@ejemplo.com"), QStringLiteral("p4ss")));
        QCOMPARE(r.text(QStringLiteral("msj")), QString());

        QVERIFY(test::runTask(env->accesos.setData(QStringLiteral("nom_em"), value)));
        QCOMPARE(env->accesos.getnom_em(), value);
        QCOMPARE(env->accesos.getnom_em().size(), value.size());
        // The same value under a key that holds it too.
        QVERIFY(test::runTask(env->accesos.setData(value, QStringLiteral("clave"))));
        clsaccesos other;
        const auto session = other.readSession();
        QVERIFY(session.has_value());
        QCOMPARE(session->text(QStringLiteral("nom_em")), value);
        QCOMPARE(session->text(value), QStringLiteral("clave"));
        QCOMPARE(session->text(QStringLiteral("cod_user")), QStringLiteral("U12"));
        // A further change keeps the value as it is.
        QVERIFY(test::runTask(env->accesos.setData(QStringLiteral("otro"), 1)));
        QCOMPARE(env->accesos.getnom_em(), value);
    }
};

QTEST_GUILESS_MAIN(TstAnswerReading)
#include "tst_answerreading.moc"
