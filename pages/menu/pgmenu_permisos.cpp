// The module and route grants of a company user: a dialog with one row per
// module or route, each with an on/off toggle that sends the change at once.
#include "pages/menu/pgmenu.h"

#include "core/util/base64.h"
#include "pages/menu/clsusuarios.h"
#include "platform/async.h"
#include "platform/dialogs.h"
#include "platform/iconfont.h"
#include "platform/views.h"
#include "ui/common/clsprogressbar.h"
#include "ui/common/clsvari.h"

#include <QColor>
#include <QLabel>
#include <QPushButton>

namespace vorn {

namespace {

// Row height in pixels, passed both to itemspermisosuser for the panel and to list->add for the
// slot, so the two always match.
constexpr int kGrantRowHeight = 80;
// Code points drawn through iconfont. The toggle shows kGranted or kNotGranted according to the
// row's state, and kRouteGlyph fills the first column of route rows.
constexpr char32_t kGranted = 0xF046;
constexpr char32_t kNotGranted = 0xF096;
constexpr char32_t kRouteGlyph = 0xF21C;
// ARGB colour used for a toggle whose module is locked. It replaces the granted or not-granted
// colour, so every locked row has the same colour whatever its state.
constexpr quint32 kLockedColour = 0xFF888888u;

// The TIPO_LIST value each row carries. itemspermisosuser and setearAsignacion compare against
// these to choose route or module handling.
const QString kModuleList = QStringLiteral("ASIG_MOD");
const QString kRouteList = QStringLiteral("ASIG_RUTAS");

// Only a value that converts to exactly 1 counts as granted. Values such as 0 or 2, and any value
// whose conversion throws VornError, read as not granted, so one bad STATE does not stop the row.
bool stateIsOne(const QVariant &value)
{
    try {
        return values::toNumber(value) == 1;
    } catch (const VornError &) {
        return false;
    }
}

// The toggle's face for a grant state.
void setToggleFace(QPushButton *toggle, bool granted, bool locked)
{
    // The locked colour wins over the state colour. The ARGB value becomes a #RRGGBB name through
    // HexRgb, which drops the alpha byte.
    const quint32 colour = locked ? kLockedColour : (granted ? 0xFF32B4E5u : 0xFFFF0000u);
    // The glyph follows the grant state even for a locked toggle, so a locked row still shows
    // whether it is granted.
    toggle->setText(iconfont::glyph(granted ? kGranted : kNotGranted));
    toggle->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; color: %1; }")
                              .arg(QColor::fromRgba(colour).name(QColor::HexRgb)));
    // Without this, the state would show only as glyph and colour, so the description gives it in
    // words as well.
    toggle->setAccessibleDescription(granted ? QStringLiteral("Asignado") : QStringLiteral("No asignado"));
}

// Shows the grants dialog and waits until it closes; then it is released
// with its rows.
QCoro::Task<void> runGrantsDialog(QPointer<ModalDialog> dialog)
{
    // The QPointer is null if the dialog was destroyed before this coroutine ran, and then nothing
    // is shown.
    if (!dialog)
        co_return;
    co_await dialog->showAsync();
    // Checked again after the await, because the dialog may have been destroyed while it was open.
    // deleteLater defers the deletion to the event loop.
    if (dialog)
        dialog->deleteLater();
}

} // namespace

// Built once: it pairs layout view names with pgmenu members so Layouts::bind can set each member
// to its widget.
const QList<Layouts::View<pgmenu>> &pgmenu::userGrantsViews()
{
    static const QList<Layouts::View<pgmenu>> views = {
        Layouts::view("pnlcontenper", &pgmenu::pnlcontenper),
        Layouts::view("lbpernomuser", &pgmenu::lbpernomuser),
        Layouts::view("btnuserregre", &pgmenu::btnuserregre),
        Layouts::view("listpermuser", &pgmenu::listpermuser),
    };
    return views;
}

bool pgmenu::moduloBloqueado(const QString &codMnu)
{
    static const QStringList locked{QStringLiteral("CES"), QStringLiteral("CON"), QStringLiteral("RTA"),
                                    QStringLiteral("USU")};
    // The code is upper-cased before the lookup, so "usu" matches "USU". The toggles of these
    // modules are disabled in itemspermisosuser.
    return locked.contains(codMnu.toUpper());
}

void pgmenu::opUser0_Click()
{
    // The sender's tag holds the user map; with no sender an empty Map is passed. opUser0 lists
    // modules and opUser2 lists routes.
    permisosUsuario(sender() ? sender()->property("tag").value<Map>() : Map(), true);
}

void pgmenu::opUser2_Click()
{
    permisosUsuario(sender() ? sender()->property("tag").value<Map>() : Map(), false);
}

QCoro::Task<void> pgmenu::permisosUsuario(Map usuario, bool modulos)
{
    // The page may be destroyed across any co_await below, so self is checked after each one.
    QPointer<pgmenu> self(this);
    // The user list dialog closes with result 0 before the grants dialog opens over the page.
    if (modalusuarios)
        modalusuarios->closeWith(0);
    QPointer<ModalDialog> dialog = userDialog(modalpermisosuser, QStringLiteral("Form_mnu_usuarios_per"), 0.95);
    Layouts::bind(dialog->panel(), QStringLiteral("Form_mnu_usuarios_per"), this, userGrantsViews());
    QPointer<ViewList> list = listpermuser;
    if (list) {
        list->setFrameShape(QFrame::NoFrame);
        list->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    }
    if (lbpernomuser) {
        lbpernomuser->setTextFormat(Qt::PlainText);
        lbpernomuser->setText(usuario.text(QStringLiteral("correo")));
    }
    if (btnuserregre)
        connect(btnuserregre.data(), &QPushButton::clicked, this, &pgmenu::btnuserregre_click);
    // Nothing waits for the dialog.
    runGrantsDialog(dialog);
    // The dialog is already showing, so without the users service it stays open with no rows.
    if (!usuarios)
        co_return;
    // The page's own vari is preferred and the shared one is the fallback. The same pattern picks
    // the progress bar and the busy parent.
    clsvari *v = vari ? vari : shared().vari;
    BusyGuard busy(progressbar ? progressbar : shared().progressbar, pnlcontenper ? pnlcontenper.data() : root(),
                   QStringLiteral("Cargando permisos, espere..."));
    const QString codUser = usuario.text(QStringLiteral("cod_user"));
    Map r;
    // Only the routes request takes the user's code; the modules request gets no user argument.
    if (modulos)
        r = co_await usuarios->ObtenerModulos();
    else
        r = co_await usuarios->obtenerRutas(codUser);
    if (!self || !dialog)
        co_return;
    // The list must decode wholly, each element a map, before a row is
    // shown; anything else ends as a failed download.
    QString failure;
    QVariantList elements;
    // A service error shows its own message without the download lead text.
    if (values::toBool(r.get(QStringLiteral("err")))) {
        failure = r.text(QStringLiteral("msj"));
    } else {
        const QString lead = modulos ? QStringLiteral("La descarga de ObtenerModulos fallo:\n\n")
                                     : QStringLiteral("La obtenerRutas fallo:\n\n");
        const QVariant data = r.get(QStringLiteral("dataResult"));
        try {
            // dataResult must be a string holding the encoded list. Null, a number or a map fails
            // here with "la respuesta no trae la lista.".
            if (data.metaType().id() != QMetaType::QString)
                throw VornError(QStringLiteral("la respuesta no trae la lista."));
            // answerlist may throw VornError; that message gets the lead prefix in the catch
            // below.
            elements = base64::answerlist(data.toString());
            for (const QVariant &e : std::as_const(elements))
                if (e.metaType().id() != qMetaTypeId<Map>() && e.metaType().id() != QMetaType::QVariantMap)
                    throw VornError(QStringLiteral("un elemento de la lista no es un objeto."));
        } catch (const VornError &e) {
            failure = lead + e.message();
        }
    }
    if (!failure.isEmpty()) {
        // The overlay is taken down first, so it does not stay up while the error box waits for
        // the user.
        busy.release();
        if (v)
            co_await v->MsgboxError(failure);
        // Checked again because MsgboxError is awaited. A failed download closes the grants
        // dialog.
        if (self && dialog)
            dialog->closeWith(0);
        co_return;
    }
    if (list)
        list->clear();
    // One-based position used as the orden of module rows: the first element gets 1, the second 2.
    int n = 1;
    for (const QVariant &e : std::as_const(elements)) {
        QVariantList pairs;
        // Builds a {key, value} entry in a writable Map, which is the form mpadd2 takes to add
        // fields to a row.
        const auto pair = [](const QString &key, const QVariant &value) {
            QVariantMap m;
            m.insert(QStringLiteral("key"), key);
            m.insert(QStringLiteral("value"), value);
            return QVariant::fromValue(Map::writable(m));
        };
        // Only module rows get orden. Route rows show kRouteGlyph in that column instead.
        if (modulos)
            pairs << pair(QStringLiteral("orden"), n);
        pairs << pair(QStringLiteral("TIPO_LIST"), modulos ? kModuleList : kRouteList);
        Map fila = base64::mpadd2(values::toMap(e), pairs);
        // The whole user map goes into each row, so setearAsignacion can read cod_user from the
        // row alone.
        fila = base64::mpadd(fila, QStringLiteral("DATA_USER"), QVariant::fromValue(usuario));
        if (list) {
            // The viewport width is read for each row, so a resize during the fill applies to
            // later rows.
            const int width = list->viewport()->width();
            list->add(itemspermisosuser(fila, width, kGrantRowHeight), kGrantRowHeight, 0,
                      fila.text(modulos ? QStringLiteral("title") : QStringLiteral("nom_ruta")));
        }
        ++n;
        // Lets the list paint while it fills.
        co_await async::yieldTurn();
        // After the yield the page, the dialog or the list may be gone. The fill stops and the
        // busy guard goes with the coroutine.
        if (!self || !dialog || !list)
            co_return;
    }
    // The overlay stays up until every row has been added.
    busy.release();
}

QWidget *pgmenu::itemspermisosuser(const Map &fila, int width, int height)
{
    // The panel is created without a parent and returned to the caller, which adds it to the list.
    auto *panel = new QWidget();
    panel->resize(width, height);
    Layouts::load(QStringLiteral("Form_mnu_usuarios_per_items"), panel, this);
    // Each child looked up here may be null if the layout lacks it, so each one is used only under
    // a check.
    auto *toggle = panel->findChild<QPushButton *>(QStringLiteral("opperuser"));
    auto *info = panel->findChild<QPushButton *>(QStringLiteral("btnper1user"));
    auto *col1 = panel->findChild<QLabel *>(QStringLiteral("percol1user"));
    auto *col2 = panel->findChild<QLabel *>(QStringLiteral("percol2user"));
    QWidget *indicator = panel->findChild<QWidget *>(QStringLiteral("pgbperuser"));
    // Loaded before any iconfont::font or glyph call below.
    iconfont::load();
    const bool route = fila.text(QStringLiteral("TIPO_LIST")) == kRouteList;
    if (col2) {
        col2->setTextFormat(Qt::PlainText);
        col2->setText(fila.text(route ? QStringLiteral("nom_ruta") : QStringLiteral("title")));
    }
    if (col1) {
        col1->setTextFormat(Qt::PlainText);
        if (route) {
            col1->setFont(iconfont::font(22));
            col1->setText(iconfont::glyph(kRouteGlyph));
        } else {
            col1->setText(fila.text(QStringLiteral("orden")));
        }
    }
    if (info) {
        // Only module rows show the info button. Its tag feeds btnPer1User_Click, which shows the
        // row's title and info.
        info->setVisible(!route);
        info->setProperty("tag", QVariant::fromValue(fila));
        connect(info, &QPushButton::clicked, this, &pgmenu::btnPer1User_Click);
    }
    if (indicator)
        indicator->hide();
    if (toggle) {
        // Routes are never locked; only module codes go through moduloBloqueado.
        const bool locked = !route && moduloBloqueado(fila.text(QStringLiteral("cod_mnu")));
        toggle->setFont(iconfont::font(28));
        setToggleFace(toggle, stateIsOne(fila.get(QStringLiteral("STATE"))), locked);
        // A disabled toggle also fails the isEnabled check in opperuser_click, so a locked module
        // cannot be changed.
        toggle->setEnabled(!locked);
        toggle->setAccessibleName(QStringLiteral("Permiso: ") + (col2 ? col2->text() : QString()));
        toggle->setProperty("tag", QVariant::fromValue(fila));
        // The row's own loading indicator, shown while its change is sent.
        toggle->setProperty("pgbPerUser", QVariant::fromValue<QObject *>(indicator));
        connect(toggle, &QPushButton::clicked, this, &pgmenu::opperuser_click);
    }
    return panel;
}

void pgmenu::opperuser_click()
{
    auto *toggle = qobject_cast<QPushButton *>(sender());
    // setearAsignacion hides the toggle while its change is sent, so this check keeps a second
    // send for the same row from starting.
    if (!toggle || !toggle->isEnabled() || !toggle->isVisible())
        return;
    // qobject_cast yields null when the property was never set or holds no widget.
    // setearAsignacion accepts a null indicator.
    auto *indicator = qobject_cast<QWidget *>(toggle->property("pgbPerUser").value<QObject *>());
    setearAsignacion(toggle->property("tag").value<Map>(), QPointer<QPushButton>(toggle),
                     QPointer<QWidget>(indicator));
}

// Grants or withdraws one module or route. The dialog may be closed while
// the change is on its way: the row's views are then gone and only the
// error box, if any, is shown.
QCoro::Task<void> pgmenu::setearAsignacion(Map fila, QPointer<QPushButton> toggle, QPointer<QWidget> indicator)
{
    QPointer<pgmenu> self(this);
    if (!usuarios)
        co_return;
    // The row's kind decides both the key that identifies it and which service call is made.
    const bool modulo = fila.text(QStringLiteral("TIPO_LIST")) == kModuleList;
    if (indicator)
        indicator->show();
    if (toggle)
        toggle->hide();
    // The opposite of the current state: STATE 1 gives 0 (withdraw), and any other value, such as
    // 0 or 2, gives 1 (grant).
    const int asing = stateIsOne(fila.get(QStringLiteral("STATE"))) ? 0 : 1;
    Map data;
    // cod_user comes from the DATA_USER map that permisosUsuario stored in the row.
    data.put(QStringLiteral("cod_user"), fila.map(QStringLiteral("DATA_USER")).text(QStringLiteral("cod_user")));
    if (modulo)
        data.put(QStringLiteral("cod_mnu"), fila.get(QStringLiteral("cod_mnu")));
    else
        data.put(QStringLiteral("cod_ruta"), fila.get(QStringLiteral("cod_ruta")));
    data.put(QStringLiteral("asing"), asing);
    Map r;
    if (modulo)
        r = co_await usuarios->AsingModulos(data);
    else
        r = co_await usuarios->AsingRutas(data);
    // Only the page is checked. The toggle and indicator are QPointers and are null if the
    // dialog's rows were destroyed meanwhile.
    if (!self)
        co_return;
    if (indicator)
        indicator->hide();
    if (toggle)
        toggle->show();
    // On error STATE and the toggle face stay as they were, so the row still shows the old state.
    if (values::toBool(r.get(QStringLiteral("err")))) {
        if (clsvari *v = vari ? vari : shared().vari)
            co_await v->MsgboxError(r.text(QStringLiteral("msj")));
        co_return;
    }
    // The new state is stored so the next click sends the opposite value.
    fila.put(QStringLiteral("STATE"), asing);
    if (toggle)
        setToggleFace(toggle, asing == 1, false);
}

void pgmenu::btnPer1User_Click()
{
    // The tag is the row map set in itemspermisosuser; with no sender an empty Map is shown.
    infoModulo(sender() ? sender()->property("tag").value<Map>() : Map());
}

QCoro::Task<void> pgmenu::infoModulo(Map fila)
{
    co_await MsgBox::show(fila.text(QStringLiteral("title")), fila.text(QStringLiteral("info")), QStringLiteral("Ok"));
}

} // namespace vorn
