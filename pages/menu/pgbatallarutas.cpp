/*
 * Keeps the device's single route ranking criterion in a local SQL table and runs the page where
 * the user picks it. initialize opens the store and creates the table. Page_Created loads the
 * form, fills the drop-down with an empty item followed by criterios(), and sets up the buttons
 * one turn later. getbatallapor and setbatallapor read and write the table's one row. guardar,
 * started by btn1, checks the choice, writes it, waits for the confirmation, clears the shared
 * route rows and closes the page; m_saving keeps a second tap from starting another save
 * meanwhile.
 */
#include "pages/menu/pgbatallarutas.h"

#include "core/util/base64.h"
#include "platform/async.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/pagemanager.h"
#include "platform/views.h"
#include "ui/common/boton.h"
#include "ui/common/clsvari.h"

#include <QLabel>

namespace vorn {

namespace {
constexpr char32_t kGlyphGuardar = 0xF0C7; // floppy-o
constexpr char32_t kGlyphCerrar = 0xF00D;  // times
const QString kNoBatallar = QStringLiteral("NO BATALLAR");
} // namespace

// Page_Created puts an empty string before this list, so the drop-down's index 1 is "ABONOS" and
// index 0 means nothing chosen; "NO BATALLAR" is stored like any other criterion.
QStringList pgbatallarutas::criterios()
{
    return {QStringLiteral("ABONOS"),   QStringLiteral("COBRO"),   QStringLiteral("CRÉDITOS"),
            QStringLiteral("UTILIDAD"), QStringLiteral("CAPITAL"), kNoBatallar};
}

QString pgbatallarutas::mensajeExito(const QString &criterio)
{
    // An unknown criterion matches no branch below, leaves ending empty, and the message stops
    // right after "primer puesto, ".
    if (criterio == kNoBatallar)
        return QStringLiteral("¡Configuración exitosa!\n\nLas rutas no batallaran, se ordenaran en la lista por nombre "
                              "y el valor por defecto será abonos.");
    QString ending;
    // "CRÉDITOS" holds a non-ASCII letter, so it is compared through QStringLiteral, which decodes
    // the source text, instead of through QLatin1String like the ASCII names.
    if (criterio == QLatin1String("ABONOS"))
        ending = QStringLiteral("según los abonos obtenidos en su última liquidación.");
    else if (criterio == QLatin1String("COBRO"))
        ending = QStringLiteral("según lo que cobraron en su última liquidación.");
    else if (criterio == QStringLiteral("CRÉDITOS"))
        ending = QStringLiteral("según los créditos realizados en su última liquidación.");
    else if (criterio == QLatin1String("UTILIDAD"))
        ending = QStringLiteral("según la utilidad obtenida en su última liquidación.");
    else if (criterio == QLatin1String("CAPITAL"))
        ending = QStringLiteral("según el valor en saldo de su última liquidación.");
    return QStringLiteral("¡Configuración exitosa!\n\nLas rutas entran en batalla por el primer puesto, ") + ending;
}

void pgbatallarutas::initialize()
{
    // May stay null; guardar falls back to shared().vari at save time.
    vari = shared().vari;
    // A failed open is only logged and the page still counts as initialized; getbatallapor then
    // returns "ABONOS" whenever its count query yields no value.
    if (!db.open(files::docPath(batallas)))
        log::line(QStringLiteral("pgbatallarutas: cannot open the criterion store: ") + db.lastError());
    else
        db.exec(QStringLiteral("CREATE TABLE if not exists batallaPor(campo TEXT, rowid INTEGER PRIMARY KEY AUTOINCREMENT)"));
    initialized = true;
}

void pgbatallarutas::Page_Created(QWidget *rootView)
{
    // ajustestandar runs before the null check, so the title is set even when the form fails to
    // load.
    QWidget *form = Layouts::load(QStringLiteral("Form_Config_Batallas"), rootView, this);
    if (vari)
        vari->ajustestandar(this, title_page);
    if (!form) {
        log::line(QStringLiteral("pgbatallarutas: the layout Form_Config_Batallas could not be loaded"));
        return;
    }
    // Each lookup goes by object name; a view missing from the layout stays null, and every later
    // use checks for that.
    cbmcampos = form->findChild<DropDown *>(QStringLiteral("cbmcampos"));
    btn1 = form->findChild<boton *>(QStringLiteral("btn1"));
    btn2 = form->findChild<boton *>(QStringLiteral("btn2"));
    lb1 = form->findChild<QLabel *>(QStringLiteral("lb1"));
    pnl1 = form->findChild<QWidget *>(QStringLiteral("pnl1"));
    pnl2 = form->findChild<QWidget *>(QStringLiteral("pnl2"));
    if (cbmcampos)
        cbmcampos->setItems(QStringList{QString()} + criterios());
    // Not awaited: the coroutine runs up to its first yield and finishes on a later turn.
    ajustarBotones();
}

// The custom buttons are set up one turn after their layout has loaded.
QCoro::Task<void> pgbatallarutas::ajustarBotones()
{
    // The guard lets the coroutine end quietly if the page is destroyed during the yielded turn.
    QPointer<pgbatallarutas> self(this);
    co_await async::yieldTurn();
    if (!self)
        co_return;
    if (btn1)
        btn1->setupdate(kGlyphGuardar, QStringLiteral("Guardar"));
    if (btn2)
        btn2->setupdate(kGlyphCerrar, QStringLiteral("Cerrar"));
}

QString pgbatallarutas::getbatallapor()
{
    // The count comes first so that an empty table, or a failed query, gives the default "ABONOS"
    // instead of an empty criterion.
    const auto count = db.scalar(QStringLiteral("select count(*) from batallaPor"));
    if (!count || count->toLongLong() == 0)
        return QStringLiteral("ABONOS");
    const auto campo = db.scalar(QStringLiteral("select campo from batallaPor"));
    return campo ? campo->toString() : QStringLiteral("ABONOS");
}

void pgbatallarutas::setbatallapor(const QString &criterio)
{
    // The first save inserts the row and later saves update it, so the table never grows. Example:
    // saving "COBRO" on an empty table inserts row 1; saving "CAPITAL" afterwards rewrites that
    // row and the count stays 1.
    const auto count = db.scalar(QStringLiteral("select count(*) from batallaPor"));
    if (!count || count->toLongLong() == 0)
        db.exec(QStringLiteral("insert into batallaPor(campo) values(?)"), {criterio});
    else
        db.exec(QStringLiteral("update batallaPor set campo = ?"), {criterio});
}

void pgbatallarutas::btn1_Click()
{
    // The task is not awaited; m_saving, not the caller, prevents overlapping saves.
    guardar();
}

void pgbatallarutas::btn2_Click()
{
    if (auto *pm = PageManager::instance())
        pm->ClosePage(this);
}

void pgbatallarutas::forgetSession()
{
    if (cbmcampos)
        cbmcampos->setSelectedIndex(0);
}

QCoro::Task<void> pgbatallarutas::guardar()
{
    // A second tap while the message of the first is open starts nothing.
    if (m_saving || !cbmcampos)
        co_return;
    // Checked after each await, since the page can close while a message box is open.
    QPointer<pgbatallarutas> self(this);
    m_saving = true;
    clsvari *v = vari ? vari : shared().vari;
    try {
        // Index 0 is the blank item and -1 means no selection; both reach this alert, and m_saving
        // is reset so the user can try again.
        if (cbmcampos->selectedIndex() < 1) {
            if (v)
                co_await v->MsgboxAlert(QStringLiteral("Debes elegir un valor, para batallar o competir entre las rutas"));
            if (self)
                m_saving = false;
            co_return;
        }
        const QString criterio = cbmcampos->selectedItem();
        // The criterion is written before the message, so it is kept even if the page goes away
        // while the message is open.
        setbatallapor(criterio);
        if (v)
            co_await v->MsgboxInfo(mensajeExito(criterio));
        // If the page died during the message, the route rows are left as they are and nothing
        // more is touched.
        if (!self)
            co_return;
        m_saving = false;
        if (RouteTable *rutas = shared().rutas)
            rutas->clear();
        if (auto *pm = PageManager::instance())
            pm->ClosePage(this);
    } catch (const std::exception &e) {
        // Any std::exception on this path is logged, and the page stays open with saving enabled
        // again.
        log::line(QStringLiteral("pgbatallarutas: the save failed: ") + QString::fromUtf8(e.what()));
        if (self)
            m_saving = false;
    }
}

} // namespace vorn
