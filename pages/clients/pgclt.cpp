/*
 * Runs the clients page: the user picks a route or the all-routes item, a state and an optional
 * field filter, and a search asks the server's "clientes/getClientes" for the matching clients,
 * has clientsgrid build the answer into an HTML grid on worker threads and shows it in the web
 * view tabla, with the first rows shown early in front of the grid already there. A tap on a grid
 * row comes back as a URL, is resolved against m_gridCredits and opens that credit's detail page
 * after the current turn. borrar asks the server to delete one route's clients after a
 * confirmation. Shared state ties these together: m_searches tickets and the m_search guard let
 * clearcosas end a running search, and m_generation, bumped on a change of user, stops delayed
 * searches and deletions.
 */
#include "pages/clients/pgclt.h"

#include "core/local/clsaccesos.h"
#include "core/net/clsapi_php.h"
#include "core/util/base64.h"
#include "pages/clients/clientsfast.h"
#include "pages/clients/clientsgrid.h"
#include "pages/menu/clsrutas.h"
#include "pages/menu/routechooser.h"
#include "platform/async.h"
#include "platform/dialogs.h"
#include "platform/log.h"
#include "platform/pagemanager.h"
#include "platform/webview.h"
#include "ui/common/boton.h"
#include "ui/common/clsprogressbar.h"
#include "ui/common/clstablarepor.h"
#include "ui/common/clsvari.h"

#include <QLabel>
#include <QMetaObject>
#include <QScopeGuard>
#include <QUrl>

#include <exception>

namespace vorn {

namespace {

// Texts for alerts and leads of error messages; each lead ends in a newline of its own.
const QString kElijaRutaOTodas = QStringLiteral("Elija una ruta o Todas.");
const QString kElijaRuta = QStringLiteral("Elija una ruta.");
const QString kDescargaFallo = QStringLiteral("La descarga de getClientes fallo:\n");
const QString kConexionFallo = QStringLiteral("La conexión con los clientes fallo:\n");
const QString kCreditoIlegible = QStringLiteral("El crédito elegido no se pudo leer:\n");
const QString kTagFiltro = QStringLiteral("tag");

// The lead already ends in '\n', so a blank line separates the two: kDescargaFallo with "timeout"
// gives "La descarga de getClientes fallo:\n\ntimeout".
QString errorText(const QString &lead, const QString &reason)
{
    return lead + QLatin1Char('\n') + reason;
}

} // namespace

QStringList pgclt::estados()
{
    return {QStringLiteral("Todos"),      QStringLiteral("Al día"),   QStringLiteral("Adelantados"),
            QStringLiteral("Atrasados"), QStringLiteral("Críticos"), QStringLiteral("Clavos")};
}

// Page_Created puts an empty item before these, so in cbmfiltro index 0 means no field filter and
// index 1 is "Documento".
QStringList pgclt::campos()
{
    return {QStringLiteral("Documento"), QStringLiteral("Nombre"),  QStringLiteral("Dirección"),
            QStringLiteral("Celular"),   QStringLiteral("Entrega"), QStringLiteral("Saldo")};
}

// Built once: each name in the layout "Form_Clt" is bound to the member that loadAndBind fills.
const QList<Layouts::View<pgclt>> &pgclt::formViews()
{
    static const QList<Layouts::View<pgclt>> views = {
        Layouts::view("pnl1", &pgclt::pnl1),
        Layouts::view("pnl2", &pgclt::pnl2),
        Layouts::view("btn1", &pgclt::btn1),
        Layouts::view("btn2", &pgclt::btn2),
        Layouts::view("btn3", &pgclt::btn3),
        Layouts::view("btn4", &pgclt::btn4),
        Layouts::view("btnbuscar", &pgclt::btnbuscar),
        Layouts::view("lb1", &pgclt::lb1),
        Layouts::view("lb2", &pgclt::lb2),
        Layouts::view("lb3", &pgclt::lb3),
        Layouts::view("lb4", &pgclt::lb4),
        Layouts::view("cbmrutas", &pgclt::cbmrutas),
        Layouts::view("cbmstate", &pgclt::cbmstate),
        Layouts::view("cbmfiltro", &pgclt::cbmfiltro),
        Layouts::view("pnlresult", &pgclt::pnlresult),
        Layouts::view("line", &pgclt::line),
        Layouts::view("lbcant", &pgclt::lbcant),
        Layouts::view("lbtotal", &pgclt::lbtotal),
        Layouts::view("tabla", &pgclt::tabla),
        Layouts::view("metrovertical", &pgclt::metrovertical),
        Layouts::view("sombra", &pgclt::sombra),
    };
    return views;
}

// The modal filter's layout binds its "pnl2" to pnlfiltro, so the page's own pnl2 is left as it
// is.
const QList<Layouts::View<pgclt>> &pgclt::filterViews()
{
    static const QList<Layouts::View<pgclt>> views = {
        Layouts::view("pnlcontenper", &pgclt::pnlcontenper),
        Layouts::view("lbft1", &pgclt::lbft1),
        Layouts::view("pnl2", &pgclt::pnlfiltro),
        Layouts::view("lbft2", &pgclt::lbft2),
        Layouts::view("txdato", &pgclt::txdato),
        Layouts::view("btnf1", &pgclt::btnf1),
        Layouts::view("btnf2", &pgclt::btnf2),
    };
    return views;
}

// Takes the shared services, so the later steps that use vari, the route service or the server
// client get them from here; a change of user then runs forgetSession.
void pgclt::initialize()
{
    vari = shared().vari;
    rutas = shared().rutas;
    api_vorn = shared().api_vorn;
    accesos = shared().accesos;
    progressbar = shared().progressbar;
    if (accesos)
        connect(accesos, &clsaccesos::sessionChanged, this, &pgclt::forgetSession);
    m_routeList.follow(rutasService(), accesos);
    initialized = true;
}

clsrutas *pgclt::rutasService() const
{
    // Null when the shared route object is not a clsrutas; llenarutas, codigosElegidos and borrar
    // all accept a null service.
    return dynamic_cast<clsrutas *>(rutas);
}

void pgclt::Page_Created(QWidget *rootView)
{
    // Fills the bound views from "Form_Clt"; a view the layout lacks stays null, which the check
    // below catches.
    Layouts::loadAndBind(rootView, QStringLiteral("Form_Clt"), this, formViews());
    if (vari)
        vari->ajustestandar(this, title_page);
    else if (auto *pm = PageManager::instance())
        pm->SetTitle(this, title_page);
    // Without these views the page gets no lists and no handlers, and every later step tests for
    // null.
    if (!cbmrutas || !cbmstate || !cbmfiltro || !tabla || !lb4 || !lbcant || !lbtotal) {
        log::line(QStringLiteral("pgclt: the layout Form_Clt lacks its views"));
        return;
    }
    // The empty first item is the "no field filter" choice.
    cbmfiltro->setItems(QStringList{QString()} + campos());
    cbmstate->setItems(estados());
    llenarutas();
    // The handlers are connected only after the lists are filled.
    connect(cbmrutas, &DropDown::picked, this, &pgclt::cbmrutas_selectedindexchanged);
    connect(cbmstate, &DropDown::picked, this, &pgclt::cbmState_SelectedIndexChanged);
    connect(cbmfiltro, &DropDown::picked, this, &pgclt::cbmFiltro_SelectedIndexChanged);
    QPointer<pgclt> self(this);
    // The web view may outlive the page; once the page is gone the callback still answers true, so
    // the tap opens nothing.
    tabla->setOverrideUrl([self](const QString &url) { return self ? self->tabla_overrideurl(url) : true; });
    // Not awaited: the captions are set one turn later by ajustarBotones.
    ajustarBotones();
}

void pgclt::Page_Appear()
{
    // After a change of user the route list holds the routes of the user
    // logged in now (downloaded by the menu after the login); after a new
    // download, the names it brought.
    if (!cbmrutas || !m_routeList.refreshAllLast(*cbmrutas, rutasService()))
        return;
    // Another choice: what was shown belonged to the one before.
    clearcosas();
    // The caption follows the route now chosen from the refreshed list.
    if (lb4)
        lb4->setText(filtrador());
}

QCoro::Task<void> pgclt::ajustarBotones()
{
    QPointer<pgclt> self(this);
    // The captions are set a turn after creation; the page may be gone by then, hence the check
    // below.
    co_await async::yieldTurn();
    if (!self)
        co_return;
    // Each button gets a glyph and a caption.
    if (btn2)
        btn2->setupdate(char32_t(0xF060), QStringLiteral("Volver"));
    if (btn1)
        btn1->setupdate(char32_t(0xF1C3), QStringLiteral("Exportar"));
    if (btn3)
        btn3->setupdate(char32_t(0xF080), QStringLiteral("Gráfico"));
    if (btn4)
        btn4->setupdate(char32_t(0xF1F8), QStringLiteral("Eliminar"));
    if (btnbuscar)
        btnbuscar->setupdate(char32_t(0xF002), QStringLiteral("Buscar"));
}

// ------------------------------------------------------------ lists

void pgclt::llenarutas()
{
    // The list ends with the all-routes item, which codigosElegidos and borrar find at count() -
    // 1.
    if (cbmrutas)
        cbmrutas->setItems(m_routeList.itemsAllLast(rutasService()));
}

void pgclt::clearcosas()
{
    // The search on its way (its answer awaited, its first rows shown, its
    // page building or loading behind) is over: nothing of it shows, and a
    // new search may start at once.
    m_searches.reset();
    // Lets tryStart succeed for the next search even while the old coroutine is still waiting.
    m_search.abandon();
    m_searchBusy.release();
    // With no credits, a tap on a row of the old grid is dropped in tabla_overrideurl.
    m_gridCredits.reset();
    if (tabla) {
        tabla->loadHtml(QString());
        tabla->releaseFront();
    }
    idleTotals();
}

// True only when the page still exists and no clearing or newer search has taken the ticket's
// place; only the superseded case is logged.
bool pgclt::stillShown(const QPointer<pgclt> &self, const Ticket &ticket)
{
    if (!self)
        return false;
    if (ticket.current())
        return true;
    log::line(QStringLiteral("pgclt: the result of a search no longer wanted was dropped"));
    return false;
}

void pgclt::idleTotals()
{
    if (lbtotal)
        lbtotal->setText(QStringLiteral("Saldos"));
    if (lbcant)
        lbcant->setText(QStringLiteral("Cantidad"));
}

// The field and typed text of the filter live as a Map in cbmfiltro's "tag" property; an unset or
// other value gives an empty Map.
Map pgclt::filtroCampo() const
{
    if (!cbmfiltro)
        return Map();
    const QVariant tag = cbmfiltro->property("tag");
    return tag.canConvert<Map>() ? tag.value<Map>() : Map();
}

void pgclt::setFiltroCampo(const QString &filtro, const QString &dato)
{
    if (!cbmfiltro)
        return;
    Map m;
    m.put(QStringLiteral("filtro"), filtro);
    m.put(QStringLiteral("dato"), dato);
    cbmfiltro->setProperty("tag", QVariant::fromValue(m));
}

QString pgclt::filtrador() const
{
    if (!cbmrutas || !cbmstate || !cbmfiltro || cbmrutas->selectedIndex() < 1)
        return QString();
    QString caption = QStringLiteral("Ruta ") + cbmrutas->selectedItem() + QStringLiteral(", ") +
                      QStringLiteral("Estado ") + cbmstate->selectedItem() + QStringLiteral(" ");
    if (cbmfiltro->selectedIndex() >= 1) {
        const Map f = filtroCampo();
        caption += QStringLiteral(", Filtrar por ") + f.text(QStringLiteral("filtro")) + QStringLiteral(": ") +
                   f.text(QStringLiteral("dato"));
    }
    return caption;
}

// The filter keys of the request: with no field chosen "isf" is 0 and both texts empty, else "isf"
// is 1 and the stored field and text are sent.
Map pgclt::qfiltro() const
{
    Map keys;
    if (!cbmfiltro || cbmfiltro->selectedIndex() < 1) {
        keys.put(QStringLiteral("filtro"), QString());
        keys.put(QStringLiteral("dato"), QString());
        keys.put(QStringLiteral("isf"), 0);
        return keys;
    }
    const Map f = filtroCampo();
    keys.put(QStringLiteral("filtro"), f.text(QStringLiteral("filtro")));
    keys.put(QStringLiteral("dato"), f.text(QStringLiteral("dato")));
    keys.put(QStringLiteral("isf"), 1);
    return keys;
}

void pgclt::forgetSession()
{
    // Whatever is on its way for the last user is dropped when it comes
    // (clearcosas ends the search).
    ++m_generation;
    // An open filter dialog belongs to the last user and is closed first.
    if (modalfiltro)
        modalfiltro->closeWith(0);
    clearcosas();
    setFiltroCampo(QString(), QString());
    if (cbmfiltro)
        cbmfiltro->setSelectedIndex(0);
    if (cbmstate)
        cbmstate->setSelectedIndex(0);
    llenarutas();
    if (lb4)
        lb4->setText(QString());
    // The routes of the next user are read when the page next appears.
    m_routeList.markStale();
}

// ------------------------------------------------------------ events

void pgclt::btn1_Click()
{
    // Export and chart both only show the alert text from vari; the task is not awaited.
    noIphone();
}

void pgclt::btn3_Click()
{
    noIphone();
}

void pgclt::btn2_click()
{
    // Closes this page through the page manager, when there is one.
    if (auto *pm = PageManager::instance())
        pm->ClosePage(this);
}

void pgclt::btn4_Click()
{
    borrar();
}

void pgclt::btnBuscar_Click()
{
    buscar();
}

void pgclt::btnF1_Click()
{
    aplicaFiltro();
}

// Cancel in the filter dialog: the stored filter goes, the field list goes back to "no filter" and
// the caption is redone.
void pgclt::btnf2_click()
{
    setFiltroCampo(QString(), QString());
    if (cbmfiltro)
        cbmfiltro->setSelectedIndex(0);
    if (lb4)
        lb4->setText(filtrador());
    if (modalfiltro)
        modalfiltro->closeWith(0);
}

void pgclt::cbmrutas_selectedindexchanged(int index)
{
    Q_UNUSED(index);
    // What was shown belonged to the route before.
    clearcosas();
    if (lb4)
        lb4->setText(filtrador());
}

void pgclt::cbmState_SelectedIndexChanged(int index)
{
    Q_UNUSED(index);
    // A new state clears the grid and searches again after a short pause.
    cambiaEstado();
}

void pgclt::cbmFiltro_SelectedIndexChanged(int index)
{
    cambiaFiltro(index);
}

QCoro::Task<void> pgclt::noIphone()
{
    if (vari)
        co_await vari->MsgboxAlert(vari->getnoiphone());
}

// ------------------------------------------------------------ search

QCoro::Task<std::optional<QStringList>> pgclt::codigosElegidos()
{
    // Gives the route codes to search, or nullopt when there is no route list, no route service or
    // no code for the chosen item.
    clsrutas *r = rutasService();
    if (!cbmrutas || !r)
        co_return std::nullopt;
    const int index = cbmrutas->selectedIndex();
    const int allIndex = cbmrutas->count() - 1;
    // The last item stands for every route.
    if (index == allIndex) {
        // Every route of the user logged in now, in route order.
        QStringList codes;
        for (const QVariantMap &row : r->getrutas())
            codes.append(row.value(QStringLiteral("cod_ruta")).toString());
        co_return codes;
    }
    // Any other item is turned into one code by routechooser; no code stops the search.
    const auto code = co_await routechooser::codeFor(r, vari, index, cbmrutas->selectedItem(), allIndex);
    if (!code)
        co_return std::nullopt;
    co_return QStringList{*code};
}

QCoro::Task<Map> pgclt::getClientesText(QStringList codeRutas, Map filtro)
{
    // Every failure comes back as an error Map from base64::mperr with kDescargaFallo as its lead,
    // so callers never see these exceptions.
    try {
        if (!api_vorn)
            throw VornError(QStringLiteral("no hay cliente del servidor"));
        // The route codes go to the server as a list of strings.
        QVariantList codes;
        for (const QString &c : codeRutas)
            codes.append(c);
        Map parametros;
        parametros.put(QStringLiteral("correo"), accesos ? accesos->getcorreo() : QString());
        parametros.put(QStringLiteral("pass"), accesos ? accesos->getpass() : QString());
        parametros.put(QStringLiteral("cod_vn"), accesos ? accesos->getcod_vn() : QString());
        parametros.put(QStringLiteral("codeRutas"), codes);
        parametros.put(QStringLiteral("estado"), cbmstate ? cbmstate->selectedItem() : estados().first());
        parametros.put(QStringLiteral("isf"), filtro.get(QStringLiteral("isf")));
        parametros.put(QStringLiteral("filtro"), filtro.text(QStringLiteral("filtro")));
        parametros.put(QStringLiteral("dato"), filtro.text(QStringLiteral("dato")));
        Map request;
        request.put(QStringLiteral("class"), QStringLiteral("clientes"));
        request.put(QStringLiteral("function"), QStringLiteral("getClientes"));
        request.put(QStringLiteral("parametros"), QVariant::fromValue(parametros));
        // Nothing of the page is touched after the wait.
        const Map result = co_await api_vorn->Setup(request);
        // A server-side error keeps the server's own message.
        if (values::toBool(result.get(QStringLiteral("err"))))
            co_return base64::mperr(result.text(QStringLiteral("msj")));
        Map ok;
        ok.put(QStringLiteral("err"), 0);
        // The answer is passed on still encoded, as text; the caller reads it.
        ok.put(QStringLiteral("dataResult"), result.text(QStringLiteral("dataResult")));
        co_return ok;
    } catch (const VornError &e) {
        co_return base64::mperr(errorText(kDescargaFallo, e.message()));
    } catch (const std::exception &e) {
        co_return base64::mperr(errorText(kDescargaFallo, QString::fromUtf8(e.what())));
    }
}

// Like getClientesText, but the answer's text is decoded with base64::answermap; a text that
// cannot be read turns into an error Map.
QCoro::Task<Map> pgclt::getClientes(QStringList codeRutas, Map filtro)
{
    // Nothing of the page is touched after the wait.
    const Map text = co_await getClientesText(std::move(codeRutas), std::move(filtro));
    if (values::toBool(text.get(QStringLiteral("err"))))
        co_return text;
    try {
        const Map data = base64::answermap(text.text(QStringLiteral("dataResult")));
        Map ok;
        ok.put(QStringLiteral("err"), 0);
        ok.put(QStringLiteral("dataResult"), QVariant::fromValue(data));
        co_return ok;
    } catch (const VornError &e) {
        co_return base64::mperr(errorText(kDescargaFallo, e.message()));
    } catch (const std::exception &e) {
        co_return base64::mperr(errorText(kDescargaFallo, QString::fromUtf8(e.what())));
    }
}

QCoro::Task<void> pgclt::buscar()
{
    QPointer<pgclt> self(this);
    // A second tap while a search runs does nothing.
    FlowGuard flow = m_search.tryStart();
    if (!flow)
        co_return; // a search runs already
    try {
        // Route index 0 is the item that chooses no route.
        if (!cbmrutas || !cbmfiltro || !tabla || cbmrutas->selectedIndex() < 1) {
            if (vari)
                co_await vari->MsgboxAlert(kElijaRutaOTodas);
            co_return;
        }
        // Taken before the route wait, so a clearing during the chooser already drops this search.
        const Ticket ticket = m_searches.next();
        const auto codes = co_await codigosElegidos();
        if (!self || !ticket.current() || !codes)
            co_return;
        // The visible height of the grid area is passed to the build.
        const double height = metrovertical ? metrovertical->height() : 0;
        // Kept in a member so clearcosas can take the overlay down for a search it ends.
        m_searchBusy = BusyGuard(progressbar, root(), QStringLiteral("Buscando, espere..."));
        // A long answer's first rows show in front of the grid shown now:
        // the engine page for them gets ready while the server answers.
        tabla->prepareFront();
        // On every way out. A search ended by a clearing leaves its overlay
        // and the pages made ahead to the clearing (which closed and let
        // them go) and to the search after it.
        const auto done = qScopeGuard([self, view = QPointer<WebView>(tabla), &ticket] {
            if (!self || !ticket.current())
                return;
            self->m_searchBusy.release();
            if (view)
                view->releaseFront();
        });
        // The filter is read when the request is sent, not when the search began.
        Map result = co_await getClientesText(*codes, qfiltro());
        if (!stillShown(self, ticket))
            co_return;
        QString failure;
        if (values::toBool(result.get(QStringLiteral("err"))))
            failure = result.text(QStringLiteral("msj"));
        // The answer's text is the build's alone from here: it is let go
        // once read, before the engine reads the page.
        QString answerText = result.text(QStringLiteral("dataResult"));
        // Drops this copy of the answer so only answerText holds it.
        result = Map();

        // The answer is read and the page written on worker threads; the UI
        // thread only shows the result: a long answer's first rows as soon
        // as they are read from its start, in front of the grid shown now
        // (which stays behind them until the whole answer is known good),
        // then the whole page.
        clientsgrid::GridPageResult built;
        bool firstShown = false;
        // What is shown now, put back when this search fails.
        const QString shownCount = lbcant ? lbcant->text() : QString();
        const QString shownTotal = lbtotal ? lbtotal->text() : QString();
        const std::shared_ptr<const clientsgrid::GridCredits> shownCredits = m_gridCredits;
        if (failure.isEmpty()) {
            const clientsgrid::GridBuild build =
                clientsgrid::buildGridPageInBackground(answerText, height, ++m_gridGeneration);
            // The build has the text now; letting this copy go leaves the build the only holder.
            answerText = QString();
            // The first rows are read from the start of the answer while the rest is still being
            // built.
            clientsgrid::GridPageResult first = co_await async::resultOf(build.firstRows);
            if (!stillShown(self, ticket))
                co_return;
            if (!first.page.previewParts.isEmpty() && lbcant && lbtotal && tabla) {
                // The count and the sum come with the whole answer.
                idleTotals();
                // The overlay drops as soon as rows are visible.
                m_searchBusy.release();
                // Taps on the first rows already resolve against their payloads before the whole
                // page is known.
                m_gridCredits = first.page.credits;
                tabla->showInFront(first.page.previewParts);
                firstShown = true;
                // Slots of this signal may clear the page, so the ticket is checked again.
                Q_EMIT firstRowsShown();
                if (!stillShown(self, ticket))
                    co_return;
            }
            // The first rows' result is let go before waiting for the whole page.
            first = clientsgrid::GridPageResult();
            built = co_await async::resultOf(build.whole);
            if (!stillShown(self, ticket))
                co_return;
            // A build that could not read the answer fails the search with the download lead.
            if (!built.failure.isEmpty())
                failure = errorText(kDescargaFallo, built.failure);
        }
        if (failure.isEmpty() && lbcant && lbtotal && cbmfiltro && tabla) {
            // The whole page's credits replace those of the first rows.
            m_gridCredits = built.page.credits;
            if (!firstShown && !built.page.file.isEmpty() && !built.page.previewParts.isEmpty()) {
                // The first rows show at once, in front of the grid shown
                // now, until the engine has read the whole grid behind
                // them (the first rows answer taps until then, the whole
                // page's load is never in their way).
                tabla->showInFront(built.page.previewParts);
                firstShown = true;
            }
            // A long page that cannot be written anywhere is not shown: the
            // search fails as one whose answer cannot be read.
            bool shown = false;
            // With rows in front, the page loads behind them so they stay until it is ready;
            // either way the page file is tried first and the in-memory parts second.
            if (firstShown)
                shown = (!built.page.file.isEmpty() && tabla->loadHtmlFileBehind(built.page.file)) ||
                        tabla->loadHtmlUtf8(built.page.parts);
            else
                shown = (!built.page.file.isEmpty() && tabla->loadHtmlFile(built.page.file)) ||
                        tabla->loadHtmlUtf8(built.page.parts);
            if (!shown)
                failure = errorText(kDescargaFallo,
                                    QStringLiteral("La tabla no se pudo escribir: ") + tabla->pageFileError());
        }
        if (!failure.isEmpty()) {
            // The grid, its totals and the filter stay as they were: the
            // first rows of this answer, if shown, go.
            if (firstShown) {
                // The grid shown before stays; only the rows put in front of it go, and the labels
                // cleared for them get their texts back.
                if (tabla)
                    tabla->dropFront();
                if (lbcant && lbtotal) {
                    lbcant->setText(shownCount);
                    lbtotal->setText(shownTotal);
                }
            }
            // Taps on the grid that stays keep resolving to its payloads.
            m_gridCredits = shownCredits;
            m_searchBusy.release();
            if (vari)
                co_await vari->MsgboxError(failure);
            co_return;
        }
        if (!lbcant || !lbtotal || !cbmfiltro || !tabla)
            co_return;
        // Count and total come only from the whole page.
        lbcant->setText(clientsgrid::countText(built.page.cant));
        lbtotal->setText(clientsgrid::totalText(built.page.sumaSald));
        // The field filter served this one search.
        cbmfiltro->setSelectedIndex(0);
        m_searchBusy.release();
        // Frees the built page before the signal.
        built = clientsgrid::GridPageResult();
        Q_EMIT gridLoaded();
    } catch (const std::exception &e) {
        log::line(QStringLiteral("pgclt: the search failed: ") + QString::fromUtf8(e.what()));
    }
}

// ------------------------------------------------------------ filter

QCoro::Task<void> pgclt::cambiaEstado()
{
    QPointer<pgclt> self(this);
    // Taken before the wait, so a change of user during the pause stops the search.
    const quint64 generation = m_generation;
    clearcosas();
    if (lb4)
        lb4->setText(filtrador());
    // A short pause before searching.
    co_await async::pause(100);
    if (!self || generation != m_generation)
        co_return;
    co_await buscar();
}

// A field choice clears the grid; with no route chosen the alert is shown and the field list goes
// back to "no filter".
QCoro::Task<void> pgclt::cambiaFiltro(int index)
{
    QPointer<pgclt> self(this);
    clearcosas();
    if (!cbmrutas || !cbmfiltro)
        co_return;
    if (cbmrutas->selectedIndex() < 1) {
        if (vari)
            co_await vari->MsgboxAlert(kElijaRutaOTodas);
        // The page may be gone after the alert.
        if (self && cbmfiltro)
            cbmfiltro->setSelectedIndex(0);
        co_return;
    }
    // Choosing the empty item removes the stored filter without searching.
    if (index < 1) {
        setFiltroCampo(QString(), QString());
        if (lb4)
            lb4->setText(filtrador());
        co_return;
    }
    // Any real field opens the dialog where its text is typed.
    co_await ShowModalFiltro();
}

QCoro::Task<Map> pgclt::ShowModalFiltro()
{
    QPointer<pgclt> self(this);
    // A second opening while the dialog is up returns at once.
    FlowGuard flow = m_filter.tryStart();
    if (!flow || !root() || !cbmfiltro)
        co_return Map();
    QPointer<ModalDialog> dialog = new ModalDialog(root());
    modalfiltro = dialog;
    dialog->setButtonRowHeight(0);
    dialog->setBorderWidth(0);
    dialog->setCornerRadius(0);
    // The dialog takes 95% of the width and height.
    dialog->setSizeShare(0.95, 0.95);
    auto *panel = new QWidget;
    panel->setObjectName(QStringLiteral("pnlmodalfiltro"));
    // Rebinds the filter's views to this dialog's panel on each opening.
    Layouts::loadAndBind(panel, QStringLiteral("Form_Clt_Filtro"), this, filterViews());
    dialog->setPanel(panel);
    // The dialog asks for the field now picked in the list.
    const QString campo = cbmfiltro->selectedItem();
    if (lbft1)
        lbft1->setText(QStringLiteral("Filtrar por ") + campo);
    if (txdato)
        txdato->setHint(campo);
    if (btnf1)
        btnf1->setupdate(char32_t(0xF0B0), QStringLiteral("Filtrar"));
    if (btnf2)
        btnf2->setupdate(char32_t(0xF00D), QStringLiteral("Cancelar"));
    // The dialog is up once this call returns, so the focus goes to its field; the wait comes
    // after.
    QCoro::Task<int> shown = dialog->showAsync();
    if (txdato)
        txdato->setFocus();
    co_await shown;
    // The dialog goes once closed, by either button or by closeWith; modalfiltro turns null with
    // it.
    if (dialog)
        dialog->deleteLater();
    // Always an empty Map; the choice is kept by aplicaFiltro, not returned.
    co_return Map();
}

QCoro::Task<void> pgclt::aplicaFiltro()
{
    QPointer<pgclt> self(this);
    if (!txdato || !cbmfiltro)
        co_return;
    // Spaces around the text are ignored; only spaces counts as empty.
    const QString text = txdato->text().trimmed();
    if (text.isEmpty()) {
        if (vari)
            co_await vari->MsgboxAlert(QStringLiteral("Digita el dato que quieres buscar"));
        if (self && txdato)
            txdato->setFocus();
        co_return;
    }
    const quint64 generation = m_generation;
    // The field name and the text passed through base64::cleartext are what qfiltro sends and
    // filtrador shows.
    setFiltroCampo(cbmfiltro->selectedItem(), base64::cleartext(text));
    if (lb4)
        lb4->setText(filtrador());
    if (modalfiltro)
        modalfiltro->closeWith(0);
    // The dialog closes before the search starts.
    co_await async::pause(100);
    if (!self || generation != m_generation)
        co_return;
    co_await buscar();
}

// ------------------------------------------------------------ deletion

QCoro::Task<Map> pgclt::borraClt(QString codRuta)
{
    try {
        if (!api_vorn)
            throw VornError(QStringLiteral("no hay cliente del servidor"));
        Map parametros;
        parametros.put(QStringLiteral("correo"), accesos ? accesos->getcorreo() : QString());
        parametros.put(QStringLiteral("pass"), accesos ? accesos->getpass() : QString());
        parametros.put(QStringLiteral("cod_vn"), accesos ? accesos->getcod_vn() : QString());
        parametros.put(QStringLiteral("cod_ruta"), codRuta);
        Map request;
        request.put(QStringLiteral("class"), QStringLiteral("clientes"));
        request.put(QStringLiteral("function"), QStringLiteral("borraClt"));
        request.put(QStringLiteral("parametros"), QVariant::fromValue(parametros));
        const Map result = co_await api_vorn->Setup(request);
        if (values::toBool(result.get(QStringLiteral("err"))))
            co_return base64::mperr(result.text(QStringLiteral("msj")));
        Map ok;
        ok.put(QStringLiteral("err"), 0);
        co_return ok;
    } catch (const VornError &e) {
        co_return base64::mperr(errorText(kConexionFallo, e.message()));
    } catch (const std::exception &e) {
        co_return base64::mperr(errorText(kConexionFallo, QString::fromUtf8(e.what())));
    }
}

QCoro::Task<void> pgclt::borrar()
{
    QPointer<pgclt> self(this);
    // One deletion at a time.
    FlowGuard flow = m_delete.tryStart();
    if (!flow || !cbmrutas)
        co_return;
    try {
        // Checked after each wait: a change of user ends the deletion before anything more is
        // asked or done.
        const quint64 generation = m_generation;
        const int index = cbmrutas->selectedIndex();
        const int allIndex = cbmrutas->count() - 1;
        // The all-routes item never deletes the clients of every route.
        if (index < 1 || index == allIndex) {
            if (vari)
                co_await vari->MsgboxAlert(kElijaRuta);
            co_return;
        }
        const QString name = cbmrutas->selectedItem();
        const auto code = co_await routechooser::codeFor(rutasService(), vari, index, name, allIndex);
        if (!self || !code || generation != m_generation)
            co_return;
        // A code of "0" is refused like no route at all.
        if (*code == QLatin1String("0")) {
            if (vari)
                co_await vari->MsgboxAlert(kElijaRuta);
            co_return;
        }
        const QString question = QStringLiteral("Se eliminaran los clientes de Vorn de la ruta:\n") + name +
                                 QStringLiteral("\n") + QStringLiteral("\n") +
                                 QStringLiteral("-Debe sincronizarlos nuevamente desde tesmar1.\n") +
                                 QStringLiteral("\n") + QStringLiteral("¿Eliminar?");
        const int choice =
            co_await MsgBox::show(QStringLiteral("Confirmar"), question, QStringLiteral("SI ELIMINAR"), QString(),
                                  QStringLiteral("No"));
        // Anything but the "SI ELIMINAR" button cancels.
        if (!self || generation != m_generation || choice != answer::Positive)
            co_return;
        // The overlay stays only while the server is asked.
        BusyGuard busy(progressbar, root(), QStringLiteral("Eliminando, espere..."));
        const Map result = co_await borraClt(*code);
        // The server's answer is shown even after a change of user; only the clearing below checks
        // the generation.
        if (!self)
            co_return;
        busy.release();
        if (values::toBool(result.get(QStringLiteral("err")))) {
            if (vari)
                co_await vari->MsgboxError(result.text(QStringLiteral("msj")));
            co_return;
        }
        if (vari)
            co_await vari->MsgboxInfo(
                QStringLiteral("Los clientes fueron eliminados, vuelva a sincronizarlos desde Tesmar1."));
        if (!self || generation != m_generation)
            co_return;
        // The grid may hold the deleted clients, so it goes.
        clearcosas();
    } catch (const std::exception &e) {
        log::line(QStringLiteral("pgclt: the deletion failed: ") + QString::fromUtf8(e.what()));
    }
}

// ------------------------------------------------------------ taps

bool pgclt::tabla_overrideurl(const QString &url)
{
    // Only URLs that carry this marker are taps on a row; any other URL is swallowed too, as every
    // path returns true.
    const qsizetype at = url.indexOf(QStringLiteral("INI_B64"));
    if (at >= 0) {
        // Skips the marker's seven characters: "xINI_B64abc" leaves "abc".
        QString text = url.mid(at + 7);
        quint64 generation = 0;
        qsizetype row = 0;
        // A row reference is turned into that row's payload; any other text after the marker is
        // taken as the payload itself.
        if (clstablarepor::readrowreference(text, &generation, &row)) {
            // A row of the grid shown now hands on its credit's payload; a
            // row of another grid (an earlier search, a cleared grid) opens
            // nothing.
            if (!m_gridCredits || m_gridCredits->generation() != generation || row >= m_gridCredits->size()) {
                log::line(QStringLiteral("pgclt: a tap on a row of a grid no longer shown was dropped"));
                return true;
            }
            text = m_gridCredits->payload(row);
        }
        // Handled after this turn, never inside the engine's navigation.
        QPointer<pgclt> self(this);
        // Queued so the credit opens after the engine's navigation call has returned.
        QMetaObject::invokeMethod(
            this,
            [self, text]() {
                if (self)
                    self->pulsa_cell(text);
            },
            Qt::QueuedConnection);
    }
    return true;
}

// Reads the tapped credit; a payload that cannot be read shows an error and opens nothing.
QCoro::Task<void> pgclt::pulsa_cell(QString text)
{
    Map credit;
    QString failure;
    try {
        // The address is percent-encoded; a Base64 text holds no '%'.
        credit = base64::tomap(QUrl::fromPercentEncoding(text.toUtf8()), true);
    } catch (const VornError &e) {
        failure = e.message();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!failure.isEmpty()) {
        log::line(QStringLiteral("pgclt: a tapped credit could not be read"));
        if (vari)
            co_await vari->MsgboxError(errorText(kCreditoIlegible, failure));
        co_return;
    }
    openCredit(credit);
}

// Listeners hear of the credit before its detail page is started, when the shared start callback
// is set.
void pgclt::openCredit(const Map &credit)
{
    Q_EMIT creditOpened(credit);
    // The credit's detail page; callers do not wait for it.
    if (shared().startCltInfo)
        shared().startCltInfo(credit);
}

} // namespace vorn
