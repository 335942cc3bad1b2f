// The routes tab of the menu page: the route list with its filter and
// refresh, the route dialog with the route's information, the route's access
// password, and the permissions of the route's collector app.
#include "pgmenu.h"

#include "core/util/base64.h"
#include "core/util/numbers.h"
#include "pages/entry/mainpage.h"
#include "pages/menu/clsrutas.h"
#include "pages/menu/routerows.h"
#include "platform/async.h"
#include "platform/dialogs.h"
#include "platform/iconfont.h"
#include "platform/log.h"
#include "platform/pagemanager.h"
#include "platform/views.h"
#include "platform/webview.h"
#include "ui/common/clsprogressbar.h"
#include "ui/common/clsvari.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLocale>
#include <QPushButton>

#include <climits>
#include <exception>

namespace vorn {

namespace {

// The criterion value for which the list's second column header reads ABONOS instead of the
// criterion itself.
const QString kNoBatallar = QStringLiteral("NO BATALLAR");
// The characters the route data service drops from a sent password.
const QString kDroppedChars = QStringLiteral("'=?");

// The route service lives on the main page. It is null while no main page instance exists, and
// every caller checks for that.
clsrutas *routeService()
{
    mainpage *main = mainpage::instance();
    return main ? &main->rutas : nullptr;
}

QString currentCriterion()
{
    return clsrutas::criterion();
}

// Waits until the ranking page object exists (its result is not used).
QCoro::Task<void> rankingReady()
{
    // Returns at once when there is no main page; otherwise it waits for startBatallaRutas.
    if (mainpage *main = mainpage::instance()) {
        QPointer<mainpage> guard(main);
        co_await main->startBatallaRutas();
    }
}

// Parses the text within ±9e18, rounds half to even and formats it with en_US grouping. If parsing
// or rounding fails, the raw text is shown instead; for example, "abc" is shown as "abc".
QString amountText(const QVariant &v)
{
    static const QLocale enUS(QLocale::English, QLocale::UnitedStates);
    const auto d = numbers::parseDecimal(values::toText(v), -9.0e18, 9.0e18);
    if (!d)
        return values::toText(v);
    const auto rounded = numbers::roundHalfEven(*d);
    return rounded ? enUS.toString(*rounded) : values::toText(v);
}

// The characters of text that the service would drop before sending it.
QString droppedIn(const QString &text)
{
    // Each dropped character found is listed once, in the order of kDroppedChars and separated by
    // spaces. For example, "a=b'c" gives "' =".
    QString found;
    for (const QChar c : kDroppedChars)
        if (text.contains(c))
            found += (found.isEmpty() ? QString() : QStringLiteral(" ")) + c;
    return found;
}

void setGlyph(QPushButton *opper, bool on)
{
    // A null button is ignored, because the permission row layout may lack the toggle.
    if (!opper)
        return;
    iconfont::load();
    opper->setFont(iconfont::font(26));
    opper->setText(iconfont::glyph(on ? 0xF046 : 0xF096));
    const QColor colour = QColor::fromRgba(on ? 0xFF32B4E5u : 0xFFFF0000u);
    opper->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; color: %1; }")
                             .arg(colour.name(QColor::HexRgb)));
    opper->setProperty("on", on);
}

// STATE as an integer. A missing or unconvertible STATE throws inside toInteger and reads as 0,
// that is, off.
qint64 stateOf(const Map &row)
{
    try {
        return values::toInteger(row.get(QStringLiteral("STATE")));
    } catch (const std::exception &) {
        return 0;
    }
}

// A row of the route list. It keeps the route's texts and its position and
// gives the row's values (the badge, the accessible text, the FilaRuta tag)
// when the list asks for them, so a fill of many routes only makes the items;
// a value set on the item afterwards takes precedence.
class RouteItem : public QListWidgetItem
{
public:
    // Only the route's fields are stored. No item data is set here, so data() computes every role
    // until setData is called.
    RouteItem(int index, QString nom, QString dato, QString code)
        : m_index(index), m_nom(std::move(nom)), m_dato(std::move(dato)), m_code(std::move(code))
    {
    }

    QVariant data(int role) const override
    {
        // A value set through setData wins over the computed one for that role.
        QVariant own = QListWidgetItem::data(role);
        if (own.isValid())
            return own;
        switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return m_nom;
        case Qt::UserRole:
            // UserRole always reads 0 unless it is set on the item.
            return 0;
        case Qt::SizeHintRole:
            // The height comes from routerows::kRowHeight and the width is left at 0.
            return QSize(0, routerows::kRowHeight);
        case Qt::AccessibleTextRole:
            // For example, "<badge text>. <nom>, <dato>", read by assistive tools.
            return routerows::badge(m_index).text + QStringLiteral(". ") + m_nom + QStringLiteral(", ") + m_dato;
        case routerows::Tag:
            // A fresh Map is built on each call; itemsRutaBTN_Click reads it to open the route
            // dialog.
            return QVariant::fromValue(fila());
        case routerows::Dato:
            return m_dato;
        case routerows::BadgeText:
            // The badge shows a one-based position. The index is widened to qint64 so an index of
            // INT_MAX cannot overflow; index 0 shows "1".
            return QString::number(qint64(m_index) + 1);
        case routerows::BadgeBackground:
            return routerows::badge(m_index).background;
        case routerows::BadgeForeground: {
            const QColor c = routerows::badge(m_index).foreground;
            // An invalid colour or a size of 0 or less gives an empty QVariant, so no value is
            // offered for that role.
            return c.isValid() ? QVariant(c) : QVariant();
        }
        case routerows::BadgePointSize: {
            const int size = routerows::badge(m_index).pointSize;
            return size > 0 ? QVariant(size) : QVariant();
        }
        default:
            return own;
        }
    }

    // Copies all four fields and any data set on the base item.
    QListWidgetItem *clone() const override { return new RouteItem(*this); }

private:
    // Its keys match those itemsrutas reads, so a Tag map can rebuild an equal item.
    Map fila() const
    {
        Map f;
        f.put(QStringLiteral("index"), m_index);
        f.put(QStringLiteral("nom"), m_nom);
        f.put(QStringLiteral("dato"), m_dato);
        f.put(QStringLiteral("cod_ruta"), m_code);
        return f;
    }

    int m_index;
    QString m_nom;
    QString m_dato;
    QString m_code;
};

// The range a numeric permission holds.
constexpr double kMinValue = double(INT_MIN);
// permissionNumber and UpdatePermiso accept only values within these bounds, so a whole value
// always fits an int.
constexpr double kMaxValue = double(INT_MAX);

} // namespace

// Built once: it pairs the layout's view names with pgmenu members for Layouts::bind. The three
// tables below do the same for the route dialog, the access dialog and the permissions dialog.
const QList<Layouts::View<pgmenu>> &pgmenu::routesViews()
{
    static const QList<Layouts::View<pgmenu>> views = {
        Layouts::view("listrutas", &pgmenu::listrutas),
        Layouts::view("txbuscarutas", &pgmenu::txbuscarutas),
        Layouts::view("btnrefreshrutas", &pgmenu::btnrefreshrutas),
        Layouts::view("btngrafrutas", &pgmenu::btngrafrutas),
        Layouts::view("lbrutascol2", &pgmenu::lbrutascol2),
    };
    return views;
}

const QList<Layouts::View<pgmenu>> &pgmenu::routeDialogViews()
{
    static const QList<Layouts::View<pgmenu>> views = {
        Layouts::view("inforuta", &pgmenu::inforuta),
        Layouts::view("oprutas1", &pgmenu::oprutas1),
        Layouts::view("oprutas2", &pgmenu::oprutas2),
        Layouts::view("oprutas3", &pgmenu::oprutas3),
    };
    return views;
}

const QList<Layouts::View<pgmenu>> &pgmenu::accessViews()
{
    static const QList<Layouts::View<pgmenu>> views = {
        Layouts::view("pnlcontenacc", &pgmenu::pnlcontenacc),
        Layouts::view("lbaccesos", &pgmenu::lbaccesos),
        Layouts::view("txnewpass1", &pgmenu::txnewpass1),
        Layouts::view("txnewpass2", &pgmenu::txnewpass2),
        Layouts::view("btnsavepass", &pgmenu::btnsavepass),
        Layouts::view("btnregreacc", &pgmenu::btnregreacc),
    };
    return views;
}

const QList<Layouts::View<pgmenu>> &pgmenu::permissionViews()
{
    static const QList<Layouts::View<pgmenu>> views = {
        Layouts::view("pnlcontenper", &pgmenu::pnlcontenper),
        Layouts::view("lbpernomruta", &pgmenu::lbpernomruta),
        Layouts::view("perall", &pgmenu::perall),
        Layouts::view("listperm", &pgmenu::listperm),
        Layouts::view("btnperregre", &pgmenu::btnperregre),
    };
    return views;
}

// ------------------------------------------------------------- the tab

QCoro::Task<void> pgmenu::routesTab()
{
    QPointer<pgmenu> self(this);
    // tabSwitch reports whether this tab is still the current one after switching; if not, nothing
    // is bound.
    const bool current = co_await tabSwitch(QStringLiteral("Form_mnu_rutas"));
    if (!self || !current || !sombra)
        co_return;
    // Copied before the awaits. A later tab load replaces m_tabLoad, so load.current() turns false
    // and this load stops.
    const Ticket load = m_tabLoad;
    Layouts::bind(sombra.data(), QStringLiteral("Form_mnu_rutas"), this, routesViews());
    if (listrutas) {
        listrutas->setFrameShape(QFrame::NoFrame);
        listrutas->setStyleSheet(QStringLiteral("QListWidget { background: transparent; }"));
        // The delegate is parented to the list. Uniform sizes let the list place rows without
        // asking each one.
        listrutas->setItemDelegate(new routerows::Delegate(listrutas));
        listrutas->setUniformItemSizes(true);
        routerows::prepare(listrutas->viewport());
        connect(listrutas.data(), &ItemList::itemClick, this, &pgmenu::itemsRutaBTN_Click);
    }
    if (txbuscarutas)
        connect(txbuscarutas.data(), &QLineEdit::textChanged, this, &pgmenu::txBuscaRutas_TextChanged);
    if (btnrefreshrutas)
        connect(btnrefreshrutas.data(), &QPushButton::clicked, this, &pgmenu::btnrefreshrutas_click);
    if (btngrafrutas)
        connect(btngrafrutas.data(), &QPushButton::clicked, this, &pgmenu::btngrafrutas_click);

    // The criterion is read only after the ranking page exists.
    co_await rankingReady();
    if (!self || !load.current())
        co_return;
    const QString criterion = currentCriterion();
    if (lbrutascol2)
        lbrutascol2->setText(criterion == kNoBatallar ? QStringLiteral("ABONOS") : criterion);
    clsrutas *rutas = routeService();
    // Downloads only when there is no service or its table is empty; otherwise the list fills from
    // the stored rows. The returned task is not awaited.
    RefreshRutas(!rutas || rutas->getcount() == 0);
    if (auto *pm = PageManager::instance())
        pm->SetTitle(this, QStringLiteral("Rutas"));
}

QCoro::Task<void> pgmenu::RefreshRutas(bool download)
{
    QPointer<pgmenu> self(this);
    // Each call takes a new ticket, which makes every earlier fill's ticket stale. An older fill
    // that is still awaiting then skips its fill and its error boxes.
    const Ticket fill = m_routeFillTickets.next();
    try {
        // Cleared at once, even when the service turns out to be missing.
        if (listrutas)
            listrutas->clear();
        clsrutas *rutas = routeService();
        if (!rutas)
            co_return;
        QPointer<clsrutas> service(rutas);
        if (download) {
            clsvari *v = vari ? vari : shared().vari;
            // The list shows as soon as the answer is read and checked; it is
            // stored right after, off the UI thread, and the overlay stays
            // up until then. What reads the table (the search, a route's
            // dialog) waits for that store to end too.
            BusyGuard busy(progressbar ? progressbar : shared().progressbar, root());
            RouteDownload downloaded = co_await rutas->fetchRutas();
            if (!self || !service)
                co_return;
            // A non-empty failure map ends the refresh. Its message is shown only if this fill is
            // still the newest.
            if (!downloaded.failure.isEmpty()) {
                busy.release();
                if (v && fill.current())
                    co_await v->MsgboxError(downloaded.failure.text(QStringLiteral("msj")));
                co_return;
            }
            co_await rankingReady();
            if (!self || !service)
                co_return;
            const QString criterion = currentCriterion();
            // Rows are put in route order by the criterion before the store starts, so the list
            // shows before the store ends.
            if (fill.current())
                fillRoutes(clsrutas::inRouteOrder(downloaded.rows, criterion), criterion);
            // The download is moved into the store; nothing below reads downloaded.
            const Map stored = co_await rutas->storeRutas(std::move(downloaded));
            if (!self)
                co_return;
            busy.release();
            // On a store error the list is cleared, because its rows were not saved.
            if (values::toBool(stored.get(QStringLiteral("err")))) {
                // The table kept its rows: the list does not show the new ones.
                if (fill.current()) {
                    if (listrutas)
                        listrutas->clear();
                    if (v)
                        co_await v->MsgboxError(stored.text(QStringLiteral("msj")));
                }
                co_return;
            }
            co_return;
        }
        co_await rankingReady();
        // Keystrokes and taps of the same turn end in one fill: the newest.
        co_await async::yieldTurn();
        if (!self || !service || !fill.current())
            co_return;
        // Waits for any store in progress, so the rows come from a finished table.
        co_await rutas->settled();
        if (!self || !service || !fill.current())
            co_return;
        fillRoutes(rutas->routeRows(), currentCriterion());
    } catch (const std::exception &e) {
        log::line(QStringLiteral("pgmenu: the route list could not be read: ") + QString::fromLocal8Bit(e.what()));
    }
}

void pgmenu::txBuscaRutas_TextChanged(const QString &text)
{
    filterRoutes(text);
}

QCoro::Task<void> pgmenu::filterRoutes(QString text)
{
    if (listrutas)
        listrutas->clear();
    // Empty or whitespace-only text shows the full list. RefreshRutas takes its own ticket, which
    // makes any pending filter fill stale.
    if (text.trimmed().isEmpty()) {
        RefreshRutas(false);
        co_return;
    }
    QPointer<pgmenu> self(this);
    // A new ticket per keystroke: with the yield below, only the newest text of a turn fills the
    // list.
    const Ticket fill = m_routeFillTickets.next();
    try {
        co_await rankingReady();
        co_await async::yieldTurn();
        if (!self || !fill.current())
            co_return;
        clsrutas *rutas = routeService();
        if (!rutas)
            co_return;
        QPointer<clsrutas> service(rutas);
        co_await rutas->settled();
        if (!self || !service || !fill.current())
            co_return;
        // routeRows(text) returns only the matching rows; their badges number from 1 within the
        // filtered list.
        fillRoutes(rutas->routeRows(text), currentCriterion());
    } catch (const std::exception &e) {
        log::line(QStringLiteral("pgmenu: the route filter failed: ") + QString::fromLocal8Bit(e.what()));
    }
}

void pgmenu::fillRoutes(const QList<RouteRow> &rows, const QString &criterion)
{
    if (!listrutas)
        return;
    listrutas->clear();
    // Counts the fills done on this page.
    ++routeFills;
    // Every row is 60 high: the list places them without asking each one
    // (emptying the list forgot that).
    listrutas->setUniformItemSizes(true);
    int i = 0;
    for (const RouteRow &r : rows) {
        // The position i becomes the badge index, and dato is derived from the criterion and the
        // route's batalla value.
        listrutas->addItem(new RouteItem(i, r.nom, routerows::dato(criterion, r.batalla), r.cod_ruta));
        ++i;
    }
}

QListWidgetItem *pgmenu::itemsrutas(const Map &fila, int, int height)
{
    // Rebuilds an item from a Tag map; the width argument is unused.
    auto *item = new RouteItem(int(values::toInteger(fila.get(QStringLiteral("index")))),
                               fila.text(QStringLiteral("nom")), fila.text(QStringLiteral("dato")),
                               fila.text(QStringLiteral("cod_ruta")));
    // A size hint is set only for a non-default height. For example, 80 sets QSize(0, 80), while
    // kRowHeight leaves the computed hint.
    if (height != routerows::kRowHeight)
        item->setSizeHint(QSize(0, height));
    return item;
}

void pgmenu::btnrefreshrutas_click()
{
    RefreshRutas(true);
}

void pgmenu::btngrafrutas_click()
{
    EnConstruccion();
}

// ------------------------------------------------------- route dialog

void pgmenu::itemsRutaBTN_Click(int index, const QVariant &)
{
    // Guards against an index from a list that changed after the click.
    if (!listrutas || index < 0 || index >= listrutas->count())
        return;
    routeDialog(listrutas->item(index)->data(routerows::Tag).value<Map>());
}

QCoro::Task<void> pgmenu::routeDialog(Map fila)
{
    QPointer<pgmenu> self(this);
    // A second tap while the information is on its way opens nothing more.
    FlowGuard flow = m_routeDialogFlow.tryStart();
    if (!flow)
        co_return;
    try {
        clsrutas *rutas = routeService();
        clsvari *v = vari ? vari : shared().vari;
        if (!rutas)
            co_return;
        BusyGuard busy(progressbar ? progressbar : shared().progressbar, root());
        // The dialog and the ones opened from it read the route's record.
        QPointer<clsrutas> service(rutas);
        // Waits for any route store in progress, so the route's record is complete when it is
        // read.
        co_await rutas->settled();
        if (!self || !service)
            co_return;
        const Map result = co_await rutas->getInfoRuta(fila.text(QStringLiteral("cod_ruta")));
        if (!self)
            co_return;
        busy.release();
        if (values::toBool(result.get(QStringLiteral("err")))) {
            if (v)
                co_await v->MsgboxError(result.text(QStringLiteral("msj")));
            co_return;
        }
        // A copy of dataResult with the tapped row's nom and cod_ruta added; the dialog and the
        // ones opened from it read these two keys.
        Map info = values::toMap(result.get(QStringLiteral("dataResult"))).clone();
        info.put(QStringLiteral("nom"), fila.text(QStringLiteral("nom")));
        info.put(QStringLiteral("cod_ruta"), fila.text(QStringLiteral("cod_ruta")));

        // A previous route dialog is deleted later; modalrutas then points at the new one.
        if (modalrutas)
            modalrutas->deleteLater();
        auto *dialog = new ModalDialog(root());
        dialog->setObjectName(QStringLiteral("modalrutas"));
        modalrutas = dialog;
        dialog->setButtonRowHeight(0);
        dialog->setBorderWidth(0);
        // Shares of 0.95 and 0.70 for the dialog's size.
        dialog->setSizeShare(0.95, 0.70);
        auto *panel = new QWidget();
        Layouts::loadAndBind(panel, QStringLiteral("Form_mnu_rutas_opciones"), this, routeDialogViews());
        dialog->setPanel(panel);
        const QVariant tag = QVariant::fromValue(info);
        // All three option buttons get the same tag. oprutas2_click and opRutas1_Click both read
        // it from oprutas1.
        for (QPushButton *op : {oprutas1.data(), oprutas2.data(), oprutas3.data()})
            if (op)
                op->setProperty("tag", tag);
        if (oprutas1)
            connect(oprutas1.data(), &QPushButton::clicked, this, &pgmenu::opRutas1_Click);
        if (oprutas2)
            connect(oprutas2.data(), &QPushButton::clicked, this, &pgmenu::oprutas2_click);
        if (oprutas3)
            connect(oprutas3.data(), &QPushButton::clicked, this, &pgmenu::oprutas3_click);
        if (inforuta)
            inforuta->loadHtml(base64::createhtml(QString(), createhtmlinforuta(info)));
        flow.release();
        QPointer<ModalDialog> shown(dialog);
        // Returns when the dialog closes, after which the dialog is deleted if it still exists.
        co_await dialog->showAsync(QString(), QStringLiteral("Ok"));
        if (shown)
            shown->deleteLater();
    } catch (const std::exception &e) {
        log::line(QStringLiteral("pgmenu: the route dialog failed: ") + QString::fromLocal8Bit(e.what()));
    }
}

QString pgmenu::createhtmlinforuta(const Map &info)
{
    Map acceso;
    // If dataruta2 throws, acceso stays empty, so the password and registration code cells are
    // blank.
    if (clsrutas *rutas = routeService()) {
        try {
            acceso = rutas->dataruta2(info.text(QStringLiteral("cod_ruta")));
        } catch (const std::exception &) {
            acceso = Map();
        }
    }
    // Every value taken from data is escaped; only the constant labels go in raw.
    const auto esc = [](const QString &s) { return base64::htmlEscape(s); };
    const auto row = [](const QString &label, const QString &cell) {
        return QStringLiteral("<tr><td class=\"col1\">") + label + QStringLiteral("</td><td class=\"col2\">") + cell +
               QStringLiteral("</td></tr>\n");
    };
    // Capital and cash are formatted by amountText and highlighted.
    const auto marked = [&](const QVariant &amount) {
        return QStringLiteral("<b style=\"background-color: #FFFF00\">") + esc(amountText(amount)) +
               QStringLiteral("</b>");
    };
    QString html = QStringLiteral("\n");
    html += QStringLiteral("<p style=\"color:orange\">La información que se muestra aquí, está basada en la última "
                           "vez que la ruta fue liquidada.</p>\n");
    html += QStringLiteral("<table>\n");
    html += QStringLiteral("<tr><th colspan=\"2\" class=\"fila_title\">") + esc(info.text(QStringLiteral("nom"))) +
            QStringLiteral("</th></tr>\n");
    html += row(QStringLiteral("Fecha de Registro"), esc(info.text(QStringLiteral("fecha_reg"))));
    html += row(QStringLiteral("Liquidación"), esc(info.text(QStringLiteral("fecha_repor"))));
    html += row(QStringLiteral("Créditos"), esc(info.text(QStringLiteral("clientes"))));
    html += row(QStringLiteral("Capital"), marked(info.get(QStringLiteral("capital"))));
    html += row(QStringLiteral("Caja"), marked(info.get(QStringLiteral("caja"))));
    html += row(QStringLiteral("Correo"), esc(info.text(QStringLiteral("correo"))));
    // The password never goes into the page: a mask of fixed length.
    html += row(QStringLiteral("Clave"), acceso.text(QStringLiteral("pass")).isEmpty() ? QString()
                                                                                      : QStringLiteral("••••••"));
    html += row(QStringLiteral("Código de registro"), esc(acceso.text(QStringLiteral("cod_reg"))));
    html += row(QStringLiteral("Código de ruta"), esc(info.text(QStringLiteral("cod_ruta"))));
    html += QStringLiteral("</table>\n");
    return html;
}

void pgmenu::oprutas3_click()
{
    // Closes the route dialog with result 0; routeDialog then deletes it.
    if (modalrutas)
        modalrutas->closeWith(0);
}

// ---------------------------------------------------- access password

void pgmenu::oprutas2_click()
{
    // Read before the route dialog closes; all three option buttons share this tag.
    const Map info = oprutas1 ? oprutas1->property("tag").value<Map>() : Map();
    if (modalrutas)
        modalrutas->closeWith(0);
    // The previous access dialog is deleted later, and the new one replaces it in modalaccrutas.
    if (modalaccrutas)
        modalaccrutas->deleteLater();
    auto *dialog = new ModalDialog(root());
    dialog->setObjectName(QStringLiteral("modalaccrutas"));
    modalaccrutas = dialog;
    dialog->setButtonRowHeight(0);
    dialog->setBorderWidth(0);
    dialog->setSizeShare(0.95, 0.95);
    auto *panel = new QWidget();
    Layouts::loadAndBind(panel, QStringLiteral("Form_mnu_rutas_acc"), this, accessViews());
    dialog->setPanel(panel);
    if (lbaccesos)
        lbaccesos->setText(QStringLiteral("ACCESOS | ") + info.text(QStringLiteral("nom")));
    for (HintTextField *f : {txnewpass1.data(), txnewpass2.data()})
        if (f)
            f->setMasked(true);
    if (btnsavepass) {
        // The save button carries the route's info, so savePass knows which route's code to use.
        btnsavepass->setProperty("tag", QVariant::fromValue(info));
        connect(btnsavepass.data(), &QPushButton::clicked, this, &pgmenu::btnSavePass_Click);
    }
    if (btnregreacc)
        connect(btnregreacc.data(), &QPushButton::clicked, this, &pgmenu::btnregreacc_click);
    // Not awaited. The closed dialog is deleted only when the next one opens.
    dialog->showAsync();
}

void pgmenu::btnregreacc_click()
{
    if (modalaccrutas)
        modalaccrutas->closeWith(0);
}

void pgmenu::btnSavePass_Click()
{
    if (!btnsavepass)
        return;
    savePass(btnsavepass->property("tag").value<Map>());
}

QCoro::Task<void> pgmenu::savePass(Map info)
{
    QPointer<pgmenu> self(this);
    // Stops a second save from starting while one is still on its way.
    FlowGuard flow = m_savePassFlow.tryStart();
    if (!flow)
        co_return;
    try {
        clsvari *v = vari ? vari : shared().vari;
        clsrutas *rutas = routeService();
        QPointer<HintTextField> first = txnewpass1;
        QPointer<HintTextField> second = txnewpass2;
        QPointer<ModalDialog> dialog = modalaccrutas;
        if (!rutas || !v || !first || !second)
            co_return;
        const QString code = info.text(QStringLiteral("cod_ruta"));
        // A copy of the route's local access record. The new password goes into it only after the
        // service accepts the change.
        Map acceso = rutas->dataruta2(code).clone();

        const QString typed = first->text();
        const QString trimmed = typed.trimmed();
        QString message;
        QPointer<HintTextField> focus = first;
        enum { None, Cut, NoBlanks } fix = None;
        // Checks run in this order and only the first failure is reported. For example,
        // "abcdefghij" fails the length check and the field is cut to "abcdefgh"; " abc " passes
        // the length check (trimmed to 3) but fails the space check and becomes "abc".
        if (trimmed.isEmpty()) {
            message = QStringLiteral("Escriba la nueva clave.");
        } else if (trimmed.size() > 8) {
            message = QStringLiteral("La clave es muy larga, se requieren 8 dígitos alfanuméricos.");
            fix = Cut;
        } else if (typed.contains(QLatin1Char(' '))) {
            message = QStringLiteral("La clave no puede contener espacios.");
            fix = NoBlanks;
        } else if (const QString dropped = droppedIn(typed); !dropped.isEmpty()) {
            // The service would send the password without these characters:
            // the collector's password must be exactly what was typed.
            message = QStringLiteral("La clave no puede contener estos caracteres: ") + dropped;
        } else if (typed.compare(acceso.text(QStringLiteral("pass")), Qt::CaseInsensitive) == 0) {
            message = QStringLiteral("La idea es cambiar la clave, estás poniendo la clave que ya existe.");
        } else if (typed != second->text()) {
            message = QStringLiteral("Las claves no coinciden.");
            focus = second;
        } else if (acceso.isEmpty()) {
            message = QStringLiteral("Esta ruta no tiene datos de acceso en este equipo; actualice la lista de "
                                     "rutas e intente de nuevo.");
        }
        if (!message.isEmpty()) {
            co_await v->MsgboxAlert(message);
            // Checked because the alert is awaited; a closed dialog leaves the field alone.
            if (!self || !first)
                co_return;
            if (fix == Cut)
                first->setText(typed.left(8));
            else if (fix == NoBlanks)
                first->setText(QString(typed).remove(QLatin1Char(' ')));
            if (focus)
                focus->setFocus(Qt::OtherFocusReason);
            co_return;
        }

        BusyGuard busy(progressbar ? progressbar : shared().progressbar, pnlcontenacc.data());
        Map data;
        data.put(QStringLiteral("correo"), acceso.get(QStringLiteral("correo")));
        data.put(QStringLiteral("cod_reg"), acceso.get(QStringLiteral("cod_reg")));
        // The trimmed password is sent through cleartext, and the same value is stored locally
        // below.
        data.put(QStringLiteral("pass"), base64::cleartext(trimmed));
        const Map result = co_await rutas->upPassRutas(data);
        if (!self)
            co_return;
        if (values::toBool(result.get(QStringLiteral("err")))) {
            busy.release();
            co_await v->MsgboxError(result.text(QStringLiteral("msj")));
            co_return;
        }
        // Done only after the service succeeds, so the local record never holds a password the
        // service refused.
        acceso.put(QStringLiteral("pass"), data.get(QStringLiteral("pass")));
        // Writes the updated access record for this route's code as JSON.
        co_await rutas->upPassLocal(code, base64::createjson(acceso, false));
        if (!self)
            co_return;
        busy.release();
        co_await v->MsgboxInfo(QStringLiteral("La clave se cambió correctamente."));
        if (!self)
            co_return;
        // The dialog captured at the start is closed only if it still exists.
        if (dialog)
            dialog->closeWith(0);
    } catch (const std::exception &e) {
        log::line(QStringLiteral("pgmenu: the access password change failed: ") + QString::fromLocal8Bit(e.what()));
    }
}

// --------------------------------------------------------- permissions

void pgmenu::opRutas1_Click()
{
    // Read before the route dialog closes; the tag holds the route's info with its nom and
    // cod_ruta.
    const Map info = oprutas1 ? oprutas1->property("tag").value<Map>() : Map();
    if (modalrutas)
        modalrutas->closeWith(0);
    permissionsDialog(info);
}

QCoro::Task<void> pgmenu::permissionsDialog(Map info)
{
    QPointer<pgmenu> self(this);
    try {
        clsvari *v = vari ? vari : shared().vari;
        clsrutas *rutas = routeService();
        if (!rutas || !v)
            co_return;
        // A previous permissions dialog is deleted later; modalpermisosrutas then points at the
        // new one.
        if (modalpermisosrutas)
            modalpermisosrutas->deleteLater();
        auto *dialog = new ModalDialog(root());
        dialog->setObjectName(QStringLiteral("modalpermisosrutas"));
        modalpermisosrutas = dialog;
        QPointer<ModalDialog> shown(dialog);
        dialog->setButtonRowHeight(0);
        dialog->setBorderWidth(0);
        dialog->setSizeShare(0.95, 0.95);
        auto *panel = new QWidget();
        Layouts::loadAndBind(panel, QStringLiteral("Form_mnu_rutas_per"), this, permissionViews());
        dialog->setPanel(panel);
        QPointer<ViewList> list = listperm;
        if (list) {
            list->setFrameShape(QFrame::NoFrame);
            list->setStyleSheet(
                QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
        }
        if (lbpernomruta)
            lbpernomruta->setText(QStringLiteral("PERMISOS | ") + info.text(QStringLiteral("nom")));
        if (btnperregre)
            connect(btnperregre.data(), &QPushButton::clicked, this, &pgmenu::btnperregre_click);
        // Not awaited: the dialog shows while the permissions download below.
        dialog->showAsync();

        // The overlay covers the dialog's panel with a loading message until every row is added or
        // the load fails.
        BusyGuard busy(progressbar ? progressbar : shared().progressbar, pnlcontenper.data(),
                       QStringLiteral("Cargando permisos, espere..."));
        const Map result = co_await rutas->getPermisos(info.text(QStringLiteral("cod_ruta")));
        if (!self || !shown)
            co_return;
        QString failure;
        QVariantList permisos;
        if (values::toBool(result.get(QStringLiteral("err")))) {
            failure = result.text(QStringLiteral("msj"));
        } else {
            try {
                // Every element must be a map, or the whole download fails before any row is
                // shown.
                permisos = base64::answerlist(result.text(QStringLiteral("dataResult")));
                for (const QVariant &p : std::as_const(permisos))
                    if (!values::isMap(p))
                        throw std::runtime_error("un permiso no es un objeto");
            } catch (const VornError &e) {
                failure = QStringLiteral("La descarga de getPermisos fallo:\n\n") + e.message();
            } catch (const std::exception &e) {
                failure = QStringLiteral("La descarga de getPermisos fallo:\n\n") + QString::fromLocal8Bit(e.what());
            }
        }
        if (!failure.isEmpty()) {
            busy.release();
            co_await v->MsgboxError(failure);
            if (!self)
                co_return;
            // A failed download closes the dialog after the error box.
            if (shown)
                shown->closeWith(0);
            co_return;
        }
        if (list)
            list->clear();
        for (const QVariant &p : std::as_const(permisos)) {
            // Checked before each row, so closing the dialog stops the fill.
            if (!list || !shown)
                co_return;
            Map row = values::toMap(p).clone();
            // Each row carries the route's info, so UpdatePermiso can read the route's code from
            // the row.
            row.put(QStringLiteral("DATA_RUTA"), QVariant::fromValue(info));
            const int width = list->viewport()->width();
            list->add(itemspermisos(row, width, 80), 80, 0, row.text(QStringLiteral("nom")));
            co_await async::yieldTurn();
            if (!self)
                co_return;
        }
        busy.release();
    } catch (const std::exception &e) {
        log::line(QStringLiteral("pgmenu: the permissions dialog failed: ") + QString::fromLocal8Bit(e.what()));
    }
}

QWidget *pgmenu::itemspermisos(const Map &row, int width, int height)
{
    auto *panel = new QWidget();
    panel->resize(width, height);
    Layouts::load(QStringLiteral("Form_mnu_rutas_per_items"), panel, this);
    const QVariant tag = QVariant::fromValue(row);
    if (auto *l = panel->findChild<QLabel *>(QStringLiteral("percol1")))
        l->setText(row.text(QStringLiteral("orden")));
    if (auto *l = panel->findChild<QLabel *>(QStringLiteral("percol2")))
        l->setText(row.text(QStringLiteral("nom")));
    auto *tx = panel->findChild<HintTextField *>(QStringLiteral("txper"));
    auto *op = panel->findChild<QPushButton *>(QStringLiteral("opper"));
    bool isNumber = false;
    try {
        // tipo 2 marks a numeric permission. Any other value, or one that cannot convert, makes
        // the row an on/off toggle.
        isNumber = values::toInteger(row.get(QStringLiteral("tipo"))) == 2;
    } catch (const std::exception &) {
        isNumber = false;
    }
    if (tx) {
        tx->setVisible(isNumber);
        if (isNumber)
            tx->setText(row.text(QStringLiteral("STATE")));
        // Both controls get the tag and the connection even when hidden; only the visible one can
        // be used.
        tx->setProperty("tag", tag);
        connect(tx, &HintTextField::enterPressed, this, &pgmenu::txPer_EnterPressed);
    }
    if (op) {
        op->setVisible(!isNumber);
        setGlyph(op, stateOf(row) == 1);
        op->setProperty("tag", tag);
        connect(op, &QPushButton::clicked, this, &pgmenu::opPer_Click);
    }
    if (auto *b = panel->findChild<QPushButton *>(QStringLiteral("btnper1"))) {
        b->setProperty("tag", tag);
        connect(b, &QPushButton::clicked, this, &pgmenu::btnPer1_Click);
    }
    // Hidden until UpdatePermiso finds it by this name in the control's parent panel.
    if (auto *pg = panel->findChild<LoadingIndicator *>(QStringLiteral("pgbper")))
        pg->hide();
    return panel;
}

void pgmenu::btnPer1_Click()
{
    auto *b = qobject_cast<QWidget *>(sender());
    if (b)
        permissionInfo(b->property("tag").value<Map>());
}

QCoro::Task<void> pgmenu::permissionInfo(Map row)
{
    if (clsvari *v = vari ? vari : shared().vari)
        co_await v->MsgboxInfo(QStringLiteral("Permiso #") + row.text(QStringLiteral("orden")) + QStringLiteral(":\n") +
                               QStringLiteral("\n") + row.text(QStringLiteral("descrip")));
}

void pgmenu::opPer_Click()
{
    auto *op = qobject_cast<QWidget *>(sender());
    if (op)
        UpdatePermiso(op->property("tag").value<Map>(), op);
}

void pgmenu::txPer_EnterPressed()
{
    auto *tx = qobject_cast<HintTextField *>(sender());
    if (tx)
        permissionNumber(tx->property("tag").value<Map>(), tx);
}

QCoro::Task<void> pgmenu::permissionNumber(Map row, QPointer<HintTextField> field)
{
    QPointer<pgmenu> self(this);
    clsvari *v = vari ? vari : shared().vari;
    if (!field || !v)
        co_return;
    // Only a finite decimal that fits the setting: no exponent, "inf" or "nan".
    const auto number = numbers::parseDecimal(field->text().trimmed(), kMinValue, kMaxValue);
    const auto whole = number ? numbers::wholePart(*number) : std::nullopt;
    if (!whole) {
        co_await v->MsgboxAlert(QStringLiteral("El valor tiene que ser un número"));
        if (!self || !field)
            co_return;
        field->clear();
        field->setFocus(Qt::OtherFocusReason);
        co_return;
    }
    // An unchanged value sends nothing; for example, STATE 5 and a typed 5.
    if (*whole == stateOf(row)) {
        co_await v->MsgboxAlert(QStringLiteral("La ruta ya tiene este valor aplicado."));
        co_return;
    }
    // UpdatePermiso parses the field's text again on its own.
    UpdatePermiso(row, field.data());
}

QCoro::Task<bool> pgmenu::UpdatePermiso(Map row, QPointer<QWidget> control)
{
    QPointer<pgmenu> self(this);
    try {
        clsvari *v = vari ? vari : shared().vari;
        clsrutas *rutas = routeService();
        if (!rutas || !v || !control)
            co_return false;
        bool isNumber = false;
        try {
            isNumber = values::toInteger(row.get(QStringLiteral("tipo"))) == 2;
        } catch (const std::exception &) {
            isNumber = false;
        }
        // With perall checked, the change goes to every route in the service's list, after
        // confirmation.
        const bool all = perall && perall->isChecked();
        if (all) {
            const int code = co_await MsgBox::show(
                QStringLiteral("Confirmar"),
                QStringLiteral("Aplicar el mismo permiso a todas las rutas podría tardar unos minutos.\n") +
                    QStringLiteral("\n") + QStringLiteral("¿Continuar?"),
                QStringLiteral("Si"), QString(), QStringLiteral("No"));
            // Declining returns true without sending anything, and the control stays as it is.
            if (!self || code != answer::Positive || !control)
                co_return true;
        }
        // The value: the number typed, or the switch turned to what it does
        // not show now.
        qint64 newValor = 0;
        if (isNumber) {
            auto *field = qobject_cast<QLineEdit *>(control.data());
            const auto number =
                field ? numbers::parseDecimal(field->text().trimmed(), kMinValue, kMaxValue) : std::nullopt;
            const auto whole = number ? numbers::wholePart(*number) : std::nullopt;
            // Unparsable text returns false before the control is hidden, so the row is left
            // unchanged.
            if (!whole)
                co_return false;
            newValor = *whole;
        } else {
            // The toggle sends the opposite of the state: STATE 1 sends 0, and any other value
            // sends 1.
            newValor = stateOf(row) == 1 ? 0 : 1;
        }

        QPointer<LoadingIndicator> indicator;
        // The indicator is looked up in the control's own row panel, and the control is hidden
        // while the change is sent.
        if (QWidget *panel = control->parentWidget())
            indicator = panel->findChild<LoadingIndicator *>(QStringLiteral("pgbper"));
        if (indicator)
            indicator->show();
        control->hide();

        QVariantList codes;
        if (all) {
            // The codes of all routes the service holds. A single change uses only the row's
            // DATA_RUTA code.
            for (const QVariantMap &r : rutas->getrutas())
                codes.append(r.value(QStringLiteral("cod_ruta")).toString());
        } else {
            codes.append(row.map(QStringLiteral("DATA_RUTA")).text(QStringLiteral("cod_ruta")));
        }
        Map request;
        // The codes go as a JSON list, together with the permission's col and the new value.
        request.put(QStringLiteral("codes_rutas"), base64::createjson2(codes, false));
        request.put(QStringLiteral("colp"), row.get(QStringLiteral("col")));
        request.put(QStringLiteral("new_valor"), newValor);
        const Map result = co_await rutas->updatePer(request, row);
        // The dialog (or the whole page) may have gone meanwhile: nothing of
        // it is touched then.
        if (!self)
            co_return false;
        if (indicator)
            indicator->hide();
        if (control)
            control->show();
        if (values::toBool(result.get(QStringLiteral("err")))) {
            // The error box is shown only while the row's control still exists, that is, while the
            // dialog is open.
            if (control)
                co_await v->MsgboxError(result.text(QStringLiteral("msj")));
            co_return false;
        }
        // STATE is updated so the toggle's next click sends the opposite. A numeric field already
        // shows the typed value.
        row.put(QStringLiteral("STATE"), newValor);
        if (!isNumber && control)
            setGlyph(qobject_cast<QPushButton *>(control.data()), newValor == 1);
        co_return true;
    } catch (const std::exception &e) {
        log::line(QStringLiteral("pgmenu: the permission change failed: ") + QString::fromLocal8Bit(e.what()));
        co_return false;
    }
}

void pgmenu::btnperregre_click()
{
    // Nothing of the dialog is kept: a change still on its way finds its
    // views gone and leaves them alone.
    if (ModalDialog *dialog = modalpermisosrutas) {
        // Closed and then deleted later; opening a new permissions dialog creates a fresh one.
        dialog->closeWith(0);
        dialog->deleteLater();
    }
}

} // namespace vorn
