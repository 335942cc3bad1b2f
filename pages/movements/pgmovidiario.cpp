/*
 * Runs the daily movements page. Page_Created binds the form's views, fills the route and kind
 * lists and sets both date buttons to today. btn1 starts consultar, which checks the route, kind
 * and date order and gets route codes from queRutas; getMovi then sends one movimientos/getMovi
 * request, builds the table page with movitabla and writes it into the web view along with the
 * count and total labels. Any change of route, kind or date clears the table and rewrites the
 * legend. A session ticket taken before each request, reset by forgetSession, drops answers that
 * arrive after a user change, and two InFlight guards keep a second query or a second date picker
 * from starting while one runs.
 */
#include "pages/movements/pgmovidiario.h"

#include "core/local/clsaccesos.h"
#include "core/net/clsapi_php.h"
#include "core/util/base64.h"
#include "pages/menu/clsrutas.h"
#include "pages/menu/routechooser.h"
#include "platform/dialogs.h"
#include "platform/log.h"
#include "platform/pagemanager.h"
#include "platform/webview.h"
#include "ui/common/boton.h"
#include "ui/common/clsprogressbar.h"
#include "ui/common/clsvari.h"

#include <QDateTime>
#include <QLabel>

namespace vorn {

namespace {
constexpr char32_t kGlyphCalendario = 0xF073; // calendar
constexpr char32_t kGlyphBuscar = 0xF002;     // search
constexpr char32_t kGlyphCerrar = 0xF00D;     // times
constexpr char32_t kGlyphExportar = 0xF1C3;   // file-excel-o

// Reads the milliseconds as local time and keeps only the day, so two ticks from the same local
// day give the same text.
QString dateText(qint64 tick)
{
    return QDateTime::fromMSecsSinceEpoch(tick).date().toString(QStringLiteral("yyyy-MM-dd"));
}

// A date button keeps its chosen moment in its tag. A missing button reads as 0, the epoch.
qint64 tickOf(const boton *b)
{
    return b ? b->tag.toLongLong() : 0;
}
} // namespace

// Built once and shared by every page. Each entry ties a layout view name to the QPointer member
// that loadAndBind fills.
const QList<Layouts::View<pgmovidiario>> &pgmovidiario::formViews()
{
    using P = pgmovidiario;
    static const QList<Layouts::View<P>> views = {
        Layouts::view("pnl1", &P::pnl1),       Layouts::view("pnl2", &P::pnl2),       Layouts::view("pnl3", &P::pnl3),
        Layouts::view("line", &P::line),       Layouts::view("sombra", &P::sombra),   Layouts::view("lb1", &P::lb1),
        Layouts::view("lb2", &P::lb2),         Layouts::view("lb3", &P::lb3),         Layouts::view("lb4", &P::lb4),
        Layouts::view("cbmrutas", &P::cbmrutas), Layouts::view("cbmmovi", &P::cbmmovi), Layouts::view("fecha1", &P::fecha1),
        Layouts::view("fecha2", &P::fecha2),   Layouts::view("btn1", &P::btn1),       Layouts::view("btn2", &P::btn2),
        Layouts::view("btn3", &P::btn3),       Layouts::view("lbextra", &P::lbextra), Layouts::view("lbcant", &P::lbcant),
        Layouts::view("lbtotal", &P::lbtotal), Layouts::view("tabla", &P::tabla),
    };
    return views;
}

void pgmovidiario::initialize()
{
    // These shared pointers may be null. The methods below test them before use.
    vari = shared().vari;
    rutas = shared().rutas;
    api_vorn = shared().api_vorn;
    progressbar = shared().progressbar;
    accesos = shared().accesos;
    if (accesos)
        connect(accesos, &clsaccesos::sessionChanged, this, &pgmovidiario::forgetSession);
    m_routeList.follow(routeService(), accesos);
    initialized = true;
}

clsrutas *pgmovidiario::routeService() const
{
    // Gives null when rutas is null or is not a clsrutas. queRutas then ends without codes.
    return dynamic_cast<clsrutas *>(rutas);
}

void pgmovidiario::Page_Created(QWidget *rootView)
{
    QWidget *form = Layouts::loadAndBind(rootView, QStringLiteral("Form_Movimientos"), this, formViews());
    if (vari)
        vari->ajustestandar(this, title_page);
    // With no form the view pointers stay null. Every handler tests the views it touches, so the
    // page stays inert instead of failing.
    if (!form) {
        log::line(QStringLiteral("pgmovidiario: the layout Form_Movimientos could not be loaded"));
        return;
    }
    // Plain text keeps route names and dates from being read as rich text markup.
    for (QLabel *l : {lb1.data(), lb2.data(), lb3.data(), lb4.data(), lbextra.data(), lbcant.data(), lbtotal.data()})
        if (l)
            l->setTextFormat(Qt::PlainText);
    if (cbmrutas)
        connect(cbmrutas, &DropDown::picked, this, &pgmovidiario::cbmrutas_selectedindexchanged);
    if (cbmmovi)
        connect(cbmmovi, &DropDown::picked, this, &pgmovidiario::cbmmovi_selectedindexchanged);
    // The lists are filled before the dates are set, and crealeyenda later reads both.
    cargarrutas();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    setfecha(fecha1, now);
    setfecha(fecha2, now);
    ajustarBotones();
}

QCoro::Task<void> pgmovidiario::ajustarBotones()
{
    if (btn1)
        btn1->setupdate(kGlyphBuscar, QStringLiteral("Consultar"));
    if (btn2)
        btn2->setupdate(kGlyphCerrar, QStringLiteral("Cerrar"));
    if (btn3)
        btn3->setupdate(kGlyphExportar, QStringLiteral("Exportar"));
    co_return;
}

void pgmovidiario::setfecha(boton *b, qint64 tick)
{
    if (!b)
        return;
    b->tag = tick;
    b->setupdate(kGlyphCalendario, dateText(tick));
}

void pgmovidiario::cargarrutas()
{
    // queRutas finds the all-routes item by its place as the last item, so this list must keep it
    // last.
    if (cbmrutas)
        cbmrutas->setItems(m_routeList.itemsAllLast(routeService()));
    if (cbmmovi)
        cbmmovi->setItems(QStringList{QString()} + movitabla::kindTexts());
}

void pgmovidiario::Page_Appear()
{
    if (!cbmrutas || !m_routeList.refreshAllLast(*cbmrutas, routeService()))
        return;
    // Another choice: what was shown belonged to the one before.
    clearcosas();
    crealeyenda();
}

void pgmovidiario::clearcosas()
{
    // Loading an empty text blanks the table, and the labels go back to their captions.
    if (tabla)
        tabla->loadHtml(QString());
    if (lbtotal)
        lbtotal->setText(QStringLiteral("Total"));
    if (lbcant)
        lbcant->setText(QStringLiteral("Cantidad"));
    if (lbextra)
        lbextra->setText(QString());
}

void pgmovidiario::crealeyenda()
{
    if (!lbextra)
        return;
    // The legend needs both a route and a kind chosen. Index 0 of either list leaves it empty.
    if (cbmrutas && cbmmovi && cbmrutas->selectedIndex() >= 1 && cbmmovi->selectedIndex() >= 1) {
        lbextra->setText(QStringLiteral("Ruta ") + cbmrutas->selectedItem() + QStringLiteral(", Movimiento: ") +
                         cbmmovi->selectedItem() + QStringLiteral(" Desde ") + getfecha1().text(QStringLiteral("fecha")) +
                         QStringLiteral(" Hasta ") + getfecha2().text(QStringLiteral("fecha")));
    } else {
        lbextra->setText(QString());
    }
}

Map pgmovidiario::getfecha1() const
{
    Map m;
    // The queries send this text, the button's title, as the date, not a text recomputed from the
    // tick.
    m.put(QStringLiteral("fecha"), fecha1 ? fecha1->gettext() : QString());
    m.put(QStringLiteral("Tick"), tickOf(fecha1));
    return m;
}

Map pgmovidiario::getfecha2() const
{
    Map m;
    m.put(QStringLiteral("fecha"), fecha2 ? fecha2->gettext() : QString());
    m.put(QStringLiteral("Tick"), tickOf(fecha2));
    return m;
}

void pgmovidiario::cbmrutas_selectedindexchanged(int)
{
    // A new route makes the shown table stale, so it goes before the legend is rewritten.
    clearcosas();
    crealeyenda();
}

void pgmovidiario::cbmmovi_selectedindexchanged(int)
{
    clearcosas();
    crealeyenda();
}

void pgmovidiario::Fecha1_Click()
{
    elegirFecha(fecha1);
}

void pgmovidiario::Fecha2_Click()
{
    elegirFecha(fecha2);
}

QCoro::Task<void> pgmovidiario::elegirFecha(QPointer<boton> target)
{
    // Holding the flow until the coroutine ends makes a tap during an open picker do nothing.
    auto flow = m_picking.tryStart();
    if (!flow)
        co_return;
    QPointer<pgmovidiario> self(this);
    try {
        const std::optional<qint64> picked = co_await DatePicker::pick(root());
        // The page or the button may be gone after the dialog. A cancelled pick changes nothing.
        if (!self || !target || !picked)
            co_return;
        // Title and tag are set together so the date text sent and the tick compared in consultar
        // agree.
        target->settext(dateText(*picked));
        target->tag = *picked;
        clearcosas();
        crealeyenda();
    } catch (const std::exception &e) {
        log::line(QStringLiteral("pgmovidiario: the date pick failed: ") + QString::fromUtf8(e.what()));
    }
}

void pgmovidiario::btn1_Click()
{
    consultar();
}

void pgmovidiario::btn2_Click()
{
    if (auto *pm = PageManager::instance())
        pm->ClosePage(this);
}

void pgmovidiario::btn3_Click()
{
    // Shows an alert with the text of getnoiphone; nothing is exported here.
    if (vari)
        vari->MsgboxAlert(vari->getnoiphone());
}

int pgmovidiario::tpab() const
{
    // Gives -1 when the dropdown is missing, as for a kind with no code.
    return movitabla::tpab(cbmmovi ? cbmmovi->selectedItem() : QString());
}

int pgmovidiario::tpmv() const
{
    return movitabla::tpmv(cbmmovi ? cbmmovi->selectedItem() : QString());
}

QCoro::Task<std::optional<QStringList>> pgmovidiario::queRutas()
{
    QPointer<pgmovidiario> self(this);
    clsrutas *r = routeService();
    if (!r || !cbmrutas)
        co_return std::nullopt;
    // The all-routes item is the last one, known by its place.
    const int allIndex = cbmrutas->count() - 1;
    const int index = cbmrutas->selectedIndex();
    // Gives nothing when the chosen name has no local route; the header says an alert is shown in
    // that case.
    const std::optional<QString> code = co_await routechooser::codeFor(r, vari, index, cbmrutas->selectedItem(), allIndex);
    if (!self || !code)
        co_return std::nullopt;
    // A single route gives one code, and getMovi then groups the rows by date.
    if (index != allIndex)
        co_return QStringList{*code};
    QStringList codes;
    // All routes give one code per local route row. With exactly one local route the list still
    // has size 1, so those rows are grouped by date too.
    for (const QVariantMap &row : r->getrutas())
        codes.append(row.value(QStringLiteral("cod_ruta")).toString());
    co_return codes;
}

QCoro::Task<void> pgmovidiario::consultar()
{
    // The overlay keeps the page from a second query; a tap that comes before
    // it shows starts nothing either.
    auto flow = m_query.tryStart();
    // tryStart gives nothing while a query runs, and this tap returns at once.
    if (!flow)
        co_return;
    QPointer<pgmovidiario> self(this);
    clsvari *v = vari;
    try {
        if (!cbmrutas || !cbmmovi || !v)
            co_return;
        // Index 0 is the empty item of each list.
        if (cbmrutas->selectedIndex() < 1) {
            co_await v->MsgboxAlert(QStringLiteral("Elija una ruta"));
            co_return;
        }
        if (cbmmovi->selectedIndex() < 1) {
            co_await v->MsgboxAlert(QStringLiteral("Elija un movimiento"));
            co_return;
        }
        // Only the days are compared: from today 18:00 to today 09:00 gives equal dates and
        // passes.
        const QDate desde = QDateTime::fromMSecsSinceEpoch(tickOf(fecha1)).date();
        const QDate hasta = QDateTime::fromMSecsSinceEpoch(tickOf(fecha2)).date();
        if (hasta < desde) {
            co_await v->MsgboxAlert(QStringLiteral("La fecha desde, tiene que ser menor o igual a la fecha hasta."));
            co_return;
        }
        movitabla::Tipo tipo;
        // A kind text with no table ends the query without a message.
        if (!movitabla::tipoDe(cbmmovi->selectedItem(), &tipo))
            co_return;
        const std::optional<QStringList> codes = co_await queRutas();
        if (!self || !codes)
            co_return;
        // The overlay comes up only after the route codes are known. It is released before the
        // error box is awaited.
        BusyGuard busy(progressbar, root(), QStringLiteral("Filtrando movimientos, espere..."));
        const Map result = co_await getMovi(tipo, *codes);
        if (!self)
            co_return;
        busy.release();
        // Results with err 0, a shown table or a dropped late answer, show nothing more.
        if (values::toBool(result.get(QStringLiteral("err"))))
            co_await v->MsgboxError(result.text(QStringLiteral("msj")));
    } catch (const std::exception &e) {
        log::line(QStringLiteral("pgmovidiario: the query failed: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<Map> pgmovidiario::getMvTipoAb(QStringList lrt)
{
    // The five wrappers each fix one kind. consultar calls getMovi directly with the kind from
    // tipoDe.
    return getMovi(movitabla::Tipo::Abonos, std::move(lrt));
}

QCoro::Task<Map> pgmovidiario::getMvTipoMV(QStringList lrt)
{
    return getMovi(movitabla::Tipo::Caja, std::move(lrt));
}

QCoro::Task<Map> pgmovidiario::getMvPrest(QStringList lrt)
{
    return getMovi(movitabla::Tipo::Prestamos, std::move(lrt));
}

QCoro::Task<Map> pgmovidiario::getMvCanc(QStringList lrt)
{
    return getMovi(movitabla::Tipo::Canceladas, std::move(lrt));
}

QCoro::Task<Map> pgmovidiario::getMvAudi(QStringList lrt)
{
    return getMovi(movitabla::Tipo::Auditorias, std::move(lrt));
}

QCoro::Task<Map> pgmovidiario::getMovi(movitabla::Tipo tipo, QStringList lrt)
{
    QPointer<pgmovidiario> self(this);
    // Taken before the request. A reset by forgetSession during the wait makes ticket.current()
    // false.
    const Ticket ticket = m_session.next();
    const QString kind = cbmmovi ? cbmmovi->selectedItem() : QString();

    Map parametros;
    parametros.put(QStringLiteral("correo"), accesos ? accesos->getcorreo() : QString());
    parametros.put(QStringLiteral("pass"), accesos ? accesos->getpass() : QString());
    parametros.put(QStringLiteral("cod_vn"), accesos ? accesos->getcod_vn() : QString());
    parametros.put(QStringLiteral("tipo_mv"), kind);
    // "tp" goes only with payment and cash kinds. The other three send none.
    if (tipo == movitabla::Tipo::Abonos)
        parametros.put(QStringLiteral("tp"), movitabla::tpab(kind));
    else if (tipo == movitabla::Tipo::Caja)
        parametros.put(QStringLiteral("tp"), movitabla::tpmv(kind));
    QVariantList codes;
    for (const QString &c : lrt)
        codes.append(c);
    // A QVariantList, so the codes go out as an array even when there is only one.
    parametros.put(QStringLiteral("codeRutas"), codes);
    parametros.put(QStringLiteral("fecha1"), getfecha1().text(QStringLiteral("fecha")));
    parametros.put(QStringLiteral("fecha2"), getfecha2().text(QStringLiteral("fecha")));
    Map request;
    request.put(QStringLiteral("class"), QStringLiteral("movimientos"));
    request.put(QStringLiteral("function"), QStringLiteral("getMovi"));
    request.put(QStringLiteral("parametros"), QVariant::fromValue(parametros));

    // With no client, the error map carries the kind's prefix like every other failure here.
    if (!api_vorn)
        co_return base64::mperr(movitabla::errorPrefix(tipo) + QStringLiteral("no server client"));
    const Map result = co_await api_vorn->Setup(request);
    // When the page is gone the raw result goes back and no view is touched.
    if (!self)
        co_return result;
    if (!ticket.current()) {
        // The user changed while the answer was on its way: it is not shown.
        Map ignored;
        // err 0, so consultar shows no error for the dropped answer.
        ignored.put(QStringLiteral("err"), 0);
        co_return ignored;
    }
    if (values::toBool(result.get(QStringLiteral("err"))))
        co_return result;

    QString page;
    movitabla::Tabla t;
    try {
        // dataResult is decoded into a map whose "list" must be a string holding JSON array text;
        // tolist parses it.
        const Map answer = base64::answermap(result.text(QStringLiteral("dataResult")));
        const QVariant list = answer.get(QStringLiteral("list"));
        if (!list.isValid() || list.isNull())
            throw VornError(QStringLiteral("the answer has no list"));
        if (list.metaType().id() != QMetaType::QString)
            throw VornError(QStringLiteral("the list is not JSON array text"));
        const QVariantList rows = base64::tolist(list.toString(), false);
        // Rows are grouped by date only when exactly one route code was asked, and by route
        // otherwise.
        t = movitabla::construir(tipo, rows, lrt.size() == 1);
        page = movitabla::pagina(t);
    } catch (const std::exception &e) {
        // A VornError gives its own message. Any other exception gives its what() text read as
        // UTF-8.
        const QString reason = dynamic_cast<const VornError *>(&e) ? static_cast<const VornError &>(e).message()
                                                                  : QString::fromUtf8(e.what());
        co_return base64::mperr(movitabla::errorPrefix(tipo) + reason);
    }
    // A page that cannot be shown (its file not written) is a failed query:
    // the table and both labels stay as they were.
    if (tabla && !tabla->loadHtml(page))
        co_return base64::mperr(movitabla::errorPrefix(tipo) + QStringLiteral("la tabla no pudo mostrarse: ") +
                                tabla->pageFileError());
    // Written only after the page loaded. count is the number of movements, not rowCount, which
    // also counts subtotal rows.
    if (lbcant)
        lbcant->setText(QStringLiteral("# ") + QString::number(t.count));
    // A total of 1234500 shows as "$ 1,234,500".
    if (lbtotal)
        lbtotal->setText(QStringLiteral("$ ") + movitabla::moneyDigits(t.total));
    Map ok;
    ok.put(QStringLiteral("err"), 0);
    co_return ok;
}

void pgmovidiario::forgetSession()
{
    // Every ticket taken before this is now stale, so answers still on their way are dropped.
    m_session.reset();
    // Before Page_Created there are no views to reset. The ticket reset alone is enough.
    if (!isCreated())
        return;
    cargarrutas();
    // The date range the last user chose goes too: both days are today again,
    // as when the page was made.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    setfecha(fecha1, now);
    setfecha(fecha2, now);
    clearcosas();
    crealeyenda();
}

} // namespace vorn
