/*
 * Shows the release notes of a newer version and offers a download hint and a close button.
 * initialize copies the shared vari, progress bar and API objects and has to run before the page
 * appears, because NotasV returns at once while any of them is null. Page_Created loads
 * Form_ActualizarSystem and sets up the buttons one turn later. Each Page_Appear asks the server
 * for the notes again, decodes them from version_data and shows them in the info view. The
 * download button only shows an alert, and the close button asks the page manager to close this
 * page.
 */
#include "pages/entry/pgactualizarsystem.h"

#include "core/net/clsapi_php.h"
#include "core/util/base64.h"
#include "platform/async.h"
#include "platform/log.h"
#include "platform/pagemanager.h"
#include "platform/views.h"
#include "platform/webview.h"
#include "ui/common/boton.h"
#include "ui/common/clsprogressbar.h"
#include "ui/common/clsvari.h"

namespace vorn {

namespace {
constexpr char32_t kGlyphDescargar = 0xF019; // download
constexpr char32_t kGlyphCerrar = 0xF00D;    // times
} // namespace

QString pgactualizarsystem::notasIlegibles()
{
    return QStringLiteral("No se pudieron leer las notas de la nueva versión: la respuesta del servidor no es válida.");
}

void pgactualizarsystem::initialize()
{
    vari = shared().vari;
    progressbar = shared().progressbar;
    api_vorn = shared().api_vorn;
    initialized = true;
}

const QList<Layouts::View<pgactualizarsystem>> &pgactualizarsystem::formViews()
{
    static const QList<Layouts::View<pgactualizarsystem>> views = {
        Layouts::view("pnlconten", &pgactualizarsystem::pnlconten),
        Layouts::view("info", &pgactualizarsystem::info),
        Layouts::view("btn1", &pgactualizarsystem::btn1),
        Layouts::view("btn2", &pgactualizarsystem::btn2),
    };
    return views;
}

void pgactualizarsystem::Page_Created(QWidget *rootView)
{
    QWidget *form = Layouts::loadAndBind(rootView, QStringLiteral("Form_ActualizarSystem"), this, formViews());
    // Without the form none of the views are bound, and no setup runs.
    if (!form)
        return;
    ajustarVistas();
}

// The custom buttons are set up one turn after their layout has loaded.
QCoro::Task<void> pgactualizarsystem::ajustarVistas()
{
    QPointer<pgactualizarsystem> self(this);
    co_await async::yieldTurn();
    if (!self)
        co_return;
    if (vari)
        vari->ajustestandar(this, title_page);
    if (btn1)
        btn1->setupdate(kGlyphDescargar, QStringLiteral("Descargar"));
    if (btn2)
        btn2->setupdate(kGlyphCerrar, QString());
}

void pgactualizarsystem::Page_Appear()
{
    NotasV();
}

std::optional<QString> pgactualizarsystem::leerNotas(const Map &answer)
{
    const QVariant data = answer.get(QStringLiteral("version_data"));
    // Only a real string is accepted: a missing key or a value of another type gives nullopt, and
    // the caller then shows notasIlegibles.
    if (data.metaType().id() != QMetaType::QString) {
        log::line(QStringLiteral("pgactualizarsystem: the answer holds no version_data text"));
        return std::nullopt;
    }
    try {
        // answermap may throw on text it cannot decode; the catch turns that into nullopt too.
        const Map version = base64::answermap(data.toString());
        const QVariant notas = version.get(QStringLiteral("NOTAS"));
        if (notas.metaType().id() != QMetaType::QString) {
            log::line(QStringLiteral("pgactualizarsystem: version_data holds no NOTAS text"));
            return std::nullopt;
        }
        return notas.toString();
    } catch (const std::exception &e) {
        log::line(QStringLiteral("pgactualizarsystem: version_data cannot be read: ") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

QCoro::Task<void> pgactualizarsystem::NotasV()
{
    QPointer<pgactualizarsystem> self(this);
    if (!progressbar || !api_vorn || !vari)
        co_return;
    // Every appearance asks again (a return from the background too, while
    // an earlier request may still wait): each request holds the overlay for
    // itself, and only the newest one's answer is shown.
    const Ticket load = m_notesLoads.next();
    // Each request takes its own overlay, and releases it when its answer arrives, even if a newer
    // request has made it stale.
    BusyGuard busy(progressbar, root());
    const Map answer = co_await api_vorn->VERSION_NOTAS();
    busy.release();
    // A stale answer, or one that arrives after the page is gone, is dropped silently, including
    // its error.
    if (!self || !load.current())
        co_return;
    if (values::toBool(answer.get(QStringLiteral("err")))) {
        co_await vari->MsgboxError(answer.text(QStringLiteral("msj")));
        co_return;
    }
    const std::optional<QString> notas = leerNotas(answer);
    if (!notas) {
        co_await vari->MsgboxError(notasIlegibles());
        co_return;
    }
    // Notes whose page cannot be written (a long text, no room for its
    // file) are not shown: the notes shown before stay.
    if (info && !info->loadHtml(*notas)) {
        co_await vari->MsgboxError(QStringLiteral("No se pudieron mostrar las notas de la nueva versión: ") +
                                   info->pageFileError());
        co_return;
    }
    // m_notas changes only when the notes were actually displayed.
    m_notas = *notas;
}

void pgactualizarsystem::btn1_Click()
{
    avisoDescarga();
}

QCoro::Task<void> pgactualizarsystem::avisoDescarga()
{
    if (vari)
        co_await vari->MsgboxAlert(QStringLiteral("Buscar en App store."));
}

void pgactualizarsystem::btn2_Click()
{
    // Without a page manager the click does nothing.
    if (auto *pm = PageManager::instance())
        pm->ClosePage(this);
}

} // namespace vorn
