#pragma once
#include "core/local/shared.h"
#include "core/util/map.h"
#include "platform/guards.h"
#include "platform/page.h"
#include "platform/views.h"

#include <QLabel>
#include <QPointer>
#include <QString>
#include <QCoro/QCoroTask>

namespace vorn {

class WebView;
class boton;
class combo;

// The "Rastreo" page: the user picks a route and taps the map button; the
// page asks the server for the push token of the route's device, has the
// notification relay send it "RASTREAR_COBRADOR", asks the server up to ten
// times for the position the device reported and opens it on the server's
// map page in the external browser.
class pgrastreo : public Page
{
    Q_OBJECT
public:
    using Page::Page;

    clsvari *vari = nullptr;
    clsprogressbar *progressbar = nullptr;
    clsapi_php *api_vorn = nullptr;
    clsaccesos *accesos = nullptr;
    bool initialized = false;

    const QString title_page = QStringLiteral("Rastreo");

    // Views of "Form_Rastreo".
    QWidget *pnl1 = nullptr;
    QLabel *lbtt = nullptr;
    combo *cbrutas = nullptr;
    boton *btnmap = nullptr;
    WebView *infofuncion = nullptr;
    boton *btnregresar = nullptr;

    // The pause after each failed status request, and how many are made.
    int pollPauseMs = 1000;
    static constexpr int kMaxPolls = 10;

    static const QList<Layouts::View<pgrastreo>> &formViews();
    // The help text shown in infofuncion.
    static QString textoAyuda();

    void initialize();
    void Page_Created(QWidget *root) override;
    void Page_Appear() override;

    // Refills the route chooser with the logged-in user's routes, the
    // placeholder selected.
    void llenarutas();

    // The search of one route (what the map button starts).
    QCoro::Task<void> buscar();
    // Token, relay command and status polls for the route whose access
    // record is `info`: the successful status answer {err 0, dataResult},
    // or {err 1, msj}.
    QCoro::Task<Map> RASTREAR_COBRADOR(QString info);
    // One status request for the device cod_reg.
    QCoro::Task<Map> VeryRastreo(QString cod_reg);

public Q_SLOTS:
    void btnMap_Click();
    void btnregresar_Click();
    void cbrutas_SelectedIndexChanged(int index);
    // Another user logged in or out: the chooser forgets the last one's routes.
    void accesos_SessionChanged();

private:
    QCoro::Task<void> ajustarBotones();
    Map apiRequest(const QString &function, const QString &cod_reg) const;

    // A tap while a search runs starts nothing.
    InFlight m_search;
};

} // namespace vorn
