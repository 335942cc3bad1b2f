/*
 * A page for recording cash deposits and withdrawals on the last report row of a route. Choosing a
 * route fetches that row through ultRepor, shows its caja balance, and keeps the row on btnguardar
 * with the route in m_keptRoute. Checking deposit (tp 3) or withdrawal (tp 2) lists that kind's
 * movements. Saving, or a list item's delete button, sends addMoviCaja or delMoviCaja, whose
 * answer carries the new row and list. Each request takes a ticket from m_loads, and stillCurrent
 * drops any answer whose ticket is no longer current or whose page is gone. BusyGuard shows
 * progress while a request waits and is released before any message box.
 */
#include "pages/reports/pgrsg_caja.h"

#include "core/local/clsaccesos.h"
#include "core/util/base64.h"
#include "core/util/numbers.h"
#include "pages/menu/clsrutas.h"
#include "platform/events.h"
#include "platform/log.h"
#include "platform/webview.h"
#include "ui/common/boton.h"
#include "ui/common/clsprogressbar.h"
#include "ui/common/clsvari.h"

#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTimer>

#include <cmath>
#include <limits>

namespace vorn {

namespace {

// The dynamic property under which each list item's delete button holds its movement map.
const char *kMovementProperty = "movimiento";

// err is read as a boolean, so any truthy err counts as a failure.
bool failed(const Map &r) { return values::toBool(r.get(QStringLiteral("err"))); }

// A value as a finite number; nothing when it is none.
std::optional<double> numberOf(const QVariant &v)
{
    // Trimmed text is tried first as a 64-bit whole number, then as a decimal within ±1e18. For
    // example, "1500" gives 1500.0, and text that neither parser accepts gives nothing.
    const QString text = values::toText(v).trimmed();
    if (const auto whole = numbers::parseWhole(text, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()))
        return double(*whole);
    return numbers::parseDecimal(text, -1e18, 1e18);
}

} // namespace

// The line stillCurrent logs whenever it drops a superseded answer.
const QString pgrsg_caja::droppedLine = QStringLiteral("pgrsg_caja: an answer of an earlier request was dropped");
const QString pgrsg_caja::promptText = QStringLiteral("Elija una ruta...");

// Binds each named view of the loaded form to its member pointer; loadAndBind fills these pointers
// in Page_Appear.
const QList<Layouts::View<pgrsg_caja>> &pgrsg_caja::formViews()
{
    static const QList<Layouts::View<pgrsg_caja>> views = {
        Layouts::view("pnl1", &pgrsg_caja::pnl1),         Layouts::view("info", &pgrsg_caja::info),
        Layouts::view("lbr", &pgrsg_caja::lbr),           Layouts::view("cbmrutas", &pgrsg_caja::cbmrutas),
        Layouts::view("pnl2", &pgrsg_caja::pnl2),         Layouts::view("lbt", &pgrsg_caja::lbt),
        Layouts::view("opdepo", &pgrsg_caja::opdepo),     Layouts::view("opreti", &pgrsg_caja::opreti),
        Layouts::view("txdescrip", &pgrsg_caja::txdescrip), Layouts::view("txvalor", &pgrsg_caja::txvalor),
        Layouts::view("btnguardar", &pgrsg_caja::btnguardar), Layouts::view("lbtc", &pgrsg_caja::lbtc),
        Layouts::view("lbcaja", &pgrsg_caja::lbcaja),     Layouts::view("listmovi", &pgrsg_caja::listmovi),
    };
    return views;
}

// report is initialized first so its requests have a login and a client; rutas is created only
// once; a session change triggers forgetSession.
void pgrsg_caja::initialize()
{
    report.initialize();
    vari = shared().vari;
    progressbar = shared().progressbar;
    if (!rutas) {
        rutas = new clsrutas(this);
        rutas->initialize();
    }
    if (shared().accesos)
        connect(shared().accesos, &clsaccesos::sessionChanged, this, &pgrsg_caja::forgetSession);
    initialized = true;
}

void pgrsg_caja::Page_Created(QWidget *)
{
    if (vari)
        vari->ajustestandar(this, QStringLiteral("Caja"));
}

// The form is rebuilt on every appearance, so each signal below is connected to fresh widgets.
void pgrsg_caja::Page_Appear()
{
    if (!root())
        return;
    // Any answer still on its way belongs to the earlier appearance.
    m_loads.next();
    // The kept row lives on the old btnguardar, which the rebuild discards, so the kept route is
    // cleared along with it.
    m_keptRoute.clear();
    anim::clearPanel(root());
    Layouts::loadAndBind(root(), QStringLiteral("Form_Mnu_RSG_Caja"), this, formViews());
    if (btnguardar)
        btnguardar->setupdate(char32_t(0xF0C7), QStringLiteral("Guardar"));
    if (lbtc)
        lbtc->setText(QStringLiteral("CAJA ACTUAL"));
    if (cbmrutas)
        connect(cbmrutas, &DropDown::picked, this, [this](int index) { cbmRutas_SelectedIndexChanged(index); });
    if (opdepo)
        connect(opdepo, &RadioButton::checkedByUser, this, [this]() { opDepo_Checked(); });
    if (opreti)
        connect(opreti, &RadioButton::checkedByUser, this, [this]() { opReti_Checked(); });
    // Routes are loaded before the prompt text is shown.
    CargarRutas();
    if (info)
        info->loadHtml(promptText.toHtmlEscaped());
}

void pgrsg_caja::CargarRutas()
{
    // The leading empty item makes index 0 mean "no route"; chosenRoute treats an index of 0 or
    // below as none.
    QStringList items{QString()};
    try {
        if (!rutas)
            throw VornError(QStringLiteral("no route table"));
        for (const QVariantMap &row : rutas->getrutas())
            items << values::toText(row.value(QStringLiteral("nom")));
    } catch (const std::exception &e) {
        // On failure the combo keeps the items it already had.
        if (vari)
            vari->MsgboxError(QStringLiteral("La carga de rutas fallo.\nDetalles:\n") + QString::fromUtf8(e.what()) + QStringLiteral("\n"));
        return;
    }
    if (cbmrutas)
        cbmrutas->setItems(items);
}

// The kept row is read back from btnguardar's tag map; without the button it is an empty Map.
Map pgrsg_caja::keptRow() const { return btnguardar ? btnguardar->gettagmap() : Map(); }

void pgrsg_caja::keepRow(const Map &row, const QString &route)
{
    if (!btnguardar)
        return;
    // The row is stored both as the tag map and as the tag; dropRow clears both.
    btnguardar->settagmap(row);
    btnguardar->tag = QVariant::fromValue(row);
    m_keptRoute = route;
}

void pgrsg_caja::dropRow()
{
    if (btnguardar) {
        btnguardar->settagmap(Map());
        btnguardar->tag = QVariant();
    }
    m_keptRoute.clear();
}

// Maps the selected name to its route code through rutas; gives empty text when nothing is chosen.
QString pgrsg_caja::chosenRoute() const
{
    if (!cbmrutas || cbmrutas->selectedIndex() <= 0 || !rutas)
        return QString();
    return rutas->cod_ruta(cbmrutas->selectedItem());
}

void pgrsg_caja::forgetSession()
{
    // The page is loaded anew at its next appearance; until then it keeps
    // nothing of the last user, not even for the first frame it shows.
    m_loads.reset();
    dropRow();
    clearobj();
    // The combo is left with only the empty item until Page_Appear loads the routes again.
    if (cbmrutas)
        cbmrutas->setItems(QStringList{QString()});
}

void pgrsg_caja::clearobj()
{
    if (listmovi)
        listmovi->clear();
    if (info)
        info->loadHtml(promptText.toHtmlEscaped());
    if (lbcaja)
        lbcaja->setText(QString());
    if (txdescrip)
        txdescrip->clear();
    if (txvalor)
        txvalor->clear();
    for (RadioButton *o : {opdepo.data(), opreti.data()}) {
        if (!o)
            continue;
        // Both off: a radio group keeps one on unless exclusivity is lifted.
        const bool exclusive = o->autoExclusive();
        o->setAutoExclusive(false);
        o->setChecked(false);
        o->setAutoExclusive(exclusive);
    }
}

// Rounds half to even, then formats with US grouping: 1234567.5 becomes 1234568, shown as
// "1,234,568", and 2.5 becomes 2. A value that is not a number, or whose rounding gives nothing,
// shows as empty text.
QString pgrsg_caja::formatNumber(const QVariant &value)
{
    const auto n = numberOf(value);
    if (!n)
        return QString();
    const auto whole = numbers::roundHalfEven(*n);
    if (!whole)
        return QString();
    QLocale us(QLocale::English, QLocale::UnitedStates);
    return us.toString(*whole);
}

// The two flags let the caller tell "not a number" from "not positive". For example, "-5" sets
// numeric only, "0.9" truncates to 0 and is not positive, and "3000000000" sets both flags but
// exceeds the 32-bit range, so it still returns nothing.
std::optional<qint32> pgrsg_caja::readAmount(const QString &cleaned, bool *numeric, bool *positive)
{
    *numeric = false;
    *positive = false;
    // A floating-point number (a sign and an exponent accepted, "inf" and
    // "nan" not), its fraction dropped.
    const auto real = numbers::parseReal(cleaned);
    if (!real)
        return std::nullopt;
    const double truncated = std::trunc(*real);
    *numeric = true;
    if (truncated <= 0)
        return std::nullopt;
    *positive = true;
    if (truncated > double(std::numeric_limits<qint32>::max()))
        return std::nullopt;
    return qint32(truncated);
}

// Clearing happens before the index check, so choosing the empty item also wipes the balance and
// the list.
QCoro::Task<void> pgrsg_caja::cbmRutas_SelectedIndexChanged(int index)
{
    QPointer<pgrsg_caja> self(this);
    // A route choice never keeps another route's row, even when this fetch fails.
    dropRow();
    clearobj();
    if (index < 1)
        co_return;
    const Ticket ticket = m_loads.next();
    // The route is read before the await, so the row is kept under the route that was actually
    // fetched.
    const QString route = chosenRoute();
    BusyGuard busy(progressbar, root());
    const Map r = co_await report.ultRepor(route);
    if (!stillCurrent(self, ticket))
        co_return;
    busy.release();
    if (failed(r)) {
        log::line(QStringLiteral("SI FALLO JUSTO AQUI"));
        co_await showFailure(r, std::move(busy));
        co_return;
    }
    const Map row = r.map(QStringLiteral("dataResult"));
    if (lbcaja)
        lbcaja->setText(formatNumber(row.get(QStringLiteral("caja"))));
    if (info)
        info->loadHtml(QStringLiteral("<p style=\"margin: 0; padding: 0;\">\n"
                                      "Los movimientos de caja se registran en la última fila del reporte:<br>\n<b>") +
                       row.text(QStringLiteral("fecha_reg")).toHtmlEscaped() + QStringLiteral("</b></p>"));
    // Binding the row to its route makes optionChecked and guardar refuse once the combo shows
    // another route or the fetch failed.
    keepRow(row, route);
}

QCoro::Task<void> pgrsg_caja::optionChecked(int tp)
{
    QPointer<pgrsg_caja> self(this);
    // tp 3 is the deposit option and any other tp is the withdrawal option; the same option is
    // unchecked below if no route row is kept.
    QPointer<RadioButton> option = tp == 3 ? opdepo : opreti;
    const QString route = chosenRoute();
    if (route.isEmpty() || route != m_keptRoute) {
        if (vari)
            co_await vari->MsgboxAlert(QStringLiteral("Elija una ruta."));
        // The page may be destroyed while the alert is open.
        if (!self)
            co_return;
        if (option) {
            option->setAutoExclusive(false);
            option->setChecked(false);
            // Exclusivity is set back to true rather than to its earlier value.
            option->setAutoExclusive(true);
        }
        co_return;
    }
    const Ticket ticket = m_loads.next();
    BusyGuard busy(progressbar, root());
    Map input;
    input.put(QStringLiteral("tp"), tp);
    input.put(QStringLiteral("cod_vn"), shared().accesos ? shared().accesos->getcod_vn() : QString());
    input.put(QStringLiteral("cod_ruta"), route);
    // cod_repor comes from the kept row, which matches route because of the check above.
    input.put(QStringLiteral("cod_repor"), keptRow().get(QStringLiteral("cod_repor")));
    const Map r = co_await report.FilasMoviCaja(input);
    if (!stillCurrent(self, ticket))
        co_return;
    if (failed(r)) {
        co_await showFailure(r, std::move(busy));
        co_return;
    }
    // The list is filled before the busy indicator is released.
    RefresshList(r.list(QStringLiteral("dataResult")));
    busy.release();
}

// Entries that are not maps are logged and skipped; each kept movement gets a 65-pixel row as wide
// as the viewport, with the movement as its data and descrip as its text.
void pgrsg_caja::RefresshList(const QVariantList &movements)
{
    if (!listmovi)
        return;
    listmovi->clear();
    for (const QVariant &m : movements) {
        if (!values::isMap(m)) {
            log::line(QStringLiteral("pgrsg_caja: a movement that is not an object was skipped"));
            continue;
        }
        const Map movement = values::toMap(m);
        listmovi->add(createlistitem(movement, listmovi->viewport()->width(), 65), 65, QVariant::fromValue(movement),
                      movement.text(QStringLiteral("descrip")));
    }
}

// The form is loaded into a parentless panel that add takes; any label or button missing from the
// form is simply left unset.
QWidget *pgrsg_caja::createlistitem(const Map &movement, int width, int height)
{
    auto *panel = new QWidget;
    panel->resize(width, height);
    QWidget *form = Layouts::load(QStringLiteral("Form_Mnu_RSG_Caja_ListMv"), panel, this);
    auto *title = form ? form->findChild<QLabel *>(QStringLiteral("lbitemstitle")) : nullptr;
    auto *title2 = form ? form->findChild<QLabel *>(QStringLiteral("lbitemstitle2")) : nullptr;
    auto *action = form ? form->findChild<QPushButton *>(QStringLiteral("btnitemsaction")) : nullptr;
    if (title)
        title->setText(movement.text(QStringLiteral("descrip")));
    if (title2)
        title2->setText(formatNumber(movement.get(QStringLiteral("valor"))));
    if (action) {
        action->setProperty(kMovementProperty, QVariant::fromValue(movement));
        action->setAccessibleName(QStringLiteral("Eliminar ") + movement.text(QStringLiteral("descrip")));
        // The lambda holds its own copy of movement, so the delete button sends the row exactly as
        // it was listed.
        connect(action, &QPushButton::clicked, this, [this, movement]() { BtnItemsAction_Click(movement); });
    }
    return panel;
}

void pgrsg_caja::btnGuardar_Click() { guardar(); }

// Returns false when the page is gone (self is null) or when a later request has taken a newer
// ticket; only the second case is logged.
bool pgrsg_caja::stillCurrent(const QPointer<pgrsg_caja> &self, const Ticket &ticket)
{
    if (!self)
        return false;
    if (!ticket.current()) {
        log::line(droppedLine);
        return false;
    }
    return true;
}

// busy is released before the error box, so the progress indicator never sits under the dialog.
QCoro::Task<void> pgrsg_caja::showFailure(Map r, BusyGuard busy)
{
    busy.release();
    if (vari)
        co_await vari->MsgboxError(r.text(QStringLiteral("msj")));
}

QCoro::Task<void> pgrsg_caja::alert(QString text)
{
    if (vari)
        co_await vari->MsgboxAlert(text);
}

// Checks run in order: route, option, description, value, then funds. Each failed check alerts and
// stops before any ticket is taken.
QCoro::Task<void> pgrsg_caja::guardar()
{
    QPointer<pgrsg_caja> self(this);
    if (!txdescrip || !txvalor || !opdepo || !opreti)
        co_return;
    // While one save holds the flow, a second click returns at once.
    const FlowGuard flow = m_save.tryStart();
    if (!flow)
        co_return;
    // Takes a QPointer so a field destroyed during the alert is skipped.
    auto focusField = [](QPointer<HintTextField> field) {
        if (field)
            field->setFocus();
    };
    const QString route = chosenRoute();
    if (route.isEmpty() || route != m_keptRoute) {
        co_await alert(QStringLiteral("Elija una ruta."));
        co_return;
    }
    if (!opdepo->isChecked() && !opreti->isChecked()) {
        co_await alert(QStringLiteral("¿Qué deseas hacer?\n\nElija una opción: Depósitar o Retirar"));
        co_return;
    }
    // Guarded copies are made because the awaited alerts below may outlive the widgets.
    QPointer<HintTextField> descripField = txdescrip;
    QPointer<HintTextField> valorField = txvalor;
    const QString descrip = txdescrip->text().trimmed();
    if (descrip.isEmpty()) {
        co_await alert(QStringLiteral("Escribe una descripción."));
        if (self)
            focusField(descripField);
        co_return;
    }
    if (txvalor->text().trimmed().isEmpty()) {
        co_await alert(QStringLiteral("Escribe un valor Numérico."));
        if (self)
            focusField(valorField);
        co_return;
    }
    QString cleaned = txvalor->text().trimmed();
    // Dots and commas are both removed, so "1.500" becomes 1500 and "12,5" becomes 125; the
    // cleaned text is written back into the field.
    cleaned.remove(QLatin1Char('.'));
    cleaned.remove(QLatin1Char(','));
    txvalor->setText(cleaned);
    bool numeric = false;
    bool positive = false;
    const std::optional<qint32> amount = readAmount(cleaned, &numeric, &positive);
    if (!amount) {
        co_await alert(numeric && !positive ? QStringLiteral("El valor tiene que ser mayor a 0")
                                            : QStringLiteral("El valor tiene que ser numérico."));
        if (self)
            focusField(valorField);
        co_return;
    }
    const bool withdrawal = opreti->isChecked();
    if (withdrawal) {
        // A withdrawal is checked against the kept row's caja. With caja 1000, an amount of 1000
        // passes and 1500 is refused, as is any row without a readable balance.
        const auto caja = numberOf(keptRow().get(QStringLiteral("caja")));
        // In 64 bits: a balance past the 32-bit range (the deposits add up)
        // covers any amount that can be typed.
        const auto whole = caja ? numbers::wholePart(*caja) : std::nullopt;
        if (!whole || *whole < qint64(*amount)) {
            co_await alert(QStringLiteral("Transacción cancelada, sus fondos en caja son insuficientes."));
            if (self)
                focusField(valorField);
            co_return;
        }
    }
    const int tp = withdrawal ? 2 : 3;
    // The ticket is taken only after every check has passed.
    const Ticket ticket = m_loads.next();
    BusyGuard busy(progressbar, root());
    Map input;
    input.put(QStringLiteral("cod_ruta"), route);
    input.put(QStringLiteral("cod_repor"), keptRow().get(QStringLiteral("cod_repor")));
    input.put(QStringLiteral("tp"), tp);
    input.put(QStringLiteral("descrip"), descrip);
    input.put(QStringLiteral("valor"), *amount);
    const Map r = co_await report.addMoviCaja(input);
    if (!stillCurrent(self, ticket))
        co_return;
    if (failed(r)) {
        co_await showFailure(r, std::move(busy));
        co_return;
    }
    co_await applyAnswer(r, route, std::move(busy));
}

QCoro::Task<void> pgrsg_caja::BtnItemsAction_Click(Map movement)
{
    QPointer<pgrsg_caja> self(this);
    const Ticket ticket = m_loads.next();
    // The route is taken from the kept row's route at click time, not from the combo, and the
    // delete is sent without a confirmation step.
    const QString route = m_keptRoute;
    BusyGuard busy(progressbar, root(), QStringLiteral("Eliminando, espere..."));
    Map input;
    for (const char *key : {"tp", "cod_ruta", "cod_repor", "rowid", "valor"})
        input.put(QString::fromLatin1(key), movement.get(QString::fromLatin1(key)));
    const Map r = co_await report.delMoviCaja(input);
    if (!stillCurrent(self, ticket))
        co_return;
    if (failed(r)) {
        co_await showFailure(r, std::move(busy));
        co_return;
    }
    // The answer itself tells the kind listed; the movement's own fields are
    // only sent back, never read here.
    co_await applyAnswer(r, route, std::move(busy));
}

QCoro::Task<void> pgrsg_caja::applyAnswer(Map r, QString route, BusyGuard busy)
{
    // answer holds ultFila and listMv, each the text of a map whose own dataResult is decoded
    // again into the row or the list.
    const Map answer = r.map(QStringLiteral("dataResult"));
    Map row;
    QVariantList movements;
    bool readable = true;
    try {
        row = base64::answermap(base64::tomap(answer.text(QStringLiteral("ultFila")), false).text(QStringLiteral("dataResult")));
        movements = base64::answerlist(base64::tomap(answer.text(QStringLiteral("listMv")), false).text(QStringLiteral("dataResult")));
        // The new row must carry cod_repor to be trusted.
        readable = row.contains(QStringLiteral("cod_repor"));
    } catch (const std::exception &) {
        readable = false;
    }
    // The fields and the list are cleared whether or not the answer could be read.
    if (txdescrip)
        txdescrip->clear();
    if (txvalor)
        txvalor->clear();
    if (listmovi)
        listmovi->clear();
    if (!readable) {
        // The movement is recorded but the answer tells neither the new balance
        // nor the list: fetch the route's row again rather than keep the old one.
        log::line(QStringLiteral("pgrsg_caja: a cash answer could not be read; the report row is fetched again"));
        dropRow();
        if (lbcaja)
            lbcaja->setText(QString());
        co_await refetchRow(route, std::move(busy));
        co_return;
    }
    // The new row replaces the kept one, so the next withdrawal check uses the updated balance.
    keepRow(row, route);
    if (lbcaja)
        lbcaja->setText(formatNumber(row.get(QStringLiteral("caja"))));
    RefresshList(movements);
}

QCoro::Task<void> pgrsg_caja::refetchRow(QString route, BusyGuard busy)
{
    QPointer<pgrsg_caja> self(this);
    // A fresh ticket is taken, so a route change or another request during this fetch supersedes
    // it.
    const Ticket ticket = m_loads.next();
    const Map r = co_await report.ultRepor(route);
    if (!stillCurrent(self, ticket))
        co_return;
    if (failed(r)) {
        co_await showFailure(r, std::move(busy));
        co_return;
    }
    // Only while the same route is still chosen.
    if (chosenRoute() != route)
        co_return;
    const Map row = r.map(QStringLiteral("dataResult"));
    keepRow(row, route);
    if (lbcaja)
        lbcaja->setText(formatNumber(row.get(QStringLiteral("caja"))));
}

} // namespace vorn
