/*
 * Lets the user rename the company of the current session. Page_Created binds the form, shows a
 * warning list as HTML and fills the read-only field with the current name from clsaccesos;
 * Page_Appear and the session-changed signal keep that field up to date. btn1 runs cambiarNombre,
 * which checks the length of the new name and sends it to the server with the session's
 * credentials. On success the name is written into the session record and the read-only field. A
 * flow guard keeps a second rename from starting while one is running.
 */
#include "pages/entry/pgnomvorn.h"

#include "core/local/clsaccesos.h"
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

#include <QGuiApplication>
#include <QInputMethod>
#include <QPointer>

namespace vorn {

namespace {
constexpr char32_t kGlyphCambiar = 0xF044; // pencil-square-o
constexpr char32_t kGlyphCerrar = 0xF00D;  // times

// Characters of a name as the user sees them (code points).
qsizetype caracteres(const QString &text)
{
    // Counts code points, so a character outside the Basic Multilingual Plane counts once, not as
    // the two UTF-16 units length() gives.
    return text.toUcs4().size();
}
} // namespace

QString pgnomvorn::avisoCambio()
{
    const QStringList puntos = {
        QStringLiteral("<li>Haga este proceso con las rutas liquidadas.</li>\n"),
        QStringLiteral("<li>Asegúrese que las rutas no están sincronizando nada en segundo plano.</li>\n"),
        QStringLiteral("<li>Hacer mal este proceso podría causar alteraciones o incoherencias en sus datos.</li>\n"),
        QStringLiteral("<li>En bien cambies el nombre, debes ir al plugin vorn de Tesmar1, entrar en la opción permiso y "
                       "asegurarte que la aplicación tesmar1 ha tomado el nuevo nombre.</li>\n"),
        QStringLiteral("<li>Procura no abusar de esta opción, use cuando sea estrictamente necesario.</li>\n"),
    };
    QString body = QStringLiteral("<h3>¡Atención!</h3>\n") + QStringLiteral("<ul>\n") + QStringLiteral("\n");
    // Each item but the last is followed by <br>, and the last closes the list: five items give
    // four <br> and one </ul>.
    for (qsizetype i = 0; i < puntos.size(); ++i) {
        body += puntos.at(i);
        body += (i + 1 < puntos.size()) ? QStringLiteral("<br>\n") : QStringLiteral("</ul>\n");
        body += QStringLiteral("\n");
    }
    return body;
}

void pgnomvorn::initialize()
{
    vari = shared().vari;
    accesos = shared().accesos;
    progressbar = shared().progressbar;
    if (accesos)
        connect(accesos, &clsaccesos::sessionChanged, this, &pgnomvorn::accesos_SessionChanged);
    initialized = true;
}

const QList<Layouts::View<pgnomvorn>> &pgnomvorn::formViews()
{
    static const QList<Layouts::View<pgnomvorn>> views = {
        Layouts::view("infocambio", &pgnomvorn::infocambio), Layouts::view("txnom1", &pgnomvorn::txnom1),
        Layouts::view("txnom2", &pgnomvorn::txnom2),         Layouts::view("btn1", &pgnomvorn::btn1),
        Layouts::view("btn2", &pgnomvorn::btn2),
    };
    return views;
}

void pgnomvorn::Page_Created(QWidget *rootView)
{
    QWidget *form = Layouts::loadAndBind(rootView, QStringLiteral("Form_NomVorn"), this, formViews());
    if (!form)
        return;

    if (vari)
        vari->ajustestandar(this, title_page);
    m_htmlAviso = base64::createhtml(QString(), avisoCambio());
    if (infocambio)
        infocambio->loadHtml(m_htmlAviso);
    if (txnom1) {
        txnom1->setText(accesos ? accesos->getnom_em() : QString());
        // The current name is only shown here; the new one is typed into txnom2.
        txnom1->setEnabled(false);
    }
    // Started without awaiting; the buttons get their glyphs and captions one turn later.
    ajustarBotones();
}

void pgnomvorn::Page_Appear()
{
    if (txnom1)
        txnom1->setText(accesos ? accesos->getnom_em() : QString());
}

void pgnomvorn::accesos_SessionChanged()
{
    if (txnom1)
        txnom1->setText(accesos ? accesos->getnom_em() : QString());
    // A session change also clears any name already typed in.
    if (txnom2)
        txnom2->clear();
}

// The custom buttons are set up one turn after their layout has loaded.
QCoro::Task<void> pgnomvorn::ajustarBotones()
{
    QPointer<pgnomvorn> self(this);
    co_await async::yieldTurn();
    if (!self)
        co_return;
    if (btn1)
        btn1->setupdate(kGlyphCambiar, QStringLiteral("Cambiar nombre"));
    if (btn2)
        btn2->setupdate(kGlyphCerrar, QStringLiteral("Cerrar"));
}

void pgnomvorn::btn1_Click()
{
    cambiarNombre();
}

void pgnomvorn::btn2_Click()
{
    if (auto *pm = PageManager::instance())
        pm->ClosePage(this);
}

void pgnomvorn::enfocarNombre()
{
    if (!txnom2)
        return;
    // The field takes focus and the input method is asked to show, so the user can type again
    // right after an alert.
    txnom2->setFocus(Qt::OtherFocusReason);
    if (QInputMethod *im = QGuiApplication::inputMethod())
        im->show();
}

QCoro::Task<void> pgnomvorn::cambiarNombre()
{
    QPointer<pgnomvorn> self(this);
    // Without any of these the rename does nothing.
    if (!vari || !accesos || !progressbar || !txnom2)
        co_return;
    // tryStart gives an empty guard while a rename is already running, so a second click is
    // ignored.
    const FlowGuard flow = m_rename.tryStart();
    if (!flow)
        co_return;

    const QString nombre = txnom2->text().trimmed();
    // The length must be 3 to 20 code points after trimming: "  ab " has 2 and is refused, and the
    // field is focused again after the alert.
    if (caracteres(nombre) < 3) {
        co_await vari->MsgboxAlert(QStringLiteral("Nombre muy corto, mínimo 3 dígitos."));
        if (self)
            enfocarNombre();
        co_return;
    }
    if (caracteres(nombre) > 20) {
        co_await vari->MsgboxAlert(QStringLiteral("Nombre muy largo, Maximo 20 dígitos."));
        if (self)
            enfocarNombre();
        co_return;
    }

    // The overlay covers the page root until the answer arrives or an exception ends the request.
    BusyGuard busy(progressbar, root());
    QString fallo;
    bool fallido = false;
    try {
        // A client of its own: its endpoint comes from the address stored now.
        clsapi_php api;
        api.initialize();

        // The cleaned name is the one sent, stored in the session and shown afterwards.
        const QString limpio = base64::cleartext(nombre);
        Map parametros;
        parametros.put(QStringLiteral("correo"), accesos->getcorreo());
        parametros.put(QStringLiteral("pass"), accesos->getpass());
        parametros.put(QStringLiteral("cod_vn"), accesos->getcod_vn());
        parametros.put(QStringLiteral("nom_em"), limpio);
        Map request;
        request.put(QStringLiteral("class"), QStringLiteral("usuarios"));
        request.put(QStringLiteral("function"), QStringLiteral("setNomEmpresa"));
        request.put(QStringLiteral("parametros"), QVariant::fromValue(parametros));

        const Map result = co_await api.Setup(request);
        // If the page went away during the request, nothing more happens.
        if (!self)
            co_return;
        busy.release();
        // A server error shows the server's message and ends the flow before the session record is
        // touched.
        if (values::toBool(result.get(QStringLiteral("err")))) {
            co_await vari->MsgboxError(result.text(QStringLiteral("msj")));
            co_return;
        }

        // The server has the new name: the session record follows. Without a
        // record to rewrite there is nothing more to keep.
        co_await accesos->setData(QStringLiteral("nom_em"), limpio);
        if (!self)
            co_return;
        if (txnom1)
            txnom1->setText(limpio);
        co_await vari->MsgboxInfo(QStringLiteral("El nombre de la empresa fue actualizado."));
    } catch (const VornError &e) {
        fallido = true;
        fallo = e.message();
    } catch (const std::exception &e) {
        fallido = true;
        fallo = QString::fromUtf8(e.what());
    }
    // The exception is handled outside the catch blocks because C++ does not allow co_await inside
    // a handler.
    if (!fallido || !self)
        co_return;
    // Released here as well, since the exception may come before the release that follows the
    // answer.
    busy.release();
    co_await vari->MsgboxError(QStringLiteral("No se pudo actualizar: ") + fallo);
}

} // namespace vorn
