// The users tab of the menu: the company's users, each user's options
// (information, password or activation message, deletion) and the add-user
// form. The module and route grants are in pgmenu_permisos.cpp.
#include "pages/menu/pgmenu.h"

#include "core/util/base64.h"
#include "pages/menu/clsusuarios.h"
#include "platform/async.h"
#include "platform/dialogs.h"
#include "platform/log.h"
#include "platform/pagemanager.h"
#include "platform/views.h"
#include "platform/webview.h"
#include "ui/common/clsprogressbar.h"
#include "ui/common/clsvari.h"

#include <QColor>
#include <QLabel>
#include <QPushButton>

#include <exception>

namespace vorn {

namespace {

// Height of each user row: itemsusuario gets it as the panel height, and listusuarios->add gets it
// as the row height, so the row button fills the whole row.
constexpr int kUserRowHeight = 60;

// Shown when the typed address is empty or has no '@' once blanks are gone.
const QString kCorreoRequerido =
    QStringLiteral("Se requiere un correo nuevo, real y que no este registrado en Vorn ni en Tesmar1.");

// True when the value reads as the number `n` (a number, or a text that is
// one); any other value, missing ones included, is not.
bool numberIs(const QVariant &value, double n)
{
    // toNumber ends in VornError on a value it cannot read as a number. Catching it here lets
    // callers test rango and state with no guard of their own.
    try {
        return values::toNumber(value) == n;
    } catch (const VornError &) {
        return false;
    }
}

// Turns an ARGB value into a stylesheet rule. HexRgb drops the alpha byte, so 0xFF00FF00 gives
// "color: #00ff00;".
QString colourStyle(quint32 argb)
{
    return QStringLiteral("color: %1;").arg(QColor::fromRgba(argb).name(QColor::HexRgb));
}

QString withoutBlanks(const QString &text)
{
    QString out = text.trimmed();
    out.remove(QLatin1Char(' '));
    return out;
}

// The alert of a text holding characters that would be dropped before it
// is sent.
QString droppedAlert(const QString &what, const QString &chars)
{
    // Each character is quoted and the quotes are joined with commas. For example, what "La clave"
    // and chars "'?" give: La clave no puede llevar estos caracteres: "'", "?". followed by the
    // retry line.
    QStringList quoted;
    for (const QChar c : chars)
        quoted << QStringLiteral("\"") + c + QStringLiteral("\"");
    return what + QStringLiteral(" no puede llevar estos caracteres: ") + quoted.join(QStringLiteral(", ")) +
           QStringLiteral(".\nQuítelos e intente de nuevo.");
}

// Shows the dialog and waits until it closes; then it is released.
QCoro::Task<void> runDialog(QPointer<ModalDialog> dialog)
{
    // The pointer is checked again after the await because the dialog can be deleted while it is
    // open, for example when userDialog replaces the one in the same slot.
    if (!dialog)
        co_return;
    co_await dialog->showAsync();
    if (dialog)
        dialog->deleteLater();
}

// Reads back the user record the setup code stored in the button's "tag" property. A null sender
// or a missing property gives an empty Map.
Map tagOf(QObject *view)
{
    return view ? view->property("tag").value<Map>() : Map();
}

} // namespace

// --------------------------------------------------------------- views

const QList<Layouts::View<pgmenu>> &pgmenu::usersViews()
{
    // Built once, on the first call. Each entry pairs a layout name with the pgmenu member it is
    // bound to by Layouts::bind in usersTab.
    static const QList<Layouts::View<pgmenu>> views = {
        Layouts::view("listusuarios", &pgmenu::listusuarios),
        Layouts::view("btnnewuser", &pgmenu::btnnewuser),
        Layouts::view("btnuserrefresh", &pgmenu::btnuserrefresh),
    };
    return views;
}

const QList<Layouts::View<pgmenu>> &pgmenu::userOptionsViews()
{
    // The widgets of the per-user options dialog: the HTML info view and the five option buttons,
    // bound in opcionesUsuario.
    static const QList<Layouts::View<pgmenu>> views = {
        Layouts::view("infousuario", &pgmenu::infousuario), Layouts::view("opuser0", &pgmenu::opuser0),
        Layouts::view("opuser1", &pgmenu::opuser1),         Layouts::view("opuser2", &pgmenu::opuser2),
        Layouts::view("opuser3", &pgmenu::opuser3),         Layouts::view("opuser4", &pgmenu::opuser4),
    };
    return views;
}

const QList<Layouts::View<pgmenu>> &pgmenu::userAddViews()
{
    // The widgets of the add-user form, bound in formularioNuevo. The panel is also where
    // agregarUsuario shows its busy bar.
    static const QList<Layouts::View<pgmenu>> views = {
        Layouts::view("pnlcontenuseradd", &pgmenu::pnlcontenuseradd),
        Layouts::view("txnewuser", &pgmenu::txnewuser),
        Layouts::view("txnewuserpass", &pgmenu::txnewuserpass),
        Layouts::view("userrango1", &pgmenu::userrango1),
        Layouts::view("userrango2", &pgmenu::userrango2),
        Layouts::view("btnuseradd", &pgmenu::btnuseradd),
        Layouts::view("btnuseraddregre", &pgmenu::btnuseraddregre),
    };
    return views;
}

const QList<Layouts::View<pgmenu>> &pgmenu::userPassViews()
{
    // The widgets of the password dialog. The layout name "pnlcontenper" is bound to the member
    // pnlcontenperuser, whose name differs.
    static const QList<Layouts::View<pgmenu>> views = {
        Layouts::view("pnlcontenper", &pgmenu::pnlcontenperuser), Layouts::view("lbpernomuser", &pgmenu::lbpernomuser),
        Layouts::view("btnuserregre", &pgmenu::btnuserregre), Layouts::view("txpass1", &pgmenu::txpass1),
        Layouts::view("txpass2", &pgmenu::txpass2),           Layouts::view("btncambiapass", &pgmenu::btncambiapass),
    };
    return views;
}

// One dialog per slot. A dialog still held in the slot is closed and scheduled for deletion before
// the new one is built. The new dialog gets the layout loaded into a fresh panel and is stored
// back into the slot, so the close handlers reach it through that member. Callers bind their views
// to dialog->panel() afterwards.
ModalDialog *pgmenu::userDialog(QPointer<ModalDialog> &slot, const QString &layout, double heightShare)
{
    if (slot) {
        // Closing first lets a runDialog still waiting on the old dialog return. deleteLater
        // defers freeing it until control is back in the event loop.
        slot->closeWith(0);
        slot->deleteLater();
    }
    auto *dialog = new ModalDialog(root());
    dialog->setObjectName(layout);
    dialog->setButtonRowHeight(0);
    dialog->setBorderWidth(0);
    // The width share is fixed at 0.95. Callers choose the height share: 0.70 for options and
    // add-user, 0.95 for the password dialog.
    dialog->setSizeShare(0.95, heightShare);
    auto *panel = new QWidget();
    Layouts::load(layout, panel, this);
    dialog->setPanel(panel);
    slot = dialog;
    return dialog;
}

// Collects each of the characters ', = and ? that the text holds, once each, in order of first
// appearance. For example, "a?b'c?" gives "?'". An empty result means nothing would be dropped.
QString pgmenu::caracteresQuitados(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        if ((c == QLatin1Char('\'') || c == QLatin1Char('=') || c == QLatin1Char('?')) && !out.contains(c))
            out.append(c);
    }
    return out;
}

// ------------------------------------------------------------ the list

QCoro::Task<void> pgmenu::usersTab()
{
    // The page can be destroyed while tabSwitch is awaited. The guard is checked before touching
    // any member.
    QPointer<pgmenu> self(this);
    const bool current = co_await tabSwitch(QStringLiteral("Form_mnu_usuarios"));
    if (!self || !current || !sombra)
        co_return;
    // A later tab switch supersedes this load: it ends without touching the
    // panel or the title.
    const Ticket load = m_tabLoad;
    // Binds the tab's widgets inside sombra, so each member below may stay null if the layout
    // lacks it. Every use is therefore checked.
    Layouts::bind(sombra.data(), QStringLiteral("Form_mnu_usuarios"), this, usersViews());
    if (listusuarios) {
        listusuarios->setFrameShape(QFrame::NoFrame);
        listusuarios->setStyleSheet(
            QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    }
    if (btnnewuser)
        connect(btnnewuser.data(), &QPushButton::clicked, this, &pgmenu::btnNewUser_Click);
    if (btnuserrefresh)
        connect(btnuserrefresh.data(), &QPushButton::clicked, this, &pgmenu::btnuserrefresh_click);
    // The page's own clsvari is preferred. The shared one is used otherwise, and message boxes are
    // skipped when both are null.
    clsvari *v = vari ? vari : shared().vari;
    if (!usuarios)
        co_return;
    // Keeps the progress bar over the page while the download runs. It is released by hand before
    // any message box so the bar is not left over the box.
    BusyGuard busy(progressbar ? progressbar : shared().progressbar, root());
    const Map result = co_await usuarios->ObtenerUsuarios();
    // After the await the page may be gone, or a newer tab switch may have taken over. In both
    // cases the result is dropped without touching the list.
    if (!self || !load.current())
        co_return;
    QString failure;
    QVariantList users;
    // A true "err" flag turns the server's "msj" text into the failure message. No rows are built
    // then.
    if (values::toBool(result.get(QStringLiteral("err")))) {
        failure = result.text(QStringLiteral("msj"));
    } else {
        users = result.list(QStringLiteral("dataResult"));
        // Every element must be a user record; a list holding anything
        // else is shown as a failed download, with no row.
        for (const QVariant &u : std::as_const(users)) {
            // An empty record counts as "not a user" too, so one bad element fails the whole list,
            // not just its row.
            if (values::toMap(u).isEmpty()) {
                failure = QStringLiteral("La descarga de ObtenerUsuarios fallo:\n\n") +
                          QStringLiteral("un elemento de la lista no es un usuario.");
                break;
            }
        }
    }
    if (!failure.isEmpty()) {
        busy.release();
        if (v)
            co_await v->MsgboxError(failure);
        co_return;
    }
    if (listusuarios) {
        // The list is cleared only after a good download, so a failure leaves the previous rows in
        // place. The viewport width sizes every row panel.
        listusuarios->clear();
        const int width = listusuarios->viewport()->width();
        for (const QVariant &u : std::as_const(users)) {
            const Map usuario = values::toMap(u);
            listusuarios->add(itemsusuario(usuario, width, kUserRowHeight), kUserRowHeight, 0,
                              usuario.text(QStringLiteral("correo")));
        }
    }
    busy.release();
    // The title is set only on a load that got this far. Failures and superseded loads leave it as
    // it was.
    if (auto *pm = PageManager::instance())
        pm->SetTitle(this, QStringLiteral("Usuarios"));
}

void pgmenu::btnuserrefresh_click()
{
    // Reruns the whole tab load. The returned task is not awaited, so the click returns at once
    // and the load's own ticket check handles overlapping refreshes.
    usersTab();
}

QWidget *pgmenu::itemsusuario(const Map &usuario, int width, int height)
{
    auto *panel = new QWidget();
    panel->resize(width, height);
    Layouts::load(QStringLiteral("Form_mnu_usuarios_items"), panel, this);
    // A rango that reads as 1 means admin, and a state that reads as 0 means inactive. Anything
    // else, text or missing values included, counts as basic and active.
    const bool admin = numberIs(usuario.get(QStringLiteral("rango")), 1);
    const bool inactivo = numberIs(usuario.get(QStringLiteral("state")), 0);
    QString kind = admin ? QStringLiteral("Admin") : QStringLiteral("Básico");
    quint32 colour = admin ? 0xFF00FF00u : 0xFFFFA500u;
    // The inactive colour overrides the rank colour. For example, rango "1" with state 0 gives
    // "Admin | Inactivo" with 0xFFFF0000.
    if (inactivo) {
        kind += QStringLiteral(" | Inactivo");
        colour = 0xFFFF0000u;
    }
    if (auto *mark = panel->findChild<QLabel *>(QStringLiteral("lbusercol1")))
        mark->setStyleSheet(colourStyle(colour));
    if (auto *kindLabel = panel->findChild<QLabel *>(QStringLiteral("lbusercol2"))) {
        // Plain text keeps server-supplied values from being read as rich text.
        kindLabel->setTextFormat(Qt::PlainText);
        kindLabel->setText(kind);
    }
    if (auto *correo = panel->findChild<QLabel *>(QStringLiteral("lbusercol3"))) {
        correo->setTextFormat(Qt::PlainText);
        correo->setText(usuario.text(QStringLiteral("correo")));
    }
    // A transparent button covers the whole row and is raised above the labels, so a click
    // anywhere on the row reaches btnUser_Click. The record rides in "tag" for tagOf to read back.
    if (auto *btnuser = panel->findChild<QPushButton *>(QStringLiteral("btnuser"))) {
        btnuser->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"));
        btnuser->setAccessibleName(usuario.text(QStringLiteral("correo")));
        btnuser->setProperty("tag", QVariant::fromValue(usuario));
        btnuser->setGeometry(0, 0, width, height);
        btnuser->raise();
        connect(btnuser, &QPushButton::clicked, this, &pgmenu::btnUser_Click);
    }
    return panel;
}

// ----------------------------------------------------- options dialog

void pgmenu::btnUser_Click()
{
    // The options task runs on its own. This handler returns before the dialog closes.
    opcionesUsuario(tagOf(sender()));
}

QCoro::Task<void> pgmenu::opcionesUsuario(Map usuario)
{
    // Replaces any options dialog already open through modalusuarios. The QPointer lets later code
    // notice if the dialog is deleted.
    QPointer<ModalDialog> dialog =
        userDialog(modalusuarios, QStringLiteral("Form_mnu_usuarios_opciones"), 0.70);
    Layouts::bind(dialog->panel(), QStringLiteral("Form_mnu_usuarios_opciones"), this, userOptionsViews());
    if (infousuario)
        infousuario->loadHtml(createhtmlinfousuario(usuario));
    if (opuser3)
        opuser3->setStyleSheet(opuser3->styleSheet() + QStringLiteral(" QPushButton { color: #ff0000; }"));
    const bool inactivo = numberIs(usuario.get(QStringLiteral("state")), 0);
    const bool admin = numberIs(usuario.get(QStringLiteral("rango")), 1);
    // Options 0 and 2 are shown only for active basic users. Inactive users and admins never see
    // them.
    const bool grants = !inactivo && !admin;
    if (opuser0)
        opuser0->setVisible(grants);
    if (opuser2)
        opuser2->setVisible(grants);
    // For inactive users the caption of option 1 changes. opcionClave routes by that caption, so
    // this turns the password option into the activation resend.
    if (opuser1 && inactivo) {
        opuser1->setText(QStringLiteral("Mensaje de activación"));
        opuser1->setAccessibleName(opuser1->text());
    }
    // Pairs each option button with its handler. A button missing from the layout is skipped, and
    // each remaining button carries the user record as its tag.
    const QList<QPair<QPushButton *, void (pgmenu::*)()>> options = {
        {opuser0.data(), &pgmenu::opUser0_Click}, {opuser1.data(), &pgmenu::opUser1_Click},
        {opuser2.data(), &pgmenu::opUser2_Click}, {opuser3.data(), &pgmenu::opUser3_Click},
        {opuser4.data(), &pgmenu::opuser4_click},
    };
    for (const auto &[button, handler] : options) {
        if (!button)
            continue;
        button->setProperty("tag", QVariant::fromValue(usuario));
        connect(button, &QPushButton::clicked, this, handler);
    }
    // Waits until the dialog closes, whether by opuser4, by opcionClave, or by being replaced.
    co_await runDialog(dialog);
}

QString pgmenu::createhtmlinfousuario(const Map &usuario)
{
    // Every server value put into the page goes through HTML escaping. The fixed labels do not
    // need it.
    const auto e = [](const QString &t) { return base64::htmlEscape(t); };
    const bool admin = numberIs(usuario.get(QStringLiteral("rango")), 1);
    const bool activo = numberIs(usuario.get(QStringLiteral("state")), 1);
    const auto row = [](const QString &label, const QString &value) {
        return QStringLiteral("<tr>\n") + QStringLiteral("<th class=\"col1\">") + label + QStringLiteral("</th>\n") +
               QStringLiteral("<th class=\"col2\">") + value + QStringLiteral("</th></tr>\n");
    };
    QString body = QStringLiteral("\n") + QStringLiteral("<table>\n");
    body += QStringLiteral("<tr><th colspan=\"2\" class=\"fila_title\">") + e(usuario.text(QStringLiteral("correo"))) +
            QStringLiteral("</th></tr>\n");
    body += row(QStringLiteral("Fecha de registro"), e(usuario.text(QStringLiteral("fecha_reg"))));
    body += row(QStringLiteral("Rango"), admin ? QStringLiteral("Administrador") : QStringLiteral("Básico"));
    body += row(QStringLiteral("Estado"), activo ? QStringLiteral("Activo") : QStringLiteral("Inactivo"));
    body += row(QStringLiteral("Código"), e(usuario.text(QStringLiteral("cod_user"))));
    // The password is never put into the page.
    body += row(QStringLiteral("Clave"), QStringLiteral("********"));
    body += QStringLiteral("</table>\n");
    // An inactive user gets the red note about the activation message. Only an active admin gets
    // the admin note, and an active basic user gets neither.
    if (!activo) {
        body += QStringLiteral("<p style=\"color:red\"> \n") +
                QStringLiteral("El usuario se encuentra registrado, pero inactivo, debe buscar el correo de "
                               "activación. <br>\n") +
                QStringLiteral("¿No lo ha recibido? <br>\n") + QStringLiteral("Vuelva a pulsar el botón:<br>\n") +
                QStringLiteral("<b>MENSAJE DE ACTIVACIÓN</b>\n") + QStringLiteral("</p>");
    } else if (admin) {
        body += QStringLiteral("<p> \n") +
                QStringLiteral("El usuario es administrador, tendrá acceso a todos los permisos y a todas las rutas. \n") +
                QStringLiteral("</p>");
    }
    return base64::createhtml(QString(), body);
}

void pgmenu::opuser4_click()
{
    // Closing resolves the runDialog wait in opcionesUsuario, which then schedules the dialog for
    // deletion.
    if (modalusuarios)
        modalusuarios->closeWith(0);
}

// ------------------------------------- password and activation message

void pgmenu::opUser1_Click()
{
    // The button's current caption is passed along because opcionClave decides what to do from it.
    auto *button = qobject_cast<QPushButton *>(sender());
    opcionClave(tagOf(sender()), button ? button->text() : QString());
}

QCoro::Task<void> pgmenu::opcionClave(Map usuario, QString caption)
{
    // Any caption other than "CAMBIAR CLAVE" (case ignored), including "Mensaje de activación" or
    // an empty one, resends the activation message instead.
    if (caption.toUpper() != QLatin1String("CAMBIAR CLAVE")) {
        co_await reenviarActivacion(usuario);
        co_return;
    }
    // The options dialog is closed before the password dialog opens, so only one of them is on
    // screen.
    if (modalusuarios)
        modalusuarios->closeWith(0);
    QPointer<ModalDialog> dialog = userDialog(modalpermisosuser, QStringLiteral("Form_mnu_usuarios_pass"), 0.95);
    Layouts::bind(dialog->panel(), QStringLiteral("Form_mnu_usuarios_pass"), this, userPassViews());
    if (lbpernomuser) {
        lbpernomuser->setTextFormat(Qt::PlainText);
        lbpernomuser->setText(usuario.text(QStringLiteral("correo")));
    }
    if (btncambiapass) {
        // The user record travels on the save button, so guardarClave knows whose password to
        // change.
        btncambiapass->setProperty("tag", QVariant::fromValue(usuario));
        connect(btncambiapass.data(), &QPushButton::clicked, this, &pgmenu::btnCambiaPass_Click);
    }
    if (btnuserregre)
        connect(btnuserregre.data(), &QPushButton::clicked, this, &pgmenu::btnuserregre_click);
    // Shown without waiting for it.
    runDialog(dialog);
}

QCoro::Task<void> pgmenu::reenviarActivacion(Map usuario)
{
    QPointer<pgmenu> self(this);
    // When tryStart yields no flow, another resend is running and this click does nothing. The
    // guard lives until the coroutine ends, covering all its awaits.
    const FlowGuard flow = m_userResend.tryStart();
    if (!flow)
        co_return;
    clsvari *v = vari ? vari : shared().vari;
    const QString correo = usuario.text(QStringLiteral("correo"));
    // The notice is shown and closed before the request starts. The page is checked again after
    // it.
    if (v)
        co_await v->MsgboxAlert(QStringLiteral("Se enviara un mensaje al correo(") + correo +
                                QStringLiteral("), revisa la bandeja de spam"));
    if (!self || !usuarios)
        co_return;
    BusyGuard busy(progressbar ? progressbar : shared().progressbar, root());
    const Map r = co_await usuarios->reenviaMensaje(correo);
    if (!self)
        co_return;
    busy.release();
    if (!v)
        co_return;
    // The server's "msj" is shown on error. Otherwise a fixed confirmation is shown.
    if (values::toBool(r.get(QStringLiteral("err"))))
        co_await v->MsgboxError(r.text(QStringLiteral("msj")));
    else
        co_await v->MsgboxInfo(
            QStringLiteral("El mensaje de activación fue enviado, por favor revisa la bandeja de spam."));
}

void pgmenu::btnCambiaPass_Click()
{
    guardarClave(tagOf(sender()));
}

QCoro::Task<void> pgmenu::guardarClave(Map usuario)
{
    QPointer<pgmenu> self(this);
    // Only one password save runs at a time. Missing fields also end it at once.
    const FlowGuard flow = m_userPass.tryStart();
    if (!flow || !txpass1 || !txpass2)
        co_return;
    clsvari *v = vari ? vari : shared().vari;
    // Local QPointers let each await be followed by a check that the field still exists.
    QPointer<HintTextField> pass1 = txpass1;
    QPointer<HintTextField> pass2 = txpass2;
    const QString typed = pass1->text().trimmed();
    // Characters the server's cleaning would drop are refused, not dropped
    // silently: the user would not know the password that was stored.
    const QString dropped = caracteresQuitados(typed);
    // The check runs on the typed text before cleartext, so a refused character is reported even
    // if cleartext would change it.
    if (!dropped.isEmpty()) {
        if (v)
            co_await v->MsgboxAlert(droppedAlert(QStringLiteral("La clave"), dropped));
        if (self && pass1)
            pass1->setFocus();
        co_return;
    }
    // From here on the field holds what cleartext returns. The emptiness check, the comparison and
    // the request all use that value, not the raw input.
    pass1->setText(base64::cleartext(typed));
    if (pass1->text().trimmed().isEmpty()) {
        if (v)
            co_await v->MsgboxAlert(QStringLiteral("Ingresa una nueva clave"));
        if (self && pass1)
            pass1->setFocus();
        co_return;
    }
    // The second field is compared trimmed but is not passed through cleartext, so both must match
    // after the first one is cleaned.
    if (pass1->text().trimmed() != pass2->text().trimmed()) {
        if (v)
            co_await v->MsgboxAlert(QStringLiteral("Las claves no coinciden."));
        if (self && pass2)
            pass2->setFocus();
        co_return;
    }
    if (!usuarios)
        co_return;
    Map data;
    // The request carries only the user's code and the new password, taken from the field as
    // stored above.
    data.put(QStringLiteral("cod_user"), usuario.get(QStringLiteral("cod_user")));
    data.put(QStringLiteral("newpass"), pass1->text());
    // The dialog is captured before the request. On success the dialog this save came from is
    // closed, and the QPointer skips it if it was deleted meanwhile.
    QPointer<ModalDialog> dialog = modalpermisosuser;
    // The busy bar covers the password panel when it is bound, or the whole page otherwise.
    BusyGuard busy(progressbar ? progressbar : shared().progressbar, pnlcontenperuser ? pnlcontenperuser.data() : root());
    const Map r = co_await usuarios->cambiarPass(data);
    if (!self)
        co_return;
    busy.release();
    if (values::toBool(r.get(QStringLiteral("err")))) {
        if (v)
            co_await v->MsgboxError(r.text(QStringLiteral("msj")));
        co_return;
    }
    if (v)
        co_await v->MsgboxInfo(QStringLiteral("La clave se actualizó correctamente."));
    // The dialog closes only after the success box is dismissed. On error it stays open for
    // another try.
    if (self && dialog)
        dialog->closeWith(0);
}

void pgmenu::btnuserregre_click()
{
    // Closes the password dialog without saving.
    if (modalpermisosuser)
        modalpermisosuser->closeWith(0);
}

// ------------------------------------------------------------- delete

void pgmenu::opUser3_Click()
{
    eliminarUsuario(tagOf(sender()));
}

QCoro::Task<void> pgmenu::eliminarUsuario(Map usuario)
{
    QPointer<pgmenu> self(this);
    // The guard blocks a second delete while the confirmation or the request is still pending.
    const FlowGuard flow = m_userDelete.tryStart();
    if (!flow)
        co_return;
    // Only answer::Positive, the "Eliminar" button, goes on. "No" or any other close ends the flow
    // with nothing sent.
    const int code = co_await MsgBox::show(QStringLiteral("Confirmar"),
                                           QStringLiteral("El usuario será eliminado, perderá el acceso a Vorn."),
                                           QStringLiteral("Eliminar"), QString(), QStringLiteral("No"));
    if (!self || code != answer::Positive || !usuarios)
        co_return;
    clsvari *v = vari ? vari : shared().vari;
    BusyGuard busy(progressbar ? progressbar : shared().progressbar, root());
    // The whole user record is sent, not just its code.
    const Map r = co_await usuarios->delUser(usuario);
    if (!self)
        co_return;
    busy.release();
    if (values::toBool(r.get(QStringLiteral("err")))) {
        if (v)
            co_await v->MsgboxError(r.text(QStringLiteral("msj")));
        co_return;
    }
    if (v)
        co_await v->MsgboxInfo(QStringLiteral("El usuario fue eliminado."));
    // Footer entry 4 is selected, with true, only after a successful delete. On error the list is
    // left as it was.
    if (self && footerMenu)
        footerMenu->select(4, true);
}

// ------------------------------------------------------- add-user form

void pgmenu::btnNewUser_Click()
{
    // The form task is not awaited, so the click returns while the form is open.
    formularioNuevo();
}

QCoro::Task<void> pgmenu::formularioNuevo()
{
    // Replaces any add-user form already open through modaladduser.
    QPointer<ModalDialog> dialog = userDialog(modaladduser, QStringLiteral("Form_mnu_usuarios_add"), 0.70);
    Layouts::bind(dialog->panel(), QStringLiteral("Form_mnu_usuarios_add"), this, userAddViews());
    if (userrango1)
        connect(userrango1.data(), &RadioButton::checkedByUser, this, &pgmenu::userRango1_CheckedChange);
    if (userrango2)
        connect(userrango2.data(), &RadioButton::checkedByUser, this, &pgmenu::userRango2_CheckedChange);
    if (btnuseradd)
        connect(btnuseradd.data(), &QPushButton::clicked, this, &pgmenu::btnUserAdd_Click);
    if (btnuseraddregre)
        connect(btnuseraddregre.data(), &QPushButton::clicked, this, &pgmenu::btnuseraddregre_click);
    co_await runDialog(dialog);
}

void pgmenu::btnuseraddregre_click()
{
    if (modaladduser)
        modaladduser->closeWith(0);
}

void pgmenu::userRango1_CheckedChange()
{
    explicarRango(QStringLiteral("Este usuario tendrá acceso a todo el sistema Vorn, ignorará permisos y asignaciones de rutas."));
}

void pgmenu::userRango2_CheckedChange()
{
    explicarRango(QStringLiteral("Este usuario no tendrá acceso a todo el sistema de vorn:\n\n-Debes otorgarle permisos "
                                 "para acceder a los módulos importantes.\n\n-Debes asignarle las rutas a las que "
                                 "podrá acceder"));
}

QCoro::Task<void> pgmenu::explicarRango(QString text)
{
    // The explanation is skipped when no clsvari is available.
    if (clsvari *v = vari ? vari : shared().vari)
        co_await v->MsgboxInfo(text);
}

int pgmenu::qrango() const
{
    // Gives 1 when the first rank button is checked, and 0 otherwise. agregarUsuario has already
    // required one of the two to be checked, so 0 stands for userrango2.
    return userrango1 && userrango1->isChecked() ? 1 : 0;
}

void pgmenu::btnUserAdd_Click()
{
    agregarUsuario();
}

QCoro::Task<void> pgmenu::agregarUsuario()
{
    QPointer<pgmenu> self(this);
    const FlowGuard flow = m_userAdd.tryStart();
    if (!flow || !txnewuser || !txnewuserpass)
        co_return;
    clsvari *v = vari ? vari : shared().vari;
    // Every check below reports through this object, so without it nothing is validated or sent.
    if (!v)
        co_return;
    QPointer<HintTextField> correoField = txnewuser;
    QPointer<HintTextField> passField = txnewuserpass;
    // Blanks are removed and the text is passed through cleartext. The typed forms are kept for
    // the refused-character checks, and the cleaned forms are what is validated and sent.
    const QString correoTyped = withoutBlanks(correoField->text());
    const QString passTyped = withoutBlanks(passField->text());
    const QString correo = base64::cleartext(correoTyped);
    const QString pass = base64::cleartext(passTyped);

    // The '@' test is done on the cleaned address. For example, " @ " shrinks to "@" and passes
    // this check.
    if (correo.isEmpty() || !correo.contains(QLatin1Char('@'))) {
        co_await v->MsgboxAlert(kCorreoRequerido);
        if (self && correoField)
            correoField->setFocus();
        co_return;
    }
    // An address the cleaning would change (o'neil@ into oneil@) would
    // create another user than the one typed.
    if (const QString dropped = caracteresQuitados(correoTyped); !dropped.isEmpty()) {
        co_await v->MsgboxAlert(droppedAlert(QStringLiteral("El correo"), dropped));
        if (self && correoField)
            correoField->setFocus();
        co_return;
    }
    // Neither rank button checked means no rank was chosen, and qrango alone would send 0.
    if (!(userrango1 && userrango1->isChecked()) && !(userrango2 && userrango2->isChecked())) {
        co_await v->MsgboxAlert(QStringLiteral("Debe elegir el tipo de usuario: Admin o Básico."));
        co_return;
    }
    if (pass.isEmpty()) {
        co_await v->MsgboxAlert(QStringLiteral("La clave es obligatoria."));
        if (self && passField)
            passField->setFocus();
        co_return;
    }
    if (const QString dropped = caracteresQuitados(passTyped); !dropped.isEmpty()) {
        co_await v->MsgboxAlert(droppedAlert(QStringLiteral("La clave"), dropped));
        if (self && passField)
            passField->setFocus();
        co_return;
    }
    // The limit applies to the cleaned password. For example, "abcdefghij" is refused, and the
    // field is cut to its first 8 characters, so the user has to press add again.
    if (pass.size() > 8) {
        co_await v->MsgboxAlert(QStringLiteral("La clave es muy larga, se requieren 8 dígitos alfanuméricos."));
        if (self && passField)
            passField->setText(passField->text().left(8));
        co_return;
    }
    if (!usuarios)
        co_return;
    Map data;
    // The rank comes from qrango, and the address and password are the cleaned values.
    data.put(QStringLiteral("rango"), qrango());
    data.put(QStringLiteral("new_correo"), correo);
    data.put(QStringLiteral("new_pass"), pass);
    // Captured before the request, so the reset below touches only the form this request came
    // from.
    QPointer<ModalDialog> dialog = modaladduser;
    // The busy bar covers the form panel when it is bound, or the whole page otherwise.
    BusyGuard busy(progressbar ? progressbar : shared().progressbar,
                   pnlcontenuseradd ? pnlcontenuseradd.data() : root());
    const Map r = co_await usuarios->addUser(data);
    if (!self)
        co_return;
    busy.release();
    if (values::toBool(r.get(QStringLiteral("err")))) {
        co_await v->MsgboxError(r.text(QStringLiteral("msj")));
        co_return;
    }
    co_await v->MsgboxInfo(
        QStringLiteral("El usuario se registro correctamente, se envió un mensaje con un enlace de activación."));
    // The page can be gone once the info box is dismissed.
    if (!self)
        co_return;
    // When a newer form has replaced this one, it is left as it is and only the list is refreshed.
    if (dialog && dialog == modaladduser) {
        if (correoField)
            correoField->clear();
        if (passField)
            passField->clear();
        for (RadioButton *r : {userrango1.data(), userrango2.data()}) {
            if (!r)
                continue;
            // An auto-exclusive Qt radio button cannot be unchecked directly. Exclusivity is
            // switched off to clear it and then switched back on.
            r->setAutoExclusive(false);
            r->setChecked(false);
            r->setAutoExclusive(true);
        }
        dialog->closeWith(0);
    }
    // Footer entry 4 is selected, with true, after every successful add, even when the form was
    // already replaced.
    if (footerMenu)
        footerMenu->select(4, true);
}

} // namespace vorn
