/*
 * Runs the route tracking page. The user picks a route in the chooser and taps the map button,
 * which starts buscar. buscar holds a single-flight guard and shows the busy bar while
 * RASTREAR_COBRADOR works. That coroutine gets a push token from the server for the route's
 * cod_reg, posts the command to the notification relay, then polls VeryRastreo until an answer
 * succeeds. The decoded gps_lat and gps_log become a map link opened through maplink. Each await
 * is followed by a QPointer check, so a page closed mid-search stops without touching its members.
 */
#include "pages/staff/pgrastreo.h"

#include "core/local/clsaccesos.h"
#include "core/net/clsapi_php.h"
#include "core/util/base64.h"
#include "pages/entry/mainpage.h"
#include "pages/menu/clsrutas.h"
#include "platform/async.h"
#include "platform/httptask.h"
#include "platform/log.h"
#include "platform/pagemanager.h"
#include "platform/webview.h"
#include "ui/common/boton.h"
#include "ui/common/clsprogressbar.h"
#include "ui/common/clsvari.h"
#include "ui/common/combo.h"
#include "ui/common/maplink.h"

#include <QTime>
#include <QUrl>

namespace vorn {

namespace {
constexpr char32_t kGlyphRutas = 0xF21C;   // motorcycle
constexpr char32_t kGlyphMapa = 0xF041;    // map-marker
constexpr char32_t kGlyphRegresar = 0xF053; // chevron-left

const QString kErrorRastreo = QStringLiteral("Error cuando se intento rastrear rutas: ");
const QString kErrorEstado = QStringLiteral("El rastreo de ruta fallo:\n\n");

// Returns the routes held by the main page, or null when there is no main page, in which case
// llenarutas leaves only the placeholder in the chooser.
clsrutas *rutasService()
{
    mainpage *m = mainpage::instance();
    return m ? &m->rutas : nullptr;
}
} // namespace

// Built on the first call and shared by every instance; each entry pairs a layout view name with
// the member pointer that loadAndBind fills in Page_Created.
const QList<Layouts::View<pgrastreo>> &pgrastreo::formViews()
{
    static const QList<Layouts::View<pgrastreo>> views = {
        Layouts::view("pnl1", &pgrastreo::pnl1),       Layouts::view("lbtt", &pgrastreo::lbtt),
        Layouts::view("cbrutas", &pgrastreo::cbrutas), Layouts::view("btnmap", &pgrastreo::btnmap),
        Layouts::view("infofuncion", &pgrastreo::infofuncion),
        Layouts::view("btnregresar", &pgrastreo::btnregresar),
    };
    return views;
}

QString pgrastreo::textoAyuda()
{
    return QStringLiteral("\n"
                          "Para que Tesmar1 responda:\n"
                          "<ul>\n"
                          "<li>El celular tiene que estar encendido.</li>\n"
                          "<br>\n"
                          "\n"
                          "<li>Tesmar1 debe estar abierta.</li>\n"
                          "<br>\n"
                          "\n"
                          "<li>El servicio de GPS debe estar activo para Tesmar1 mientras la aplicación está en uso.</li>\n"
                          "<br>\n"
                          "\n"
                          "<li>Tesmar1 debe estar conectada a internet</li>\n"
                          "<br>\n"
                          "</ul>\n"
                          "\n"
                          "<i>La dirección que se retorna puede tener diferencias en metros, en algunas ocasiones no será "
                          "100% exacta.</i>");
}

// Without this call every service pointer stays null, and buscar returns at once.
void pgrastreo::initialize()
{
    vari = shared().vari;
    progressbar = shared().progressbar;
    api_vorn = shared().api_vorn;
    accesos = shared().accesos;
    if (accesos)
        connect(accesos, &clsaccesos::sessionChanged, this, &pgrastreo::accesos_SessionChanged);
    initialized = true;
}

void pgrastreo::Page_Created(QWidget *rootView)
{
    QWidget *form = Layouts::loadAndBind(rootView, QStringLiteral("Form_Rastreo"), this, formViews());
    if (vari)
        vari->ajustestandar(this, title_page);
    // The title is set even when the layout fails to load; without a form the views are unbound,
    // so the help text and buttons are skipped.
    if (!form)
        return;
    if (infofuncion)
        infofuncion->loadHtml(textoAyuda());
    // Not awaited: the task suspends at its first yield, returns control here and finishes on a
    // later turn.
    ajustarBotones();
}

void pgrastreo::Page_Appear()
{
    // Refilled at each showing, so the chooser follows the current session's route list.
    llenarutas();
}

void pgrastreo::accesos_SessionChanged()
{
    // Nor is the device of the last user's search kept.
    if (btnmap)
        btnmap->tag = QVariant();
    llenarutas();
}

// The custom buttons are set up one turn after their layout has loaded.
QCoro::Task<void> pgrastreo::ajustarBotones()
{
    QPointer<pgrastreo> self(this);
    // The page may be gone once the turn ends, hence the QPointer check before any member is used.
    co_await async::yieldTurn();
    if (!self)
        co_return;
    if (btnmap)
        btnmap->setupdate(kGlyphMapa, QStringLiteral("Ver en el mapa"));
    if (btnregresar)
        btnregresar->setupdate(kGlyphRegresar, QStringLiteral("Regresar"));
}

void pgrastreo::llenarutas()
{
    if (!cbrutas)
        return;
    cbrutas->settitulo(QStringLiteral("Rutas:"));
    cbrutas->seticon(kGlyphRutas);
    cbrutas->clear();
    // Index 0 is an empty placeholder with no data; buscar treats any index below 1 as no route
    // chosen.
    cbrutas->add(QString(), QVariant());
    clsrutas *rutas = rutasService();
    // Routes are listed only while accesos->getstate() is true; otherwise the placeholder is the
    // only entry.
    if (rutas && accesos && accesos->getstate()) {
        for (const QVariantMap &row : rutas->getrutas()) {
            Map item;
            // Every value is stored as text, and buscar later reads the selected item's info field
            // from this Map.
            for (auto it = row.cbegin(); it != row.cend(); ++it)
                item.put(it.key(), values::toText(it.value()));
            cbrutas->add(item.text(QStringLiteral("nom")), QVariant::fromValue(item));
        }
    }
    cbrutas->setselectedindex(0);
}

void pgrastreo::cbrutas_SelectedIndexChanged(int index)
{
    Q_UNUSED(index);
}

void pgrastreo::btnregresar_Click()
{
    if (auto *pm = PageManager::instance())
        pm->ClosePage(this);
}

void pgrastreo::btnMap_Click()
{
    buscar();
}

// Builds the body for the server's rutas class: the login's correo and pass plus cod_reg, nested
// under parametros. With no accesos the credentials are empty strings.
Map pgrastreo::apiRequest(const QString &function, const QString &cod_reg) const
{
    Map parametros;
    parametros.put(QStringLiteral("correo"), accesos ? accesos->getcorreo() : QString());
    parametros.put(QStringLiteral("pass"), accesos ? accesos->getpass() : QString());
    parametros.put(QStringLiteral("cod_reg"), cod_reg);
    Map request;
    request.put(QStringLiteral("class"), QStringLiteral("rutas"));
    request.put(QStringLiteral("function"), function);
    request.put(QStringLiteral("parametros"), QVariant::fromValue(parametros));
    return request;
}

QCoro::Task<void> pgrastreo::buscar()
{
    QPointer<pgrastreo> self(this);
    if (!vari || !progressbar || !api_vorn || !accesos || !cbrutas)
        co_return;
    // A second tap while a search holds the flow returns here without starting anything.
    const FlowGuard flow = m_search.tryStart();
    if (!flow)
        co_return;
    try {
        if (cbrutas->getselectedindex() < 1) {
            co_await vari->MsgboxAlert(QStringLiteral("Elija una ruta."));
            co_return;
        }
        // The route is the one chosen at the tap: a return to the foreground
        // refills the chooser while the polls run.
        const QString nombre = cbrutas->getselecteditem();
        const QString info = cbrutas->getmapAsMap().text(QStringLiteral("info"));
        const QString nomEm = accesos->getnom_em();
        // Read before the long await, so the link uses the server address in effect at the tap.
        const QString servidor = api_vorn->getservidor();

        // The busy bar stays up through the whole RASTREAR_COBRADOR run, up to ten polls with
        // their pauses. It is released before any message box.
        BusyGuard busy(progressbar, root(),
                       QStringLiteral("Buscando el GPS actual de ") + nombre + QStringLiteral(", espere..."));
        const Map result = co_await RASTREAR_COBRADOR(info);
        if (!self)
            co_return;
        busy.release();
        if (values::toBool(result.get(QStringLiteral("err")))) {
            co_await vari->MsgboxError(result.text(QStringLiteral("msj")));
            co_return;
        }

        Map solicitud;
        QString fallo;
        // The parse has its own catch so that its failure reaches the user prefixed with
        // kErrorEstado; the outer catch only logs. The box is awaited after the handler because
        // co_await cannot appear inside one.
        try {
            const Map respuesta = result.map(QStringLiteral("dataResult"));
            const Map gps = base64::answermap(respuesta.text(QStringLiteral("gps")));
            // For example, a decoded map holding only gps_lat throws here, and the user sees
            // kErrorEstado followed by this text.
            if (!gps.contains(QStringLiteral("gps_lat")) || !gps.contains(QStringLiteral("gps_log")))
                throw VornError(QStringLiteral("la posición no trae gps_lat y gps_log"));
            solicitud = maplink::payload(nombre, gps.get(QStringLiteral("gps_lat")), gps.get(QStringLiteral("gps_log")),
                                         QStringLiteral("Rastreo por Vorn: ") + nomEm);
            maplink::encode(solicitud);
        } catch (const VornError &e) {
            log::line(QStringLiteral("pgrastreo: the reported position cannot be read: ") + e.message());
            fallo = kErrorEstado + e.message();
        }
        if (!fallo.isEmpty()) {
            co_await vari->MsgboxError(fallo);
            co_return;
        }
        maplink::open(servidor, solicitud);
    } catch (const std::exception &e) {
        log::line(QStringLiteral("pgrastreo: the search failed: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<Map> pgrastreo::RASTREAR_COBRADOR(QString info)
{
    QPointer<pgrastreo> self(this);
    try {
        const QString cod_reg = base64::tomap(info, false).text(QStringLiteral("cod_reg"));

        const Map token = co_await api_vorn->Setup(apiRequest(QStringLiteral("getTokenFBM"), cod_reg));
        if (!self)
            co_return base64::mperr(QStringLiteral("La página se cerró."));
        if (values::toBool(token.get(QStringLiteral("err"))))
            co_return base64::mperr(token.text(QStringLiteral("msj")));
        // The token is read from the map decoded out of dataResult.
        const QString token_user =
            base64::answermap(token.text(QStringLiteral("dataResult"))).text(QStringLiteral("token"));

        Map parametros;
        parametros.put(QStringLiteral("token_user"), token_user);
        parametros.put(QStringLiteral("cod_reg"), cod_reg);
        HttpTask task(QStringLiteral("RASTREAR_COBRADOR"));
        task.postString(api_vorn->url_server_noty,
                        clsrutas::comandoNotificacion(QStringLiteral("RASTREAR_COBRADOR"), parametros));
        // Only whether the post completed is checked; the relay's reply body is not read.
        const bool sent = co_await task.waitDone();
        if (!self)
            co_return base64::mperr(QStringLiteral("La página se cerró."));
        if (!sent)
            co_return base64::mperr(QStringLiteral("El servidor de notificaciones no responde."));

        // The device is tagged before polling, so a session change during the polls clears it.
        if (btnmap)
            btnmap->tag = cod_reg;
        QString ultimoFallo;
        // Each failed answer overwrites ultimoFallo. With kMaxPolls 10 and pollPauseMs 1000, a
        // device that never reports costs ten requests and about ten seconds of pauses before the
        // last failure is returned.
        for (int intento = 1; intento <= kMaxPolls; ++intento) {
            const Map estado = co_await VeryRastreo(cod_reg);
            if (!self)
                co_return base64::mperr(QStringLiteral("La página se cerró."));
            if (!values::toBool(estado.get(QStringLiteral("err"))))
                co_return estado;
            // Each '+' becomes a line break, so "a+b" shows as two lines in the error box.
            ultimoFallo = estado.text(QStringLiteral("msj")).replace(QLatin1Char('+'), QLatin1Char('\n'));
            // Only the time is logged for each failed poll.
            log::line(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
            co_await async::pause(pollPauseMs);
            if (!self)
                co_return base64::mperr(QStringLiteral("La página se cerró."));
        }
        co_return base64::mperr(ultimoFallo);
    } catch (const VornError &e) {
        // Any exception, such as a failed decode, becomes an {err 1, msj} answer prefixed by
        // kErrorRastreo, so buscar always gets a Map.
        co_return base64::mperr(kErrorRastreo + e.message());
    } catch (const std::exception &e) {
        co_return base64::mperr(kErrorRastreo + QString::fromUtf8(e.what()));
    }
}

// The encoded dataResult is decoded here, so on success callers receive err 0 and a plain map
// under dataResult.
QCoro::Task<Map> pgrastreo::VeryRastreo(QString cod_reg)
{
    try {
        const Map r = co_await api_vorn->Setup(apiRequest(QStringLiteral("VeryRastreo"), cod_reg));
        if (values::toBool(r.get(QStringLiteral("err"))))
            co_return base64::mperr(r.text(QStringLiteral("msj")));
        Map ok;
        ok.put(QStringLiteral("err"), 0);
        ok.put(QStringLiteral("dataResult"), QVariant::fromValue(base64::answermap(r.text(QStringLiteral("dataResult")))));
        co_return ok;
    } catch (const VornError &e) {
        co_return base64::mperr(kErrorEstado + e.message());
    } catch (const std::exception &e) {
        co_return base64::mperr(kErrorEstado + QString::fromUtf8(e.what()));
    }
}

} // namespace vorn
