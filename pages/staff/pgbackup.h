#pragma once
#include "core/local/shared.h"
#include "core/net/clsdescargaurl.h"
#include "core/util/map.h"
#include "pages/menu/routechooser.h"
#include "pages/staff/backupindex.h"
#include "platform/guards.h"
#include "platform/page.h"
#include "platform/views.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QString>
#include <QVariantMap>
#include <QCoro/QCoroTask>

namespace vorn {

class ItemList;
class WebView;
class boton;
class combo;

// The "Copias de Seguridad" page: downloads the latest server backup of every
// local route into the backup folder with an index of its own, lists the
// copies of one route or of all routes, deletes a copy and uploads one again.
class pgbackup : public Page
{
    Q_OBJECT
public:
    using Page::Page;

    clsvari *vari = nullptr;
    clsapi_php *api_vorn = nullptr;
    clsaccesos *accesos = nullptr;
    clsprogressbar *progressbar = nullptr;
    bool initialized = false;

    const QString title_page = QStringLiteral("Copias de Seguridad");

    BackupIndex db;
    clsdescargaurl descargaurl;

    // Views of "Form_Backup".
    QWidget *pnl1 = nullptr;
    WebView *infobackup = nullptr;
    boton *btn1 = nullptr;
    combo *cbmrutas = nullptr;
    boton *btn2 = nullptr;
    boton *btn3 = nullptr;
    ItemList *listbackup = nullptr;
    QWidget *sombra = nullptr;
    QWidget *pnl2 = nullptr;
    QLabel *lb1 = nullptr;
    // Views of "Form_Backup_Progress" while a run shows it.
    QPointer<QLabel> lbt1pg;
    QPointer<QLabel> lbt2pg;
    QPointer<QProgressBar> pgbar;

    static const QList<Layouts::View<pgbackup>> &formViews();
    static const QList<Layouts::View<pgbackup>> &progressViews();
    static QString textoInfo();

    void initialize();
    void Page_Created(QWidget *root) override;
    // Refills the route chooser when the route table changed since it was
    // filled, keeping the choice where its route is still there.
    void Page_Appear() override;

    // Fills the route chooser: the placeholder, the user's routes and
    // "Todas" last when there is a route.
    void llenarutas();
    // The list of the chosen route, of all routes, or none.
    QCoro::Task<void> RefresList();
    QCoro::Task<bool> ListFiles(bool all, QString cod_ruta);

    // The download run over the local routes.
    QCoro::Task<void> descargar();
    // Whether a download run is still going.
    bool downloading() const { return m_run.running(); }
    // The route's latest backup: {err 0, dataResult: the record} or {err 1, msj}.
    QCoro::Task<Map> veryBackup(QVariantMap entry, QString correo, QString pass);
    QCoro::Task<Map> DescargarArchivo(Map record, QVariantMap entry);
    // Adds the index row of a downloaded backup; false when it could not.
    bool GuardarArchivos(const Map &record, const QVariantMap &entry, const QString &cod_vn);

    // Deletes a copy after the user's confirmation.
    QCoro::Task<void> borrar(QVariantMap value);
    // Uploads a copy.
    QCoro::Task<void> subir(QVariantMap value);
    QCoro::Task<Map> SubeBackup(QVariantMap value);

public Q_SLOTS:
    void btn1_Click();
    void btn2_Click();
    void cbmrutas_SelectedIndexChanged(int index);
    void btnUpluad_Click();
    void btnDel_Click();
    void accesos_SessionChanged();

private:
    QCoro::Task<void> prepararVistas();
    // Takes the page from the run's progress view back to its normal view.
    void closeProgress();
    void setStatus(QLabel *label, const QString &text);
    int allIndex() const;
    QVariantMap tappedValue() const;
    routechooser::Follower m_routeList{this};

    InFlight m_run;
    // The run of the user logged in now; a login or logout supersedes it.
    TicketCounter m_runs;
    // The item buttons' taps are posted: a double tap reaches the handler
    // twice, the second before the first's box or overlay is up.
    InFlight m_upload;
    InFlight m_delete;
    TicketCounter m_listTickets;
};

} // namespace vorn
