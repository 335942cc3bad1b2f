/*
 * Searches winning tickets by a four-digit number and lists the matches. A search checks the typed
 * number, sends it with its last three and last two digits and the cfr value of the checked radio
 * button, then decodes the answer's list and fills the item list, whose items get their views only
 * when they come into view. An item's info button shows the match's fields in a message. m_search
 * keeps searches from overlapping, and m_searches tickets let a newer search or a session change
 * drop an older answer. Handlers use the fields set by initialize and fall back to shared() when
 * those are null.
 */
#include "pages/clients/pgboleta.h"

#include "core/local/clsaccesos.h"
#include "core/net/clsapi_php.h"
#include "core/util/base64.h"
#include "core/util/numbers.h"
#include "platform/async.h"
#include "platform/events.h"
#include "platform/log.h"
#include "platform/pagemanager.h"
#include "ui/common/backupitem.h"
#include "ui/common/clsprogressbar.h"
#include "ui/common/clsvari.h"

namespace vorn {

namespace {
// Prefix of every failure message, used both when the download fails and when the answer's list
// cannot be read.
const QString kQueryFailed = QStringLiteral("La consulta de boletas fallo:\n");
} // namespace

// Takes the shared services and connects sessionChanged, so a change of user clears the page and
// drops a pending search.
void pgboleta::initialize()
{
    vari = shared().vari;
    api_vorn = shared().api_vorn;
    accesos = shared().accesos;
    progressbar = shared().progressbar;
    if (accesos)
        connect(accesos, &clsaccesos::sessionChanged, this, &pgboleta::forgetSession);
    initialized = true;
}

// Built once and shared by every page; each name must match a view of the Form_Boleta layout, or
// its member stays null.
const QList<Layouts::View<pgboleta>> &pgboleta::formViews()
{
    static const QList<Layouts::View<pgboleta>> views = {
        Layouts::view("pnl1", &pgboleta::pnl1),         Layouts::view("pnl2", &pgboleta::pnl2),
        Layouts::view("pane1", &pgboleta::pane1),       Layouts::view("txbuscar", &pgboleta::txbuscar),
        Layouts::view("btn1", &pgboleta::btn1),         Layouts::view("btn2", &pgboleta::btn2),
        Layouts::view("op1", &pgboleta::op1),           Layouts::view("op2", &pgboleta::op2),
        Layouts::view("op3", &pgboleta::op3),           Layouts::view("listganadores", &pgboleta::listganadores),
    };
    return views;
}

void pgboleta::Page_Created(QWidget *rootView)
{
    // Views are bound before the signals are connected, so a view the layout lacks stays null and
    // its signal is simply not connected.
    Layouts::loadAndBind(rootView, QStringLiteral("Form_Boleta"), this, formViews());
    if (vari)
        vari->ajustestandar(this, title_page);
    if (btn1)
        connect(btn1, &QPushButton::clicked, this, &pgboleta::startSearch);
    if (txbuscar)
        connect(txbuscar, &HintTextField::enterPressed, this, &pgboleta::startSearch);
    if (btn2)
        connect(btn2, &QPushButton::clicked, this, &pgboleta::btn2_click);
    if (op1)
        connect(op1, &RadioButton::checkedByUser, this, &pgboleta::op1_checked);
    if (op2)
        connect(op2, &RadioButton::checkedByUser, this, &pgboleta::op2_checked);
    if (op3)
        connect(op3, &RadioButton::checkedByUser, this, &pgboleta::op3_checked);
    if (listganadores)
        connect(listganadores, &ItemList::visibleRangeChanged, this, &pgboleta::listganadores_visiblerangechanged);
}

// The first checked of op1, op2 and op3 wins; 0 when none is checked or the buttons are missing.
int pgboleta::cfr() const
{
    if (op1 && op1->isChecked())
        return 4;
    if (op2 && op2->isChecked())
        return 3;
    if (op3 && op3->isChecked())
        return 2;
    return 0;
}

// Choosing another radio button reruns the search with the new cfr.
void pgboleta::op1_checked() { startSearch(); }
void pgboleta::op2_checked() { startSearch(); }
void pgboleta::op3_checked() { startSearch(); }

void pgboleta::startSearch()
{
    btn1_Click();
}

// The page may close while the message is open, so self is checked before the field gets focus and
// its text selected for retyping.
QCoro::Task<void> pgboleta::alertAndFocus(QString text)
{
    QPointer<pgboleta> self(this);
    clsvari *v = vari ? vari : shared().vari;
    if (v)
        co_await v->MsgboxAlert(text);
    if (self && txbuscar) {
        txbuscar->setFocus(Qt::OtherFocusReason);
        txbuscar->selectAll();
    }
}

QCoro::Task<void> pgboleta::btn1_Click()
{
    // The overlay keeps a second search out; a tap that still gets through
    // (Enter, a radio button) while one runs starts nothing.
    FlowGuard flow = m_search.tryStart();
    if (!flow)
        co_return;
    QPointer<pgboleta> self(this);
    try {
        // Trimmed first: " 0123 " passes as "0123", while "123" or "12345" fail on length.
        const QString number = txbuscar ? txbuscar->text().trimmed() : QString();
        if (number.size() != 4) {
            co_await alertAndFocus(QStringLiteral("La boleta tiene que ser de 4 cifras."));
            co_return;
        }
        // Digits 0-9 only: a sign, a point, an exponent or digits of other
        // scripts are not a ticket number.
        if (!numbers::isAsciiDigits(number)) {
            co_await alertAndFocus(QStringLiteral("Tiene que ser UN NÚMERO de 4 cifras."));
            co_return;
        }
        // A later search or forgetSession makes this ticket stale; each check after an await then
        // drops the answer.
        const Ticket ticket = m_searches.next();
        clsvari *v = vari ? vari : shared().vari;
        BusyGuard busy(progressbar ? progressbar : shared().progressbar, root());
        if (listganadores)
            listganadores->clear();
        const Map result = co_await DescargarBoleta();
        if (!self || !ticket.current())
            co_return;
        // The overlay goes before any message, so the message is not covered.
        busy.release();
        if (values::toBool(result.get(QStringLiteral("err")))) {
            if (v)
                co_await v->MsgboxError(result.text(QStringLiteral("msj")));
            co_return;
        }
        // The answer's decoding and the list's filling each take a turn of
        // their own: a long list keeps the screen answering meanwhile.
        co_await async::yieldTurn();
        if (!self || !ticket.current())
            co_return;
        QVariantList matches;
        QString unreadable;
        bool readable = true;
        // Only VornError means an unreadable list and gets a message; any other exception reaches
        // the outer catch and is only logged.
        try {
            matches = readMatches(result.map(QStringLiteral("dataResult")));
        } catch (const VornError &e) {
            unreadable = e.message();
            readable = false;
        }
        if (!readable) {
            log::line(QStringLiteral("pgboleta: the list of matches cannot be read: ") + unreadable);
            if (v)
                co_await v->MsgboxError(kQueryFailed + QStringLiteral("\n") + unreadable);
            co_return;
        }
        if (matches.isEmpty()) {
            if (v)
                co_await v->MsgboxAlert(QStringLiteral("No hay resultados."));
            co_return;
        }
        co_await async::yieldTurn();
        if (!self || !ticket.current())
            co_return;
        listMatches(matches);
    } catch (const std::exception &e) {
        log::line(QStringLiteral("pgboleta: search stopped: ") + QString::fromUtf8(e.what()));
    }
}

// Raises nothing: returns either err 0 with the decoded dataResult, or an error map from mperr
// with msj.
QCoro::Task<Map> pgboleta::DescargarBoleta()
{
    QPointer<pgboleta> self(this);
    try {
        const QString number = txbuscar ? txbuscar->text().trimmed() : QString();
        clsaccesos *acc = accesos ? accesos : shared().accesos;
        clsapi_php *api = api_vorn ? api_vorn : shared().api_vorn;
        if (!acc || !api)
            throw VornError(QStringLiteral("sin sesión"));
        Map parametros;
        parametros.put(QStringLiteral("correo"), acc->getcorreo());
        parametros.put(QStringLiteral("pass"), acc->getpass());
        parametros.put(QStringLiteral("cod_vn"), acc->getcod_vn());
        parametros.put(QStringLiteral("cifras4"), number);
        // For "0123": cifras3 is "123" and cifras2 is "23".
        parametros.put(QStringLiteral("cifras3"), number.mid(1, 3));
        parametros.put(QStringLiteral("cifras2"), number.mid(2, 2));
        parametros.put(QStringLiteral("cfr"), cfr());
        Map request;
        request.put(QStringLiteral("class"), QStringLiteral("clientes"));
        request.put(QStringLiteral("function"), QStringLiteral("boletaGanadora"));
        request.put(QStringLiteral("parametros"), QVariant::fromValue(parametros));
        const Map answer = co_await api->Setup(request);
        // The page closed during the request, so the answer is not used.
        if (!self)
            co_return base64::mperr(QStringLiteral("La página se cerró"));
        if (values::toBool(answer.get(QStringLiteral("err"))))
            co_return base64::mperr(answer.text(QStringLiteral("msj")));
        // A dataResult text that cannot be decoded raises VornError, caught below and returned
        // with the kQueryFailed prefix.
        const Map data = base64::answermap(answer.text(QStringLiteral("dataResult")));
        Map out;
        out.put(QStringLiteral("err"), 0);
        out.put(QStringLiteral("dataResult"), QVariant::fromValue(data));
        co_return out;
    } catch (const VornError &e) {
        co_return base64::mperr(kQueryFailed + QStringLiteral("\n") + e.message());
    } catch (const std::exception &e) {
        co_return base64::mperr(kQueryFailed + QStringLiteral("\n") + QString::fromUtf8(e.what()));
    }
}

// The list field's text decoded into the matches; raises VornError when it cannot be read.
QVariantList pgboleta::readMatches(const Map &dataResult)
{
    return base64::answerlist(dataResult.text(QStringLiteral("list")));
}

// Each element is turned into a Map in a QVariant, since buildItem and the label function read it
// back with value<Map>().
void pgboleta::listMatches(const QVariantList &matches)
{
    if (!listganadores)
        return;
    QVariantList values;
    values.reserve(matches.size());
    for (const QVariant &m : matches)
        values.append(QVariant::fromValue(values::toMap(m)));
    // One empty item per match; an item gets its views when it first comes
    // into view.
    listganadores->addMany(
        values, kItemHeight, [this](int, const QVariant &value) { return buildItem(value); },
        [](const QVariant &value) { return value.value<Map>().text(QStringLiteral("nom")); });
}

// The panel takes the viewport's width and kItemHeight before the item layout loads into it.
QWidget *pgboleta::buildItem(const QVariant &value)
{
    const Map match = value.value<Map>();
    auto *panel = new QWidget();
    if (listganadores)
        panel->resize(listganadores->viewport()->width(), kItemHeight);
    BackupItem item = BackupItem::load(panel, this);
    item.setLines(match.text(QStringLiteral("nom_ruta")), match.text(QStringLiteral("nom")),
                  QStringLiteral("Boleta: ") + match.text(QStringLiteral("bl")));
    item.setIcon(0xF145, 0xFF32CD32);
    item.setUploadGlyph(0xF05A, 0xFF32B4E5);
    // Kept in the item so btnUpluad_Click can get the match back from the tapped button.
    item.setRecord(match);
    item.hideDelete();
    if (item.btnupluad)
        item.btnupluad->setAccessibleName(QStringLiteral("Información de ") + match.text(QStringLiteral("nom")));
    return panel;
}

// Clamped to the list: a first of -1 starts at 0, and on an empty list to is -1, so no view is
// made.
void pgboleta::listganadores_visiblerangechanged(int first, int last)
{
    if (!listganadores)
        return;
    const int from = qMax(0, first);
    const int to = qMin(last, listganadores->size() - 1);
    for (int i = from; i <= to; ++i)
        listganadores->ensureView(i);
}

// Fixed order of labels and fields; a missing field gives an empty value. For nom "ABC" the text
// starts "\nNombre:\nABC\n\nDocumento:\n".
QString pgboleta::infoText(const Map &match)
{
    static const QList<QPair<const char *, QString>> fields = {
        {"nom", QStringLiteral("Nombre:\n")},
        {"dni", QStringLiteral("Documento:\n")},
        {"dr", QStringLiteral("Dirección:\n")},
        {"cel", QStringLiteral("Cel:\n")},
        {"nom_ruta", QStringLiteral("Ruta:\n")},
        {"entrega", QStringLiteral("Crédito:\n")},
        {"bl", QStringLiteral("Número de boleta:\n")},
        {"blv", QStringLiteral("Valor Boleta:\n")},
    };
    QStringList parts;
    for (const auto &f : fields)
        parts.append(f.second + match.text(QString::fromLatin1(f.first)));
    return QStringLiteral("\n") + parts.join(QStringLiteral("\n\n"));
}

// The match comes from the button that sent the event; the info task runs on without being
// awaited.
void pgboleta::btnUpluad_Click()
{
    const Map match = BackupItem::recordOf(events::eventSender());
    showInfo(match);
}

QCoro::Task<void> pgboleta::showInfo(Map match)
{
    // A second tap while the info message is open shows nothing.
    const FlowGuard flow = m_info.tryStart();
    if (!flow)
        co_return;
    clsvari *v = vari ? vari : shared().vari;
    if (v)
        co_await v->MsgboxInfo(infoText(match));
}

void pgboleta::btn2_click()
{
    if (auto *pm = PageManager::instance())
        pm->ClosePage(this);
}

// Resetting the tickets makes a waiting search's ticket stale, so its answer is dropped; the list
// and the typed number of the last user go too.
void pgboleta::forgetSession()
{
    // A search of the last user that is still waiting changes nothing.
    m_searches.reset();
    if (listganadores)
        listganadores->clear();
    if (txbuscar)
        txbuscar->clear();
}

} // namespace vorn
