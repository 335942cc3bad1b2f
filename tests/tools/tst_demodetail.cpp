// The demo server's client detail calls, run as the built program and
// reached through the application's own clients: the payment card of a
// credit, the winning tickets with their two Base64 layers, and the map page
// that the map link opens.
#include "core/local/clsservidor.h"
#include "core/net/clsapi_php.h"
#include "core/util/base64.h"
#include "platform/httptask.h"
#include "testenv.h"
#include "ui/common/maplink.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <memory>

#include <vorn_settings.h>

#ifndef VORN_STANDIN_EXE
#error "VORN_STANDIN_EXE must name the built vorn-standin program (tools/CMakeLists.txt sets it)"
#endif

using namespace vorn;

namespace {

const QString kAdmin = QStringLiteral("admin@cobranzas.example.com");
const QString kAdminPass = QStringLiteral("demo1234");
const QString kBasic = QStringLiteral("oficina@cobranzas.example.com");
const QString kBasicPass = QStringLiteral("oficina1234");

// Builds the request envelope that clsapi_php::Setup takes: the class and function names, with the
// parameters stored under "parametros" as a QVariant holding Map::writable(params).
Map apiRequest(const QString &cls, const QString &function, const QVariantMap &params)
{
    Map request;
    request.put(QStringLiteral("class"), cls);
    request.put(QStringLiteral("function"), function);
    request.put(QStringLiteral("parametros"), QVariant::fromValue(Map::writable(params)));
    return request;
}

} // namespace

class tst_demodetail : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::TempDocuments> m_docs;
    // The standin server child process. initTestCase starts it and cleanupTestCase stops it.
    std::unique_ptr<QProcess> m_process;
    QString m_base;
    std::unique_ptr<clsapi_php> m_api;
    // The company code from the admin login in initTestCase; every detail call sends it.
    QString m_codVn;

    // params is taken by value, so adding the credentials does not touch the caller's map. The
    // credentials default to the admin account, and each call waits up to 10000 ms for its task.
    Map call(const QString &function, QVariantMap params, const QString &correo = kAdmin,
             const QString &pass = kAdminPass)
    {
        params.insert(QStringLiteral("correo"), correo);
        params.insert(QStringLiteral("pass"), pass);
        return test::runTask(m_api->Setup(apiRequest(QStringLiteral("clientes"), function, params)), 10000);
    }

    // Gives an empty array when err is not 0, so to callers a refused request looks the same as a
    // credit with no card rows. The route defaults to 101.
    QJsonArray card(const QString &cod_prest, const QString &cod_ruta = QStringLiteral("101"))
    {
        const Map r = call(QStringLiteral("getTar"), {{QStringLiteral("cod_vn"), m_codVn},
                                                      {QStringLiteral("cod_ruta"), cod_ruta},
                                                      {QStringLiteral("cod_prest"), cod_prest}});
        if (r.get(QStringLiteral("err")).toInt() != 0)
            return {};
        // Two Base64 layers: dataResult decodes to a map (flag true), and that map's listTar
        // member decodes to the row list (flag false).
        const Map data = base64::tomap(r.text(QStringLiteral("dataResult")), true);
        QJsonArray out;
        for (const QVariant &v : base64::tolist(data.text(QStringLiteral("listTar")), false))
            out.append(QJsonObject::fromVariantMap(values::toMap(v).data()));
        return out;
    }

    // Sends the last four, three and two digits of number, e.g. "0427" gives cifras3 "427" and
    // cifras2 "27". cfr says how many trailing digits must match, as ticketsMatchTheirDigits
    // checks. Like card, it returns an empty array on any refusal.
    QJsonArray tickets(const QString &number, int cfr)
    {
        const Map r = call(QStringLiteral("boletaGanadora"),
                           {{QStringLiteral("cod_vn"), m_codVn},
                            {QStringLiteral("cifras4"), number},
                            {QStringLiteral("cifras3"), number.mid(1)},
                            {QStringLiteral("cifras2"), number.mid(2)},
                            {QStringLiteral("cfr"), cfr}});
        if (r.get(QStringLiteral("err")).toInt() != 0)
            return {};
        const Map data = base64::tomap(r.text(QStringLiteral("dataResult")), true);
        QJsonArray out;
        // Unlike listTar in card, the inner list here is decoded with the flag true.
        for (const QVariant &v : base64::tolist(data.text(QStringLiteral("list")), true))
            out.append(QJsonObject::fromVariantMap(values::toMap(v).data()));
        return out;
    }

    // GET of an address as given; the status and the body.
    QPair<int, QString> get(const QString &url)
    {
        // Waits up to 10000 ms for the download. When there is no response stream, the error
        // message is returned as the body, so a failed request still yields text for diagnostics.
        HttpTask task;
        task.download(url);
        test::runTask(task.waitDone(), 10000);
        QString body;
        if (QIODevice *stream = task.responseStream())
            body = QString::fromUtf8(stream->readAll());
        else
            body = task.errorMessage();
        return {task.status(), body};
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Set before the temporary documents, settings store and API client below are created.
        QCoreApplication::setApplicationName(QStringLiteral("vorn"));
        // A 5000 ms transfer timeout, half of the 10000 ms that each runTask waits.
        HttpService::instance().setTransferTimeout(5000);
        m_docs = std::make_unique<test::TempDocuments>();
        m_process = std::make_unique<QProcess>();
        m_process->setProgram(QStringLiteral(VORN_STANDIN_EXE));
        // Port 0 is passed. The real address comes back on standard output and is parsed below.
        m_process->setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quiet")});
        m_process->start();
        QVERIFY(m_process->waitForStarted(10000));
        // Group 1 captures the whole base address, which becomes m_base; the port group is not
        // used.
        static const QRegularExpression listening(QStringLiteral("listening on (http://127\\.0\\.0\\.1:(\\d+))\\n"));
        QString out;
        QDeadlineTimer deadline(test::kMinWaitMs);
        // Reads standard output in 100 ms slices and appends each to out, because the startup line
        // may arrive in pieces. The loop stops on a match, at the deadline, or when the process
        // exits.
        while (!deadline.hasExpired() && m_base.isEmpty() && m_process->state() != QProcess::NotRunning) {
            m_process->waitForReadyRead(100);
            out += QString::fromUtf8(m_process->readAllStandardOutput());
            const auto m = listening.match(out);
            if (m.hasMatch())
                m_base = m.captured(1);
        }
        // On failure, prints everything the server wrote so far.
        QVERIFY2(!m_base.isEmpty(), qPrintable(out));
        // The server address is stored through clsservidor before the API client is created and
        // initialised.
        clsservidor store;
        store.initialize();
        store.seturl(m_base);
        m_api = std::make_unique<clsapi_php>();
        m_api->initialize();
        // The admin login. Its dataResult is one Base64 layer holding a map with cod_vn.
        const Map login = test::runTask(
            m_api->Setup(apiRequest(QStringLiteral("accesos"), QStringLiteral("login"),
                                    {{QStringLiteral("correo"), kAdmin}, {QStringLiteral("pass"), kAdminPass}})),
            10000);
        QCOMPARE(login.get(QStringLiteral("err")).toInt(), 0);
        m_codVn = base64::tomap(login.text(QStringLiteral("dataResult")), true).text(QStringLiteral("cod_vn"));
        QVERIFY(!m_codVn.isEmpty());
    }

    void cleanupTestCase()
    {
        // The API client is released before the server process is stopped.
        m_api.reset();
        if (m_process && m_process->state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(m_process->processId()), SIGTERM);
            QVERIFY(m_process->waitForFinished(10000));
        }
    }

    void cardIsFixedByTheCreditCode_data()
    {
        QTest::addColumn<QString>("cod_prest");
        QTest::newRow("P-1") << QStringLiteral("P-1");
        QTest::newRow("P-2") << QStringLiteral("P-2");
        // A code with a non-ASCII letter checks that such codes pass through both encodings.
        QTest::newRow("a long code") << QStringLiteral("101-000123-Ñ");
    }
    void cardIsFixedByTheCreditCode()
    {
        QFETCH(QString, cod_prest);
        const QJsonArray first = card(cod_prest);
        // The same credit code must give an identical card on a second request.
        QCOMPARE(card(cod_prest), first);
        // Makes sure not every row passes on empty cards, since card also returns empty on
        // refusal.
        QVERIFY(!card(QStringLiteral("P-1")).isEmpty() || !card(QStringLiteral("P-2")).isEmpty());
        QString lastDate;
        for (const QJsonValue &v : first) {
            const QJsonObject row = v.toObject();
            // QJsonObject::keys is sorted, so the expected list is written in alphabetical order.
            QCOMPARE(row.keys(), (QStringList{"ab", "fecha_reg", "hora_reg", "sald", "tp"}));
            QVERIFY(QDate::fromString(row.value(QStringLiteral("fecha_reg")).toString(), QStringLiteral("yyyy-MM-dd")).isValid());
            // Plain string comparison of yyyy-MM-dd text follows date order. The empty lastDate
            // sorts before any date, so the dates must strictly increase: no two rows on one day.
            QVERIFY(row.value(QStringLiteral("fecha_reg")).toString() > lastDate);
            lastDate = row.value(QStringLiteral("fecha_reg")).toString();
            QVERIFY(QTime::fromString(row.value(QStringLiteral("hora_reg")).toString(), QStringLiteral("HH:mm:ss")).isValid());
            const int tp = row.value(QStringLiteral("tp")).toInt();
            QVERIFY(tp >= 0 && tp <= 3);
            QVERIFY(row.value(QStringLiteral("ab")).toDouble() > 0);
        }
    }

    void cardsDifferByCredit()
    {
        QSet<QString> seen;
        for (int i = 0; i < 8; ++i)
            seen.insert(QString::fromUtf8(QJsonDocument(card(QStringLiteral("C-%1").arg(i))).toJson()));
        // More than 4 distinct texts means at least 5 of the 8 cards differ.
        QVERIFY(seen.size() > 4);
    }

    void cardRefusals_data()
    {
        QTest::addColumn<QString>("cod_ruta");
        QTest::addColumn<QString>("pass");
        QTest::addColumn<QString>("msj");
        // Route 999 with valid credentials, against the password case below on route 101. Both
        // must give err 1 and this exact message.
        QTest::newRow("route of no company") << QStringLiteral("999") << kAdminPass
                                             << QStringLiteral("La ruta no existe o no está asignada al usuario.");
        QTest::newRow("wrong password") << QStringLiteral("101") << QStringLiteral("x")
                                        << QStringLiteral("Correo o clave incorrectos.");
    }
    void cardRefusals()
    {
        QFETCH(QString, cod_ruta);
        QFETCH(QString, pass);
        QFETCH(QString, msj);
        const Map r = call(QStringLiteral("getTar"),
                           {{QStringLiteral("cod_vn"), m_codVn},
                            {QStringLiteral("cod_ruta"), cod_ruta},
                            {QStringLiteral("cod_prest"), QStringLiteral("P-1")}},
                           kAdmin, pass);
        QCOMPARE(r.get(QStringLiteral("err")).toInt(), 1);
        QCOMPARE(r.text(QStringLiteral("msj")), msj);
    }

    void ticketsMatchTheirDigits_data()
    {
        QTest::addColumn<QString>("number");
        QTest::newRow("0427") << QStringLiteral("0427");
        QTest::newRow("9315") << QStringLiteral("9315");
    }
    void ticketsMatchTheirDigits()
    {
        QFETCH(QString, number);
        // For "0427": cfr 2 rows must end in "27", cfr 3 rows in "427", and cfr 4 rows must equal
        // "0427".
        const QJsonArray two = tickets(number, 2);
        const QJsonArray three = tickets(number, 3);
        const QJsonArray four = tickets(number, 4);
        QVERIFY(!two.isEmpty());
        // Each stricter digit count may only keep or shrink the number of rows.
        QVERIFY(three.size() <= two.size());
        QVERIFY(four.size() <= three.size());
        for (const QJsonValue &v : two) {
            const QJsonObject o = v.toObject();
            QVERIFY(o.value(QStringLiteral("bl")).toString().endsWith(number.mid(2)));
            // Every cfr 2 row must carry these members besides bl.
            for (const char *key : {"nom_ruta", "nom", "dni", "dr", "cel", "entrega", "blv"})
                QVERIFY2(o.contains(QLatin1String(key)), key);
        }
        for (const QJsonValue &v : three)
            QVERIFY(v.toObject().value(QStringLiteral("bl")).toString().endsWith(number.mid(1)));
        for (const QJsonValue &v : four)
            QCOMPARE(v.toObject().value(QStringLiteral("bl")).toString(), number);
        // A repeated request must give the same tickets.
        QCOMPARE(tickets(number, 2), two);
    }

    void ticketsOfTheUsersRoutesOnly()
    {
        // The basic user's request must succeed, and none of its rows may name the route Norte.
        const Map r = call(QStringLiteral("boletaGanadora"),
                           {{QStringLiteral("cod_vn"), m_codVn},
                            {QStringLiteral("cifras4"), QStringLiteral("0427")},
                            {QStringLiteral("cifras3"), QStringLiteral("427")},
                            {QStringLiteral("cifras2"), QStringLiteral("27")},
                            {QStringLiteral("cfr"), 2}},
                           kBasic, kBasicPass);
        QCOMPARE(r.get(QStringLiteral("err")).toInt(), 0);
        const Map data = base64::tomap(r.text(QStringLiteral("dataResult")), true);
        for (const QVariant &v : base64::tolist(data.text(QStringLiteral("list")), true))
            QVERIFY(values::toMap(v).text(QStringLiteral("nom_ruta")) != QStringLiteral("Norte"));
    }

    void ticketNumberChecked()
    {
        // "12.5" is not four digits; cifras3 and cifras2 are left out, and the request is refused.
        const Map r = call(QStringLiteral("boletaGanadora"),
                           {{QStringLiteral("cod_vn"), m_codVn},
                            {QStringLiteral("cifras4"), QStringLiteral("12.5")},
                            {QStringLiteral("cfr"), 4}});
        QCOMPARE(r.get(QStringLiteral("err")).toInt(), 1);
        QCOMPARE(r.text(QStringLiteral("msj")), QStringLiteral("La boleta tiene que ser de 4 cifras."));
    }

    void mapPageShowsThePoint()
    {
        // A name whose payload's Base64 holds a '+', which only the
        // percent-encoded link carries through a query reader.
        Map payload;
        QString b64;
        // Appends 0 to 63 '?' characters to the name until the payload's Base64 text contains a
        // '+'. Each extra character changes the encoded bytes.
        for (int i = 0; i < 64 && !b64.contains(QLatin1Char('+')); ++i) {
            // The '>' and "<b>" in the name and the '&' in the address test HTML escaping on the
            // page.
            payload = maplink::payload(QStringLiteral("José >") + QString(i, QLatin1Char('?')) + QStringLiteral(" <b>"),
                                       QStringLiteral("4.6097"), -74.08, QStringLiteral("Calle 5 & 3"));
            b64 = maplink::encode(payload);
        }
        QVERIFY(b64.contains(QLatin1Char('+')));
        // toEncoded gives the percent-encoded link, in which '+' survives the query reader.
        const QUrl link = maplink::link(m_base, payload);
        const auto [status, body] = get(QString::fromLatin1(link.toEncoded()));
        QCOMPARE(status, 200);
        // The page must show the name HTML-escaped, exactly as toHtmlEscaped renders it.
        QVERIFY2(body.contains(QStringLiteral("<h1 id=\"nom\">") + payload.text(QStringLiteral("nom")).toHtmlEscaped()),
                 qPrintable(body));
        QVERIFY(body.contains(QStringLiteral("<p id=\"dr\">Calle 5 &amp; 3</p>")));
        QVERIFY(body.contains(QStringLiteral("<span id=\"lat\">4.6097</span>")));
        QVERIFY(body.contains(QStringLiteral("<span id=\"log\">-74.08</span>")));

        // The same text not percent-encoded loses its '+' on the way.
        const auto [rawStatus, rawBody] = get(m_base + QStringLiteral("/GoogleMap.php?post=") + b64);
        QCOMPARE(rawStatus, 400);
        Q_UNUSED(rawBody);
    }

    void mapPageChecksTheKey()
    {
        // The five-argument payload takes the key first, here a key other than the configured one,
        // so the page refuses with 403.
        const Map payload = maplink::payload(QStringLiteral("OTRACLAVE_XXXXX"), QStringLiteral("Ana"),
                                             QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("x"));
        const auto [status, body] = get(QString::fromLatin1(maplink::link(m_base, payload).toEncoded()));
        QCOMPARE(status, 403);
        QVERIFY(body.contains(QStringLiteral("Acceso denegado.")));
        // The four-argument form fills in settings::MapLinkKey as the key, which the server
        // accepts with 200.
        const Map good = maplink::payload(QStringLiteral("Ana"), QStringLiteral("1"), QStringLiteral("2"),
                                          QStringLiteral("x"));
        QCOMPARE(good.text(QStringLiteral("key")), QString::fromUtf8(settings::MapLinkKey));
        QCOMPARE(get(QString::fromLatin1(maplink::link(m_base, good).toEncoded())).first, 200);
    }
};

QTEST_MAIN(tst_demodetail)
#include "tst_demodetail.moc"
