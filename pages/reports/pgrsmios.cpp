/*
 * Runs the reports page. A search panel picks a route, or all routes, and a date range. For each
 * route the page downloads column definitions and report rows, adds total and average rows, and
 * shows the result as an HTML grid in a web view. Tapping a movement cell opens a dialog that
 * lists that report's expenses, withdrawals or deposits. Creation binds the main layout and waits
 * for the first resize before opening the panel. buscar validates the choice, calls dwReportes
 * once or todasLasRutas, writes the grid through tablarepor, and keeps the GridRow list that
 * pulsa_cell resolves cell references against. m_grid numbers each shown grid and m_generation
 * each session; together with ticket counters and in-flight guards, they keep late answers and
 * stale taps from changing anything. forgetSession advances both, clears the grid and reopens the
 * panel.
 */
#include "pages/reports/pgrsmios.h"

#include "core/local/clsaccesos.h"
#include "core/util/base64.h"
#include "core/util/numbers.h"
#include "pages/entry/mainpage.h"
#include "pages/menu/clsrutas.h"
#include "pages/menu/routechooser.h"
#include "platform/async.h"
#include "platform/dialogs.h"
#include "platform/log.h"
#include "platform/pagemanager.h"
#include "platform/webview.h"
#include "ui/common/clsprogressbar.h"
#include "ui/common/clsvari.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QLocale>
#include <QPushButton>

#include <cmath>
#include <limits>

namespace vorn {

namespace {

// Every grid row is wrapped in this row tag and kTrEnd.
const QString kTr = QStringLiteral("<tr class=\"GridViewScrollItem\">");
const QString kTrEnd = QStringLiteral("</tr>");
// tabla_overrideurl takes everything after this marker in a tapped URL as the cell payload.
const QString kMarker = QStringLiteral("INI_B64");
// Shown when a report's movement list comes back empty.
const QString kTextoVacio =
    QStringLiteral("La descripción no fue encontrada, recuerde que esto suele borrarse después de 30 días.");
const QString kFalloDetalles = QStringLiteral("Fallo la descarga de detalles.\n\n");

QString grouped(quint64 whole)
{
    // Commas go in every three digits from the right. For example, "1234567" becomes "1234,567" at
    // i=4, then "1,234,567" at i=1, and the loop stops at i=-2.
    QString digits = QString::number(whole);
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(','));
    return digits;
}

// The key a movement cell opens, and its kind; 0 for any other column.
qint32 kindOf(const QString &column)
{
    if (column == QLatin1String("gastos"))
        return 1;
    if (column == QLatin1String("retiros"))
        return 2;
    if (column == QLatin1String("depositos"))
        return 3;
    return 0;
}

QString titleOf(qint32 tp)
{
    // Only kinds 1 to 3 reach here; any kind other than 1 and 2 gets the deposits title.
    switch (tp) {
    case 1:
        return QStringLiteral("GASTOS");
    case 2:
        return QStringLiteral("RETIROS");
    default:
        return QStringLiteral("DEPÓSITOS");
    }
}

QString messageOf(const std::exception &e)
{
    // A VornError gives its own message; any other exception gives its what() text read as UTF-8.
    if (const auto *v = dynamic_cast<const VornError *>(&e))
        return v->message();
    return QString::fromUtf8(e.what());
}

// A value read as a whole number the way the grid rules read it; raises
// "Cannot parse: " and the value's text when it is none.
qint64 integerOrRaise(const QVariant &value)
{
    try {
        // Only a VornError is replaced by the "Cannot parse" error; other exceptions pass through
        // unchanged.
        return clstablarepor::leadingInteger(value);
    } catch (const VornError &) {
        throw VornError(QStringLiteral("Cannot parse: ") + values::toText(value));
    }
}

} // namespace

// The three view sets are bound separately: the main layout at creation, the search layout at each
// opcion1, and the details layout at each showmovi.
const QList<Layouts::View<pgrsmios>> &pgrsmios::pageViews()
{
    static const QList<Layouts::View<pgrsmios>> views = {
        Layouts::view("btnmenupp", &pgrsmios::btnmenupp), Layouts::view("tabla", &pgrsmios::tabla),
        Layouts::view("lbrfooter", &pgrsmios::lbrfooter), Layouts::view("sombra", &pgrsmios::sombra),
        Layouts::view("metrovertical", &pgrsmios::metrovertical),
    };
    return views;
}

const QList<Layouts::View<pgrsmios>> &pgrsmios::searchViews()
{
    static const QList<Layouts::View<pgrsmios>> views = {
        Layouts::view("pnl1", &pgrsmios::pnl1),         Layouts::view("lb1", &pgrsmios::lb1),
        Layouts::view("lb2", &pgrsmios::lb2),           Layouts::view("lb3", &pgrsmios::lb3),
        Layouts::view("cbmrutas", &pgrsmios::cbmrutas), Layouts::view("fecha1", &pgrsmios::fecha1),
        Layouts::view("fecha2", &pgrsmios::fecha2),     Layouts::view("btnfiltrar", &pgrsmios::btnfiltrar),
    };
    return views;
}

const QList<Layouts::View<pgrsmios>> &pgrsmios::detailViews()
{
    static const QList<Layouts::View<pgrsmios>> views = {
        Layouts::view("lb_titulo_mv", &pgrsmios::lb_titulo_mv),
        Layouts::view("tabla_mv", &pgrsmios::tabla_mv),
    };
    return views;
}

QList<QPair<QString, QString>> pgrsmios::menuEntries()
{
    // menu shows the texts in this order and passes the chosen index's value to menuAction.
    return {{QStringLiteral("Buscar Reportes"), QStringLiteral("opcion1")},
            {QStringLiteral("Exportar a excel"), QStringLiteral("opcion2")},
            {QStringLiteral("Configurar Columnas"), QStringLiteral("opcion3")},
            {QStringLiteral("Graficar"), QStringLiteral("opcion4")},
            {QStringLiteral("Caja"), QStringLiteral("opcion5")}};
}

void pgrsmios::initialize()
{
    vari = shared().vari;
    rutas = shared().rutas;
    progressbar = shared().progressbar;
    if (shared().accesos)
        connect(shared().accesos, &clsaccesos::sessionChanged, this, &pgrsmios::forgetSession);
    // Follows the route table so that Page_Appear can tell when the dropdown's routes are stale.
    m_routeList.follow(routes(), shared().accesos);
    initialized = true;
}

clsrutas *pgrsmios::routes() const
{
    // Falls back to the shared route table when this page has none set.
    return dynamic_cast<clsrutas *>(rutas ? rutas : shared().rutas);
}

void pgrsmios::Page_Created(QWidget *rootView)
{
    QWidget *form = Layouts::loadAndBind(rootView, QStringLiteral("Form_Mnu_RSG"), this, pageViews());
    report.initialize();
    tablarepor.initialize();
    if (vari)
        vari->ajustestandar(this, title_page);
    // If the layout fails, created never runs, so the search panel never opens.
    if (!form) {
        log::line(QStringLiteral("pgrsmios: the layout Form_Mnu_RSG could not be loaded"));
        return;
    }
    // The layout's footer text is kept so that forgetSession can restore it.
    if (lbrfooter)
        m_footerDefault = lbrfooter->text();
    if (btnmenupp)
        connect(btnmenupp, &QPushButton::clicked, this, &pgrsmios::btnmenupp_click);
    if (tabla) {
        QPointer<pgrsmios> self(this);
        // The lambda holds a guarded pointer: once the page is gone, every URL just returns true.
        tabla->setOverrideUrl([self](const QString &url) { return self ? self->tabla_overrideurl(url) : true; });
    }
    // The panel is hidden and kept on top, and the event filter on its parent resizes it with the
    // parent.
    if (sombra) {
        sombra->setAttribute(Qt::WA_StyledBackground, true);
        sombra->hide();
        sombra->raise();
        if (QWidget *holder = sombra->parentWidget())
            holder->installEventFilter(this);
        fitSombra();
    }
    // Started without awaiting; the search panel opens only after the first resize.
    created();
}

void pgrsmios::Page_Resize(int, int)
{
    // Only the first resize emits resized. m_resized also tells created and forgetSession that the
    // page has been laid out.
    if (m_resized)
        return;
    m_resized = true;
    Q_EMIT resized();
}

// The rest of the creation waits for the page's first layout on screen.
QCoro::Task<void> pgrsmios::created()
{
    QPointer<pgrsmios> self(this);
    // If the resize already happened, there is no wait. If the page goes before the signal comes,
    // no panel opens.
    if (!m_resized) {
        const bool came = co_await async::signalOrGone(this, &pgrsmios::resized);
        if (!came || !self)
            co_return;
    }
    co_await opcion1();
}

bool pgrsmios::eventFilter(QObject *watched, QEvent *event)
{
    // A resize of the panel's parent refits the panel, and the event still goes on to Page.
    if (event->type() == QEvent::Resize && sombra && watched == sombra->parentWidget())
        fitSombra();
    return Page::eventFilter(watched, event);
}

void pgrsmios::fitSombra()
{
    if (!sombra || !sombra->parentWidget())
        return;
    const QSize size = sombra->parentWidget()->size();
    sombra->resize(size);
    // A closed panel is parked one full width to the left. For example, a 400×700 parent gives a
    // 400×700 panel at (-400, 0). An open panel keeps its position.
    if (!m_panelOpen)
        sombra->move(QPoint(-size.width(), 0));
}

// ---------------------------------------------------------------- menu

void pgrsmios::btnmenupp_click()
{
    menu();
}

QCoro::Task<void> pgrsmios::menu()
{
    QPointer<pgrsmios> self(this);
    QStringList texts;
    for (const auto &e : menuEntries())
        texts << e.first;
    const int index = co_await PopupMenu::choose(btnmenupp, texts);
    // An index outside the texts, such as a negative one, does nothing.
    if (!self || index < 0 || index >= texts.size())
        co_return;
    aspm_main_ItemClicked(index, menuEntries().at(index).second);
}

void pgrsmios::aspm_main_ItemClicked(int, const QString &value)
{
    menuAction(value);
}

QCoro::Task<void> pgrsmios::menuAction(QString value)
{
    QPointer<pgrsmios> self(this);
    if (value == QLatin1String("opcion1")) {
        co_await opcion1();
    } else if (value == QLatin1String("opcion2") || value == QLatin1String("opcion4")) {
        // Export and chart show only the alert text from vari->getnoiphone.
        if (vari)
            co_await vari->MsgboxAlert(vari->getnoiphone());
    } else if (value == QLatin1String("opcion3") || value == QLatin1String("opcion5")) {
        const bool columns = value == QLatin1String("opcion3");
        mainpage *main = mainpage::instance();
        if (!main)
            co_return;
        if (columns)
            co_await main->startPColum();
        else
            co_await main->startPCaja();
        // The named page is shown only if this page still exists after the start call.
        if (!self)
            co_return;
        if (PageManager *now = PageManager::instance())
            now->ShowPage(columns ? QStringLiteral("RSG_Colum") : QStringLiteral("RSG_Caja"));
    }
}

// ---------------------------------------------------------------- search panel

QCoro::Task<void> pgrsmios::opcion1()
{
    QPointer<pgrsmios> self(this);
    if (!sombra)
        co_return;
    // A panel already visible fades out before it opens again.
    if (sombra->isVisible())
        anim::fade(sombra, false, 100);
    // Set before the opening, so that a fitSombra during it does not park the panel off view.
    m_panelOpen = true;
    if (vari)
        co_await vari->SombraOpen(sombra);
    else
        anim::clearPanel(sombra);
    if (!self || !sombra)
        co_return;
    sombra->show();
    sombra->raise();
    // Each opening binds a fresh search layout. The date tags start at 0, and the handlers connect
    // to the new buttons.
    Layouts::loadAndBind(sombra, QStringLiteral("Form_Mnu_RSG_buscar"), this, searchViews());
    if (fecha1) {
        fecha1->setProperty("tag", qint64(0));
        connect(fecha1, &QPushButton::clicked, this, &pgrsmios::fecha1_Click);
    }
    if (fecha2) {
        fecha2->setProperty("tag", qint64(0));
        connect(fecha2, &QPushButton::clicked, this, &pgrsmios::fecha2_Click);
    }
    if (btnfiltrar)
        connect(btnfiltrar, &QPushButton::clicked, this, &pgrsmios::btnFiltrar_Click);
    CargarRutas();
}

std::optional<QStringList> pgrsmios::routeItems(int *allIndex)
{
    // The leading empty item is index 0, which buscar refuses as no choice.
    QStringList items{QString()};
    *allIndex = -1;
    try {
        clsrutas *r = routes();
        if (!r)
            throw VornError(QStringLiteral("no route table"));
        const QStringList names = routechooser::items(*r, false);
        items += names;
        // "Todas" is added only for two or more routes, and its index is reported. For example,
        // names [A, B] give ["", A, B, Todas] with allIndex 3; a single route gives allIndex -1.
        if (names.size() > 1) {
            *allIndex = int(items.size());
            items << routechooser::kTodas;
        }
    } catch (const std::exception &e) {
        // The error box is not awaited. The list is not marked filled, so it stays stale and
        // Page_Appear tries again.
        if (vari)
            vari->MsgboxError(QStringLiteral("La carga de rutas fallo.\nDetalles:\n") + messageOf(e) + QStringLiteral("\n"));
        return std::nullopt;
    }
    m_routeList.filled();
    return items;
}

void pgrsmios::CargarRutas()
{
    // Reset first, so that a failed load leaves no "Todas" index.
    m_allIndex = -1;
    int all = -1;
    const std::optional<QStringList> items = routeItems(&all);
    if (!items)
        return;
    m_allIndex = all;
    if (cbmrutas)
        cbmrutas->setItems(*items);
}

void pgrsmios::Page_Appear()
{
    // Refills only when the dropdown exists and the route table changed since the last fill.
    // refill gets both the old and the new "Todas" index.
    if (!cbmrutas || !m_routeList.stale())
        return;
    int all = -1;
    const std::optional<QStringList> items = routeItems(&all);
    if (!items)
        return;
    routechooser::refill(*cbmrutas, *items, m_allIndex, all);
    m_allIndex = all;
}

void pgrsmios::fecha1_Click()
{
    pickDate(fecha1);
}

void pgrsmios::fecha2_Click()
{
    pickDate(fecha2);
}

QCoro::Task<void> pgrsmios::pickDate(QPointer<QPushButton> view)
{
    QPointer<pgrsmios> self(this);
    if (!view)
        co_return;
    // The picker is anchored on the search panel when there is one.
    const std::optional<qint64> ms = co_await DatePicker::pick(sombra ? sombra.data() : root());
    if (!self || !view || !ms)
        co_return;
    // The text is exactly 10 characters, which is what buscar checks. The tag keeps the
    // milliseconds, which buscar uses to compare order.
    view->setText(QDateTime::fromMSecsSinceEpoch(*ms).date().toString(QStringLiteral("yyyy-MM-dd")));
    view->setProperty("tag", *ms);
}

void pgrsmios::btnFiltrar_Click()
{
    buscar();
}

QCoro::Task<void> pgrsmios::buscar()
{
    // A second tap while a search runs starts nothing.
    FlowGuard flow = m_search.tryStart();
    if (!flow || !cbmrutas || !fecha1 || !fecha2)
        co_return;
    QPointer<pgrsmios> self(this);
    // stillHere is false once the page is gone, a newer search took the ticket, or a session
    // change advanced m_generation.
    const Ticket ticket = m_searches.next();
    const quint64 session = m_generation;
    auto stillHere = [&]() { return self && ticket.current() && session == m_generation; };

    if (cbmrutas->selectedIndex() <= 0) {
        if (vari)
            co_await vari->MsgboxAlert(QStringLiteral("Elija una ruta"));
        co_return;
    }
    // A date text that is not 10 characters long means no date was picked. After the alert, the
    // picker opens for that date if the search is still current.
    if (fecha1->text().trimmed().size() != 10) {
        if (vari)
            co_await vari->MsgboxAlert(QStringLiteral("Elija la fecha desde"));
        if (stillHere())
            pickDate(fecha1);
        co_return;
    }
    if (fecha2->text().trimmed().size() != 10) {
        if (vari)
            co_await vari->MsgboxAlert(QStringLiteral("Elija la fecha hasta"));
        if (stillHere())
            pickDate(fecha2);
        co_return;
    }
    // The comparison uses the millisecond tags: an equal range is accepted, and a "desde" later
    // than "hasta" is refused.
    if (fecha2->property("tag").toLongLong() < fecha1->property("tag").toLongLong()) {
        if (vari)
            co_await vari->MsgboxAlert(QStringLiteral("La fecha desde tiene que ser menor o igual a la fecha hasta."));
        if (stillHere())
            pickDate(fecha1);
        co_return;
    }

    // The choice and the dates are read before any await, so later edits in the panel do not
    // change this search.
    const int index = cbmrutas->selectedIndex();
    const QString name = cbmrutas->selectedItem();
    const QString desde = fecha1->text();
    const QString hasta = fecha2->text();
    const std::optional<QString> code = co_await routechooser::codeFor(routes(), vari, index, name, m_allIndex);
    if (!stillHere() || !code)
        co_return;

    BusyGuard busy(progressbar, sombra ? sombra.data() : root(), QStringLiteral("Descargando, espere..."));
    QString filas;
    QList<GridRow> gridRows;
    qint64 count = 0;
    QString failure;
    // The code "0" takes the all-routes path; any other code downloads that one route.
    if (*code != QLatin1String("0")) {
        const Block b = co_await dwReportes(*code, desde, hasta);
        if (!stillHere())
            co_return;
        if (b.err)
            failure = b.msj;
        filas = b.filas;
        gridRows = b.rows;
        count = b.countFilas;
    } else {
        const Block all = co_await todasLasRutas(desde, hasta);
        if (!stillHere())
            co_return;
        if (all.err)
            failure = all.msj;
        filas = all.filas;
        gridRows = all.rows;
        count = all.countFilas;
    }
    if (!failure.isEmpty()) {
        busy.release();
        if (vari)
            co_await vari->MsgboxError(failure);
        co_return;
    }
    QString page;
    QString pageFailure;
    // The shown grid's rows and references are saved so they can be restored if the new page
    // fails.
    const QString shownFilas = tablarepor.filas;
    const std::optional<quint64> shownReferences = tablarepor.getcellreferences();
    try {
        // The cells carry no payload: a tap names its row and cell in this
        // grid, and the grid's rows give the cell back.
        tablarepor.filas = filas;
        // The references carry m_grid+1, the number this grid gets only after it is shown
        // successfully.
        tablarepor.setcellreferences(m_grid + 1);
        page = tablarepor.gethtmlbody();
    } catch (const std::exception &e) {
        pageFailure = QStringLiteral("La descarga fallo, error3:\n\n") + messageOf(e);
    }
    // A grid whose page cannot be written is not shown.
    if (pageFailure.isEmpty() && tabla && !tabla->loadHtml(page))
        pageFailure = QStringLiteral("La descarga fallo, error3:\n\n") + QStringLiteral("la tabla no pudo mostrarse: ") +
                      tabla->pageFileError();
    if (!pageFailure.isEmpty()) {
        // The grid shown stays with its rows and footer.
        tablarepor.filas = shownFilas;
        tablarepor.setcellreferences(shownReferences);
        busy.release();
        if (vari)
            co_await vari->MsgboxError(pageFailure);
        co_return;
    }
    // The footer names the choice by its place: "Todas" is the all-routes item.
    filasprocesadas(count, *code == QLatin1String("0"), name);
    busy.release();
    // The page's taps are answered on later turns, after this one.
    ++m_grid;
    m_gridRows = std::move(gridRows);
    // Cleared before closing, so that fitSombra parks the closed panel off view.
    m_panelOpen = false;
    if (vari && sombra)
        co_await vari->SombraClose(sombra);
}

void pgrsmios::filasprocesadas(qint64 count, bool allRoutes, const QString &name)
{
    if (!lbrfooter || !fecha1 || !fecha2)
        return;
    // For example, 12 rows of route "Norte" read "12 Registros, Ruta Norte, desde el <desde> hasta
    // el <hasta>".
    const QString range = QStringLiteral("desde el ") + fecha1->text() + QStringLiteral(" hasta el ") + fecha2->text();
    if (allRoutes)
        lbrfooter->setText(QString::number(count) + QStringLiteral(" Registros, Todas las rutas, ") + range);
    else
        lbrfooter->setText(QString::number(count) + QStringLiteral(" Registros, Ruta ") + name + QStringLiteral(", ") + range);
}

// ---------------------------------------------------------------- all routes

QCoro::Task<pgrsmios::Block> pgrsmios::todasLasRutas(QString desde, QString hasta)
{
    QPointer<pgrsmios> self(this);
    Block out;
    // The block starts as failed, so every early return reports an error.
    out.err = true;
    QVector<qint64> overall;
    QVariantList cols;
    bool first = true;
    QList<QVariantMap> rows;
    try {
        if (clsrutas *r = routes())
            rows = r->getrutas();
    } catch (const std::exception &e) {
        out.msj = QStringLiteral("La descarga fallo, error3:\n\n") + messageOf(e);
        co_return out;
    }
    // A session change during the loop ends it with a failed block; buscar's own stillHere check
    // drops it first.
    const quint64 session = m_generation;
    QString filas;
    QList<GridRow> gridRows;
    qint64 count = 0;
    for (const QVariantMap &row : rows) {
        // Routes are downloaded one after another. Each dwReportes fetches the columns again and
        // resets the grid header.
        const Block b = co_await dwReportes(row.value(QStringLiteral("cod_ruta")).toString(), desde, hasta);
        if (!self || session != m_generation)
            co_return out;
        out.buildNs += b.buildNs;
        if (b.err) {
            out.msj = b.msj;
            co_return out;
        }
        // Every route's sums go column by column into the overall sums: a
        // route of another column count cannot be added to them.
        if (!first && b.totales.size() != overall.size()) {
            out.msj = QStringLiteral("La descarga fallo, error3:\n\n") +
                      QStringLiteral("las columnas de la ruta %1 no son las de la primera ruta")
                          .arg(row.value(QStringLiteral("nom")).toString());
            co_return out;
        }
        // Rows are joined in route order, and each route keeps its own total and average rows when
        // it had two or more rows. The column list kept is the last route's.
        filas += b.filas;
        gridRows += b.rows;
        count += b.countFilas;
        cols = b.list_col;
        if (first) {
            overall = b.totales;
            first = false;
            continue;
        }
        for (qsizetype i = 0; i < overall.size(); ++i) {
            // addChecked gives nothing on 64-bit overflow, and the whole search then fails.
            const auto sum = numbers::addChecked(overall[i], b.totales[i]);
            if (!sum) {
                out.msj = QStringLiteral("La descarga fallo, error3:\n\n") +
                          QStringLiteral("la suma de una columna no cabe en 64 bits");
                co_return out;
            }
            overall[i] = *sum;
        }
    }
    QElapsedTimer clock;
    clock.start();
    try {
        if (count >= 2) {
            QVector<std::optional<Average>> averages;
            filas += kTr + addfilatodototal(cols, overall, count, &averages, gridRows) + kTrEnd;
            filas += kTr + addfilatodopromedio(cols, averages, gridRows) + kTrEnd;
        }
    } catch (const std::exception &e) {
        out.msj = QStringLiteral("La descarga fallo, error3:\n\n") + messageOf(e);
        co_return out;
    }
    out.buildNs += clock.nsecsElapsed();
    out.err = false;
    out.filas = filas;
    out.rows = gridRows;
    out.totales = overall;
    out.countFilas = count;
    out.list_col = cols;
    co_return out;
}

// ---------------------------------------------------------------- one route

QCoro::Task<pgrsmios::Block> pgrsmios::dwReportes(QString codRuta, QString desde, QString hasta)
{
    QPointer<pgrsmios> self(this);
    Block out;
    out.err = true;
    // Column definitions are fetched at every call, before the rows.
    const Map columnas = co_await report.Columnas();
    if (!self)
        co_return out;
    if (values::toBool(columnas.get(QStringLiteral("err")))) {
        out.msj = QStringLiteral("La descarga fallo, error1:\n\n") + columnas.text(QStringLiteral("msj"));
        co_return out;
    }
    QVariantList cols;
    try {
        cols = columnas.list(QStringLiteral("dataResult"));
        QVariantList names;
        for (const QVariant &c : cols) {
            if (!values::isMap(c))
                throw VornError(QStringLiteral("a column is not an object"));
            names << values::toMap(c).text(QStringLiteral("nom"));
        }
        // The height and header are set on tablarepor before any row markup is built.
        tablarepor.setalto(metrovertical ? metrovertical->height() : 0);
        tablarepor.setheader(names);
    } catch (const std::exception &e) {
        out.msj = QStringLiteral("La descarga fallo, error3:\n\n") + messageOf(e);
        co_return out;
    }

    Map input;
    input.put(QStringLiteral("fecha1"), desde);
    input.put(QStringLiteral("fecha2"), hasta);
    input.put(QStringLiteral("cod_ruta"), codRuta);
    const Map reportes = co_await report.Reportes(input);
    if (!self)
        co_return out;
    if (values::toBool(reportes.get(QStringLiteral("err")))) {
        out.msj = QStringLiteral("La descarga fallo, error2:\n\n") + reportes.text(QStringLiteral("msj"));
        co_return out;
    }
    QElapsedTimer clock;
    clock.start();
    try {
        // One sum slot per column, at the same index as the campos and codes lists.
        QVector<qint64> sums(cols.size(), 0);
        const QStringList campos = textsOf(cols, QStringLiteral("campo"));
        const QStringList codes = textsOf(cols, QStringLiteral("cod_col"));
        QString filas;
        QList<GridRow> gridRows;
        qint64 count = 0;
        // A report row that is not a map raises, and the whole block fails.
        for (const QVariant &r : reportes.list(QStringLiteral("dataResult"))) {
            if (!values::isMap(r))
                throw VornError(QStringLiteral("a report row is not an object"));
            filas += kTr + rowCells(campos, codes, values::toMap(r), sums, gridRows) + kTrEnd;
            ++count;
        }
        // Total and average rows are added only for two or more rows.
        if (count >= 2) {
            QVector<std::optional<Average>> averages;
            filas += kTr + addfilatotales(cols, count, sums, &averages, gridRows) + kTrEnd;
            filas += kTr + addfilapromedios(cols, averages, gridRows) + kTrEnd;
        }
        out.err = false;
        out.filas = filas;
        out.rows = gridRows;
        out.totales = sums;
        out.countFilas = count;
        out.list_col = cols;
    } catch (const std::exception &e) {
        out.msj = QStringLiteral("La descarga fallo, error3:\n\n") + messageOf(e);
    }
    // Set on failure too; it times only the building of the markup, not the downloads.
    out.buildNs = clock.nsecsElapsed();
    co_return out;
}

QStringList pgrsmios::textsOf(const QVariantList &cols, const QString &key)
{
    // One text per column, in column order.
    QStringList texts;
    texts.reserve(cols.size());
    for (const QVariant &c : cols)
        texts << values::toMap(c).text(key);
    return texts;
}

QString pgrsmios::cellKind(const GridRow &row, qsizetype column)
{
    // In a report row, the first cell of a supervisor row reports "SUPERV"; every other cell
    // reports the row's kind.
    return (row.kind == QLatin1String("SQL") && column == 0 && row.superv) ? QStringLiteral("SUPERV") : row.kind;
}

QVariant pgrsmios::cellValue(const GridRow &row, qsizetype column)
{
    // Report rows read the field from the row's map; computed rows read their own value list. An
    // index out of range gives an empty QVariant.
    return row.kind == QLatin1String("SQL") ? row.data.get(row.campos.value(column)) : row.values.value(column);
}

Map pgrsmios::cellOf(const GridRow &row, qsizetype column)
{
    Map cell;
    // A report cell carries the whole row, so pulsa_cell finds cod_ruta and cod_repor. A computed
    // cell carries only its own field, so dwMovimientos returns at once for it.
    if (row.kind == QLatin1String("SQL")) {
        cell.put(QStringLiteral("data"), QVariant::fromValue(row.data));
    } else {
        // A computed cell's row holds its own value alone.
        Map data;
        data.put(row.campos.value(column), cellValue(row, column));
        cell.put(QStringLiteral("data"), QVariant::fromValue(data));
    }
    cell.put(QStringLiteral("tipo_fila"), cellKind(row, column));
    return cell;
}

QString pgrsmios::rowMarkup(const GridRow &row) const
{
    QString cells;
    for (qsizetype i = 0; i < row.campos.size(); ++i)
        cells += tablarepor.cellmarkup(row.campos.at(i), cellValue(row, i), cellKind(row, i));
    return cells;
}

QString pgrsmios::rowCells(const QStringList &campos, const QStringList &codes, const Map &row, QVector<qint64> &sums,
                           QList<GridRow> &rows) const
{
    GridRow grid;
    grid.kind = QStringLiteral("SQL");
    // issuper is read only when present; an unreadable value raises through integerOrRaise.
    grid.superv = row.contains(QStringLiteral("issuper")) && integerOrRaise(row.get(QStringLiteral("issuper"))) == 1;
    grid.data = row;
    grid.campos = campos;
    for (qsizetype i = 0; i < campos.size(); ++i) {
        const QString &campo = campos.at(i);
        const QVariant value = row.get(campo);
        // Each column sums into its own slot, also where two share a name.
        const std::optional<qint64> add = tablarepor.sumadato64(codes.at(i), value);
        // A value that sumadato64 cannot read fails the whole block with "Cannot parse".
        if (!add)
            throw VornError(QStringLiteral("Cannot parse: ") + values::toText(value));
        const std::optional<qint64> sum = numbers::addChecked(sums[i], *add);
        if (!sum)
            throw VornError(QStringLiteral("the sum of column %1 does not fit in 64 bits").arg(campo));
        sums[i] = *sum;
    }
    // The markup is built first, and the GridRow is then appended to the caller's list.
    const QString cells = rowMarkup(grid);
    rows.append(grid);
    return cells;
}

QString pgrsmios::computedRow(const QVariantList &cols, const QString &label, const QString &kind,
                              const QList<QVariant> &cellValues, QList<GridRow> &rows) const
{
    GridRow grid;
    grid.kind = kind;
    grid.campos = textsOf(cols, QStringLiteral("campo"));
    for (qsizetype i = 0; i < cols.size(); ++i)
        grid.values << (i == 0 ? QVariant(label) : cellValues.value(i));
    const QString cells = rowMarkup(grid);
    rows.append(grid);
    return cells;
}

std::optional<pgrsmios::Average> pgrsmios::averageHundredths(qint64 sum, qint64 count)
{
    // No rows gives no average, which formatAverage shows as "0".
    if (count <= 0)
        return std::nullopt;
    // Whole part and remainder apart, so that no sum is too big to average.
    Average out;
    out.whole = sum / count;
    const qint64 rest = sum % count;
    const qint64 limit = std::numeric_limits<qint64>::max() / 100;
    std::optional<qint64> cents;
    // |rest| is below count, so rest*100 cannot overflow while count ≤ max/100. Past that, the
    // double path is used. For example, sum 7 over count 3 gives whole 2, rest 1, 100/3 → 33
    // hundredths, shown as "2.33".
    if (count <= limit)
        cents = numbers::averageHalfEven(rest * 100, count);
    else
        cents = numbers::roundHalfEven(double(rest) * 100.0 / double(count));
    if (!cents)
        return std::nullopt;
    out.cents = *cents;
    // When rounding gives ±100 hundredths or more, whole units carry into the whole part. A carry
    // that would overflow the whole part gives no average.
    if (out.cents >= 100 || out.cents <= -100) {
        const qint64 carry = out.cents / 100;
        const auto whole = numbers::addChecked(out.whole, carry);
        if (!whole)
            return std::nullopt;
        out.whole = *whole;
        out.cents -= carry * 100;
    }
    return out;
}

QString pgrsmios::formatAverage(std::optional<Average> average)
{
    if (!average || (average->whole == 0 && average->cents == 0))
        return QStringLiteral("0");
    const bool negative = average->whole < 0 || average->cents < 0;
    // The magnitude is taken as unsigned, so the minimum int64 converts as well.
    const quint64 whole = average->whole < 0 ? quint64(0) - quint64(average->whole) : quint64(average->whole);
    const quint64 frac = quint64(average->cents < 0 ? -average->cents : average->cents);
    QString out = negative ? QStringLiteral("-") : QString();
    // A trailing zero of the hundredths is cut. For example, whole 1234 with cents 50 gives
    // "1,234.5", and cents 5 gives "1,234.05". Whole 0 with cents -25 gives "-.25", with no whole
    // part.
    if (whole != 0 || frac == 0)
        out += grouped(whole);
    if (frac != 0) {
        QString f = QString::number(frac).rightJustified(2, QLatin1Char('0'));
        if (f.endsWith(QLatin1Char('0')))
            f.chop(1);
        out += QLatin1Char('.') + f;
    }
    return out;
}

QString pgrsmios::formatAmount(const QVariant &valor)
{
    double d = 0;
    try {
        d = values::toNumber(valor);
    } catch (const VornError &) {
        throw VornError(QStringLiteral("Cannot parse: ") + values::toText(valor));
    }
    // Rounded to a whole number. For example, 1500.4 gives "1,500" and -2500 gives "-2,500". A
    // value that cannot be read or rounded raises "Cannot parse".
    const std::optional<qint64> n = numbers::roundHalfEven(d);
    if (!n)
        throw VornError(QStringLiteral("Cannot parse: ") + values::toText(valor));
    const bool negative = *n < 0;
    const quint64 a = negative ? quint64(0) - quint64(*n) : quint64(*n);
    return (negative ? QStringLiteral("-") : QString()) + grouped(a);
}

QString pgrsmios::addfilatotales(const QVariantList &cols, qint64 count, const QVector<qint64> &sums,
                                 QVector<std::optional<Average>> *averages, QList<GridRow> &rows) const
{
    QList<QVariant> shown;
    if (averages)
        averages->clear();
    // The averages are computed here from the same sums and passed on to addfilapromedios.
    for (qsizetype i = 0; i < cols.size(); ++i) {
        shown << QVariant(sums.value(i));
        if (averages)
            averages->append(averageHundredths(sums.value(i), count));
    }
    return computedRow(cols, QStringLiteral("Total"), QStringLiteral("TOTAL"), shown, rows);
}

QString pgrsmios::addfilapromedios(const QVariantList &cols, const QVector<std::optional<Average>> &averages,
                                   QList<GridRow> &rows) const
{
    QList<QVariant> shown;
    for (qsizetype i = 0; i < cols.size(); ++i)
        shown << QVariant(formatAverage(averages.value(i)));
    return computedRow(cols, QStringLiteral("Promedio"), QStringLiteral("PROMEDIO"), shown, rows);
}

QString pgrsmios::addfilatodototal(const QVariantList &cols, const QVector<qint64> &sums, qint64 count,
                                   QVector<std::optional<Average>> *averages, QList<GridRow> &rows) const
{
    QList<QVariant> shown;
    if (averages)
        averages->clear();
    // The same steps over all routes' sums and rows, under the labels and kinds of the overall
    // rows.
    for (qsizetype i = 0; i < cols.size(); ++i) {
        shown << QVariant(sums.value(i));
        if (averages)
            averages->append(averageHundredths(sums.value(i), count));
    }
    return computedRow(cols, QStringLiteral("Total Todo"), QStringLiteral("TODO_TOTALES"), shown, rows);
}

QString pgrsmios::addfilatodopromedio(const QVariantList &cols, const QVector<std::optional<Average>> &averages,
                                      QList<GridRow> &rows) const
{
    QList<QVariant> shown;
    for (qsizetype i = 0; i < cols.size(); ++i)
        shown << QVariant(formatAverage(averages.value(i)));
    return computedRow(cols, QStringLiteral("Promedio Todo"), QStringLiteral("TODO_PROMEDIOS"), shown, rows);
}

// ---------------------------------------------------------------- taps

bool pgrsmios::tabla_overrideurl(const QString &url)
{
    const qsizetype at = url.indexOf(kMarker);
    // URLs without the marker are ignored; every URL gets true back.
    if (at >= 0) {
        // Answered on a later turn, outside the engine's navigation handler.
        const QString payload = url.mid(at + kMarker.size());
        QPointer<pgrsmios> self(this);
        QMetaObject::invokeMethod(
            this, [self, payload]() {
                if (self)
                    self->pulsa_cell(payload);
            },
            Qt::QueuedConnection);
    }
    return true;
}

QCoro::Task<void> pgrsmios::pulsa_cell(QString payload)
{
    QPointer<pgrsmios> self(this);
    Map cell;
    Map data;
    qint32 tp = 0;
    QString failure;
    try {
        quint64 grid = 0;
        qsizetype at = 0, place = 0;
        // A cell-reference payload is resolved against the kept rows; any other payload is decoded
        // as a base64 map.
        if (clstablarepor::readcellreference(payload, &grid, &at, &place)) {
            // A reference from a grid that a newer search or a session change replaced, or one out
            // of range, is dropped.
            if (grid != m_grid || at >= m_gridRows.size() || place >= m_gridRows.at(at).campos.size()) {
                log::line(QStringLiteral("pgrsmios: a tap on a cell of a grid no longer shown was dropped"));
                co_return;
            }
            const GridRow &tapped = m_gridRows.at(at);
            cell = tablarepor.cellmap(tapped.campos.at(place), cellOf(tapped, place));
        } else {
            cell = base64::tomap(payload, true);
        }
        const QVariant d = cell.get(QStringLiteral("data"));
        if (!values::isMap(d))
            throw VornError(QStringLiteral("the cell carries no row"));
        data = values::toMap(d);
        const QString column = cell.text(QStringLiteral("COLUMNA"));
        tp = kindOf(column);
        // A movement cell whose value reads as 0 opens nothing; an unreadable value ends in the
        // error box.
        if (tp != 0 && clstablarepor::leadingInteger(data.get(column)) == 0)
            tp = 0;
    } catch (const std::exception &e) {
        failure = kFalloDetalles + messageOf(e);
    }
    if (!failure.isEmpty()) {
        log::line(QStringLiteral("pgrsmios: a tapped cell could not be read"));
        if (vari)
            co_await vari->MsgboxError(failure);
        co_return;
    }
    if (tp == 0 || !self)
        co_return;
    co_await dwMovimientos(tp, data);
}

QCoro::Task<void> pgrsmios::dwMovimientos(qint32 tp, Map row)
{
    // Total and average cells have no cod_repor, so taps on them stop here.
    if (!row.contains(QStringLiteral("cod_repor")))
        co_return;
    // A cell tapped again while its details load starts nothing.
    FlowGuard flow = m_details.tryStart();
    if (!flow)
        co_return;
    QPointer<pgrsmios> self(this);
    // A session change during the request discards its answer.
    const quint64 session = m_generation;
    BusyGuard busy(progressbar, root());
    const Map r = co_await report.GetMovimientosReportes(row.text(QStringLiteral("cod_ruta")),
                                                         row.text(QStringLiteral("cod_repor")), tp);
    if (!self || session != m_generation)
        co_return;
    if (values::toBool(r.get(QStringLiteral("err")))) {
        busy.release();
        if (vari)
            co_await vari->MsgboxError(r.text(QStringLiteral("msj")));
        co_return;
    }
    const QVariantList list = r.list(QStringLiteral("dataResult"));
    // An empty list shows the notice that descriptions may already have been removed.
    if (list.isEmpty()) {
        busy.release();
        if (vari)
            co_await vari->MsgboxAlert(kTextoVacio);
        co_return;
    }
    QString rows;
    QString rowsFailure;
    try {
        for (const QVariant &item : list) {
            if (!values::isMap(item))
                throw VornError(QStringLiteral("a movement is not an object"));
            const Map mv = values::toMap(item);
            rows += QStringLiteral("<tr>\n");
            // Each movement shows date, time, description and rounded amount, each HTML-escaped. A
            // movement that is not a map, or an amount that cannot be read, fails the whole list.
            const QStringList cells = {mv.text(QStringLiteral("fecha_reg")), mv.text(QStringLiteral("hora_reg")),
                                       mv.text(QStringLiteral("descrip")), formatAmount(mv.get(QStringLiteral("valor")))};
            for (const QString &c : cells)
                rows += QStringLiteral("<td class=\"filGeneral\">") + base64::htmlEscape(c) + QStringLiteral("</td>\n");
            rows += QStringLiteral("</tr>");
        }
    } catch (const std::exception &e) {
        rowsFailure = kFalloDetalles + messageOf(e);
    }
    if (!rowsFailure.isEmpty()) {
        busy.release();
        if (vari)
            co_await vari->MsgboxError(rowsFailure);
        co_return;
    }
    busy.release();
    QString shownFailure;
    if (!showmovi(rows, titleOf(tp), &shownFailure)) {
        if (vari)
            co_await vari->MsgboxError(kFalloDetalles + shownFailure);
        co_return;
    }
    // The flow lasts while its movements are on screen: a tap that the grid
    // hands on only now (the second tap of a double tap, delivered by the
    // engine after the first one's answer came) starts nothing.
    const QPointer<ModalDialog> shown = dialog;
    if (shown && shown->isVisible())
        co_await async::signalOrGone(shown.data(), &QDialog::finished);
}

bool pgrsmios::showmovi(const QString &rowsHtml, const QString &title, QString *failure)
{
    // Without a root nothing is shown, and the call still counts as success.
    if (!root())
        return true;
    // Any earlier dialog is scheduled for deletion before the new one is built.
    if (dialog)
        dialog->deleteLater();
    auto *panel = new QWidget;
    panel->setMinimumHeight(300);
    // The details layout is bound into the new panel, so lb_titulo_mv and tabla_mv point to this
    // dialog's views.
    Layouts::loadAndBind(panel, QStringLiteral("Form_Mnu_RSG_Detalles"), this, detailViews());
    dialog = new ModalDialog(root());
    dialog->setObjectName(QStringLiteral("dialogDetalles"));
    dialog->setCornerRadius(0);
    dialog->setBorderWidth(0);
    dialog->setButtonRowHeight(50);
    dialog->setSizeShare(0.9, 0.6);
    dialog->setStyleSheet(QStringLiteral("QDialog { background-color: grey; } QPushButton { background-color: "
                                         "transparent; color: red; border: none; }"));
    dialog->setPanel(panel);
    if (lb_titulo_mv)
        lb_titulo_mv->setText(title);
    if (tabla_mv) {
        const QString css =
            QStringLiteral("   \n") +
            QStringLiteral(".colGeneral, .filGeneral{background-color: #cccccc;text-align: left;margin: 0;padding:  0;"
                           "height: 30px;padding-left: 5px;border-collapse: collapse;border: 0.5px solid #32B4E5;}\n") +
            QStringLiteral(".filGeneral{background-color: #f5f5f5;}");
        const QString body = QStringLiteral("\n\n<table>\n<tr>\n<th class=\"colGeneral\">Fecha</th>\n"
                                            "<th class=\"colGeneral\">Hora</th>\n"
                                            "<th class=\"colGeneral\">Descripción</th>\n"
                                            "<th class=\"colGeneral\">Valor</th>\n</tr>\n") +
                             rowsHtml + QStringLiteral("\n</table>\n");
        // A list whose page cannot be written opens no dialog.
        if (!tabla_mv->loadHtml(base64::createhtml(css, body))) {
            if (failure)
                *failure = QStringLiteral("la lista no pudo mostrarse: ") + tabla_mv->pageFileError();
            dialog->deleteLater();
            dialog = nullptr;
            return false;
        }
    }
    // Opened without awaiting, so showmovi returns while the dialog is up.
    openDialog(dialog);
    return true;
}

QCoro::Task<void> pgrsmios::openDialog(QPointer<ModalDialog> dlg)
{
    if (!dlg)
        co_return;
    // Once the dialog closes it is scheduled for deletion; the guarded pointer covers a dialog
    // that was already deleted.
    co_await dlg->showAsync(QString(), QStringLiteral("Cerrar"), QString());
    if (dlg)
        dlg->deleteLater();
}

// ---------------------------------------------------------------- session

void pgrsmios::forgetSession()
{
    // Late answers of the last session's searches and details change nothing.
    m_searches.reset();
    ++m_generation;
    // A tap on the last session's grid opens nothing.
    m_gridRows.clear();
    ++m_grid;
    // An open details dialog is closed as cancelled.
    if (dialog)
        dialog->closeWith(answer::Cancel);
    if (!root())
        return;
    // The shown rows are cleared, so no later search can restore the last session's grid.
    tablarepor.filas.clear();
    if (tabla)
        tabla->loadHtml(QString());
    if (lbrfooter)
        lbrfooter->setText(m_footerDefault);
    // Only after the first layout does the search panel reopen here; before that, created opens
    // it.
    if (m_resized)
        opcion1();
}

} // namespace vorn
