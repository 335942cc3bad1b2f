// The collector tracking page in the running application (offscreen, the
// stand-in server on loopback for the server and the relay): the token, the
// relay command, the status polls, the map link handed to the browser and
// every failure's box.
#include "staffhelpers.h"
#include "urlsink.h"

#include "pages/staff/pgrastreo.h"
#include "ui/common/clsprogressbar.h"
#include "ui/common/combo.h"
#include "vorn_settings.h"

#include <QDesktopServices>
#include <QUrlQuery>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

using namespace vorn;
using namespace vorn::test;
using namespace entrytest;
using namespace stafftest;

namespace {
// The route name carries markup so tests can see it shown as plain text. The fourth field is the
// device code (cod_reg) that the token and status requests must carry.
const Route kNorte{QStringLiteral("Norte <b>1</b>"), QStringLiteral("R7"), QStringLiteral("norte@example.com"),
                   QStringLiteral("REG-77")};
const Route kSur{QStringLiteral("Sur"), QStringLiteral("R8"), QStringLiteral("sur@example.com"), QStringLiteral("REG-88")};
// A position whose Base64 payload holds '+', '/' and '='.
const QString kLat = QStringLiteral("-12.0464>>>?");
const QString kLog = QStringLiteral("-77.0428~~~");
} // namespace

class TstRastreo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void chooserListsTheRoutesWithPlaceholder();
    void placeholderAlertsAndSendsNothing();
    void successAtPoll_data();
    void successAtPoll();
    void noSuccessAfterTenPolls();
    void tokenRefusalShowsItsText();
    void relayFailureSendsNoStatusRequest();
    void undecodablePositionGivesErrorAndNoLink_data();
    void undecodablePositionGivesErrorAndNoLink();
    void routeIsTheOneChosenAtTheTap();
    void sessionChangeRereadsTheChooser();
    void sessionChangeForgetsTheLastDevice();
    void overlayShowsRouteNameAsText();

private:
    std::unique_ptr<AppHarness> m_app;
    std::unique_ptr<StaffApi> m_api;
    // http links handed to QDesktopServices arrive here instead of a browser, and openedLinks()
    // returns copies of them.
    UrlSink m_sink;
    // What the stand-in answers (read on its threads).
    std::atomic<int> m_okAt{1};        // the status request that succeeds (0: none)
    // Counts status requests, starting at 1. Each request's count decides whether it is held and
    // whether it succeeds.
    std::atomic<int> m_statusCalls{0};
    // The HTTP status the relay endpoint answers with.
    std::atomic<int> m_relayStatus{200};
    std::atomic<bool> m_tokenRefused{false};
    std::atomic<bool> m_badGps{false};
    // 0 answers a good position; 1 answers gps text that is not Base64; 2 answers Base64 JSON with
    // no position fields.
    std::atomic<int> m_gpsKind{0};
    // While set, the first status request is held unanswered (on the
    // stand-in's thread) until the test lets it go.
    std::atomic<bool> m_holdFirstStatus{false};

    pgrastreo *page() const { return m_app->main()->prastreo; }
    void openPage();
    // pickByUser acts as a user's choice. The index is then checked, so a chooser that rejected it
    // fails here rather than later.
    void choose(int index);
    // Waits until the search's box has been shown and answered.
    static bool waitBoxClosed();
    // The search goes on asynchronously after click(). The single queued answer covers the one box
    // a search ends with.
    void tap();
    QList<QUrl> openedLinks() const { return m_sink.opened; }
    // The payload of a map link: the JSON object behind "post".
    static QJsonObject payloadOf(const QUrl &url);
};

void TstRastreo::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("vorn"));
}

// All the shared atomics are reset before the server starts, because its threads read them while
// answering.
void TstRastreo::init()
{
    MsgBox::clearAnswers();
    MsgBox::clearHistory();
    m_sink.opened.clear();
    m_okAt = 1;
    m_statusCalls = 0;
    m_relayStatus = 200;
    m_tokenRefused = false;
    m_gpsKind = 0;
    m_holdFirstStatus = false;
    m_app = std::make_unique<AppHarness>();
    m_api = std::make_unique<StaffApi>();
    m_api->routes = {kNorte, kSur};
    m_api->handler = [this](const QString &cls, const QString &fn, const QJsonObject &p,
                            const standin::Request &) -> standin::Reply {
        if (cls != QLatin1String("rutas"))
            return refused("clase desconocida");
        // The token is "tok-" followed by the requested cod_reg; for example, REG-77 gives
        // "tok-REG-77". The refusal text keeps a '+', which its test expects to see unchanged.
        if (fn == QLatin1String("getTokenFBM")) {
            if (m_tokenRefused)
                return refused("Ruta sin+token registrado.");
            return ok(R"({"token":"tok-)" + p.value(QStringLiteral("cod_reg")).toString().toStdString() + R"("})");
        }
        if (fn == QLatin1String("VeryRastreo")) {
            // n is this request's 1-based count. The first request spins on the server's thread
            // while the hold flag is set.
            const int n = ++m_statusCalls;
            while (n == 1 && m_holdFirstStatus.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // With m_okAt 3, requests 1 and 2 are refused and 3 succeeds; with 0, every request is
            // refused. The '+' in this text comes out as a line break in the page's box, unlike
            // the token refusal's '+'.
            if (m_okAt == 0 || n < m_okAt)
                return refused("Sin respuesta del celular (" + std::to_string(n) + ")+Intente de nuevo.");
            QJsonObject gps;
            gps.insert(QStringLiteral("gps_lat"), kLat);
            gps.insert(QStringLiteral("gps_log"), kLog);
            // A good answer is {"gps": "<base64 of the position JSON>"}.
            std::string gpsText = standin::b64(QJsonDocument(gps).toJson(QJsonDocument::Compact).toStdString());
            if (m_gpsKind == 1)
                gpsText = "%%%";
            else if (m_gpsKind == 2)
                gpsText = standin::b64(R"({"otra":1})");
            return ok(R"({"gps":")" + gpsText + R"("})");
        }
        return refused("función desconocida");
    };
    m_api->install(m_app->server());
    m_app->server().on("/noty", [this](const standin::Request &) {
        return entrytest::reply("ok", 0, m_relayStatus.load());
    });
    m_app->writeSession(sessionOf(Account()));
    m_app->start();
    QVERIFY(m_app->waitForMenu());
    // The relay address is pointed at the test server once the main window exists and before any
    // search runs.
    m_app->main()->api_vorn.url_server_noty = QString::fromStdString(m_app->server().baseUrl()) + QStringLiteral("/noty");
    QVERIFY(storeRoutes(m_app->main()->rutas, Account().cod_user, {kNorte, kSur}));
    QCOMPARE(m_app->main()->rutas.getrutas().size(), 2);
    // Undone in cleanup(), so no later test opens a real browser.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_sink, "open");
}

void TstRastreo::cleanup()
{
    // Released first, so a server thread spinning on the hold returns before the app and server
    // are destroyed.
    m_holdFirstStatus = false;
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    for (QMessageBox *b : MsgBox::openBoxes())
        b->done(0);
    m_app.reset();
    m_api.reset();
    MsgBox::clearAnswers();
}

void TstRastreo::openPage()
{
    QVERIFY(runTask(m_app->main()->startRastreo()));
    m_app->pm()->ShowPage(QStringLiteral("pRastreo"));
    // Count 3 is the placeholder plus the two stored routes. The button must report ready before
    // it can be tapped. pollPauseMs then shortens the pause between status polls to 20 ms.
    QVERIFY(waitUntil([&] {
        return m_app->topId() == QStringLiteral("prastreo") && page()->cbrutas && page()->cbrutas->cb &&
               page()->cbrutas->cb->count() == 3 && page()->btnmap && page()->btnmap->isReady();
    }));
    page()->pollPauseMs = 20;
}

void TstRastreo::choose(int index)
{
    page()->cbrutas->cb->pickByUser(index);
    QCOMPARE(page()->cbrutas->getselectedindex(), index);
}

void TstRastreo::tap()
{
    // Every box the search shows is answered as the user would.
    MsgBox::answerNext(answer::Positive);
    page()->btnmap->bt->click();
}

bool TstRastreo::waitBoxClosed()
{
    return waitUntil([] { return !MsgBox::history().isEmpty() && MsgBox::openBoxes().isEmpty(); }, 60000);
}

QJsonObject TstRastreo::payloadOf(const QUrl &url)
{
    // Works on the encoded bytes, so the percent escapes are still present when the marker is
    // found. Everything after the marker is percent-decoded, then Base64-decoded and parsed. With
    // no marker, or with text that does not parse as a JSON object, the result is an empty object.
    const QByteArray encoded = url.toEncoded();
    const QByteArray marker = "/GoogleMap.php?post=";
    const qsizetype at = encoded.indexOf(marker);
    if (at < 0)
        return {};
    const QByteArray b64 = QByteArray::fromPercentEncoding(encoded.mid(at + marker.size()));
    return QJsonDocument::fromJson(QByteArray::fromBase64(b64)).object();
}

// Index 0 is an empty placeholder. Each route item carries its cod_ruta and an "info" Base64 map
// holding the device's cod_reg.
void TstRastreo::chooserListsTheRoutesWithPlaceholder()
{
    openPage();
    QCOMPARE(page()->cbrutas->cb->items(), (QStringList{QString(), kNorte.nom, kSur.nom}));
    QCOMPARE(page()->cbrutas->getselectedindex(), 0);
    QCOMPARE(navTitle(*m_app), QStringLiteral("Rastreo"));
    const Map item = values::toMap(page()->cbrutas->cb_list.at(1));
    QCOMPARE(item.text(QStringLiteral("cod_ruta")), kNorte.cod_ruta);
    QCOMPARE(base64::tomap(item.text(QStringLiteral("info")), false).text(QStringLiteral("cod_reg")), kNorte.cod_reg);
}

// With the placeholder chosen, the search alerts and stops before any API or relay request; the
// API request count is compared with the count taken before the tap.
void TstRastreo::placeholderAlertsAndSendsNothing()
{
    openPage();
    const auto before = m_app->server().requests("/api.php").size();
    tap();
    QVERIFY(waitBoxClosed());
    QCOMPARE(boxes(), QStringList{QStringLiteral("¡Alerta!|Elija una ruta.")});
    QVERIFY(!m_app->main()->progressbar.isShowing());
    QCOMPARE(m_app->server().requests("/api.php").size(), before);
    QCOMPARE(m_app->server().requests("/noty").size(), size_t(0));
}

// at is the status poll that succeeds, and route is the chooser index. The third-try row on route
// 2 shows that polling repeats and follows the chosen route.
void TstRastreo::successAtPoll_data()
{
    QTest::addColumn<int>("at");
    QTest::addColumn<int>("route");
    QTest::newRow("first try") << 1 << 1;
    QTest::newRow("third try") << 3 << 2;
}

// One token request, exactly `at` status polls and no box. Every request names the chosen route's
// device and the account's email.
void TstRastreo::successAtPoll()
{
    QFETCH(int, at);
    QFETCH(int, route);
    const Route r = route == 1 ? kNorte : kSur;
    m_okAt = at;
    openPage();
    choose(route);
    tap();
    QTRY_COMPARE_WITH_TIMEOUT(openedLinks().size(), 1, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_app->main()->progressbar.isShowing(), 60000);
    QCOMPARE(callsOf(m_app->server(), QStringLiteral("getTokenFBM")), 1);
    QCOMPARE(callsOf(m_app->server(), QStringLiteral("VeryRastreo")), at);
    QVERIFY(boxes().isEmpty());

    // The token request and every status request name the route's device.
    for (const auto &req : m_app->server().requests("/api.php")) {
        const QString fn = functionOf(req);
        if (fn == QLatin1String("getTokenFBM") || fn == QLatin1String("VeryRastreo")) {
            QCOMPARE(parametros(req).value(QStringLiteral("cod_reg")).toString(), r.cod_reg);
            QCOMPARE(parametros(req).value(QStringLiteral("correo")).toString(), Account().correo);
        }
    }
    // One relay command carrying the token and the device.
    const auto relay = m_app->server().requests("/noty");
    QCOMPARE(relay.size(), size_t(1));
    // The relay body is "method=<base64>". It decodes to an object whose "parametros" field is
    // itself Base64 JSON holding the token and the device.
    const std::string method = relay.at(0).body.substr(std::string("method=").size());
    QVERIFY(relay.at(0).body.rfind("method=", 0) == 0);
    const QJsonObject outer = QJsonDocument::fromJson(QByteArray::fromStdString(standin::unb64(method))).object();
    QCOMPARE(outer.value(QStringLiteral("funcion")).toString(), QStringLiteral("RASTREAR_COBRADOR"));
    const QJsonObject params = QJsonDocument::fromJson(QByteArray::fromStdString(standin::unb64(
                                                           outer.value(QStringLiteral("parametros")).toString().toStdString())))
                                   .object();
    QCOMPARE(params.value(QStringLiteral("token_user")).toString(), QStringLiteral("tok-") + r.cod_reg);
    QCOMPARE(params.value(QStringLiteral("cod_reg")).toString(), r.cod_reg);

    // The link's bytes: the server's map page, the payload percent-encoded.
    const QUrl link = openedLinks().at(0);
    // kLat and kLog make the Base64 payload contain '+', '/' and '='. None of them may appear raw
    // in the link, and at least one must appear as its percent escape, showing the payload was
    // percent-encoded.
    const QByteArray bytes = link.toEncoded();
    const QByteArray prefix = QByteArray::fromStdString(m_app->server().baseUrl()) + "/GoogleMap.php?post=";
    QVERIFY2(bytes.startsWith(prefix), bytes.constData());
    const QByteArray value = bytes.mid(prefix.size());
    QVERIFY2(!value.contains('+') && !value.contains('/') && !value.contains('='), value.constData());
    QVERIFY(value.contains("%2B") || value.contains("%2F") || value.contains("%3D"));
    QCOMPARE(QUrlQuery(link).queryItemValue(QStringLiteral("post"), QUrl::FullyDecoded).size() > 0, true);
    const QJsonObject payload = payloadOf(link);
    // The payload carries the settings key, the route name, the position and the account's label.
    // btnmap's tag keeps the last searched device's code.
    QCOMPARE(payload.value(QStringLiteral("key")).toString(), QString::fromUtf8(settings::MapLinkKey));
    QCOMPARE(payload.value(QStringLiteral("nom")).toString(), r.nom);
    QCOMPARE(payload.value(QStringLiteral("gps_lat")).toString(), kLat);
    QCOMPARE(payload.value(QStringLiteral("gps_log")).toString(), kLog);
    QCOMPARE(payload.value(QStringLiteral("dr")).toString(), QStringLiteral("Rastreo por Vorn: ") + Account().nom_em);
    QCOMPARE(page()->btnmap->tag.toString(), r.cod_reg);
}

void TstRastreo::noSuccessAfterTenPolls()
{
    // With no poll ever succeeding, the search stops after ten polls and shows the last refusal.
    // LogCapture collects the log lines, and one HH:MM:SS line is expected per failed try.
    m_okAt = 0;
    openPage();
    choose(1);
    LogCapture log;
    tap();
    QVERIFY(waitBoxClosed());
    QCOMPARE(boxes(), QStringList{QStringLiteral("¡Error!|Sin respuesta del celular (10)\nIntente de nuevo.")});
    QCOMPARE(callsOf(m_app->server(), QStringLiteral("VeryRastreo")), 10);
    QVERIFY(!m_app->main()->progressbar.isShowing());
    QVERIFY(openedLinks().isEmpty());
    // One time-of-day line per failed try.
    const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"));
    int times = 0;
    for (const QString &l : log.lines())
        if (time.match(l.trimmed()).hasMatch())
            ++times;
    QCOMPARE(times, 10);
}

void TstRastreo::tokenRefusalShowsItsText()
{
    // A refused token stops the search before the relay and before any status poll.
    m_tokenRefused = true;
    openPage();
    choose(1);
    tap();
    QVERIFY(waitBoxClosed());
    QCOMPARE(boxes(), QStringList{QStringLiteral("¡Error!|Ruta sin+token registrado.")});
    QCOMPARE(m_app->server().requests("/noty").size(), size_t(0));
    QCOMPARE(callsOf(m_app->server(), QStringLiteral("VeryRastreo")), 0);
    QVERIFY(!m_app->main()->progressbar.isShowing());
}

void TstRastreo::relayFailureSendsNoStatusRequest()
{
    // A relay answering 500 is tried once, and no status poll follows.
    m_relayStatus = 500;
    openPage();
    choose(2);
    tap();
    QVERIFY(waitBoxClosed());
    QCOMPARE(boxes(), QStringList{QStringLiteral("¡Error!|El servidor de notificaciones no responde.")});
    QCOMPARE(m_app->server().requests("/noty").size(), size_t(1));
    QCOMPARE(callsOf(m_app->server(), QStringLiteral("VeryRastreo")), 0);
    QVERIFY(openedLinks().isEmpty());
}

void TstRastreo::undecodablePositionGivesErrorAndNoLink_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("gps not Base64 JSON") << 1;
    QTest::newRow("gps without a position") << 2;
}

// The error box begins with the failure line and the details follow. Only one status call is made,
// because a successful answer that does not decode is not polled again.
void TstRastreo::undecodablePositionGivesErrorAndNoLink()
{
    QFETCH(int, kind);
    m_gpsKind = kind;
    openPage();
    choose(1);
    tap();
    QVERIFY(waitBoxClosed());
    QVERIFY2(boxes().at(0).startsWith(QStringLiteral("¡Error!|El rastreo de ruta fallo:\n\n")), qPrintable(boxes().at(0)));
    QVERIFY(!m_app->main()->progressbar.isShowing());
    QCOMPARE(callsOf(m_app->server(), QStringLiteral("VeryRastreo")), 1);
    QVERIFY(openedLinks().isEmpty());
}

void TstRastreo::routeIsTheOneChosenAtTheTap()
{
    // The first poll is held on the server. Meanwhile Pause and Resume refill the chooser back to
    // the placeholder. After release, poll 3 succeeds and the link still names Sur, so the route
    // is taken at the moment of the tap.
    m_okAt = 3;
    m_holdFirstStatus = true;
    openPage();
    choose(2);
    tap();
    // The application comes back to the foreground during the polls: the
    // chooser is refilled and shows the placeholder.
    QVERIFY(waitUntil([&] { return m_statusCalls.load() >= 1; }));
    m_app->pm()->Pause();
    m_app->pm()->Resume();
    QTRY_COMPARE_WITH_TIMEOUT(page()->cbrutas->getselectedindex(), 0, 60000);
    m_holdFirstStatus = false;
    QTRY_COMPARE_WITH_TIMEOUT(openedLinks().size(), 1, 60000);
    QCOMPARE(payloadOf(openedLinks().at(0)).value(QStringLiteral("nom")).toString(), kSur.nom);
    QVERIFY(boxes().isEmpty());
}

void TstRastreo::sessionChangeRereadsTheChooser()
{
    openPage();
    choose(1);
    // Another user's session: none of the routes is theirs.
    Account other;
    other.cod_user = QStringLiteral("U9");
    QFile::remove(m_app->main()->accesos.sessionPath());
    QFile f(m_app->main()->accesos.sessionPath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(base64::createjson(sessionOf(other), true).toUtf8());
    f.close();
    Q_EMIT m_app->main()->accesos.sessionChanged();
    QCOMPARE(page()->cbrutas->cb->items(), QStringList{QString()});
    QCOMPARE(page()->cbrutas->getselectedindex(), 0);
}

// A finished search leaves the device code in btnmap's tag. A session change must clear it, so it
// is no longer a valid QVariant.
void TstRastreo::sessionChangeForgetsTheLastDevice()
{
    m_okAt = 1;
    openPage();
    choose(1);
    tap();
    QTRY_COMPARE_WITH_TIMEOUT(openedLinks().size(), 1, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_app->main()->progressbar.isShowing(), 60000);
    QCOMPARE(page()->btnmap->tag.toString(), kNorte.cod_reg);
    Q_EMIT m_app->main()->accesos.sessionChanged();
    QVERIFY(!page()->btnmap->tag.isValid());
}

void TstRastreo::overlayShowsRouteNameAsText()
{
    // Polls never succeed, so the overlay stays up. buscar() runs synchronously up to its first
    // request, so the progress bar and its label can be read at once. PlainText keeps the route's
    // markup literal, and waitBoxClosed() lets the search end before cleanup.
    m_okAt = 0;
    openPage();
    choose(1);
    MsgBox::answerNext(answer::Positive);
    // The search runs up to its first request at once: the overlay is up.
    page()->buscar();
    QVERIFY(m_app->main()->progressbar.isShowing() && m_app->main()->progressbar.lbmsj());
    QLabel *label = m_app->main()->progressbar.lbmsj();
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QCOMPARE(label->text(), QStringLiteral("Buscando el GPS actual de ") + kNorte.nom + QStringLiteral(", espere..."));
    QVERIFY(waitBoxClosed());
}

QTEST_MAIN(TstRastreo)
#include "tst_rastreo.moc"
