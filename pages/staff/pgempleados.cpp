/*
 * Runs the employees page. It loads the company's employees from the API a while after the page
 * appears, lists them as items with an info and a delete button, and opens an add form in the
 * sombra overlay. Each server call goes through request, which wraps a function name and its
 * parameters under the usuarios class. Answers are turned into maps holding err with msj, or the
 * employee list. A one-shot timer (interval 2000) delays the load: Page_Appear enables it, and
 * Page_Disappear, its own tick and a session change disable it. Load tickets make a slower load
 * drop its answer when a save, delete or session change came after it, and in-flight guards keep
 * double taps from saving, deleting or opening info twice.
 */
#include "pages/staff/pgempleados.h"

#include "core/local/clsaccesos.h"
#include "core/net/clsapi_php.h"
#include "core/util/base64.h"
#include "core/util/fechas.h"
#include "platform/async.h"
#include "platform/dialogs.h"
#include "platform/events.h"
#include "platform/log.h"
#include "platform/pagemanager.h"
#include "ui/common/backupitem.h"
#include "ui/common/boton.h"
#include "ui/common/clsprogressbar.h"
#include "ui/common/clsvari.h"
#include "ui/common/combo.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QInputMethod>
#include <QLabel>
#include <QScrollBar>

namespace vorn {

namespace {
constexpr char32_t kGlyphPuesto = 0xF105;   // angle-right
constexpr char32_t kGlyphEmpleado = 0xF2BA; // address-book-o
constexpr char32_t kGlyphInfo = 0xF05A;     // info-circle
constexpr char32_t kGlyphNuevo = 0xF234;    // user-plus
constexpr char32_t kGlyphRegresar = 0xF053; // chevron-left
constexpr char32_t kGlyphGuardar = 0xF0C7;  // floppy-o
constexpr char32_t kGlyphCerrar = 0xF00D;   // times
constexpr int kItemHeight = 55;

// Prefixes of the error messages of the three calls; the exception text follows each.
const QString kListarFallo = QStringLiteral("Listar empleados fallo:\n\n");
const QString kGuardarFallo = QStringLiteral("Guardar empleado fallo:\n\n");
const QString kBorrarFallo = QStringLiteral("Borrar empleado fallo:\n\n");

// The list inside an answer: dataResult is Base64 JSON of an object whose
// "list" is Base64 JSON of the employee array.
QVariantList listOf(const QString &dataResult)
{
    return base64::answerlist(base64::answermap(dataResult).text(QStringLiteral("list")));
}

// Success answer read by cargar and borrar: err 0 and the employee list under "list".
Map okWithList(const QVariantList &list)
{
    Map r;
    r.put(QStringLiteral("err"), 0);
    r.put(QStringLiteral("list"), list);
    return r;
}
} // namespace

// View names in Form_Empleados bound to the page members by loadAndBind.
const QList<Layouts::View<pgempleados>> &pgempleados::formViews()
{
    static const QList<Layouts::View<pgempleados>> views = {
        Layouts::view("pnlconten", &pgempleados::pnlconten),
        Layouts::view("pnl1", &pgempleados::pnl1),
        Layouts::view("btnregresar", &pgempleados::btnregresar),
        Layouts::view("btnreg", &pgempleados::btnreg),
        Layouts::view("listempleados", &pgempleados::listempleados),
        Layouts::view("sombra", &pgempleados::sombra),
    };
    return views;
}

// Views of the add form, bound again each time abrirFormulario loads it into sombra.
const QList<Layouts::View<pgempleados>> &pgempleados::addViews()
{
    static const QList<Layouts::View<pgempleados>> views = {
        Layouts::view("btnfecha", &pgempleados::btnfecha), Layouts::view("txnom", &pgempleados::txnom),
        Layouts::view("txdni", &pgempleados::txdni),       Layouts::view("txcel", &pgempleados::txcel),
        Layouts::view("cbrango", &pgempleados::cbrango),   Layouts::view("txsueldo", &pgempleados::txsueldo),
        Layouts::view("btnguardar", &pgempleados::btnguardar),
        Layouts::view("btncerrarnew", &pgempleados::btncerrarnew),
    };
    return views;
}

// Text of the info box: each label with its value on the next line and a blank line between pairs;
// the entry date is formatted by fechas::letras.
QString pgempleados::textoInfo(const Map &e)
{
    const QStringList lines = {QString(),
                               QStringLiteral("Fecha de entrada:"),
                               fechas::letras(e.text(QStringLiteral("fecha_reg"))),
                               QString(),
                               QStringLiteral("Nombre:"),
                               e.text(QStringLiteral("nom")),
                               QString(),
                               QStringLiteral("Documento:"),
                               e.text(QStringLiteral("dni")),
                               QString(),
                               QStringLiteral("Puesto Laboral:"),
                               e.text(QStringLiteral("rango")),
                               QString(),
                               QStringLiteral("Sueldo:"),
                               e.text(QStringLiteral("sueldo")),
                               QString(),
                               QStringLiteral("Código de empleado:"),
                               e.text(QStringLiteral("cod_empleado"))};
    return lines.join(QLatin1Char('\n'));
}

// The timer starts disabled; Page_Appear enables it, so the list loads only once the page is
// shown.
void pgempleados::initialize()
{
    vari = shared().vari;
    api_vorn = shared().api_vorn;
    progressbar = shared().progressbar;
    accesos = shared().accesos;
    timer1 = new OneShotTimer(2000, this);
    timer1->setEnabled(false);
    connect(timer1, &OneShotTimer::tick, this, &pgempleados::timer1_Tick);
    if (accesos)
        connect(accesos, &clsaccesos::sessionChanged, this, &pgempleados::accesos_SessionChanged);
    initialized = true;
}

void pgempleados::Page_Created(QWidget *rootView)
{
    QWidget *form = Layouts::loadAndBind(rootView, QStringLiteral("Form_Empleados"), this, formViews());
    if (vari)
        vari->ajustestandar(this, title_page);
    if (!form)
        return;
    if (sombra)
        sombra->hide();
    if (listempleados)
        listempleados->setStyleSheet(QStringLiteral("background: transparent; border: 0px; border-radius: 0px;"));
    // Not awaited; the button texts are set one event-loop turn later.
    ajustarBotones();
}

QCoro::Task<void> pgempleados::ajustarBotones()
{
    QPointer<pgempleados> self(this);
    co_await async::yieldTurn();
    if (!self)
        co_return;
    if (btnregresar)
        btnregresar->setupdate(kGlyphRegresar, QStringLiteral("Regresar"));
    if (btnreg)
        btnreg->setupdate(kGlyphNuevo, QStringLiteral("Nuevo"));
}

// Each appearance reloads the list after the timer's delay, not at once.
void pgempleados::Page_Appear()
{
    log::line(QStringLiteral("pgempleados: Page_Appear"));
    if (timer1)
        timer1->setEnabled(true);
}

void pgempleados::Page_Disappear()
{
    // The delayed load belongs to the page on top: a tick after leaving
    // would load over another page.
    if (timer1)
        timer1->setEnabled(false);
}

// Drops loads in flight, stops a pending load, empties the list and closes the add form, showing
// the main panel again. No load starts here; the next Page_Appear starts one.
void pgempleados::accesos_SessionChanged()
{
    m_loads.reset();
    if (timer1)
        timer1->setEnabled(false);
    if (listempleados)
        listempleados->clear();
    if (sombra)
        anim::clearPanel(sombra);
    if (sombra)
        sombra->hide();
    if (pnlconten)
        pnlconten->show();
}

void pgempleados::timer1_Tick()
{
    // Disabled first, so one enabling gives one load.
    if (timer1)
        timer1->setEnabled(false);
    cargar();
}

// Builds the API request: class usuarios, the given function, and the pairs put in order into
// parametros.
Map pgempleados::request(const QString &function, const QList<QPair<QString, QVariant>> &params) const
{
    Map parametros;
    for (const auto &p : params)
        parametros.put(p.first, p.second);
    Map r;
    r.put(QStringLiteral("class"), QStringLiteral("usuarios"));
    r.put(QStringLiteral("function"), function);
    r.put(QStringLiteral("parametros"), QVariant::fromValue(parametros));
    return r;
}

// Lists the session company's employees using the session mail and password.
QCoro::Task<Map> pgempleados::ListarEmpleados()
{
    try {
        QList<QPair<QString, QVariant>> params;
        params.append({QStringLiteral("correo"), accesos->getcorreo()});
        params.append({QStringLiteral("pass"), accesos->getpass()});
        params.append({QStringLiteral("cod_vn"), accesos->getcod_vn()});
        const Map req = request(QStringLiteral("listEmpleados"), params);
        const Map r = co_await api_vorn->Setup(req);
        if (values::toBool(r.get(QStringLiteral("err"))))
            co_return base64::mperr(r.text(QStringLiteral("msj")));
        // Decoding errors from listOf are caught below and returned as err maps with kListarFallo.
        co_return okWithList(listOf(r.text(QStringLiteral("dataResult"))));
    } catch (const VornError &e) {
        co_return base64::mperr(kListarFallo + e.message());
    } catch (const std::exception &e) {
        co_return base64::mperr(kListarFallo + QString::fromUtf8(e.what()));
    }
}

// Sends the six fields of m with the credentials and company; on success the decoded dataResult is
// returned, and guardar reads the new list from it.
QCoro::Task<Map> pgempleados::addEmpleados(Map m)
{
    try {
        QList<QPair<QString, QVariant>> params;
        params.append({QStringLiteral("correo"), accesos->getcorreo()});
        params.append({QStringLiteral("pass"), accesos->getpass()});
        const QStringList keys = {QStringLiteral("fecha"), QStringLiteral("nom"), QStringLiteral("dni"),
                                  QStringLiteral("cel"),   QStringLiteral("rango"), QStringLiteral("sueldo")};
        for (const QString &k : keys)
            params.append({k, m.text(k)});
        params.append({QStringLiteral("cod_vn"), accesos->getcod_vn()});
        const Map req = request(QStringLiteral("addEmpleado"), params);
        const Map r = co_await api_vorn->Setup(req);
        if (values::toBool(r.get(QStringLiteral("err"))))
            co_return base64::mperr(r.text(QStringLiteral("msj")));
        Map ok;
        ok.put(QStringLiteral("err"), 0);
        ok.put(QStringLiteral("dataResult"), QVariant::fromValue(base64::answermap(r.text(QStringLiteral("dataResult")))));
        co_return ok;
    } catch (const VornError &e) {
        co_return base64::mperr(kGuardarFallo + e.message());
    } catch (const std::exception &e) {
        co_return base64::mperr(kGuardarFallo + QString::fromUtf8(e.what()));
    }
}

// The server answers a delete with the list that is left, which is logged by size and returned for
// the view.
QCoro::Task<Map> pgempleados::BorraEmpleado(QString cod_empleado)
{
    try {
        QList<QPair<QString, QVariant>> params;
        params.append({QStringLiteral("correo"), accesos->getcorreo()});
        params.append({QStringLiteral("pass"), accesos->getpass()});
        params.append({QStringLiteral("cod_vn"), accesos->getcod_vn()});
        params.append({QStringLiteral("cod_empleado"), cod_empleado});
        const Map req = request(QStringLiteral("BorraEmpleado"), params);
        const Map r = co_await api_vorn->Setup(req);
        if (values::toBool(r.get(QStringLiteral("err"))))
            co_return base64::mperr(r.text(QStringLiteral("msj")));
        const QVariantList list = listOf(r.text(QStringLiteral("dataResult")));
        log::line(QStringLiteral("pgempleados: employee deleted; %1 left").arg(list.size()));
        log::line(QString(20, QLatin1Char('#')));
        co_return okWithList(list);
    } catch (const VornError &e) {
        co_return base64::mperr(kBorrarFallo + e.message());
    } catch (const std::exception &e) {
        co_return base64::mperr(kBorrarFallo + QString::fromUtf8(e.what()));
    }
}

// Rebuilds the list from scratch; each entry is made a Map first, so the item factory and the name
// lambda read the same fields.
void pgempleados::RefreshList(const QVariantList &list)
{
    if (!listempleados)
        return;
    listempleados->clear();
    QVariantList maps;
    maps.reserve(list.size());
    for (const QVariant &v : list)
        maps.append(QVariant::fromValue(values::toMap(v)));
    QPointer<pgempleados> self(this);
    // The factory holds a QPointer, so items built after the page is gone are empty panels. The
    // item's upload button shows an info glyph here, and btnUpluad_Click opens the employee's
    // info.
    listempleados->addMany(
        maps, kItemHeight,
        [self](int, const QVariant &value) -> QWidget * {
            auto *panel = new QWidget;
            if (!self)
                return panel;
            const Map e = values::toMap(value);
            BackupItem item = BackupItem::load(panel, self.data());
            if (!item.isLoaded())
                return panel;
            item.setLines(e.text(QStringLiteral("nom")), e.text(QStringLiteral("dni")),
                          QStringLiteral("Puesto: ") + e.text(QStringLiteral("rango")));
            item.setIcon(kGlyphEmpleado, 0xFF32CD32u);
            // The info glyph takes vari's blue, or a fixed colour when vari is missing.
            item.setUploadGlyph(kGlyphInfo, self->vari ? self->vari->getazul() : 0xFF32B4E5u);
            item.setRecord(e);
            return panel;
        },
        [](const QVariant &value) { return values::toMap(value).text(QStringLiteral("nom")); });
}

// The chosen entry date lives only as the date button's text; empty means none has been picked.
QString pgempleados::getfecha() const
{
    return btnfecha ? btnfecha->text() : QString();
}

// Needs the services; a newer ticket from a later load, save, delete or session change makes this
// one drop its answer.
QCoro::Task<void> pgempleados::cargar()
{
    QPointer<pgempleados> self(this);
    if (!api_vorn || !accesos || !vari)
        co_return;
    const Ticket ticket = m_loads.next();
    // The busy indicator stays until release or the end of the coroutine; it is released before
    // the error box is awaited.
    BusyGuard busy(progressbar, root());
    const Map r = co_await ListarEmpleados();
    // A superseded load returns without touching the list.
    if (!self || !ticket.current())
        co_return;
    if (values::toBool(r.get(QStringLiteral("err")))) {
        busy.release();
        co_await vari->MsgboxError(r.text(QStringLiteral("msj")));
        co_return;
    }
    RefreshList(r.list(QStringLiteral("list")));
    busy.release();
}

void pgempleados::btnReg_Click()
{
    abrirFormulario();
}

// Loads a fresh add form into sombra each time, after clearing the overlay, and connects the date
// button of that new form.
QCoro::Task<void> pgempleados::abrirFormulario()
{
    QPointer<pgempleados> self(this);
    if (!sombra)
        co_return;
    anim::clearPanel(sombra);
    Layouts::loadAndBind(sombra, QStringLiteral("Form_Empleados_Add"), this, addViews());
    if (btnfecha) {
        btnfecha->setText(QString());
        connect(btnfecha, &QPushButton::clicked, this, &pgempleados::btnFecha_Click);
    }
    // The custom views take content one turn after loading, as in Page_Created, so the form is
    // shown and the chooser and buttons are filled after that turn.
    co_await async::yieldTurn();
    if (!self)
        co_return;
    if (pnlconten)
        anim::fade(pnlconten, false, 300);
    sombra->show();
    sombra->raise();
    anim::fade(sombra, true, 300);
    if (cbrango) {
        cbrango->seticon(kGlyphPuesto);
        cbrango->settitulo(QStringLiteral("Elija un puesto"));
        cbrango->clear();
        // Index 0 is an empty placeholder, so guardar needs index 1 or above.
        cbrango->add(QString(), QVariant());
        const QList<QPair<QString, QString>> rows = {{QStringLiteral("Administrador(a)"), QStringLiteral("admin")},
                                                     {QStringLiteral("Supervisor(a)"), QStringLiteral("superv")},
                                                     {QStringLiteral("Secretario(a)"), QStringLiteral("secre")},
                                                     {QStringLiteral("Cobrador(a)"), QStringLiteral("cobra")},
                                                     {QStringLiteral("Otro"), QStringLiteral("otro")}};
        for (const auto &row : rows) {
            Map m;
            m.put(QStringLiteral("key"), row.second);
            cbrango->add(row.first, QVariant::fromValue(m));
        }
        cbrango->setselectedindex(0);
    }
    if (btnguardar)
        btnguardar->setupdate(kGlyphGuardar, QStringLiteral("Guardar"));
    if (btncerrarnew)
        btncerrarnew->setupdate(kGlyphCerrar, QStringLiteral("Cerrar"));
}

void pgempleados::btnFecha_Click()
{
    elegirFecha();
}

// DatePicker gives milliseconds since the epoch, or no value; the date part is written into the
// button by fechas::format.
QCoro::Task<void> pgempleados::elegirFecha()
{
    QPointer<pgempleados> self(this);
    const auto picked = co_await DatePicker::pick(root());
    if (!self || !picked || !btnfecha)
        co_return;
    btnfecha->setText(fechas::format(QDateTime::fromMSecsSinceEpoch(*picked).date()));
}

// Hides the add form and brings back the main panel; the form stays in sombra until the next
// abrirFormulario clears it.
void pgempleados::btncerrarnew_Click()
{
    if (pnlconten) {
        pnlconten->show();
        anim::fade(pnlconten, true, 300);
    }
    if (sombra) {
        anim::fade(sombra, false, 300);
        sombra->hide();
    }
}

void pgempleados::btnregresar_Click()
{
    if (auto *pm = PageManager::instance())
        pm->ClosePage(this);
}

void pgempleados::cbrango_SelectedIndexChanged(int index)
{
    Q_UNUSED(index);
}

// Focuses the field and asks the platform input method to show its keyboard, so the missing value
// can be typed at once.
void pgempleados::enfocar(QLineEdit *field)
{
    if (!field)
        return;
    field->setFocus(Qt::OtherFocusReason);
    if (QInputMethod *im = QGuiApplication::inputMethod())
        im->show();
}

void pgempleados::btnGuardar_Click()
{
    guardar();
}

// Validates the form, sends it and clears it on success; m_save refuses a second save while the
// first is pending.
QCoro::Task<void> pgempleados::guardar()
{
    QPointer<pgempleados> self(this);
    if (!vari || !api_vorn || !accesos || !txnom || !txdni || !txcel || !cbrango || !txsueldo || !btnfecha)
        co_return;
    const FlowGuard flow = m_save.tryStart();
    if (!flow)
        co_return;
    struct Check {
        bool failed;
        QString message;
        QPointer<HintTextField> focus;
    };
    // Checks run in order and only the first failing one is reported; fields with a focus target
    // get focus after the alert, while rank and date have none. Example: empty name and empty
    // document shows only "Nombre requerido." and focuses txnom.
    const QList<Check> checks = {
        {txnom->text().trimmed().isEmpty(), QStringLiteral("Nombre requerido."), txnom},
        {txdni->text().trimmed().isEmpty(), QStringLiteral("Documento requerido."), txdni},
        {txcel->text().trimmed().isEmpty(), QStringLiteral("Celular requerido."), txcel},
        {cbrango->getselectedindex() < 1, QStringLiteral("Puesto o rango es requerido."), nullptr},
        {txsueldo->text().trimmed().isEmpty(), QStringLiteral("Sueldo requerido."), txsueldo},
        {getfecha().isEmpty(), QStringLiteral("La fecha de ingreso es obligatoria."), nullptr},
    };
    for (const Check &c : checks) {
        if (!c.failed)
            continue;
        co_await vari->MsgboxAlert(c.message);
        if (self && c.focus)
            enfocar(c.focus);
        co_return;
    }

    Map m;
    m.put(QStringLiteral("fecha"), getfecha());
    // Text fields are trimmed and passed through base64::cleartext; the date and rank go as they
    // are.
    m.put(QStringLiteral("nom"), base64::cleartext(txnom->text().trimmed()));
    m.put(QStringLiteral("dni"), base64::cleartext(txdni->text().trimmed()));
    m.put(QStringLiteral("cel"), base64::cleartext(txcel->text().trimmed()));
    m.put(QStringLiteral("rango"), cbrango->getselecteditem());
    m.put(QStringLiteral("sueldo"), base64::cleartext(txsueldo->text().trimmed()));

    BusyGuard busy(progressbar, root());
    const Map r = co_await addEmpleados(m);
    if (!self)
        co_return;
    if (values::toBool(r.get(QStringLiteral("err")))) {
        busy.release();
        co_await vari->MsgboxError(r.text(QStringLiteral("msj")));
        co_return;
    }
    // The employee exists on the server now: the form is cleared whether or
    // not the new list can be read (a second save would add them twice).
    QString refreshFailure;
    try {
        const QVariantList list =
            base64::answerlist(r.map(QStringLiteral("dataResult")).text(QStringLiteral("list")));
        // Loads in flight are made stale, so a slower list load cannot replace the list just
        // received.
        m_loads.reset();
        RefreshList(list);
    } catch (const VornError &e) {
        refreshFailure = e.message();
    }
    busy.release();
    if (txnom)
        txnom->setText(QString());
    if (txdni)
        txdni->setText(QString());
    if (txcel)
        txcel->setText(QString());
    if (txsueldo)
        txsueldo->setText(QString());
    if (cbrango)
        cbrango->setselectedindex(0);
    // When the returned list could not be decoded, the user is told and a full load is started
    // instead.
    if (!refreshFailure.isEmpty()) {
        co_await vari->MsgboxError(QStringLiteral("El empleado se guardó, pero la lista no se pudo actualizar:\n\n") +
                                   refreshFailure);
        if (self)
            cargar();
    }
}

// The record stored in the BackupItem whose button sent the current event.
Map pgempleados::tappedEmpleado() const
{
    return BackupItem::recordOf(events::eventSender());
}

void pgempleados::btnUpluad_Click()
{
    const Map e = tappedEmpleado();
    if (!e.isEmpty())
        informacion(e);
}

QCoro::Task<void> pgempleados::informacion(Map empleado)
{
    // m_info keeps a double tap from opening two info boxes.
    const FlowGuard flow = m_info.tryStart();
    if (!flow)
        co_return;
    if (vari)
        co_await vari->MsgboxInfo(textoInfo(empleado));
}

void pgempleados::btnDel_Click()
{
    const Map e = tappedEmpleado();
    if (!e.isEmpty())
        borrar(e);
}

QCoro::Task<void> pgempleados::borrar(Map empleado)
{
    QPointer<pgempleados> self(this);
    if (!vari || !api_vorn || !accesos)
        co_return;
    const FlowGuard flow = m_delete.tryStart();
    if (!flow)
        co_return;
    const QString text = QStringLiteral("Se eliminará el empleado y no hay forma de restaurarlo.\n\n-") +
                         empleado.text(QStringLiteral("nom")) + QStringLiteral("\n\n¿Eliminar de todas formas?\n");
    // The confirmation names the employee; only a positive answer deletes, and a page destroyed
    // meanwhile also ends here.
    const int answer = co_await MsgBox::show(QStringLiteral("Confirmar"), text, QStringLiteral("SI ELIMINAR"), QString(),
                                             QStringLiteral("No"), root());
    if (!self || answer != answer::Positive)
        co_return;
    BusyGuard busy(progressbar, root());
    const Map r = co_await BorraEmpleado(empleado.text(QStringLiteral("cod_empleado")));
    if (!self)
        co_return;
    // Released before any message box or list rebuild.
    busy.release();
    if (values::toBool(r.get(QStringLiteral("err")))) {
        co_await vari->MsgboxError(r.text(QStringLiteral("msj")));
        co_return;
    }
    // Older loads are made stale, so they cannot bring back the deleted employee, and the list
    // from the delete answer is shown.
    m_loads.reset();
    RefreshList(r.list(QStringLiteral("list")));
}

} // namespace vorn
