// The main page's login shell: start-up with and without a session, the tab
// bar, company sign-up and password recovery, and how the forms replace one
// another in the content panel.
#include "entryhelpers.h"
#include "urlsink.h"

#include "vorn_settings.h"

#include <QDesktopServices>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

using namespace vorn;
using namespace vorn::test;
using namespace entrytest;

namespace {

// Expected alert text when the company name is empty or only blanks; sign-up checks it first,
// before any e-mail rule.
const QString kNameText = QStringLiteral("El nombre de la empresa tiene que ser único, evita caracteres especiales.");
// Expected alert text when the first e-mail fails mainpage::iscorreo; this check comes before the
// mismatch check.
const QString kRealMail = QStringLiteral("Debe utilizar un correo real.");
// Expected alert text when the two e-mails are not exactly equal, with case and trailing blanks
// both counting.
const QString kMismatch = QStringLiteral("Los correos no coinciden, se distinguen entre mayúsculas y minúsculas");
// Expected alert text for a name longer than 20 characters after trimming; it is checked only
// after the e-mails match.
const QString kTooLong =
    QStringLiteral("Lo siento, el tamaño de nombre para su empresa debe ser de 20 dígitos alfanuméricos.\n\n"
                   "-El nombre de su empresa es muy grande, haga un nombre más pequeño y vuelva a intentarlo");
// Expected single alert for recovery, shown for any e-mail that mainpage::iscorreo rejects,
// whatever the reason.
const QString kRecoveryCheck =
    QStringLiteral("-El correo tiene que ser real.\n\n-El correo tiene que estar registrado en vorn");

} // namespace

// Drives the real main page through AppHarness, with StandinApi answering its server calls, and
// inspects widgets by object name inside the content panel.
class TstMainPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void startWithoutSessionShowsLoginForm();
    void startWithSessionOpensMenuAlone();

    // Each _data slot fills the rows that the slot of the same name then runs once per row.
    void iscorreo_data();
    void iscorreo();

    void signUpChecks_data();
    void signUpChecks();
    void signUpSendsCleanedName_data();
    void signUpSendsCleanedName();
    void signUpRefusedKeepsForm();
    void signUpHint();

    void recoveryCheck_data();
    void recoveryCheck();
    void recoverySendsAsTyped();
    void recoveryRefusedKeepsForm();
    void recoveryHint();

    void switchingTabsDiscardsTypedText();
    void newerTabLoadWins();
    void fieldsAndButtonsAreNamed_data();
    void fieldsAndButtonsAreNamed();
    void tabOrderFollowsTheForm_data();
    void tabOrderFollowsTheForm();

private:
    // Rebuilt for every test in init and destroyed in cleanup, so no page, session or widget
    // carries over from one test to the next.
    std::unique_ptr<AppHarness> m_app;
    // Installed on the harness server and configurable per test, for example with signUpRefusal or
    // recoveryRefusal before start-up.
    std::unique_ptr<StandinApi> m_api;
    // Records each URL handed to QDesktopServices for the web-mail scheme, so tests can check
    // whether and when the site is opened.
    UrlSink m_urls;

    // Starts the application without a session and waits for the login form.
    void startOnLoginForm();
    // Taps a tab and waits for its form (recognised by one of its views).
    void openTab(int tab, const char *viewName);
    // Types into a form field, replacing what it held.
    void type(const char *name, const QString &text);
    // Looks the field up by name on every call, so it reads whichever form instance is shown now,
    // not one captured earlier.
    QString fieldText(const char *name) { return formView<HintTextField>(*m_app, name)->text(); }
};

void TstMainPage::initTestCase()
{
    // Set once, before any harness exists, for the whole test run.
    QCoreApplication::setApplicationName(QStringLiteral("vorn"));
    // Routes QDesktopServices::openUrl for the web-mail URL's scheme to m_urls' open slot, so no
    // browser starts and the URL is recorded instead.
    QDesktopServices::setUrlHandler(QUrl(QString::fromUtf8(settings::WebMailUrl)).scheme(), &m_urls, "open");
}

void TstMainPage::init()
{
    // Queued answers and recorded boxes are process-wide, so they are cleared before each test
    // builds its application.
    MsgBox::clearAnswers();
    MsgBox::clearHistory();
    m_urls.opened.clear();
    m_app = std::make_unique<AppHarness>();
    m_api = std::make_unique<StandinApi>();
    m_api->install(m_app->server());
}

void TstMainPage::cleanup()
{
    // Closes any box a failed test left open before the harness is destroyed.
    for (QMessageBox *b : MsgBox::openBoxes())
        b->done(0);
    m_app.reset();
    m_api.reset();
    MsgBox::clearAnswers();
}

void TstMainPage::startOnLoginForm()
{
    m_app->start();
    // The login form appears asynchronously after start, so this waits instead of checking at
    // once.
    QVERIFY(waitUntil([&] { return loginFormShown(*m_app); }));
}

void TstMainPage::openTab(int tab, const char *viewName)
{
    tapTab(m_app->main()->footerMenu, tab);
    // Waits both for the named view and for the content panel to be visible, because a new form is
    // built and shown in separate steps; the view name becomes the failure message.
    QVERIFY2(waitUntil([&] { return formView<QWidget>(*m_app, viewName) && sombraOf(*m_app)->isVisible(); }),
             viewName);
}

void TstMainPage::type(const char *name, const QString &text)
{
    // Fails with the field name if the current form has no such field.
    auto *f = formView<HintTextField>(*m_app, name);
    QVERIFY2(f, name);
    f->clear();
    QTest::keyClicks(f, text);
    // Confirms the field took the text unchanged, so rows with 21-character names prove the cut to
    // 20 happens on submit, not while typing.
    QCOMPARE(f->text(), text);
}

// ------------------------------------------------------------ start-up

void TstMainPage::startWithoutSessionShowsLoginForm()
{
    startOnLoginForm();
    mainpage *mp = m_app->main();
    // Without a session, mainpage is the only page both on the navigation stack and registered
    // with the page manager.
    QCOMPARE(m_app->stackIds(), QStringList{QStringLiteral("mainpage")});
    QCOMPARE(m_app->pm()->ids(), QStringList{QStringLiteral("mainpage")});
    QCOMPARE(navTitle(*m_app), QStringLiteral("Accesos Vorn"));

    // The shell: content panel above a five-tab bar, tab 3 selected.
    QVERIFY(mp->footerMenu);
    QCOMPARE(mp->footerMenu->objectName(), QStringLiteral("footermenu"));
    // The page's sombra member is the same content panel the helpers search, so formView always
    // looks inside it.
    QCOMPARE(mp->sombra, sombraOf(*m_app));
    QVERIFY(mp->root->findChild<QWidget *>(QStringLiteral("pnl1")));
    const QStringList texts{QStringLiteral("Registrarse"), QStringLiteral("Recuperar Clave"),
                            QStringLiteral("Ingresar"), QStringLiteral("Servidor"), QStringLiteral("Condiciones")};
    QCOMPARE(mp->footerMenu->count(), 5);
    // Tab buttons are numbered from 1, so texts.at(i - 1) pairs button 1 with "Registrarse" and
    // button 5 with "Condiciones".
    for (int i = 1; i <= 5; ++i) {
        QCOMPARE(mp->footerMenu->button(i)->text(), texts.at(i - 1));
        QVERIFY(!mp->footerMenu->button(i)->icon().isNull());
    }
    // The login tab, number 3, is the one selected at start.
    QCOMPARE(mp->footerMenu->selected(), 3);
    // The content panel ends at or above the top of the tab bar, so the two never overlap.
    QVERIFY(mp->sombra->geometry().bottom() <= mp->footerMenu->geometry().top());

    // The login form: logo, fields, the button with its glyph and title, no
    // server call.
    auto *logo = formView<QLabel>(*m_app, "img_logo");
    QVERIFY(logo);
    QVERIFY(!logo->pixmap().isNull());
    QVERIFY(formView<QWidget>(*m_app, "pnl_login"));
    QVERIFY(formView<QLabel>(*m_app, "lb_tt"));
    auto *button = formView<boton>(*m_app, "btn_acceso");
    // The button shows its glyph and its title in two separate labels, checked one by one.
    QCOMPARE(button->bt_ico->text(), QString(QChar(0xF090)));
    QCOMPARE(button->bt_title->text(), QStringLiteral("Ingresar"));
    QVERIFY(formView<HintTextField>(*m_app, "txpass")->isMasked());
    // mainpage keeps a pointer to the login e-mail field, and it must be the field currently
    // shown.
    QCOMPARE(mp->txcorreo, formView<HintTextField>(*m_app, "txcorreo"));
    // Showing the login form makes no request at all.
    QVERIFY(m_app->server().requests().empty());
    // Spinning for a while shows that nothing pushes another page later on its own.
    AppHarness::spin(200);
    QCOMPARE(m_app->stackIds(), QStringList{QStringLiteral("mainpage")});
}

void TstMainPage::startWithSessionOpensMenuAlone()
{
    // A stored session written before start makes start-up skip the login form.
    m_app->writeSession(sessionOf(Account()));
    m_app->start();
    // The menu page replaces mainpage on the stack instead of going on top of it.
    QVERIFY(waitUntil([&] { return m_app->stackIds() == QStringList{QStringLiteral("pgmenu")}; }));
    // Beside them only the ranking criterion page, which the routes tab
    // starts once the menu is shown.
    QVERIFY(waitUntil([&] {
        QStringList registered = m_app->pm()->ids();
        // Sorted, because the order of registration is not part of the check.
        registered.sort();
        return registered ==
               QStringList{QStringLiteral("batallarutas"), QStringLiteral("mainpage"), QStringLiteral("pgmenu")};
    }));
    // The upper-case id still finds the page, although ids() lists it in lower case.
    QVERIFY(m_app->pm()->GetPage(QStringLiteral("PGMENU")));
    // The stored session is used as it is: no server call.
    QCOMPARE(apiCalls(*m_app, QStringLiteral("login")), 0);
}

// ------------------------------------------------------------ iscorreo

void TstMainPage::iscorreo_data()
{
    QTest::addColumn<QString>("correo");
    QTest::addColumn<bool>("plausible");
    // From these rows: an '@' and at least 12 characters once apostrophes are removed;
    // "a'@bcdefgh'i" has 12 characters but only 10 without its apostrophes, so it is refused.
    QTest::newRow("11 characters with @") << "a@bcdefghij" << false;
    QTest::newRow("12 characters with @") << "a@bcdefghijk" << true;
    QTest::newRow("12 with two apostrophes") << "a'@bcdefgh'i" << false;
    QTest::newRow("14 with two apostrophes") << "a'@bcdefgh'ijk" << true;
    QTest::newRow("only apostrophes and @") << "'''''''''''''@" << false;
    QTest::newRow("no @, long") << "ana.perez.example.com" << false;
    // Blanks are not trimmed: the leading blank brings the 11-character row up to 12.
    QTest::newRow("blanks count") << " a@bcdefghij" << true;
    // Any '@' is enough; nothing checks where it stands or how many there are.
    QTest::newRow("several @") << "@@@@@@@@@@@@" << true;
    QTest::newRow("empty") << "" << false;
}

void TstMainPage::iscorreo()
{
    QFETCH(QString, correo);
    QFETCH(bool, plausible);
    // The argument is compared afterwards to show that iscorreo leaves it unchanged.
    const QString before = correo;
    QCOMPARE(mainpage::iscorreo(correo), plausible);
    QCOMPARE(correo, before);
}

// -------------------------------------------------------------- sign-up

void TstMainPage::signUpChecks_data()
{
    QTest::addColumn<QString>("em");
    QTest::addColumn<QString>("correo1");
    QTest::addColumn<QString>("correo2");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QString>("emAfter");

    const QString ok = QStringLiteral("ana@example.com");
    // A bad e-mail with an empty name still yields only the name alert: the checks stop at the
    // first failure.
    QTest::newRow("empty name and bad e-mail: only the name") << "" << "x" << "y" << kNameText << "txem" << "";
    QTest::newRow("blank name") << "   " << ok << ok << kNameText << "txem" << "   ";
    QTest::newRow("e-mail of 11") << "Tienda" << "a@bcdefghij" << "a@bcdefghij" << kRealMail << "txcorreo1"
                                  << "Tienda";
    QTest::newRow("e-mail without @") << "Tienda" << "ana.example.com" << "ana.example.com" << kRealMail
                                      << "txcorreo1" << "Tienda";
    QTest::newRow("bad e-mail checked before mismatch") << "Tienda" << "a@b" << "otra@example.com" << kRealMail
                                                        << "txcorreo1" << "Tienda";
    QTest::newRow("e-mails differ in case") << "Tienda" << ok << "Ana@example.com" << kMismatch << "txcorreo2"
                                            << "Tienda";
    QTest::newRow("trailing blank in the second") << "Tienda" << ok << "ana@example.com " << kMismatch
                                                  << "txcorreo2" << "Tienda";
    // A 21-character name is cut to its first 20 characters in the field, here losing the final
    // "o".
    QTest::newRow("name of 21") << "Ferreteria del Centro" << ok << ok << kTooLong << "txem"
                                << "Ferreteria del Centr";
    // The length is judged on the trimmed name (21), but the cut keeps the first 20 characters as
    // typed, blanks included: " Ferreteria del Cent".
    QTest::newRow("name of 21 after trimming, cut as typed")
        << " Ferreteria del Centro " << ok << ok << kTooLong << "txem" << " Ferreteria del Cent";
    // Mismatching e-mails are reported before the too-long name, and the name is left uncut.
    QTest::newRow("mismatch checked before length") << "Ferreteria del Centro" << ok << "otra@example.com"
                                                     << kMismatch << "txcorreo2" << "Ferreteria del Centro";
}

void TstMainPage::signUpChecks()
{
    QFETCH(QString, em);
    QFETCH(QString, correo1);
    QFETCH(QString, correo2);
    QFETCH(QString, text);
    QFETCH(QString, focus);
    QFETCH(QString, emAfter);

    startOnLoginForm();
    // The window must be active for focus changes to register; it is activated again after the
    // alert.
    QVERIFY(activate(*m_app));
    openTab(1, "txem");
    type("txem", em);
    type("txcorreo1", correo1);
    type("txcorreo2", correo2);
    // Puts focus on a known field first, so the later check sees where the alert handling moves
    // it.
    formView<HintTextField>(*m_app, "txcorreo2")->setFocus();

    // The queued answer closes the next alert by itself, so the test does not block on it.
    MsgBox::answerNext(answer::Positive);
    QTest::mouseClick(formView<QPushButton>(*m_app, "btnreg1"), Qt::LeftButton);
    // Waits until the alert has been answered, not just shown, before checking focus and fields.
    QVERIFY(waitUntil([] { return !MsgBox::history().isEmpty() && MsgBox::history().last().answer != 0; }));
    QCOMPARE(boxes(), QStringList{QStringLiteral("¡Alerta!|") + text});
    QVERIFY(activate(*m_app));
    // After the alert, focus moves to the field that failed; focus can arrive late, so this waits
    // for it.
    QVERIFY(waitUntil([&] { return QApplication::focusWidget() == formView<QWidget>(*m_app, qPrintable(focus)); }));
    QCOMPARE(QApplication::focusWidget()->objectName(), focus);
    // Only the name field may change, and only through the 20-character cut; the e-mails stay as
    // typed.
    QCOMPARE(fieldText("txem"), emAfter);
    QCOMPARE(fieldText("txcorreo1"), correo1);
    QCOMPARE(fieldText("txcorreo2"), correo2);
    AppHarness::spin(100);
    // A refused check sends no request, opens no site and never shows the busy overlay.
    QCOMPARE(apiCalls(*m_app, QStringLiteral("RegistrarEm")), 0);
    QVERIFY(m_urls.opened.isEmpty());
    QVERIFY(!m_app->main()->progressbar.isShowing());
}

void TstMainPage::signUpSendsCleanedName_data()
{
    QTest::addColumn<QString>("em");
    QTest::addColumn<QString>("correo");
    QTest::addColumn<QString>("nomSent");
    QTest::addColumn<QString>("correoSent");
    QTest::newRow("plain") << "Tienda Sol" << "ana@example.com" << "Tienda Sol" << "ana@example.com";
    // Trimming happens before cleaning, so removing '?' afterwards leaves the blank that followed
    // it: " Tienda Sol". The e-mail is only trimmed.
    QTest::newRow("cleaned after trimming") << "  ? Tienda 'Sol'=  " << " ana@example.com "
                                            << " Tienda Sol" << "ana@example.com";
    // A padded name passes because the length is judged after trimming, and it is sent without its
    // outer blanks.
    QTest::newRow("20 after trimming") << "  Ferreteria del Cent  " << "ana@example.com"
                                       << "Ferreteria del Cent" << "ana@example.com";
    QTest::newRow("exactly 20") << "Ferreteria del Centr" << "ana@example.com" << "Ferreteria del Centr"
                                << "ana@example.com";
}

void TstMainPage::signUpSendsCleanedName()
{
    QFETCH(QString, em);
    QFETCH(QString, correo);
    QFETCH(QString, nomSent);
    QFETCH(QString, correoSent);

    startOnLoginForm();
    openTab(1, "txem");
    type("txem", em);
    type("txcorreo1", correo);
    type("txcorreo2", correo);
    // QPointer, because the form may be deleted once the success box is dismissed.
    QPointer<HintTextField> txem = formView<HintTextField>(*m_app, "txem");
    // Spies record the fields being emptied, since the fields themselves are gone by the time the
    // form is swapped.
    QSignalSpy emptied(txem.data(), &QLineEdit::textChanged);
    QSignalSpy emptied1(formView<HintTextField>(*m_app, "txcorreo1"), &QLineEdit::textChanged);
    QSignalSpy emptied2(formView<HintTextField>(*m_app, "txcorreo2"), &QLineEdit::textChanged);

    // A slow answer: the busy overlay shows its text meanwhile.
    m_app->server().queue("/api.php", reply(standin::apiAnswer(1, "", "\"\""), 400));
    formView<QPushButton>(*m_app, "btnreg1")->click();
    QVERIFY(waitUntil([&] { return m_app->main()->progressbar.isShowing(); }));
    QCOMPARE(m_app->main()->progressbar.lbmsj()->text(), QStringLiteral("Registrando, espere..."));

    // The success text waits for its answer; nothing goes on before it.
    QVERIFY(waitUntil([] { return !MsgBox::openBoxes().isEmpty(); }));
    // The overlay is already hidden when the success box appears.
    QVERIFY(!m_app->main()->progressbar.isShowing());
    // The success text repeats the e-mail as typed, not as sent.
    QCOMPARE(boxes(), QStringList{QStringLiteral("Información.|La empresa se registró correctamente.\n"
                                                 "Para acceder debes activar tu cuenta, se envió un mensaje de "
                                                 "activación al correo:\n\n") +
                                  correo});
    // Until the box is dismissed, no site opens and the name field keeps its text as typed.
    AppHarness::spin(100);
    QVERIFY(m_urls.opened.isEmpty());
    QVERIFY(txem);
    QCOMPARE(txem->text(), em);

    const auto requests = m_app->server().requests("/api.php");
    // Exactly one request reaches the api path, to class "accesos", function "RegistrarEm",
    // carrying only nom_em and correo.
    QCOMPARE(requests.size(), size_t(1));
    QCOMPARE(apiRequest(requests[0]).value(QStringLiteral("class")).toString(), QStringLiteral("accesos"));
    QCOMPARE(functionOf(requests[0]), QStringLiteral("RegistrarEm"));
    const QJsonObject p = parametros(requests[0]);
    QCOMPARE(p.value(QStringLiteral("nom_em")).toString(), nomSent);
    QCOMPARE(p.value(QStringLiteral("correo")).toString(), correoSent);
    QCOMPARE(p.keys().size(), 2);

    // Dismissed: web-mail site, fields emptied, back on the login form.
    MsgBox::openBoxes().first()->buttons().first()->click();
    QVERIFY(waitUntil([&] { return loginFormShown(*m_app); }));
    QCOMPARE(m_urls.opened, QList<QUrl>{QUrl(QString::fromUtf8(settings::WebMailUrl))});
    // For each field the last change recorded must be to an empty text, so all three were cleared
    // before the form was dropped.
    for (QSignalSpy *spy : {&emptied, &emptied1, &emptied2}) {
        QVERIFY(!spy->isEmpty());
        QCOMPARE(spy->last().at(0).toString(), QString());
    }
    QCOMPARE(m_app->main()->footerMenu->selected(), 3);
    // The sign-up form is gone and the login tab is selected again; the success box was the only
    // box shown.
    QVERIFY(!formView<QWidget>(*m_app, "txem"));
    QCOMPARE(MsgBox::history().size(), 1);
}

void TstMainPage::signUpRefusedKeepsForm()
{
    m_api->signUpRefusal = QStringLiteral("El nombre de empresa ya existe.");
    startOnLoginForm();
    openTab(1, "txem");
    type("txem", QStringLiteral("Tienda Sol"));
    type("txcorreo1", QStringLiteral("ana@example.com"));
    type("txcorreo2", QStringLiteral("ana@example.com"));
    MsgBox::answerNext(answer::Positive);
    formView<QPushButton>(*m_app, "btnreg1")->click();
    QVERIFY(waitUntil([] { return !MsgBox::history().isEmpty() && MsgBox::history().last().answer != 0; }));
    AppHarness::spin(100);
    QCOMPARE(boxes(), QStringList{QStringLiteral("¡Error!|El nombre de empresa ya existe.")});
    QVERIFY(!m_app->main()->progressbar.isShowing());
    QVERIFY(m_urls.opened.isEmpty());
    QCOMPARE(fieldText("txem"), QStringLiteral("Tienda Sol"));
    QCOMPARE(fieldText("txcorreo1"), QStringLiteral("ana@example.com"));
    // On refusal nothing is cleared and the sign-up tab stays selected.
    QCOMPARE(m_app->main()->footerMenu->selected(), 1);

    // A failed call shows the client's failure text the same way.
    MsgBox::clearHistory();
    // Queues a failing reply for the next request, so the client's own failure text is shown
    // instead of a server message.
    m_app->server().queue("/api.php", reply("", 0, 500));
    MsgBox::answerNext(answer::Positive);
    formView<QPushButton>(*m_app, "btnreg1")->click();
    QVERIFY(waitUntil([] { return !MsgBox::history().isEmpty() && MsgBox::history().last().answer != 0; }));
    QCOMPARE(MsgBox::history().size(), 1);
    QCOMPARE(MsgBox::history().first().title, QStringLiteral("¡Error!"));
    // The failure text names the class and function in upper case; only its start is checked.
    QVERIFY2(MsgBox::history().first().text.startsWith(
                 QStringLiteral("Ocurrió un error en class ACCESOS, función REGISTRAREM")),
             qPrintable(MsgBox::history().first().text));
    QVERIFY(m_urls.opened.isEmpty());
    QCOMPARE(fieldText("txem"), QStringLiteral("Tienda Sol"));
}

void TstMainPage::signUpHint()
{
    startOnLoginForm();
    openTab(1, "infocorreo");
    auto *view = formView<WebView>(*m_app, "infocorreo");
    // Guards against a missing body, so the script yields an empty string rather than failing.
    const QString text = pageText(view, QStringLiteral("document.body ? document.body.innerText : ''"));
    QVERIFY2(text.contains(QStringLiteral("Si no recibe el mensaje en la bandeja principal, revisar su carpeta spam.")),
             qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("\"Registrarse\"")));
    const QString bold = pageText(view, QStringLiteral("document.querySelector('p b') ? "
                                                       "document.querySelector('p b').textContent : ''"));
    // The bold text inside the paragraph must be part of the web-mail URL.
    QVERIFY2(QString::fromUtf8(settings::WebMailUrl).contains(bold), qPrintable(bold));
    // The hint holds exactly one paragraph.
    QCOMPARE(pageText(view, QStringLiteral("String(document.querySelectorAll('p').length)")), QStringLiteral("1"));
}

// ------------------------------------------------------------- recovery

void TstMainPage::recoveryCheck_data()
{
    QTest::addColumn<QString>("correo");
    QTest::newRow("11 characters") << "a@bcdefghij";
    // Its apostrophes do not count toward the 12 characters, so it is too short.
    QTest::newRow("apostrophes do not count") << "a'@bcdefgh'i";
    QTest::newRow("no @") << "ana.perez.example.com";
    QTest::newRow("empty") << "";
}

void TstMainPage::recoveryCheck()
{
    QFETCH(QString, correo);
    startOnLoginForm();
    openTab(2, "txcorreo1");
    // Each row gets the same combined alert; the field keeps its text and nothing is sent.
    type("txcorreo1", correo);
    MsgBox::answerNext(answer::Positive);
    formView<QPushButton>(*m_app, "btnrecu1")->click();
    QVERIFY(waitUntil([] { return !MsgBox::history().isEmpty() && MsgBox::history().last().answer != 0; }));
    AppHarness::spin(100);
    QCOMPARE(boxes(), QStringList{QStringLiteral("¡Alerta!|") + kRecoveryCheck});
    QCOMPARE(apiCalls(*m_app, QStringLiteral("RecuperarPass")), 0);
    QCOMPARE(fieldText("txcorreo1"), correo);
    QVERIFY(m_urls.opened.isEmpty());
}

void TstMainPage::recoverySendsAsTyped()
{
    startOnLoginForm();
    openTab(2, "txcorreo1");
    // 12 characters only with its blanks; sent with them.
    const QString correo = QStringLiteral(" ab@exam.co ");
    type("txcorreo1", correo);
    QSignalSpy emptied(formView<HintTextField>(*m_app, "txcorreo1"), &QLineEdit::textChanged);
    m_app->server().queue("/api.php", reply(standin::apiAnswer(1, "", "\"\""), 400));
    formView<QPushButton>(*m_app, "btnrecu1")->click();
    QVERIFY(waitUntil([&] { return m_app->main()->progressbar.isShowing(); }));
    // The overlay text differs from sign-up's.
    QCOMPARE(m_app->main()->progressbar.lbmsj()->text(), QStringLiteral("Recuperando claves, espere..."));
    QVERIFY(waitUntil([] { return !MsgBox::openBoxes().isEmpty(); }));
    QVERIFY(!m_app->main()->progressbar.isShowing());
    // The success text repeats the e-mail with its blanks.
    QCOMPARE(boxes(), QStringList{QStringLiteral(
                                      "Información.|Se envió un mensaje con su clave de acceso a Vorn al siguiente "
                                      "correo:\n") +
                                  correo});
    QVERIFY(m_urls.opened.isEmpty());

    const auto requests = m_app->server().requests("/api.php");
    QCOMPARE(requests.size(), size_t(1));
    QCOMPARE(functionOf(requests[0]), QStringLiteral("RecuperarPass"));
    // Unlike sign-up, recovery sends the e-mail untrimmed, and it is the only parameter.
    QCOMPARE(parametros(requests[0]).value(QStringLiteral("correo")).toString(), correo);
    QCOMPARE(parametros(requests[0]).keys().size(), 1);

    // Dismissing opens the web-mail site, empties the field and returns to the login tab, as in
    // sign-up.
    MsgBox::openBoxes().first()->buttons().first()->click();
    QVERIFY(waitUntil([&] { return loginFormShown(*m_app); }));
    QCOMPARE(m_urls.opened, QList<QUrl>{QUrl(QString::fromUtf8(settings::WebMailUrl))});
    QVERIFY(!emptied.isEmpty());
    QCOMPARE(emptied.last().at(0).toString(), QString());
    QCOMPARE(m_app->main()->footerMenu->selected(), 3);
}

void TstMainPage::recoveryRefusedKeepsForm()
{
    // The refusal text is shown as sent; the field and the recovery tab stay as they were.
    m_api->recoveryRefusal = QStringLiteral("El correo no está registrado.");
    startOnLoginForm();
    openTab(2, "txcorreo1");
    type("txcorreo1", QStringLiteral("nadie@example.com"));
    MsgBox::answerNext(answer::Positive);
    formView<QPushButton>(*m_app, "btnrecu1")->click();
    QVERIFY(waitUntil([] { return !MsgBox::history().isEmpty() && MsgBox::history().last().answer != 0; }));
    AppHarness::spin(100);
    QCOMPARE(boxes(), QStringList{QStringLiteral("¡Error!|El correo no está registrado.")});
    QVERIFY(!m_app->main()->progressbar.isShowing());
    QVERIFY(m_urls.opened.isEmpty());
    QCOMPARE(fieldText("txcorreo1"), QStringLiteral("nadie@example.com"));
    QCOMPARE(m_app->main()->footerMenu->selected(), 2);
}

void TstMainPage::recoveryHint()
{
    startOnLoginForm();
    openTab(2, "infocorreo");
    auto *view = formView<WebView>(*m_app, "infocorreo");
    const QString html = pageText(view, QStringLiteral("document.body ? document.body.innerHTML : ''"));
    // The whole paragraph, line breaks and <br> included, must match exactly.
    QVERIFY2(html.contains(QStringLiteral("<p>\nSe enviará un mensaje al correo que ingreses aquí, con todos tus "
                                          "datos de acceso.<br>\nSi no recibe el mensaje en la bandeja principal, "
                                          "revisar su carpeta spam.\n</p>")),
             qPrintable(html));
}

// ---------------------------------------------------------- form swapping

void TstMainPage::switchingTabsDiscardsTypedText()
{
    startOnLoginForm();
    openTab(1, "txem");
    // QPointer tells whether the first form was deleted, or has at least been replaced, by the
    // time the tab is opened again.
    QPointer<QWidget> first = formView<QWidget>(*m_app, "txem");
    type("txem", QStringLiteral("Tienda"));
    type("txcorreo1", QStringLiteral("ana@example.com"));
    openTab(2, "btnrecu1");
    QVERIFY(!formView<QWidget>(*m_app, "txem"));
    openTab(1, "txem");
    // Either the old field is gone or a different one is shown; either way, no typed text
    // survives.
    QVERIFY(formView<QWidget>(*m_app, "txem") != first.data() || first.isNull());
    QCOMPARE(fieldText("txem"), QString());
    QCOMPARE(fieldText("txcorreo1"), QString());
    QCOMPARE(fieldText("txcorreo2"), QString());
    // mainpage's txem pointer follows the newest form rather than keeping the deleted one.
    QCOMPARE(m_app->main()->txem, formView<HintTextField>(*m_app, "txem"));

    // The login form comes back empty too.
    openTab(3, "txcorreo");
    type("txcorreo", QStringLiteral("ana@example.com"));
    // Leaving and re-entering the login tab builds a fresh login form, so the typed e-mail is
    // gone.
    openTab(1, "txem");
    openTab(3, "txcorreo");
    QVERIFY(waitUntil([&] { return loginFormShown(*m_app); }));
    QCOMPARE(fieldText("txcorreo"), QString());
}

void TstMainPage::newerTabLoadWins()
{
    startOnLoginForm();
    mainpage *mp = m_app->main();
    // Two loads in the same turn: the second one's form alone ends up shown.
    mp->footerMenu_Tab1Click();
    mp->footerMenu_Tab2Click();
    QVERIFY(waitUntil([&] { return formView<QWidget>(*m_app, "btnrecu1") && mp->sombra->isVisible(); }));
    // The earlier form goes with its deferred deletion: the last step.
    QVERIFY(waitUntil([&] {
        return !formView<QWidget>(*m_app, "txem") &&
               mp->sombra->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly).size() == 1;
    }));

    // The login form's second turn is superseded as well.
    mp->footerMenu_Tab3Click();
    // Lets the login load get under way before it too is superseded by the sign-up tab.
    QCoreApplication::processEvents();
    mp->footerMenu_Tab1Click();
    QVERIFY(waitUntil([&] { return formView<QWidget>(*m_app, "txem") && mp->sombra->isVisible(); }));
    // Neither the login nor the recovery form may remain, and only one child is left in the panel.
    QVERIFY(waitUntil([&] {
        return !formView<QWidget>(*m_app, "txcorreo") && !formView<QWidget>(*m_app, "btnrecu1") &&
               mp->sombra->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly).size() == 1;
    }));
}

void TstMainPage::fieldsAndButtonsAreNamed_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("caption");
    QTest::newRow("sign-up") << 1 << QStringList{"txem", "txcorreo1", "txcorreo2"} << "btnreg1" << "Registrarse";
    // The button caption "Recuperar clave" is spelled differently from the tab text "Recuperar
    // Clave".
    QTest::newRow("recovery") << 2 << QStringList{"txcorreo1"} << "btnrecu1" << "Recuperar clave";
    QTest::newRow("login") << 3 << QStringList{"txcorreo", "txpass"} << "btn_acceso" << "Ingresar";
}

void TstMainPage::fieldsAndButtonsAreNamed()
{
    QFETCH(int, tab);
    QFETCH(QStringList, fields);
    QFETCH(QString, button);
    QFETCH(QString, caption);
    startOnLoginForm();
    openTab(tab, qPrintable(fields.first()));
    // The login form is checked only after it is fully shown; other tabs are ready as soon as
    // openTab returns.
    QVERIFY(waitUntil([&] { return tab != 3 || loginFormShown(*m_app); }));
    for (const QString &name : fields) {
        auto *f = formView<HintTextField>(*m_app, qPrintable(name));
        QVERIFY2(f, qPrintable(name));
        QVERIFY2(!f->hint().isEmpty(), qPrintable(name));
        // The accessible name of each field equals its non-empty hint.
        QCOMPARE(f->accessibleName(), f->hint());
    }
    QWidget *b = formView<QWidget>(*m_app, qPrintable(button));
    QVERIFY(b);
    // The custom boton carries its caption on the inner bt button and through gettext; a plain
    // QPushButton carries it directly.
    if (auto *custom = qobject_cast<boton *>(b)) {
        QCOMPARE(custom->bt->accessibleName(), caption);
        QCOMPARE(custom->gettext(), caption);
    } else {
        auto *push = qobject_cast<QPushButton *>(b);
        QVERIFY(push);
        QCOMPARE(push->text(), caption);
        QCOMPARE(push->accessibleName(), caption);
    }
}

void TstMainPage::tabOrderFollowsTheForm_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("sign-up") << 1 << QStringList{"txem", "txcorreo1", "txcorreo2", "btnreg1"};
    QTest::newRow("recovery") << 2 << QStringList{"txcorreo1", "btnrecu1"};
    // In the login form, Tab reaches the boton's inner bt button, not the boton itself.
    QTest::newRow("login") << 3 << QStringList{"txcorreo", "txpass", "bt"};
}

void TstMainPage::tabOrderFollowsTheForm()
{
    QFETCH(int, tab);
    QFETCH(QStringList, order);
    startOnLoginForm();
    // Focus only moves in an active window, so activation comes first.
    QVERIFY(activate(*m_app));
    openTab(tab, qPrintable(order.first()));
    QVERIFY(waitUntil([&] { return tab != 3 || loginFormShown(*m_app); }));
    QWidget *first = formView<QWidget>(*m_app, qPrintable(order.first()));
    first->setFocus();
    QVERIFY(waitUntil([&] { return QApplication::focusWidget() == first; }));
    for (int i = 1; i < order.size(); ++i) {
        // Each Tab press goes to the widget focused now, so the loop follows the chain step by
        // step.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *now = QApplication::focusWidget();
        QVERIFY(now);
        QCOMPARE(now->objectName(), order.at(i));
        // Each widget reached must lie inside the content panel, never in the tab bar.
        QVERIFY(sombraOf(*m_app)->isAncestorOf(now));
    }
}

// Builds the application object and runs every private slot above; the .moc include is needed
// because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TstMainPage)
#include "tst_mainpage.moc"
