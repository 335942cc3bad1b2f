#pragma once
#include "core/local/shared.h"
#include "core/util/map.h"
#include "pages/menu/routechooser.h"
#include "platform/guards.h"
#include "platform/page.h"
#include "platform/views.h"
#include "ui/common/clsprogressbar.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class QLabel;

namespace vorn {

namespace clientsgrid {
class GridCredits;
}

class DropDown;
class HintTextField;
class ModalDialog;
class WebView;
class boton;
class clsrutas;

// The "Clientes" page: the credits of one route or of all routes of the
// logged-in user in an HTML grid, chosen by route, payment state and an
// optional one-search field filter, with the server's count and balance sum
// under it; a tap on a client's name hands that credit on; a button deletes
// the chosen route's clients on the server.
class pgclt : public Page
{
    Q_OBJECT
public:
    using Page::Page;

    clsvari *vari = nullptr;
    RouteTable *rutas = nullptr;
    clsapi_php *api_vorn = nullptr;
    clsaccesos *accesos = nullptr;
    clsprogressbar *progressbar = nullptr;
    bool initialized = false;
    const QString title_page = QStringLiteral("Clientes");

    // Views of "Form_Clt".
    QPointer<QWidget> pnl1;
    QPointer<QWidget> pnl2;
    QPointer<boton> btn1;
    QPointer<boton> btn2;
    QPointer<boton> btn3;
    QPointer<boton> btn4;
    QPointer<boton> btnbuscar;
    QPointer<QLabel> lb1;
    QPointer<QLabel> lb2;
    QPointer<QLabel> lb3;
    QPointer<QLabel> lb4;
    QPointer<DropDown> cbmrutas;
    QPointer<DropDown> cbmstate;
    QPointer<DropDown> cbmfiltro;
    QPointer<QWidget> pnlresult;
    QPointer<QWidget> line;
    QPointer<QLabel> lbcant;
    QPointer<QLabel> lbtotal;
    QPointer<WebView> tabla;
    QPointer<QWidget> metrovertical;
    QPointer<QWidget> sombra;

    // The filter dialog and the views of "Form_Clt_Filtro" (rebuilt on every
    // opening).
    QPointer<ModalDialog> modalfiltro;
    QPointer<QWidget> pnlcontenper;
    QPointer<QLabel> lbft1;
    QPointer<QWidget> pnlfiltro;
    QPointer<QLabel> lbft2;
    QPointer<HintTextField> txdato;
    QPointer<boton> btnf1;
    QPointer<boton> btnf2;

    static const QList<Layouts::View<pgclt>> &formViews();   // Form_Clt
    static const QList<Layouts::View<pgclt>> &filterViews(); // Form_Clt_Filtro

    static QStringList estados();
    static QStringList campos();

    void initialize();
    void Page_Created(QWidget *root) override;
    // Refills the route list when the route table changed since it was
    // filled, keeping the choice where its route is still there.
    void Page_Appear() override;

    // Fills the route list: an empty item, the user's route names in route
    // order, then the all-routes item "Todas" (always last).
    void llenarutas();
    // Empties the result: an empty grid page, "Cantidad" and "Saldos". A
    // search still running ends with it, at whatever step it is: nothing of
    // it shows later.
    void clearcosas();
    // The caption of the chosen route, state and field filter.
    QString filtrador() const;
    // The filter keys of the request: filtro, dato, isf.
    Map qfiltro() const;
    // The field filter in force (filtro, dato), kept as the field list's tag.
    Map filtroCampo() const;
    void setFiltroCampo(const QString &filtro, const QString &dato);

    // The search request: {err 1, msj} or {err 0, dataResult: the decoded
    // answer}. Never raises.
    QCoro::Task<Map> getClientes(QStringList codeRutas, Map filtro);
    // The same request with the answer's dataResult as it came (the Base64
    // text): {err 1, msj} or {err 0, dataResult}.
    QCoro::Task<Map> getClientesText(QStringList codeRutas, Map filtro);
    // The deletion request of a route's clients: {err 1, msj} or {err 0}.
    QCoro::Task<Map> borraClt(QString codRuta);

    // The grid's URL hook: hands a tapped name's payload on (after this
    // turn) and cancels every navigation. A row's reference is answered
    // from the credits of the grid shown now; one of another grid (an
    // earlier search) opens nothing.
    bool tabla_overrideurl(const QString &url);
    // Decodes a tapped name's payload and opens its credit; a payload that
    // does not decode ends in the error box and the grid stays.
    QCoro::Task<void> pulsa_cell(QString text);
    // Opens the credit's detail.
    void openCredit(const Map &credit);

    // The search, the filter and the deletion as tasks (the slots below
    // start them).
    QCoro::Task<void> buscar();
    QCoro::Task<void> cambiaEstado();
    QCoro::Task<void> cambiaFiltro(int index);
    QCoro::Task<Map> ShowModalFiltro();
    QCoro::Task<void> aplicaFiltro();
    QCoro::Task<void> borrar();
    QCoro::Task<void> noIphone();

    // A new session sees no grid, no choices and no filter of the last one.
    void forgetSession();

    // Whether a search is running.
    bool searching() const { return m_search.running(); }

Q_SIGNALS:
    // A credit was tapped in the grid (the whole row as the server sent it).
    void creditOpened(vorn::Map credit);
    // A search ended with its grid page handed to the web view.
    void gridLoaded();
    // A long answer's first rows are shown in front of the grid, before the
    // whole page is built.
    void firstRowsShown();

public Q_SLOTS:
    void btn1_Click();
    void btn2_click();
    void btn3_Click();
    void btn4_Click();
    void btnBuscar_Click();
    void btnF1_Click();
    void btnf2_click();
    void cbmrutas_selectedindexchanged(int index);
    void cbmState_SelectedIndexChanged(int index);
    void cbmFiltro_SelectedIndexChanged(int index);

private:
    QCoro::Task<void> ajustarBotones();
    // The totals' idle texts: "Cantidad" and "Saldos".
    void idleTotals();
    // Whether the search of the ticket is still the one to show; logs the
    // drop of one that is not (the page itself still there).
    static bool stillShown(const QPointer<pgclt> &self, const Ticket &ticket);
    // The route codes of the chosen route item: every route of the user for
    // the all-routes item, the route's code for a route; nothing (after the
    // alert) for a name that has no local route.
    QCoro::Task<std::optional<QStringList>> codigosElegidos();
    clsrutas *rutasService() const;

    InFlight m_search;
    // The busy overlay of the search on its way.
    BusyGuard m_searchBusy;
    InFlight m_delete;
    InFlight m_filter;
    TicketCounter m_searches;
    // The credits of the grid shown, and the generation of the last grid
    // built (carried in its rows' references).
    std::shared_ptr<const clientsgrid::GridCredits> m_gridCredits;
    quint64 m_gridGeneration = 0;
    quint64 m_generation = 0;
    routechooser::Follower m_routeList{this};
};

} // namespace vorn
