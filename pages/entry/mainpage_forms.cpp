// The login shell of the main page: its layout, the tab bar and the sign-up,
// recovery and login forms.
#include "pages/entry/mainpage.h"

#include "core/util/base64.h"
#include "platform/async.h"
#include "platform/log.h"
#include "platform/views.h"
#include "platform/webview.h"
#include "ui/common/boton.h"

#include "vorn_settings.h"

#include <QDesktopServices>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

#include <exception>

namespace vorn {

namespace {

// The login compares the server's error message with this text, ignoring case; a match sends the
// user to the update page after the alert.
const QString kOutdated = QStringLiteral("Su sistema vorn está desactualizado, por favor descarga la última versión.");
const QString kSpam = QStringLiteral("Si no recibe el mensaje en la bandeja principal, revisar su carpeta spam.\n");

// The web-mail site opened after a sign-up or a recovery.
QUrl webMailUrl()
{
    return QUrl(QString::fromUtf8(settings::WebMailUrl));
}

// The provider whose site WebMailUrl opens, as the user knows it.
QString webMailProvider()
{
    QString host = webMailUrl().host();
    if (host.startsWith(QLatin1String("www.")))
        host = host.mid(4);
    return host.isEmpty() ? QString::fromUtf8(settings::WebMailUrl) : host;
}

QString signUpHint()
{
    // The provider name goes into HTML that a web view shows, so it is escaped; the fixed text
    // around it is already valid markup.
    return QStringLiteral("<p>\n") +
           QStringLiteral("Aquí necesitas un correo real, te recomendamos usar una cuenta de <b>") +
           base64::htmlEscape(webMailProvider()) +
           QStringLiteral("</b>; después de llenar el formulario y presionar \"Registrarse\" recibirás un correo "
                          "con tus datos de acceso y un enlace para activar tu cuenta.\n") +
           kSpam + QStringLiteral("</p>\n");
}

QString recoveryHint()
{
    return QStringLiteral("<p>\n") +
           QStringLiteral("Se enviará un mensaje al correo que ingreses aquí, con todos tus datos de acceso.<br>\n") +
           kSpam + QStringLiteral("</p>");
}

QString errorText(const std::exception &e)
{
    // A VornError carries its own message text; any other exception falls back to what(), decoded
    // in the local 8-bit encoding.
    if (const auto *v = dynamic_cast<const VornError *>(&e))
        return v->message();
    return QString::fromLocal8Bit(e.what());
}

// Makes the content panel visible, fading it in from transparent (also when
// an earlier fade left its opacity effect fully opaque).
void fadeIn(QWidget *panel, int ms)
{
    if (auto *effect = qobject_cast<QGraphicsOpacityEffect *>(panel->graphicsEffect()))
        effect->setOpacity(0.0);
    anim::fade(panel, true, ms);
}

// Focus and keyboard on a field of the form on screen.
void focusField(QLineEdit *field)
{
    // Fields are null when their form is not on screen, so a focus request for a discarded form
    // does nothing.
    if (!field)
        return;
    field->setFocus(Qt::OtherFocusReason);
}

} // namespace

// ------------------------------------------------------------- the shell

const QList<Layouts::View<mainpage>> &mainpage::shellViews()
{
    // Built once on first call and shared by every instance; loadAndBind sets the member listed
    // for each name.
    static const QList<Layouts::View<mainpage>> views = {
        Layouts::view("footermenu", &mainpage::footerMenu),
        Layouts::view("sombra", &mainpage::sombra),
    };
    return views;
}

const QList<Layouts::View<mainpage>> &mainpage::loginViews()
{
    static const QList<Layouts::View<mainpage>> views = {
        Layouts::view("txcorreo", &mainpage::txcorreo),     Layouts::view("txpass", &mainpage::txpass),
        Layouts::view("btn_acceso", &mainpage::btn_acceso), Layouts::view("img_logo", &mainpage::img_logo),
    };
    return views;
}

const QList<Layouts::View<mainpage>> &mainpage::signUpViews()
{
    static const QList<Layouts::View<mainpage>> views = {
        Layouts::view("txem", &mainpage::txem),           Layouts::view("txcorreo1", &mainpage::txcorreo1),
        Layouts::view("txcorreo2", &mainpage::txcorreo2), Layouts::view("btnreg1", &mainpage::btnreg1),
        Layouts::view("infocorreo", &mainpage::infocorreo),
    };
    return views;
}

// Shares the names txcorreo1 and infocorreo with the sign-up form; the recovery button btnrecu1
// has no member, so loadTab finds it by name.
const QList<Layouts::View<mainpage>> &mainpage::recoveryViews()
{
    static const QList<Layouts::View<mainpage>> views = {
        Layouts::view("txcorreo1", &mainpage::txcorreo1),
        Layouts::view("infocorreo", &mainpage::infocorreo),
    };
    return views;
}

const QList<Layouts::View<mainpage>> &mainpage::serverViews()
{
    static const QList<Layouts::View<mainpage>> views = {
        Layouts::view("txurl", &mainpage::txurl),
    };
    return views;
}

const QList<Layouts::View<mainpage>> &mainpage::conditionsViews()
{
    static const QList<Layouts::View<mainpage>> views = {
        Layouts::view("infocondi", &mainpage::infocondi),
        Layouts::view("btn2", &mainpage::btn2),
    };
    return views;
}

void mainpage::Page_Created(QWidget *rootView)
{
    root = rootView;
    // Binds footerMenu and sombra; every tab's form is later loaded into sombra, the content
    // panel.
    Layouts::loadAndBind(root, QStringLiteral("Form_AIni"), this, shellViews());
    vari.ajustestandar(this, QStringLiteral("Accesos Vorn"));
    // Without either view there is no tab bar to build and no panel to fill, so the page stays
    // empty after logging.
    if (!footerMenu || !sombra) {
        log::line(QStringLiteral("mainpage: the layout Form_AIni lacks its views"));
        return;
    }
    footerMenu->clearTabs();
    footerMenu->addTab(QStringLiteral("Registrarse"), 0xF25D, 24);
    footerMenu->addTab(QStringLiteral("Recuperar Clave"), 0xF084, 24);
    footerMenu->addTab(QStringLiteral("Ingresar"), 0xF090, 24);
    footerMenu->addTab(QStringLiteral("Servidor"), 0xF1C0, 24);
    footerMenu->addTab(QStringLiteral("Condiciones"), 0xF0E3, 24);
    footerMenu->connectHandlers(this, QStringLiteral("footerMenu"));
    // Tab 3 is login, so the page opens on the login form; sign-up and recovery also select it
    // when they succeed.
    footerMenu->select(3, true);
}

void mainpage::footerMenu_Tab1Click()
{
    // The load task is not awaited: it runs on its own, and a tap on another tab before it
    // finishes makes its ticket stale.
    loadTab(1);
}

void mainpage::footerMenu_Tab2Click()
{
    loadTab(2);
}

void mainpage::footerMenu_Tab3Click()
{
    loadTab(3);
}

// The views of the form on screen; nullptr for those it does not hold. Every
// handler binds again before it reads a field, so a field never names a view
// of a form that another tab has discarded.
void mainpage::bindFormViews()
{
    // The view type comes from the field, so findChild returns only a child with that name and a
    // matching class; a same-named child of another class leaves the field null.
    auto find = [this](auto *&field, const char *name) {
        using T = std::remove_pointer_t<std::remove_reference_t<decltype(field)>>;
        // The search covers all of sombra's descendants, and every field is null while there is no
        // panel.
        field = sombra ? sombra->findChild<T *>(QLatin1String(name)) : nullptr;
    };
    find(txcorreo, "txcorreo");
    find(txpass, "txpass");
    find(btn_acceso, "btn_acceso");
    find(img_logo, "img_logo");
    find(infocorreo, "infocorreo");
    find(txem, "txem");
    find(txcorreo1, "txcorreo1");
    find(txcorreo2, "txcorreo2");
    find(btnreg1, "btnreg1");
    find(txurl, "txurl");
    find(infocondi, "infocondi");
    find(btn2, "btn2");
}

// Loads the form of tab 1, 2 or 3 into the content panel; whatever the panel
// held before is discarded. A later tab load supersedes this one.
QCoro::Task<bool> mainpage::beginTabLoad(Ticket load)
{
    QPointer<mainpage> self(this);
    if (!sombra)
        co_return false;
    // Hidden before it is emptied, so the user never sees a half-cleared panel; each form's fade
    // shows it again.
    sombra->hide();
    anim::clearPanel(sombra);
    // Rebinds once the panel is emptied, so the fields follow what it now holds.
    bindFormViews();
    co_await async::yieldTurn();
    // Example: taps on tab 1 and then tab 2 in the same turn; after the yield the first tap's
    // ticket is no longer current, so only the tab 2 load goes on.
    co_return self && load.current() && sombra;
}

QCoro::Task<void> mainpage::loadTab(int tab)
{
    QPointer<mainpage> self(this);
    const Ticket load = m_tabLoads.next();
    const bool current = co_await beginTabLoad(load);
    if (!self || !current)
        co_return;

    switch (tab) {
    case 1: {
        Layouts::loadAndBind(sombra, QStringLiteral("Form_Registrar"), this, signUpViews());
        // Connected after each load because each load creates new widgets; the btnreg1 member is a
        // plain QWidget, so the click is reached through a QPushButton lookup.
        if (auto *b = sombra->findChild<QPushButton *>(QStringLiteral("btnreg1")))
            connect(b, &QPushButton::clicked, this, &mainpage::btnReg1_Click);
        fadeIn(sombra, 1000);
        if (infocorreo)
            infocorreo->loadHtml(signUpHint());
        break;
    }
    case 2: {
        Layouts::loadAndBind(sombra, QStringLiteral("Form_RecuperarClave"), this, recoveryViews());
        if (auto *b = sombra->findChild<QPushButton *>(QStringLiteral("btnrecu1")))
            connect(b, &QPushButton::clicked, this, &mainpage::btnRecu1_Click);
        fadeIn(sombra, 1000);
        if (infocorreo)
            infocorreo->loadHtml(recoveryHint());
        break;
    }
    case 3: {
        Layouts::loadAndBind(sombra, QStringLiteral("Form_AIni_Ingresar"), this, loginViews());
        // Enter in the e-mail field moves to the password, and Enter in the password submits; both
        // handlers bind again before they read.
        if (txcorreo)
            connect(txcorreo, &HintTextField::enterPressed, this, &mainpage::txcorreo_enterpressed);
        if (txpass)
            connect(txpass, &HintTextField::enterPressed, this, &mainpage::txpass_enterpressed);
        // The custom button's inner views exist one turn after the layout.
        co_await async::yieldTurn();
        // The yield let other code run, so the ticket and the panel are checked again before the
        // form is touched.
        if (!self || !load.current() || !sombra)
            co_return;
        if (btn_acceso)
            btn_acceso->setupdate(char32_t(0xF090), QStringLiteral("Ingresar"));
        if (auto *logo = qobject_cast<QLabel *>(img_logo)) {
            // The logo is scaled to its label's minimum height but never below 64 pixels: a
            // minimum of 40 gives 64, and one of 120 gives 120.
            const int h = qMax(64, logo->minimumHeight());
            // Without a loaded logo image the label is cleared instead of scaled.
            logo->setPixmap(logo_png.isNull() ? QPixmap()
                                              : logo_png.scaledToHeight(h, Qt::SmoothTransformation));
        }
        fadeIn(sombra, 1000);
        break;
    }
    // Any other number leaves the panel hidden and empty, as beginTabLoad left it.
    default:
        break;
    }
}

// ------------------------------------------------------------------ login

void mainpage::btn_acceso_Click()
{
    loginFlow();
}

void mainpage::txcorreo_enterpressed()
{
    bindFormViews();
    if (txcorreo && !txcorreo->text().trimmed().isEmpty())
        focusField(txpass);
}

void mainpage::txpass_enterpressed()
{
    bindFormViews();
    // The password is not trimmed: a lone space counts as typed and submits.
    if (txpass && !txpass->text().isEmpty())
        btn_acceso_Click();
}

QCoro::Task<void> mainpage::loginFlow()
{
    QPointer<mainpage> self(this);
    // The button's click is posted: a second tap reaches here before the
    // busy overlay of the first is up.
    const FlowGuard flow = m_login.tryStart();
    // While the first login's guard is alive, tryStart yields an empty guard and this tap ends
    // here.
    if (!flow)
        co_return;
    bindFormViews();
    // Declared outside the try so that the catch can drop the overlay when Acceder or a dialog
    // throws.
    BusyGuard busy;
    try {
        busy = BusyGuard(&progressbar, root);
        const QString correo = txcorreo ? txcorreo->text().trimmed() : QString();
        const QString pass = txpass ? txpass->text() : QString();
        const Map result = co_await accesos.Acceder(correo, pass);
        if (!self)
            co_return;
        // Released as soon as the answer arrives, before any dialog below opens.
        busy.release();
        if (values::toBool(result.get(QStringLiteral("err")))) {
            const QString msj = result.text(QStringLiteral("msj"));
            co_await vari.MsgboxAlert(msj);
            if (!self)
                co_return;
            // Lower-casing both sides makes the comparison ignore case; any other error gets only
            // the alert.
            if (msj.toLower() == kOutdated.toLower())
                openActualizarSystem();
            co_return;
        }
        co_await vari.MsgboxInfo(QStringLiteral("¡ Bienvenido(a) !"));
        if (!self)
            co_return;
        // Reached only when err is false and the welcome dialog has closed.
        openMenu();
    } catch (const std::exception &e) {
        busy.release();
        log::line(QStringLiteral("mainpage: the login failed: ") + errorText(e));
    }
}

// ---------------------------------------------------------------- sign-up

void mainpage::btnReg1_Click()
{
    signUpFlow();
}

QCoro::Task<void> mainpage::signUpFlow()
{
    QPointer<mainpage> self(this);
    bindFormViews();
    // Held as QPointers because the dialogs below let another tab discard the form; each later use
    // checks that the field still exists.
    QPointer<HintTextField> em = txem;
    QPointer<HintTextField> correo1 = txcorreo1;
    QPointer<HintTextField> correo2 = txcorreo2;
    if (!em || !correo1 || !correo2)
        co_return;
    try {
        // The first failing check alerts, focuses the field concerned and stops: blank name,
        // implausible e-mail, mismatched e-mails, name over 20 characters.
        if (em->text().trimmed().isEmpty()) {
            co_await vari.MsgboxAlert(
                QStringLiteral("El nombre de la empresa tiene que ser único, evita caracteres especiales."));
            if (self)
                focusField(em);
            co_return;
        }
        if (!iscorreo(correo1->text().trimmed())) {
            co_await vari.MsgboxAlert(QStringLiteral("Debe utilizar un correo real."));
            if (self)
                focusField(correo1);
            co_return;
        }
        // Compared exactly and untrimmed: a trailing space or a different letter case in only one
        // field fails, although the check above used the trimmed text.
        if (correo1->text() != correo2->text()) {
            co_await vari.MsgboxAlert(
                QStringLiteral("Los correos no coinciden, se distinguen entre mayúsculas y minúsculas"));
            if (self)
                focusField(correo2);
            co_return;
        }
        if (em->text().trimmed().size() > 20) {
            co_await vari.MsgboxAlert(
                QStringLiteral("Lo siento, el tamaño de nombre para su empresa debe ser de 20 dígitos alfanuméricos.\n") +
                QStringLiteral("\n") +
                QStringLiteral("-El nombre de su empresa es muy grande, haga un nombre más pequeño y vuelva a intentarlo"));
            if (self && em) {
                // Keeps the first 20 characters of the untrimmed text, so leading spaces take up
                // part of the 20.
                em->setText(em->text().left(20));
                focusField(em);
            }
            co_return;
        }

        progressbar.Start(root, QStringLiteral("Registrando, espere..."));
        const Map result = co_await RegistraEm();
        if (!self)
            co_return;
        // On an error answer the form keeps its entries for another try.
        progressbar.close();
        if (values::toBool(result.get(QStringLiteral("err")))) {
            co_await vari.MsgboxError(result.text(QStringLiteral("msj")));
            co_return;
        }
        // Read again after the await: if the form went away, the message shows no address.
        const QString typed = correo1 ? correo1->text() : QString();
        co_await vari.MsgboxInfo(
            QStringLiteral("La empresa se registró correctamente.\n") +
            QStringLiteral("Para acceder debes activar tu cuenta, se envió un mensaje de activación al correo:\n") +
            QStringLiteral("\n") + typed);
        if (!self)
            co_return;
        // After this the three fields are cleared and the login tab is selected.
        QDesktopServices::openUrl(webMailUrl());
        for (HintTextField *f : {em.data(), correo1.data(), correo2.data()})
            if (f)
                f->clear();
        if (footerMenu)
            footerMenu->select(3, true);
    } catch (const std::exception &e) {
        if (self)
            progressbar.close();
        log::line(QStringLiteral("mainpage: the sign-up failed: ") + errorText(e));
    }
}

QCoro::Task<Map> mainpage::sendAccesos(QString function, Map parametros)
{
    QPointer<mainpage> self(this);
    Map request;
    // The request names the server class and the function and carries the parameters as a nested
    // map.
    request.put(QStringLiteral("class"), QStringLiteral("accesos"));
    request.put(QStringLiteral("function"), function);
    request.put(QStringLiteral("parametros"), QVariant::fromValue(parametros));
    const Map result = co_await api_vorn.Setup(request);
    // Throwing lets RegistraEm and RecuperarPass turn a vanished page into their own error map.
    if (!self)
        throw VornError(QStringLiteral("the main page went away"));
    if (values::toBool(result.get(QStringLiteral("err"))))
        co_return base64::mperr(result.text(QStringLiteral("msj")));
    Map ok;
    ok.put(QStringLiteral("err"), 0);
    co_return ok;
}

QCoro::Task<Map> mainpage::RegistraEm()
{
    // Reads the form on screen, so it answers with an error map unless the sign-up form is loaded.
    bindFormViews();
    try {
        if (!txem || !txcorreo1)
            throw VornError(QStringLiteral("the sign-up form is not on screen"));
        Map parametros;
        // The company name is trimmed and passed through base64::cleartext; the e-mail is only
        // trimmed.
        parametros.put(QStringLiteral("nom_em"), base64::cleartext(txem->text().trimmed()));
        parametros.put(QStringLiteral("correo"), txcorreo1->text().trimmed());
        co_return co_await sendAccesos(QStringLiteral("RegistrarEm"), parametros);
    } catch (const std::exception &e) {
        // Exceptions, such as a missing form or the page going away, become an error map with this
        // prefix, so callers handle a map here too.
        co_return base64::mperr(QStringLiteral("El registro de empresa fallo:\n") + QStringLiteral("\n") + errorText(e));
    }
}

// --------------------------------------------------------------- recovery

void mainpage::btnRecu1_Click()
{
    recoveryFlow();
}

QCoro::Task<void> mainpage::recoveryFlow()
{
    QPointer<mainpage> self(this);
    bindFormViews();
    QPointer<HintTextField> correo1 = txcorreo1;
    if (!correo1)
        co_return;
    try {
        // Unlike sign-up, the text is not trimmed, so surrounding spaces count towards the 12
        // characters; the address is also sent to the server as typed.
        if (!iscorreo(correo1->text())) {
            co_await vari.MsgboxAlert(QStringLiteral("-El correo tiene que ser real.\n") + QStringLiteral("\n") +
                                      QStringLiteral("-El correo tiene que estar registrado en vorn"));
            co_return;
        }
        progressbar.Start(root, QStringLiteral("Recuperando claves, espere..."));
        const Map result = co_await RecuperarPass();
        if (!self)
            co_return;
        progressbar.close();
        if (values::toBool(result.get(QStringLiteral("err")))) {
            co_await vari.MsgboxError(result.text(QStringLiteral("msj")));
            co_return;
        }
        const QString typed = correo1 ? correo1->text() : QString();
        co_await vari.MsgboxInfo(
            QStringLiteral("Se envió un mensaje con su clave de acceso a Vorn al siguiente correo:\n") + typed);
        if (!self)
            co_return;
        QDesktopServices::openUrl(webMailUrl());
        if (correo1)
            correo1->clear();
        if (footerMenu)
            footerMenu->select(3, true);
    } catch (const std::exception &e) {
        if (self)
            progressbar.close();
        log::line(QStringLiteral("mainpage: the recovery failed: ") + errorText(e));
    }
}

QCoro::Task<Map> mainpage::RecuperarPass()
{
    bindFormViews();
    try {
        if (!txcorreo1)
            throw VornError(QStringLiteral("the recovery form is not on screen"));
        Map parametros;
        parametros.put(QStringLiteral("correo"), txcorreo1->text());
        co_return co_await sendAccesos(QStringLiteral("RecuperarPass"), parametros);
    } catch (const std::exception &e) {
        co_return base64::mperr(QStringLiteral("La recuperación de claves fallo:\n") + QStringLiteral("\n") +
                                errorText(e));
    }
}

// ------------------------------------------------------------------ checks

bool mainpage::iscorreo(const QString &correo)
{
    QString counted = correo;
    counted.remove(QLatin1Char('\''));
    return counted.size() >= 12 && correo.contains(QLatin1Char('@'));
}

} // namespace vorn
