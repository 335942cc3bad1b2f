/*
 * Lists the report summary's columns, one row per column with a state button, and shows or hides a
 * column on the server when its button is tapped. Each appearance clears the root, binds the
 * layout, loads the notice into the web view and fetches the list through report.allColum. Each
 * row comes from a sub-layout, and its button keeps the column's map as a property. A tap reads
 * that map back, calls addColum or delColum by the stored state, and on success repaints the
 * button and stores the flipped state. A ticket counter sets aside list answers of an earlier
 * request or session, and an in-flight guard lets only one change run at a time.
 */
#include "pages/reports/pgrsg_colum.h"

#include "core/local/clsaccesos.h"
#include "core/util/base64.h"
#include "platform/iconfont.h"
#include "platform/log.h"
#include "platform/webview.h"
#include "ui/common/clsprogressbar.h"
#include "ui/common/clsvari.h"

#include <QColor>
#include <QLabel>
#include <QPushButton>

namespace vorn {

namespace {

// Property name under which each state button keeps its column map. columnOf reads it, and
// btnState_Click rewrites it after a change.
const char *kColumnProperty = "columna";

// A value read as a 32-bit whole number; -1 when it is none.
qint64 number32(const QVariant &v)
{
    // A throw from values::toInteger or a value outside the signed 32-bit range gives -1, which no
    // caller's test for 0 or 1 matches. For example, 3000000000 gives -1.
    try {
        const qint64 n = values::toInteger(v);
        return (n < -2147483648LL || n > 2147483647LL) ? -1 : n;
    } catch (const std::exception &) {
        return -1;
    }
}

} // namespace

const QString pgrsg_colum::infostr = QStringLiteral(
    "\n\t<p style =\"color: #32B4E5; margin: 0\">\n"
    "\tEn esta configuración puedes mostrar y ocultar columnas según lo deseas.\n"
    "\t</p>\n"
    "\t<ul style=\"margin:0; font-size: 12px;\">\n"
    "\t<li>Tenga en cuenta que algunas columnas son obligatorias y no podrás configurarlas.</li>\n"
    "\t<li>Los reportes exportados a Excel tomarán esta configuración.</li>\n"
    "\t<li>Si otra persona está en vorn en este momento, con este usuario, recibe la misma configuración.</li>\n"
    "\t<li>Esta configuración solo es valida para vorns instalados, no es compatible con vorn en la web.</li>\n"
    "\t</ul>");

const QList<Layouts::View<pgrsg_colum>> &pgrsg_colum::formViews()
{
    static const QList<Layouts::View<pgrsg_colum>> views = {
        Layouts::view("pnlcont", &pgrsg_colum::pnlcont), Layouts::view("info", &pgrsg_colum::info),
        Layouts::view("pnlcol", &pgrsg_colum::pnlcol),   Layouts::view("lbcol1", &pgrsg_colum::lbcol1),
        Layouts::view("lbcol2", &pgrsg_colum::lbcol2),   Layouts::view("listcol", &pgrsg_colum::listcol),
    };
    return views;
}

// Takes vari and progressbar from the shared state. Without accesos no session signal is
// connected, so no login or logout clears the list.
void pgrsg_colum::initialize()
{
    report.initialize();
    vari = shared().vari;
    progressbar = shared().progressbar;
    if (shared().accesos)
        connect(shared().accesos, &clsaccesos::sessionChanged, this, &pgrsg_colum::forgetSession);
    initialized = true;
}

void pgrsg_colum::forgetSession()
{
    // Resetting the counter makes the ticket of any list request still on its way not current, so
    // allColum drops its answer.
    m_loads.reset();
    if (listcol)
        listcol->clear();
}

void pgrsg_colum::Page_Created(QWidget *)
{
    if (vari)
        vari->ajustestandar(this, QStringLiteral("Columnas del reporte"));
}

void pgrsg_colum::Page_Appear()
{
    if (!root())
        return;
    // Clearing the panel removes the previous appearance's views, so the bound pointers and the
    // list buttons belong to the new layout.
    anim::clearPanel(root());
    Layouts::loadAndBind(root(), QStringLiteral("Form_Mnu_RSG_Columnas"), this, formViews());
    if (info)
        info->loadHtml(infostr);
    // Started without awaiting: Page_Appear returns at the coroutine's first suspension.
    allColum();
}

QCoro::Task<void> pgrsg_colum::allColum()
{
    QPointer<pgrsg_colum> self(this);
    // The ticket is taken before the request, so a later appearance or a forgetSession makes this
    // answer stale.
    const Ticket ticket = m_loads.next();
    BusyGuard busy(progressbar, root());
    const Map r = co_await report.allColum();
    if (!self || !ticket.current())
        co_return;
    // The overlay hold ends before any message box is shown.
    busy.release();
    if (values::toBool(r.get(QStringLiteral("err")))) {
        if (vari)
            co_await vari->MsgboxError(r.text(QStringLiteral("msj")));
        co_return;
    }
    if (!listcol)
        co_return;
    // Each map entry becomes one 50-pixel row as wide as the viewport, with the column as item
    // value and its title as text. Entries that are not maps are logged and skipped.
    for (const QVariant &c : r.list(QStringLiteral("dataResult"))) {
        if (!values::isMap(c)) {
            log::line(QStringLiteral("pgrsg_colum: a column that is not an object was skipped"));
            continue;
        }
        const Map column = values::toMap(c);
        listcol->add(createlistitem(column, listcol->viewport()->width(), 50), 50, QVariant::fromValue(column),
                     column.text(QStringLiteral("title")));
    }
}

// Loads the icon font, sets the glyph at size 18, and writes a transparent borderless style in the
// given colour. HexRgb drops the alpha, so kBlue 0xFF32B4E5 gives "#32b4e5".
void pgrsg_colum::paint(QPushButton *button, char32_t glyph, quint32 argb)
{
    if (!button)
        return;
    iconfont::load();
    button->setFont(iconfont::font(18));
    button->setText(iconfont::glyph(glyph));
    button->setStyleSheet(QStringLiteral("background-color: transparent; border: none; color: %1;")
                              .arg(QColor::fromRgba(argb).name(QColor::HexRgb)));
}

Map pgrsg_colum::columnOf(const QPushButton *button)
{
    // A null button, or one without the property, gives an empty Map.
    return button ? button->property(kColumnProperty).value<Map>() : Map();
}

QWidget *pgrsg_colum::createlistitem(const Map &column, int width, int height)
{
    // The panel is returned even when the sub-layout or its button cannot be found, so the list
    // always gets a row.
    auto *panel = new QWidget;
    panel->resize(width, height);
    QWidget *form = Layouts::load(QStringLiteral("Form_Mnu_RSG_Columnas_config"), panel, this);
    auto *name = form ? form->findChild<QLabel *>(QStringLiteral("lb_nom_col")) : nullptr;
    auto *button = form ? form->findChild<QPushButton *>(QStringLiteral("btnstate")) : nullptr;
    if (name)
        name->setText(column.text(QStringLiteral("title")));
    if (!button)
        return panel;
    button->setAccessibleName(column.text(QStringLiteral("title")));
    // Mandatory columns take red from vari, or opaque red when vari is null, and are disabled so
    // no tap reaches btnState_Click.
    if (number32(column.get(QStringLiteral("obligado"))) == 1) {
        paint(button, kTicked, vari ? vari->getrojo() : 0xFFFF0000u);
        button->setEnabled(false);
    } else {
        if (number32(column.get(QStringLiteral("state"))) == 1) {
            paint(button, kTicked, kBlue);
        } else {
            // The layout's own text colour until the user hides a column.
            const QString layoutStyle = button->styleSheet();
            paint(button, kEmpty, kBlack);
            // The layout's saved style is appended after the paint style, so its later rules win
            // over the black that paint set.
            button->setStyleSheet(QStringLiteral("background-color: transparent; border: none; ") + layoutStyle);
        }
        button->setEnabled(true);
    }
    // The map is stored on the button so that each tap reads the current state, not the state at
    // row creation.
    button->setProperty(kColumnProperty, QVariant::fromValue(column));
    // The guarded pointer lets the handler see that the button was destroyed with its list.
    QPointer<QPushButton> guarded(button);
    connect(button, &QPushButton::clicked, this, [this, guarded]() { btnState_Click(guarded); });
    return panel;
}

QCoro::Task<void> pgrsg_colum::btnState_Click(QPointer<QPushButton> button)
{
    if (!button)
        co_return;
    // One change at a time: a tap while a change runs starts nothing.
    FlowGuard flow = m_change.tryStart();
    if (!flow)
        co_return;
    QPointer<pgrsg_colum> self(this);
    const Map column = columnOf(button);
    // Mandatory columns never change, even if a tap gets here.
    if (number32(column.get(QStringLiteral("obligado"))) == 1)
        co_return;
    const qint64 state = number32(column.get(QStringLiteral("state")));
    // A state that is neither 0 nor 1, including the -1 of an unreadable value, starts no request.
    if (state != 0 && state != 1)
        co_return;
    const QString code = column.text(QStringLiteral("cod_col"));
    BusyGuard busy(progressbar, root());
    Map r;
    // Stored state 0 asks the server to add (show) the column; state 1 asks it to remove it.
    if (state == 0)
        r = co_await report.addColum(code);
    else
        r = co_await report.delColum(code);
    // If the page went away during the request, nothing more happens.
    if (!self)
        co_return;
    busy.release();
    if (values::toBool(r.get(QStringLiteral("err")))) {
        if (vari)
            co_await vari->MsgboxError(r.text(QStringLiteral("msj")));
        co_return;
    }
    // A button of an earlier appearance is gone with its list.
    if (!button)
        co_return;
    // The flipped state is stored through mpadd, so the next tap makes the opposite call. For
    // example, state 0 leads to addColum, then state 1 and a ticked blue button.
    const qint64 now = state == 0 ? 1 : 0;
    button->setProperty(kColumnProperty, QVariant::fromValue(base64::mpadd(column, QStringLiteral("state"), now)));
    paint(button, now == 1 ? kTicked : kEmpty, now == 1 ? kBlue : kBlack);
}

} // namespace vorn
