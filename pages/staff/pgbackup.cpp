/*
 * Runs the backup page. A route chooser is filled from the route service, and a list shows the
 * locally indexed copies of the chosen route or of the whole company. A download run goes through
 * each route of the current session: it asks the server for that route's latest backup, downloads
 * the file into the backup folder and writes an index row into the local database. A listed copy
 * can be deleted (index row first, then file) or uploaded again as a zip copy of its file. Ticket
 * counters and in-flight guards handle session changes, route-table changes and double taps: a
 * newer ticket makes an older coroutine stop before it touches the view, and a started flow
 * refuses a second one of its kind. Each coroutine keeps a QPointer to the page and returns after
 * an await once the page is gone.
 */
#include "pages/staff/pgbackup.h"

#include "core/local/clsaccesos.h"
#include "core/net/clsapi_php.h"
#include "core/util/base64.h"
#include "pages/entry/mainpage.h"
#include "pages/menu/clsrutas.h"
#include "pages/menu/routechooser.h"
#include "platform/async.h"
#include "platform/dialogs.h"
#include "platform/events.h"
#include "platform/files.h"
#include "platform/httptask.h"
#include "platform/log.h"
#include "platform/pagemanager.h"
#include "platform/webview.h"
#include "ui/common/backupitem.h"
#include "ui/common/boton.h"
#include "ui/common/clsprogressbar.h"
#include "ui/common/clsvari.h"
#include "ui/common/combo.h"

#include <QAbstractButton>
#include <QFile>
#include <QListWidget>
#include <QScrollBar>
#include <QUrl>

namespace vorn {

namespace {
constexpr char32_t kGlyphRutas = 0xF21C;    // motorcycle
constexpr char32_t kGlyphDescargar = 0xF019; // download
constexpr char32_t kGlyphCerrar = 0xF00D;    // times
constexpr char32_t kGlyphSubir = 0xF093;     // upload
constexpr int kItemHeight = 55;

// The route service is a member of the main page; this returns null when there is no main page
// instance, and every caller tests the result before using it.
clsrutas *rutasService()
{
    mainpage *m = mainpage::instance();
    return m ? &m->rutas : nullptr;
}

// Percent-encodes a value for a query string, so a code or mail containing '&', '=' or spaces
// cannot split or add parameters in the download URL; the encoded bytes are ASCII, so Latin-1
// decoding keeps them exact.
QString pct(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}
} // namespace

// Maps view names in the Form_Backup layout to the page members that loadAndBind fills; the table
// is built once as a function-local static and shared by every page instance.
const QList<Layouts::View<pgbackup>> &pgbackup::formViews()
{
    static const QList<Layouts::View<pgbackup>> views = {
        Layouts::view("pnl1", &pgbackup::pnl1),       Layouts::view("infobackup", &pgbackup::infobackup),
        Layouts::view("btn1", &pgbackup::btn1),       Layouts::view("cbmrutas", &pgbackup::cbmrutas),
        Layouts::view("btn2", &pgbackup::btn2),       Layouts::view("btn3", &pgbackup::btn3),
        Layouts::view("listbackup", &pgbackup::listbackup), Layouts::view("sombra", &pgbackup::sombra),
        Layouts::view("pnl2", &pgbackup::pnl2),       Layouts::view("lb1", &pgbackup::lb1),
    };
    return views;
}

// Views of the progress overlay, bound only when a run loads Form_Backup_Progress into sombra; the
// members are QPointers, so they read as null once those widgets are gone and setStatus then
// writes nothing.
const QList<Layouts::View<pgbackup>> &pgbackup::progressViews()
{
    static const QList<Layouts::View<pgbackup>> views = {
        Layouts::view("lbt1pg", &pgbackup::lbt1pg),
        Layouts::view("lbt2pg", &pgbackup::lbt2pg),
        Layouts::view("pgbar", &pgbackup::pgbar),
    };
    return views;
}

// Help text for the info web view, wrapped into an HTML page by base64::createhtml in
// Page_Created.
QString pgbackup::textoInfo()
{
    return QStringLiteral(
        "<p>\n"
        "Es altamente recomendable que descargues copias de seguridad en este equipo todos los días, de esta forma Vorn "
        "ofrece doble seguridad de tus datos.<br>\n"
        "</p>\n"
        "<ul>\n"
        "<li>Cuando pulsas el botón de descarga, se descarga la última copia de seguridad que subieron desde Tesmar1, de "
        "esta forma sus copias de seguridad estarán a salvo en este equipo y en la nube.</li>\n"
        "<br>\n"
        "<li>Los archivos de copias de seguridad, son archivos encriptados que solo puede leer Tesmar1, no puedes abrir "
        "estos archivos en este equipo, solo podrás descargarlos(diariamente) y subirlos en caso estrictamente "
        "necesario.</li>\n"
        "\n"
        "<br>\n"
        "<li>Estos archivos se borran en caso de desinstalar vorn.</li>\n"
        "</ul>");
}

// Takes the shared services, prepares the downloader and opens the local backup index. m_routeList
// follows the route service and the session, so that Page_Appear can tell whether the route table
// changed since the chooser was last filled.
void pgbackup::initialize()
{
    vari = shared().vari;
    api_vorn = shared().api_vorn;
    accesos = shared().accesos;
    progressbar = shared().progressbar;
    descargaurl.initialize();
    db.open();
    if (accesos)
        connect(accesos, &clsaccesos::sessionChanged, this, &pgbackup::accesos_SessionChanged);
    m_routeList.follow(rutasService(), accesos);
    initialized = true;
}

// Loads Form_Backup into the root view. The standard title is applied even when the layout fails,
// but the rest needs the form; sombra, the run's overlay, starts hidden.
void pgbackup::Page_Created(QWidget *rootView)
{
    QWidget *form = Layouts::loadAndBind(rootView, QStringLiteral("Form_Backup"), this, formViews());
    if (vari)
        vari->ajustestandar(this, title_page);
    if (!form)
        return;
    if (sombra)
        sombra->hide();
    if (infobackup)
        infobackup->loadHtml(base64::createhtml(QString(), textoInfo()));
    if (listbackup)
        listbackup->setStyleSheet(QStringLiteral("background: transparent; border: 0px;"));
    // Not awaited: the buttons and the route chooser are filled one event-loop turn later by the
    // coroutine.
    prepararVistas();
}

// The custom views accept their content one turn after their layout loaded.
QCoro::Task<void> pgbackup::prepararVistas()
{
    QPointer<pgbackup> self(this);
    // The page may be destroyed during this turn, hence the QPointer check before any view is
    // touched.
    co_await async::yieldTurn();
    if (!self)
        co_return;
    if (btn1)
        btn1->setupdate(kGlyphDescargar, QStringLiteral("Descargar"));
    if (btn2)
        btn2->setupdate(kGlyphCerrar, QStringLiteral("Cerrar"));
    if (btn3)
        btn3->setupdate(kGlyphSubir, QStringLiteral("Subir"));
    llenarutas();
}

void pgbackup::accesos_SessionChanged()
{
    // The next user sees none of the last one's routes or copies, nor the
    // progress of their run: it only ends the route it is on (indexed under
    // its own company), out of sight, and starts no other.
    m_listTickets.reset();
    // A run in progress is superseded by resetting m_runs: its ticket stops being current, so its
    // loop breaks at the next check and it skips its own closeProgress, which is done here
    // instead.
    if (m_run.running()) {
        m_runs.reset();
        closeProgress();
    }
    // The list is emptied and the chooser refilled for the new session; without a session state
    // llenarutas leaves only the placeholder.
    if (listbackup)
        listbackup->clear();
    llenarutas();
}

void pgbackup::llenarutas()
{
    if (!cbmrutas)
        return;
    cbmrutas->seticon(kGlyphRutas);
    cbmrutas->settitulo(QStringLiteral("Rutas"));
    cbmrutas->clear();
    // Index 0 is the empty placeholder carrying an empty Map; RefresList treats index 0 or below
    // as no choice and empties the list.
    cbmrutas->add(QString(), QVariant::fromValue(Map()));
    int added = 0;
    clsrutas *rutas = rutasService();
    // Routes are listed only while the session state is true; otherwise the chooser holds the
    // placeholder alone and no Todas item is added.
    if (rutas && accesos && accesos->getstate()) {
        for (const QVariantMap &row : rutas->getrutas()) {
            Map value;
            // Only cod_ruta is kept as the item's value, converted to text; the route name is the
            // item's label.
            value.put(QStringLiteral("cod_ruta"), values::toText(row.value(QStringLiteral("cod_ruta"))));
            cbmrutas->add(row.value(QStringLiteral("nom")).toString(), QVariant::fromValue(value));
            ++added;
        }
    }
    // Todas goes last and only with at least one route: with routes A and B the items are
    // placeholder, A, B, Todas, and allIndex returns 3.
    if (added > 0)
        cbmrutas->add(routechooser::kTodas, QVariant::fromValue(Map()));
    // Selects the placeholder, then m_routeList.filled marks the chooser as current with the route
    // table.
    cbmrutas->setselectedindex(0);
    m_routeList.filled();
}

void pgbackup::Page_Appear()
{
    // Does nothing until the chooser view is ready, and only when the route table changed since
    // the last fill.
    if (!cbmrutas || !cbmrutas->isReady() || !m_routeList.stale())
        return;
    // The old items, the old choice and the old Todas position are taken before refilling, so
    // routechooser can find the same route at its new index.
    const QStringList before = cbmrutas->listone;
    const int chosen = cbmrutas->getselectedindex();
    const int allBefore = allIndex();
    llenarutas();
    const int kept = routechooser::keptIndex(before, chosen, allBefore, cbmrutas->listone, allIndex());
    cbmrutas->setselectedindex(kept);
    // When the same route, or Todas, stays chosen, the list on screen still matches and is kept.
    if (routechooser::sameChoice(before, chosen, allBefore, cbmrutas->listone, kept, allIndex()))
        return;
    // Another choice: the copies listed belonged to the one before.
    m_listTickets.reset();
    if (listbackup)
        listbackup->clear();
}

int pgbackup::allIndex() const
{
    // "Todas" is known by its place: the last item, when there are routes.
    if (!cbmrutas || cbmrutas->listone.size() < 3)
        return -1;
    return int(cbmrutas->listone.size()) - 1;
}

// Any change of choice reloads the list; RefresList reads the index from the chooser again instead
// of using the argument.
void pgbackup::cbmrutas_SelectedIndexChanged(int index)
{
    Q_UNUSED(index);
    RefresList();
}

QCoro::Task<void> pgbackup::RefresList()
{
    QPointer<pgbackup> self(this);
    if (!cbmrutas || !listbackup)
        co_return;
    const int index = cbmrutas->getselectedindex();
    // Placeholder chosen: the list is emptied and any listing still waiting is made stale.
    if (index <= 0) {
        m_listTickets.reset();
        listbackup->clear();
        co_return;
    }
    clsrutas *rutas = rutasService();
    if (!rutas)
        co_return;
    // When codeFor gives no code for the choice, the refresh ends and the list stays as it was.
    const auto code = co_await routechooser::codeFor(rutas, vari, index, cbmrutas->getselecteditem(), allIndex());
    if (!self || !code)
        co_return;
    // The whole company is listed only when the code is "0" and Todas is the choice; any other
    // case lists the rows of that one route code.
    co_await ListFiles(*code == QLatin1String("0") && index == allIndex(), *code);
}

// Returns false only when the page is gone or a newer listing started while the empty-list alert
// was up; otherwise true.
QCoro::Task<bool> pgbackup::ListFiles(bool all, QString cod_ruta)
{
    QPointer<pgbackup> self(this);
    // Taking a new ticket makes an earlier ListFiles still waiting on its alert see itself
    // superseded.
    const Ticket ticket = m_listTickets.next();
    listbackup->clear();
    const QString cod_vn = accesos ? accesos->getcod_vn() : QString();
    QList<QVariantMap> rows;
    {
        // The busy indicator covers only the database read and ends when this block closes.
        BusyGuard busy(progressbar, root());
        rows = all ? db.rowsOfCompany(cod_vn) : db.rowsOfRoute(cod_ruta, cod_vn);
    }
    QVariantList items;
    items.reserve(rows.size());
    for (const QVariantMap &row : rows) {
        QVariantMap value;
        // Each column is turned into text, so the item lines and a later upload read plain
        // strings.
        for (auto it = row.cbegin(); it != row.cend(); ++it)
            value.insert(it.key(), values::toText(it.value()));
        items.append(value);
    }
    // The factory holds only a QPointer to the page, so an item built after the page is gone comes
    // back as an empty panel; the second lambda returns each row's route name.
    listbackup->addMany(
        items, kItemHeight,
        [self](int, const QVariant &v) -> QWidget * {
            auto *panel = new QWidget;
            if (!self)
                return panel;
            const QVariantMap value = v.toMap();
            BackupItem item = BackupItem::load(panel, self.data());
            if (!item.isLoaded())
                return panel;
            item.setLines(value.value(QStringLiteral("nom_ruta")).toString(), value.value(QStringLiteral("fecha_reg")).toString(),
                          QStringLiteral("Tamaño ") + value.value(QStringLiteral("size")).toString());
            // The row is stored in the item, so that the item's upload and delete buttons can
            // recover it through tappedValue.
            item.setRecord(Map::writable(value));
            return panel;
        },
        [](const QVariant &v) { return v.toMap().value(QStringLiteral("nom_ruta")).toString(); });
    // An empty result is reported after the empty list is shown; the ticket check afterwards tells
    // the caller whether this listing is still the latest one.
    if (rows.isEmpty() && vari) {
        co_await vari->MsgboxAlert(QStringLiteral("No existen copias de seguridad locales en este equipo."));
        if (!self || !ticket.current())
            co_return false;
    }
    co_return true;
}

// Reads the record stored in the BackupItem whose button sent the current event; the click
// handlers below do nothing when it is empty.
QVariantMap pgbackup::tappedValue() const
{
    return BackupItem::recordOf(events::eventSender()).data();
}

void pgbackup::btnUpluad_Click()
{
    const QVariantMap value = tappedValue();
    if (!value.isEmpty())
        subir(value);
}

void pgbackup::btnDel_Click()
{
    const QVariantMap value = tappedValue();
    if (!value.isEmpty())
        borrar(value);
}

// Each tap starts descargar; a tap during a run is refused there by m_run.
void pgbackup::btn1_Click()
{
    descargar();
}

void pgbackup::btn2_Click()
{
    if (auto *pm = PageManager::instance())
        pm->ClosePage(this);
}

// Plain text format, so a route name or server message containing markup is shown as typed, not
// rendered.
void pgbackup::setStatus(QLabel *label, const QString &text)
{
    if (label) {
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
    }
}

// ------------------------------------------------------------------ the run

QCoro::Task<void> pgbackup::descargar()
{
    QPointer<pgbackup> self(this);
    // Without the services or the overlay no run starts and m_run is not taken.
    if (!vari || !api_vorn || !accesos || !sombra)
        co_return;
    // One run at a time: tryStart fails while m_run holds a flow, and the guard releases it when
    // the coroutine ends by any path.
    const FlowGuard flow = m_run.tryStart();
    if (!flow)
        co_return;
    // The session of the run: every row it indexes carries this company,
    // even when a logout comes meanwhile.
    const QString correo = accesos->getcorreo();
    const QString pass = accesos->getpass();
    const QString cod_vn = accesos->getcod_vn();
    clsrutas *rutas = rutasService();
    // The routes are read once at the start, so a route added during the run waits for the next
    // one; with no session state the list is empty and the run only opens and closes the overlay.
    const QList<QVariantMap> rows = (rutas && accesos->getstate()) ? rutas->getrutas() : QList<QVariantMap>();

    if (pnl1)
        anim::fade(pnl1, false, 300);
    // The form fades out and the overlay opens before the progress layout is loaded into it.
    co_await vari->SombraOpen(sombra);
    if (!self)
        co_return;
    sombra->show();
    sombra->raise();
    Layouts::loadAndBind(sombra, QStringLiteral("Form_Backup_Progress"), this, progressViews());

    // This run's ticket; accesos_SessionChanged resets m_runs, which makes it stop being current.
    const Ticket run = m_runs.next();
    try {
        for (const QVariantMap &row : rows) {
            // Checked before each route and again after each server answer, so a superseded run
            // stops between routes and does not write a row for the new user.
            if (!run.current())
                break;
            const QString nom = row.value(QStringLiteral("nom")).toString();
            QVariantMap entry;
            entry.insert(QStringLiteral("cod_ruta"), values::toText(row.value(QStringLiteral("cod_ruta"))));
            entry.insert(QStringLiteral("nom_ruta"), nom);
            try {
                // The route's info field is decoded to get the registration code and mail used by
                // the server calls; an unreadable record skips only this route.
                const Map info = base64::tomap(row.value(QStringLiteral("info")).toString(), false);
                entry.insert(QStringLiteral("cod_reg"), info.text(QStringLiteral("cod_reg")));
                entry.insert(QStringLiteral("correo"), info.text(QStringLiteral("correo")));
            } catch (const VornError &) {
                log::line(QStringLiteral("backups: a route's access record cannot be read; the route is skipped"));
                setStatus(lbt2pg, QStringLiteral("La ruta ") + nom + QStringLiteral(" no tiene datos de acceso legibles."));
                continue;
            }

            // Asks the server, with the run's own mail and password, for the latest backup of the
            // route.
            const Map very = co_await veryBackup(entry, correo, pass);
            if (!self)
                co_return;
            if (!run.current())
                break;
            // A server error, or no copy for the route, is shown in the status line and the run
            // goes on with the next route.
            if (values::toBool(very.get(QStringLiteral("err")))) {
                setStatus(lbt2pg, very.text(QStringLiteral("msj")));
                continue;
            }
            const Map record = very.map(QStringLiteral("dataResult"));
            const QString code = record.text(QStringLiteral("code"));
            // The code becomes a file name in the backup folder, so a code that is not a plain
            // name is skipped before any file is touched; the log keeps at most 60 characters of
            // it.
            if (!BackupIndex::isPlainName(code)) {
                log::line(QStringLiteral("backups: a backup code that is not a plain name was skipped: ") +
                          base64::recortar(code, 60));
                continue;
            }
            // A file already in the folder is not downloaded again.
            if (BackupIndex::existefile(code)) {
                setStatus(lbt2pg, QStringLiteral("Ya existe..."));
                // A file without its row is indexed now, so that it shows.
                if (db.countCode(code) == 0 && !GuardarArchivos(record, entry, cod_vn))
                    log::line(QStringLiteral("backups: the index row of an existing file could not be written"));
                continue;
            }
            // Downloads into the backup folder as the code plus .dll, with progress sent to
            // DescargaUrl_Progress on this page.
            const Map down = co_await DescargarArchivo(record, entry);
            if (!self)
                co_return;
            if (values::toBool(down.get(QStringLiteral("err")))) {
                log::line(QStringLiteral("Descarga fallida: ") + down.text(QStringLiteral("msj")));
                setStatus(lbt2pg, down.text(QStringLiteral("msj")));
                continue;
            }
            log::line(QStringLiteral("Descarga exitosa, guardar..."));
            if (!GuardarArchivos(record, entry, cod_vn)) {
                // A download is kept only with its index row.
                files::remove(BackupIndex::filePath(code, QStringLiteral(".dll")));
                log::line(QStringLiteral("backups: the index row could not be written; the download was removed: ") +
                          db.lastError());
                setStatus(lbt2pg, QStringLiteral("No se pudo guardar la copia de ") + nom + QStringLiteral("."));
            }
        }
    } catch (const std::exception &e) {
        log::line(QStringLiteral("backups: the run stopped: ") + QString::fromUtf8(e.what()));
    }
    // A superseded run leaves the overlay alone, since the session change already closed it.
    if (!self || !run.current())
        co_return;
    closeProgress();
}

void pgbackup::closeProgress()
{
    if (!sombra)
        return;
    // SombraClose when vari exists, otherwise the overlay's content is cleared directly; in both
    // cases the overlay is hidden and the form fades back in.
    if (vari)
        vari->SombraClose(sombra);
    else
        anim::clearPanel(sombra);
    sombra->hide();
    if (pnl1)
        anim::fade(pnl1, true, 300);
}

QCoro::Task<Map> pgbackup::veryBackup(QVariantMap entry, QString correo, QString pass)
{
    try {
        Map parametros;
        parametros.put(QStringLiteral("correo"), correo);
        parametros.put(QStringLiteral("pass"), pass);
        parametros.put(QStringLiteral("cod_reg"), entry.value(QStringLiteral("cod_reg")).toString());
        Map request;
        request.put(QStringLiteral("class"), QStringLiteral("usuarios"));
        request.put(QStringLiteral("function"), QStringLiteral("veryBackup"));
        request.put(QStringLiteral("parametros"), QVariant::fromValue(parametros));
        // Setup sends the class, function and parameters request; an err answer becomes an err map
        // carrying the server's message.
        const Map r = co_await api_vorn->Setup(request);
        if (values::toBool(r.get(QStringLiteral("err"))))
            co_return base64::mperr(r.text(QStringLiteral("msj")));
        const QString data = r.text(QStringLiteral("dataResult"));
        // This fixed dataResult value, compared after upper-casing, is taken as the server having
        // no copy for the route.
        if (data.toUpper() == QLatin1String("W10="))
            co_return base64::mperr(QStringLiteral("Sin copias de seguridad."));
        Map ok;
        ok.put(QStringLiteral("err"), 0);
        // answermap decodes the record from dataResult; a decoding error is caught below and
        // returned as an err map.
        ok.put(QStringLiteral("dataResult"), QVariant::fromValue(base64::answermap(data)));
        co_return ok;
    } catch (const VornError &e) {
        co_return base64::mperr(QStringLiteral("La verificación fallo:\n\n") + e.message());
    } catch (const std::exception &e) {
        co_return base64::mperr(QStringLiteral("La verificación fallo:\n\n") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<Map> pgbackup::DescargarArchivo(Map record, QVariantMap entry)
{
    const QString code = record.text(QStringLiteral("code"));
    setStatus(lbt1pg, QStringLiteral("Backup de ") + entry.value(QStringLiteral("nom_ruta")).toString() + QStringLiteral("..."));
    // The downloader's folder and file name are set before each download, since one descargaurl
    // serves every route of the run.
    descargaurl.carpeta_de_descarga = BackupIndex::carpetabackup();
    descargaurl.archivo_descargado = code + QStringLiteral(".dll");
    const QString url = api_vorn->geturl_dwbackup() + QStringLiteral("?code=") + pct(code) + QStringLiteral("&correo=") +
                        pct(entry.value(QStringLiteral("correo")).toString());
    const Map r = co_await descargaurl.Descargar(this, QStringLiteral("DescargaUrl_Progress"), url);
    // A failed download returns the downloader's own map with its err and msj; success is reduced
    // to err 0.
    if (values::toBool(r.get(QStringLiteral("err"))))
        co_return r;
    Map ok;
    ok.put(QStringLiteral("err"), 0);
    co_return ok;
}

bool pgbackup::GuardarArchivos(const Map &record, const QVariantMap &entry, const QString &cod_vn)
{
    QVariantMap row;
    row.insert(QStringLiteral("nom_ruta"), entry.value(QStringLiteral("nom_ruta")));
    row.insert(QStringLiteral("cod_vn"), cod_vn);
    row.insert(QStringLiteral("cod_ruta"), entry.value(QStringLiteral("cod_ruta")));
    row.insert(QStringLiteral("cod_reg"), entry.value(QStringLiteral("cod_reg")));
    // These fields are copied as text from the server record, and the server's rowid is kept as
    // cod_backup.
    for (const char *k : {"code", "fecha_reg", "size", "size2", "count_clt", "tp"})
        row.insert(QLatin1String(k), record.text(QLatin1String(k)));
    row.insert(QStringLiteral("cod_backup"), record.text(QStringLiteral("rowid")));
    try {
        // The whole record is kept as allInfo, which SubeBackup sends back with the file on
        // upload; a record that cannot be encoded writes no row.
        row.insert(QStringLiteral("allInfo"), base64::createjson(record, true));
    } catch (const VornError &e) {
        log::line(QStringLiteral("backups: the record cannot be kept: ") + e.message());
        return false;
    }
    return db.insertOnce(row);
}

// ------------------------------------------------------------ delete, upload

QCoro::Task<void> pgbackup::borrar(QVariantMap value)
{
    QPointer<pgbackup> self(this);
    // m_delete refuses a second delete from a double tap while the first confirmation is up.
    const FlowGuard flow = m_delete.tryStart();
    if (!flow)
        co_return;
    const QString text = QStringLiteral("Estas a punto de eliminar la copia de seguridad del día:\n") +
                         MsgBox::partText(value.value(QStringLiteral("fecha_reg")).toString()) + QStringLiteral(" \n") +
                         QStringLiteral("Ruta:\n") + MsgBox::partText(value.value(QStringLiteral("nom_ruta")).toString()) +
                         QStringLiteral("\n") + QStringLiteral("\n") +
                         QStringLiteral("-La copia de seguridad será eliminada del equipo actual. \n") +
                         QStringLiteral("¿Continuar?");
    const int answer = co_await MsgBox::show(QStringLiteral("Confirmar"), text, QStringLiteral("Si Eliminar"), QString(),
                                             QStringLiteral("No"), root());
    // Only the positive answer deletes; a page destroyed meanwhile also ends here.
    if (!self || answer != answer::Positive)
        co_return;
    const QString code = value.value(QStringLiteral("code")).toString();
    // The index row goes first; when its removal fails, the file stays too, so row and file do not
    // part.
    if (!db.removeCode(code)) {
        log::line(QStringLiteral("backups: the index row could not be deleted: ") + db.lastError());
        if (vari)
            co_await vari->MsgboxError(QStringLiteral("No se pudo eliminar la copia de seguridad del índice local."));
        co_return;
    }
    // filePath gives an empty path for a code that is not a plain name, and then only the row is
    // removed.
    const QString path = BackupIndex::filePath(code, QStringLiteral(".dll"));
    if (!path.isEmpty())
        files::remove(path);
    // Reloads the list of the current choice, so the deleted copy disappears.
    co_await RefresList();
}

QCoro::Task<void> pgbackup::subir(QVariantMap value)
{
    QPointer<pgbackup> self(this);
    // m_upload refuses a second upload while one is going.
    const FlowGuard flow = m_upload.tryStart();
    if (!flow)
        co_return;
    // The mail stays the text "null" when there is no route service, the record is empty or it
    // cannot be read; it is sent as it is.
    QString correo = QStringLiteral("null");
    if (clsrutas *rutas = rutasService()) {
        try {
            // dataruta2 gives the route's access record, from which the route's mail is taken.
            const Map record = rutas->dataruta2(value.value(QStringLiteral("cod_ruta")).toString());
            if (!record.isEmpty())
                correo = record.text(QStringLiteral("correo"));
        } catch (const VornError &) {
            log::line(QStringLiteral("backups: the route's access record cannot be read"));
        }
    }
    value.insert(QStringLiteral("correo"), correo);
    Map result;
    {
        // The busy indicator covers only the upload and is released before any message box.
        BusyGuard busy(progressbar, root());
        result = co_await SubeBackup(value);
        if (!self)
            co_return;
    }
    if (!vari)
        co_return;
    if (values::toBool(result.get(QStringLiteral("err"))))
        co_await vari->MsgboxError(result.text(QStringLiteral("msj")));
    else
        co_await vari->MsgboxInfo(
            QStringLiteral("La copia de seguridad se subió correctamente, ahora puedes descargarla en Tesmar1."));
}

// Copies the .dll file to a .zip of the same code and posts it as a form upload with the route
// mail, code and allInfo. Each failure is an err map: its message starts with "1," when the
// transfer fails and with "2," for local or decoding errors, and a server answer with state 0
// gives the server's own msj.
QCoro::Task<Map> pgbackup::SubeBackup(QVariantMap value)
{
    const QString lead2 = QStringLiteral("2, Error al subir el archivo: ");
    QString fallo;
    try {
        const QString code = value.value(QStringLiteral("code")).toString();
        const QString dll = BackupIndex::filePath(code, QStringLiteral(".dll"));
        const QString zip = BackupIndex::filePath(code, QStringLiteral(".zip"));
        if (dll.isEmpty())
            throw VornError(QStringLiteral("el código de la copia no es un nombre de archivo válido"));
        QFile source(dll);
        if (!source.exists())
            throw VornError(QStringLiteral("No such file or directory: ") + code + QStringLiteral(".dll"));
        // The copy holds the same business data: owner-only from its first
        // byte (it replaces an earlier copy whole).
        QString copyError;
        if (!files::copyPrivate(dll, zip, &copyError))
            throw VornError(copyError);
        const QString fileName = code + QStringLiteral(".zip");
        HttpTask task(QStringLiteral("SubeBackup"));
        task.postForm(api_vorn->geturl_upbackup(),
                      {{QStringLiteral("correo"), value.value(QStringLiteral("correo")).toString()},
                       {QStringLiteral("code"), code},
                       {QStringLiteral("file_local"), fileName},
                       {QStringLiteral("allInfo"), value.value(QStringLiteral("allInfo")).toString()}},
                      QStringLiteral("uploaded_file"), zip, fileName, QStringLiteral("application/zip"));
        const bool ok = co_await task.waitDone();
        if (!ok)
            co_return base64::mperr(QStringLiteral("1, Error al subir el archivo: ") + task.errorMessage());
        // The server answer is decoded; a numeric state of 0 is a refusal carrying its own
        // message.
        const Map answer = base64::tomap(task.getString(), false);
        if (values::toNumber(answer.get(QStringLiteral("state"))) == 0)
            co_return base64::mperr(answer.text(QStringLiteral("msj")));
        Map r;
        r.put(QStringLiteral("err"), 0);
        r.put(QStringLiteral("msj"), QString());
        co_return r;
    } catch (const VornError &e) {
        fallo = e.message();
    } catch (const std::exception &e) {
        fallo = QString::fromUtf8(e.what());
    }
    // Reached only through the catches; the local or decoding error gets the "2," prefix.
    co_return base64::mperr(lead2 + fallo);
}

} // namespace vorn
