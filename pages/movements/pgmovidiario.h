#pragma once
#include "core/local/shared.h"
#include "core/util/map.h"
#include "pages/menu/routechooser.h"
#include "pages/movements/movitabla.h"
#include "platform/guards.h"
#include "platform/page.h"
#include "platform/views.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <optional>

class QLabel;
class QWidget;

namespace vorn {

class DropDown;
class WebView;
class boton;
class clsrutas;

// The "Movimientos Diarios" page: one route or all routes, one movement kind
// and a date range, and the table of those movements with a subtotal after
// every date (one route) or route (several), the row count and the total.
class pgmovidiario : public Page
{
    Q_OBJECT
public:
    using Page::Page;

    clsvari *vari = nullptr;
    RouteTable *rutas = nullptr;
    clsapi_php *api_vorn = nullptr;
    clsprogressbar *progressbar = nullptr;
    clsaccesos *accesos = nullptr;
    bool initialized = false;
    const QString title_page = QStringLiteral("Movimientos Diarios");

    // Views of "Form_Movimientos".
    QPointer<QWidget> pnl1, pnl2, pnl3, line, sombra;
    QPointer<QLabel> lb1, lb2, lb3, lb4;
    QPointer<DropDown> cbmrutas;
    QPointer<DropDown> cbmmovi;
    QPointer<boton> fecha1;
    QPointer<boton> fecha2;
    QPointer<boton> btn1, btn2, btn3;
    QPointer<QLabel> lbextra, lbcant, lbtotal;
    QPointer<WebView> tabla;
    static const QList<Layouts::View<pgmovidiario>> &formViews();

    void initialize();
    void Page_Created(QWidget *root) override;
    // Refills the route list when the route table changed since it was
    // filled, keeping the choice where its route is still there.
    void Page_Appear() override;

    void cargarrutas();
    void clearcosas();
    void crealeyenda();
    Map getfecha1() const;
    Map getfecha2() const;
    // Sets a date button to the time value (title and tag).
    void setfecha(boton *b, qint64 tick);

    // The route codes of the route choice: every local route's code for the
    // all-routes item, the chosen route's code otherwise; nothing (after an
    // alert) for a name that no longer has a local route.
    QCoro::Task<std::optional<QStringList>> queRutas();

    int tpab() const;
    int tpmv() const;
    static QString creatabla(const QString &cabe, const QString &filas) { return movitabla::creatabla(cabe, filas); }
    static QString styl() { return movitabla::styl(); }

    // The five movement queries: {err 0} after the table and both labels were
    // written; the API result itself when the server refused or the transfer
    // failed; {err 1, msj: prefix + reason} when the answer could not be read
    // or its table could not be shown (its page file not written).
    QCoro::Task<Map> getMvTipoAb(QStringList lrt);
    QCoro::Task<Map> getMvTipoMV(QStringList lrt);
    QCoro::Task<Map> getMvPrest(QStringList lrt);
    QCoro::Task<Map> getMvCanc(QStringList lrt);
    QCoro::Task<Map> getMvAudi(QStringList lrt);

    // The checks and the query of btn1.
    QCoro::Task<void> consultar();
    // A new login sees neither the last user's routes, kind and dates nor
    // their table.
    void forgetSession();

public Q_SLOTS:
    void cbmrutas_selectedindexchanged(int index);
    void cbmmovi_selectedindexchanged(int index);
    void Fecha1_Click();
    void Fecha2_Click();
    void btn1_Click();
    void btn2_Click();
    void btn3_Click();

private:
    QCoro::Task<Map> getMovi(movitabla::Tipo tipo, QStringList lrt);
    QCoro::Task<void> elegirFecha(QPointer<boton> target);
    QCoro::Task<void> ajustarBotones();
    clsrutas *routeService() const;
    routechooser::Follower m_routeList{this};
    InFlight m_query;
    InFlight m_picking;
    TicketCounter m_session;
};

} // namespace vorn
