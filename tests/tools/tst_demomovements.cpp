// The demonstration server's movements (vorn-standin run as its own process,
// driven through the application's API client): getMovi for each kind over a
// date range from the seeded generator, in route, date and time order, the
// same movements on every run, and the refusals the server gives.
#include "core/local/clsservidor.h"
#include "core/net/clsapi_php.h"
#include "core/util/base64.h"
#include "platform/httptask.h"
#include "testenv.h"
#include "tools/standin/demo_movements.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <memory>

#ifndef VORN_STANDIN_EXE
#error "VORN_STANDIN_EXE must name the built vorn-standin program (tools/CMakeLists.txt sets it)"
#endif

using namespace vorn;

namespace {

const QString kAdmin = QStringLiteral("admin@cobranzas.example.com");
const QString kAdminPass = QStringLiteral("demo1234");
// Has no password constant; the refusal row that uses it supplies its own.
const QString kCaja = QStringLiteral("caja@cobranzas.example.com");

// A running vorn-standin with its own arguments.
struct Standin {
    QProcess process;
    QString base;

    // Extra arguments come after the fixed port and quiet flags. It returns false if the process
    // does not start within 5000 ms, exits before printing its address, or stays silent until the
    // deadline.
    bool start(const QStringList &args)
    {
        process.setProgram(QStringLiteral(VORN_STANDIN_EXE));
        process.setArguments(QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quiet")} + args);
        process.start();
        if (!process.waitForStarted(5000))
            return false;
        static const QRegularExpression listening(QStringLiteral("listening on (http://127\\.0\\.0\\.1:(\\d+))\\n"));
        QString out;
        QDeadlineTimer deadline(test::kMinWaitMs);
        while (!deadline.hasExpired()) {
            // The match is tried before each read, so a startup line already in out returns at
            // once.
            const auto m = listening.match(out);
            if (m.hasMatch()) {
                base = m.captured(1);
                return true;
            }
            if (process.state() == QProcess::NotRunning)
                return false;
            process.waitForReadyRead(100);
            out += QString::fromUtf8(process.readAllStandardOutput());
        }
        return false;
    }
    // SIGTERM first. If the process is still running after 5000 ms, QProcess::kill, then up to
    // 2000 ms more to reap it.
    ~Standin()
    {
        if (process.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
            if (!process.waitForFinished(5000)) {
                process.kill();
                process.waitForFinished(2000);
            }
        }
    }
};

struct Client {
    std::unique_ptr<clsapi_php> api = std::make_unique<clsapi_php>();

    // Points the client straight at base plus /api.php by setting url_api, without going through
    // clsservidor.
    explicit Client(const QString &base) { api->url_api = base + QStringLiteral("/api.php"); }

    // Starts from a valid request: the admin account, company 1001, Abonos with tp 0, route 101,
    // and 2026-12-01 to 2026-12-13. Each entry of over replaces its default, and a null value
    // removes the key. So {"tp", QVariant()} sends no tp at all.
    Map getMovi(const QVariantMap &over)
    {
        QVariantMap p{{QStringLiteral("correo"), kAdmin},
                      {QStringLiteral("pass"), kAdminPass},
                      {QStringLiteral("cod_vn"), QStringLiteral("1001")},
                      {QStringLiteral("tipo_mv"), QStringLiteral("Abonos")},
                      {QStringLiteral("tp"), 0},
                      {QStringLiteral("codeRutas"), QVariantList{QStringLiteral("101")}},
                      {QStringLiteral("fecha1"), QStringLiteral("2026-12-01")},
                      {QStringLiteral("fecha2"), QStringLiteral("2026-12-13")}};
        for (auto it = over.cbegin(); it != over.cend(); ++it) {
            if (it.value().isNull())
                p.remove(it.key());
            else
                p.insert(it.key(), it.value());
        }
        Map request;
        request.put(QStringLiteral("class"), QStringLiteral("movimientos"));
        request.put(QStringLiteral("function"), QStringLiteral("getMovi"));
        request.put(QStringLiteral("parametros"), QVariant::fromValue(Map::writable(p)));
        // Waits test::kMinWaitMs for the answer.
        return test::runTask(api->Setup(request), test::kMinWaitMs);
    }

    // The rows of a successful answer, decoded as the movements page does.
    QVariantList rows(const QVariantMap &over)
    {
        const Map r = getMovi(over);
        if (r.get(QStringLiteral("err")).toInt() != 0)
            return {QStringLiteral("refused: ") + r.text(QStringLiteral("msj"))};
        const Map data = base64::tomap(r.text(QStringLiteral("dataResult")), true);
        return base64::tolist(data.text(QStringLiteral("list")), false);
    }
};

// One "route|date|time|value" string per row. A missing member gives empty text, so a row without
// hora reads "name|date||value".
QStringList keysOf(const QVariantList &rows)
{
    QStringList out;
    for (const QVariant &v : rows) {
        const Map m = values::toMap(v);
        out << m.text(QStringLiteral("nom_ruta")) + QLatin1Char('|') + m.text(QStringLiteral("fecha")) + QLatin1Char('|') +
                   m.text(QStringLiteral("hora")) + QLatin1Char('|') + m.text(QStringLiteral("valor"));
    }
    return out;
}

} // namespace

class TstDemoMovements : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::TempDocuments> m_docs;
    std::unique_ptr<Standin> m_standin;
    std::unique_ptr<Client> m_client;

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("vorn"));
        m_docs = std::make_unique<test::TempDocuments>();
        m_standin = std::make_unique<Standin>();
        // Seed 3 and 30000 movements must match the perCellFor(30000, 3) and seed 3 used to
        // rebuild the expected rows.
        QVERIFY(m_standin->start({QStringLiteral("--seed"), QStringLiteral("3"), QStringLiteral("--movements"),
                                  QStringLiteral("30000")}));
        m_client = std::make_unique<Client>(m_standin->base);
    }

    void cleanupTestCase()
    {
        m_client.reset();
        m_standin.reset();
    }

    void everyKindFromTheGenerator_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("tp");
        QTest::addColumn<QStringList>("members");
        // Member lists are written sorted because they are compared with the sorted keys of a row.
        const QStringList pay{"dni", "fecha", "hora", "nom", "nom_ruta", "valor"};
        const QStringList cash{"descrip", "fecha", "hora", "nom_ruta", "valor"};
        QTest::newRow("Abonos") << QStringLiteral("Abonos") << 0 << pay;
        QTest::newRow("Descuentos") << QStringLiteral("Descuentos") << 1 << pay;
        QTest::newRow("Cobro Interés") << QStringLiteral("Cobro Interés") << 2 << pay;
        QTest::newRow("Multas") << QStringLiteral("Multas") << 3 << pay;
        QTest::newRow("Gastos") << QStringLiteral("Gastos") << 1 << cash;
        QTest::newRow("Retiros") << QStringLiteral("Retiros") << 2 << cash;
        QTest::newRow("Depósitos") << QStringLiteral("Depósitos") << 3 << cash;
        // tp -1 marks kinds sent with no tp: the test passes a null QVariant, which getMovi
        // removes.
        QTest::newRow("Auditorías") << QStringLiteral("Auditorías") << -1 << cash;
        QTest::newRow("Préstamos") << QStringLiteral("Préstamos") << -1
                                   << QStringList{"blv", "dni", "fecha", "nom", "nom_ruta", "ti", "total", "valor"};
        QTest::newRow("Canceladas") << QStringLiteral("Canceladas") << -1
                                    << QStringList{"dni", "estado2", "fecha", "nom", "nom_ruta", "valor"};
    }

    void everyKindFromTheGenerator()
    {
        QFETCH(QString, kind);
        QFETCH(int, tp);
        QFETCH(QStringList, members);
        QVariantMap over{{QStringLiteral("tipo_mv"), kind},
                         {QStringLiteral("codeRutas"), QVariantList{QStringLiteral("103"), QStringLiteral("101")}}};
        over.insert(QStringLiteral("tp"), tp >= 0 ? QVariant(tp) : QVariant());
        const QVariantList rows = m_client->rows(over);
        // The generator's movements of each route and day, routes in the
        // order asked, days ascending.
        const int perCell = demo::movements::perCellFor(30000, 3);
        QVERIFY(perCell > 0);
        QStringList expected;
        qint64 gastosSum = 0;
        // The route names the rows are expected to carry for codes 103 and 101.
        const QList<QPair<QString, QString>> routes{{QStringLiteral("103"), QStringLiteral("Sur Ñuñoa")},
                                                    {QStringLiteral("101"), QStringLiteral("Centro")}};
        for (const auto &route : routes) {
            const QString code = route.first;
            const QString name = route.second;
            // Inclusive range, the same as the default fecha1 and fecha2.
            for (QDate d(2026, 12, 1); d <= QDate(2026, 12, 13); d = d.addDays(1)) {
                const int n = demo::movements::count(3, code, d, kind, perCell);
                qint64 daySum = 0;
                for (const auto &m : demo::movements::generate(3, code, d, kind, n)) {
                    expected << name + QLatin1Char('|') + d.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('|') +
                                    m.hora + QLatin1Char('|') + QString::number(m.valor);
                    daySum += m.valor;
                }
                // The report figures read the same sums.
                QCOMPARE(demo::movements::sum(3, code, d, kind, perCell), daySum);
                // gastosSum adds each day's total for whatever kind the row tests.
                gastosSum += daySum;
            }
        }
        // At least 14 rows, more than one per day of the 13-day range, so the comparison covers
        // real data.
        QVERIFY(expected.size() > 13);
        QStringList got = keysOf(rows);
        // Loans, cancelled credits have no time: compare without it.
        if (!members.contains(QStringLiteral("hora"))) {
            for (QString &e : expected)
                e = e.section(QLatin1Char('|'), 0, 1) + QStringLiteral("||") + e.section(QLatin1Char('|'), 3);
        }
        QCOMPARE(got, expected);
        // rows is known to be non-empty here, because it just matched the non-empty expected list.
        QStringList keys = values::toMap(rows.first()).keys();
        keys.sort();
        QCOMPARE(keys, members);
        qint64 total = 0;
        for (const QVariant &v : rows)
            total += values::toMap(v).get(QStringLiteral("valor")).toLongLong();
        // The valor members summed over the answer must equal the generator's total.
        QCOMPARE(total, gastosSum);
    }

    void outsideTheWindowIsEmpty()
    {
        // Dates outside the generated window, and an empty route list, both give an empty list
        // rather than a refusal.
        QCOMPARE(m_client->rows({{QStringLiteral("fecha1"), QStringLiteral("2020-01-01")},
                                 {QStringLiteral("fecha2"), QStringLiteral("2020-03-01")}}),
                 QVariantList());
        QCOMPARE(m_client->rows({{QStringLiteral("codeRutas"), QVariantList()}}), QVariantList());
    }

    void sameSeedSameMovements()
    {
        // A second server with the same seed and count must return the same Retiros rows. One with
        // seed 4 must differ. Both servers stop when their Standin objects leave scope.
        Standin other;
        QVERIFY(other.start({QStringLiteral("--seed"), QStringLiteral("3"), QStringLiteral("--movements"),
                             QStringLiteral("30000")}));
        Client c(other.base);
        const QVariantMap over{{QStringLiteral("tipo_mv"), QStringLiteral("Retiros")}, {QStringLiteral("tp"), 2}};
        QCOMPARE(keysOf(c.rows(over)), keysOf(m_client->rows(over)));
        Standin third;
        QVERIFY(third.start({QStringLiteral("--seed"), QStringLiteral("4"), QStringLiteral("--movements"),
                             QStringLiteral("30000")}));
        Client d(third.base);
        QVERIFY(keysOf(d.rows(over)) != keysOf(m_client->rows(over)));
    }

    void routeCodesAsText()
    {
        // The route list sent as JSON text gives the same rows as the default list. Plain "101"
        // text is refused in refusals.
        const QVariantMap asText{{QStringLiteral("codeRutas"), QStringLiteral("[\"101\"]")}};
        QCOMPARE(keysOf(m_client->rows(asText)), keysOf(m_client->rows({})));
    }

    void refusals_data()
    {
        QTest::addColumn<QVariantMap>("over");
        QTest::addColumn<QString>("msj");
        // Each row overrides one default of getMovi, and all other parameters stay valid.
        QTest::newRow("wrong password") << QVariantMap{{QStringLiteral("pass"), QStringLiteral("x")}}
                                        << QStringLiteral("Correo o clave incorrectos.");
        QTest::newRow("other company") << QVariantMap{{QStringLiteral("cod_vn"), QStringLiteral("9")}}
                                       << QStringLiteral("La empresa no corresponde al usuario.");
        QTest::newRow("unknown kind") << QVariantMap{{QStringLiteral("tipo_mv"), QStringLiteral("Todo")}}
                                      << QStringLiteral("Tipo de movimiento no válido: Todo");
        // tp 3 with the default kind Abonos.
        QTest::newRow("wrong sub-type") << QVariantMap{{QStringLiteral("tp"), 3}}
                                        << QStringLiteral("El subtipo del movimiento no es válido.");
        QTest::newRow("missing sub-type") << QVariantMap{{QStringLiteral("tp"), QVariant()}}
                                          << QStringLiteral("El subtipo del movimiento no es válido.");
        QTest::newRow("bad date") << QVariantMap{{QStringLiteral("fecha1"), QStringLiteral("2026-13-01")}}
                                  << QStringLiteral("La fecha no es válida: 2026-13-01");
        // fecha1 after the default fecha2 of 2026-12-13.
        QTest::newRow("dates reversed") << QVariantMap{{QStringLiteral("fecha1"), QStringLiteral("2026-12-14")}}
                                        << QStringLiteral("La fecha desde, tiene que ser menor o igual a la fecha hasta.");
        QTest::newRow("route list not a list") << QVariantMap{{QStringLiteral("codeRutas"), QStringLiteral("101")}}
                                               << QStringLiteral("La lista de rutas no es válida.");
        QTest::newRow("unknown route") << QVariantMap{{QStringLiteral("codeRutas"), QVariantList{QStringLiteral("999")}}}
                                       << QStringLiteral("La ruta no existe o no está asignada al usuario.");
        // A different user with the default route 101.
        QTest::newRow("route not granted")
            << QVariantMap{{QStringLiteral("correo"), kCaja}, {QStringLiteral("pass"), QStringLiteral("caja1234")}}
            << QStringLiteral("La ruta no existe o no está asignada al usuario.");
    }

    void refusals()
    {
        QFETCH(QVariantMap, over);
        QFETCH(QString, msj);
        const Map r = m_client->getMovi(over);
        // Every refusal must give err 1 and exactly the expected message.
        QCOMPARE(r.get(QStringLiteral("err")).toInt(), 1);
        QCOMPARE(r.text(QStringLiteral("msj")), msj);
    }
};

QTEST_MAIN(TstDemoMovements)
#include "tst_demomovements.moc"
