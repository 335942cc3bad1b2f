// The menu's users tab against a stand-in server that keeps the company's
// users and grants: the list with its marks, the options of each user, the
// information table, the add form and its checks, the change of password,
// the activation message, deletion, and the module and route grants.
#include "entryhelpers.h"

#include "pages/menu/pgmenu.h"
#include "platform/iconfont.h"
#include "ui/common/clsprogressbar.h"

#include <QJsonArray>
#include <QLabel>
#include <QRadioButton>
#include <QtTest>

#include <condition_variable>
#include <mutex>

using namespace vorn;
using namespace vorn::test;
using namespace entrytest;

namespace {

const QString kDenied = QStringLiteral("Acceso denegado, solo un usuario administrador puede gestionar este módulo.");
// The alert the add form shows for each e-mail case that the data table maps to it: blank after
// trimming, only dropped characters, or no at sign.
const QString kCorreoRequerido =
    QStringLiteral("Se requiere un correo nuevo, real y que no este registrado en Vorn ni en Tesmar1.");

// Builds one user record in the shape ObtenerUsuarios returns. Code, rango and state are
// QJsonValue so rows can pass numbers, numeric text or odd values and see how the page reads them.
// Every record gets the same fixed password and registration date, which the information and
// masking tests look for.
QJsonObject user(const QJsonValue &code, const QString &correo, const QJsonValue &rango, const QJsonValue &state)
{
    QJsonObject o;
    o.insert(QStringLiteral("cod_user"), code);
    o.insert(QStringLiteral("correo"), correo);
    o.insert(QStringLiteral("pass"), QStringLiteral("secreta77"));
    o.insert(QStringLiteral("rango"), rango);
    o.insert(QStringLiteral("state"), state);
    o.insert(QStringLiteral("fecha_reg"), QStringLiteral("2024-03-05"));
    return o;
}

// Builds one catalogue entry. Its info text is derived from the title, so the info-button test can
// predict the box text. The grant state goes under the upper-case key STATE, which is what the
// grant rows read.
QJsonObject module(const QString &cod, const QString &title, const QJsonValue &state)
{
    QJsonObject o;
    o.insert(QStringLiteral("title"), title);
    o.insert(QStringLiteral("info"), QStringLiteral("Descripción de ") + title);
    o.insert(QStringLiteral("cod_mnu"), cod);
    o.insert(QStringLiteral("STATE"), state);
    return o;
}

// Builds a route entry in the same shape as a module but with no info text; routeGrantRows expects
// the info button hidden on route rows.
QJsonObject route(const QString &cod, const QString &name, const QJsonValue &state)
{
    QJsonObject o;
    o.insert(QStringLiteral("nom_ruta"), name);
    o.insert(QStringLiteral("cod_ruta"), cod);
    o.insert(QStringLiteral("STATE"), state);
    return o;
}

// Serialises the array as compact JSON, Base64-encodes it and wraps the result as a JSON string.
// That is the dataResult form the page decodes; the undecodable-list tests replace it through
// rawList.
std::string b64Of(const QJsonArray &a)
{
    return standin::jsonString(standin::b64(QJsonDocument(a).toJson(QJsonDocument::Compact).toStdString()));
}

// The company as the stand-in keeps it: its users, the module catalogue,
// its routes and the grants each user has. Calls of the class "usuarios"
// read and change it; the rest goes to the shared account stand-in.
struct Company {
    // Guards every field below. answer holds it for the whole call. A gate wait releases it, so
    // the test thread can still lock it to change users or open the gate.
    std::mutex mutex;
    // Returned in this order; addUser appends, and delUser removes the first record whose code
    // matches as text.
    QList<QJsonObject> users;
    QJsonArray modules;
    QJsonArray routes;
    // Changed only by setModulos and setRutas. The module and route lists carry their own STATE
    // and are not derived from these sets.
    QHash<QString, QSet<QString>> moduleGrants; // cod_user -> cod_mnu
    QHash<QString, QSet<QString>> routeGrants;  // cod_user -> cod_ruta
    // Counts reenviaMensaje calls per correo2 parameter, with no check that the address belongs to
    // a user.
    QHash<QString, int> resent;                 // correo -> activation messages
    // Codes for added users start at 100 and go up by one for each addUser, stored as text.
    int nextCode = 100;
    // Overrides: a raw dataResult for a list call, a refusal for a call.
    QHash<QString, std::string> rawList;
    // Checked before rawList and before normal handling. A refused call answers with result 0 and
    // the text, and changes no state.
    QHash<QString, QString> refusal;
    // A gate that holds the answers of the grant calls (and of the calls
    // named in `held`) until opened.
    bool holdGrants = false;
    // Function names whose answers wait at the gate whether or not holdGrants is set.
    QSet<QString> held;
    // Once set it stays set for this Company, so every later held call passes straight through.
    bool gateOpen = false;
    std::condition_variable gate;

    // Sets the flag under the lock and notifies after releasing it, so woken waiters can take the
    // mutex at once. Both tests and cleanup call it.
    void openGate()
    {
        {
            std::lock_guard lock(mutex);
            gateOpen = true;
        }
        gate.notify_all();
    }

    // Answers one request under the lock in a fixed order: wait at the gate if the call is held,
    // then a refusal, then a raw list, then the function's own behaviour. An unknown function
    // answers result 0 with "función desconocida".
    standin::Reply answer(const QJsonObject &rq)
    {
        std::unique_lock lock(mutex);
        const QString fn = rq.value(QStringLiteral("function")).toString();
        const QJsonObject p = rq.value(QStringLiteral("parametros")).toObject();
        // Grant calls wait only while holdGrants is set. The predicate form returns at once if the
        // gate is already open.
        if (fn == QLatin1String("setModulos") || fn == QLatin1String("setRutas")) {
            if (holdGrants)
                gate.wait(lock, [this] { return gateOpen; });
        }
        // A grant call that is also listed in held waits only once, because the first wait ends
        // only when the gate is open.
        if (held.contains(fn))
            gate.wait(lock, [this] { return gateOpen; });
        // Refusal comes first, so a refused setModulos leaves the grant sets unchanged, which
        // toggleRefusedKeepsRow relies on.
        if (refusal.contains(fn))
            return reply(standin::apiAnswer(0, refusal.value(fn).toStdString()));
        if (rawList.contains(fn))
            return reply(standin::apiAnswer(1, "", rawList.value(fn)));
        // Read through toVariant().toString() so that a number 7 and the text "7" both become "7";
        // deleteUser seeds a numeric code.
        const QString code = p.value(QStringLiteral("cod_user")).toVariant().toString();
        // Returns every user as stored, including the password field.
        if (fn == QLatin1String("ObtenerUsuarios")) {
            QJsonArray list;
            for (const QJsonObject &u : std::as_const(users))
                list.append(u);
            return reply(standin::apiAnswer(1, "", b64Of(list)));
        }
        // A new user is always state 0 (inactive) and keeps the rango exactly as sent. The default
        // password is replaced by new_pass, which the long-password test reads back.
        if (fn == QLatin1String("addUser")) {
            QJsonObject u = user(QString::number(nextCode++), p.value(QStringLiteral("new_correo")).toString(),
                                 p.value(QStringLiteral("rango")), 0);
            u.insert(QStringLiteral("pass"), p.value(QStringLiteral("new_pass")));
            users.append(u);
            return reply(standin::apiAnswer(1, ""));
        }
        // Deletes the first match only; an unknown code answers result 0 with "El usuario no
        // existe.".
        if (fn == QLatin1String("delUser")) {
            for (qsizetype i = 0; i < users.size(); ++i) {
                if (users.at(i).value(QStringLiteral("cod_user")).toVariant().toString() == code) {
                    users.removeAt(i);
                    return reply(standin::apiAnswer(1, ""));
                }
            }
            return reply(standin::apiAnswer(0, "El usuario no existe."));
        }
        if (fn == QLatin1String("cambiarPass")) {
            // Iterates by reference so the insert changes the stored record in place.
            for (QJsonObject &u : users) {
                if (u.value(QStringLiteral("cod_user")).toVariant().toString() == code) {
                    u.insert(QStringLiteral("pass"), p.value(QStringLiteral("newpass")));
                    return reply(standin::apiAnswer(1, ""));
                }
            }
            return reply(standin::apiAnswer(0, "El usuario no existe."));
        }
        if (fn == QLatin1String("reenviaMensaje")) {
            resent[p.value(QStringLiteral("correo2")).toString()] += 1;
            return reply(standin::apiAnswer(1, ""));
        }
        // The catalogue is returned unchanged whatever cod_user is sent, so the STATE in the
        // seeded entries decides what the rows show.
        if (fn == QLatin1String("ObtenerModulos"))
            return reply(standin::apiAnswer(1, "", b64Of(modules)));
        if (fn == QLatin1String("obtenerRutas"))
            return reply(standin::apiAnswer(1, "", b64Of(routes)));
        // asing 1 inserts and any other value removes. Both are idempotent on the QSet. A removal
        // still creates an empty set for that user through operator[].
        if (fn == QLatin1String("setModulos") || fn == QLatin1String("setRutas")) {
            const bool mod = fn == QLatin1String("setModulos");
            auto &grants = mod ? moduleGrants : routeGrants;
            const QString item = p.value(mod ? QStringLiteral("cod_mnu") : QStringLiteral("cod_ruta")).toString();
            if (p.value(QStringLiteral("asing")).toInt() == 1)
                grants[code].insert(item);
            else
                grants[code].remove(item);
            return reply(standin::apiAnswer(1, ""));
        }
        return reply(standin::apiAnswer(0, "función desconocida"));
    }

    // Returns a copy of the first user with that address, or an empty object if there is none. It
    // locks so tests can call it while the app is running.
    QJsonObject userByMail(const QString &correo)
    {
        std::lock_guard lock(mutex);
        for (const QJsonObject &u : std::as_const(users))
            if (u.value(QStringLiteral("correo")).toString() == correo)
                return u;
        return {};
    }
};

// Taps a radio button on its mark (a tap far right of its text misses it).
void tapRadio(QRadioButton *r)
{
    // Clicks at x 8 and half the height; on a 24-pixel-high button that is (8, 12).
    QTest::mouseClick(r, Qt::LeftButton, {}, QPoint(8, r->height() / 2));
}

// Reads the row views of the users list.
struct UserRow {
    // Text of lbusercol2, for example "Admin | Inactivo".
    QString kind;
    // The whole style sheet of lbusercol1, compared as "color: #xxxxxx;".
    QString mark;
    // Text of lbusercol3.
    QString correo;
};

} // namespace

class TstUsersTab : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void rowsAndOptionsByStateAndKind_data();
    void rowsAndOptionsByStateAndKind();
    void informationTable_data();
    void informationTable();
    void informationPageShowsNoPassword();
    void basicUserRefusedWithoutRequest();
    void refreshLoadsAgain();
    void laterTabWinsOverSlowUserList();
    void undecodableUserList_data();
    void undecodableUserList();
    void addFormChecksInOrder_data();
    void addFormChecksInOrder();
    void addFormLongPasswordIsCut();
    void addUserCreatesInactiveUser_data();
    void addUserCreatesInactiveUser();
    void kindExplanations();
    void passwordChange_data();
    void passwordChange();
    void passwordFormsTakeMaskedInput_data();
    void passwordFormsTakeMaskedInput();
    void resendActivationMessage();
    void deleteUser_data();
    void deleteUser();
    void grantRows_data();
    void grantRows();
    void toggleSendsAndFlips_data();
    void toggleSendsAndFlips();
    void toggleRefusedKeepsRow();
    void routeGrantRows();
    void undecodableGrantList_data();
    void undecodableGrantList();
    void closingGrantsMidToggle_data();
    void closingGrantsMidToggle();

private:
    // All three are rebuilt in init and released in cleanup, so no state carries over between
    // tests or data rows.
    std::unique_ptr<AppHarness> m_app;
    std::unique_ptr<StandinApi> m_api;
    std::unique_ptr<Company> m_company;

    // rango is the logged-in account's rank. The default 1 is let in; 2 is refused with kDenied.
    void startOnUsers(int rango = 1);
    // Looked up on every call; qobject_cast gives null if the page under that name is not a
    // pgmenu.
    pgmenu *menu() const { return qobject_cast<pgmenu *>(m_app->pm()->GetPage(QStringLiteral("pgMenu"))); }
    // True while the main window's progress overlay is showing.
    bool busy() const { return m_app->main()->progressbar.isShowing(); }
    // Waits until the list shows `count` rows, the overlay closed.
    bool listShows(int count);
    // Returns an empty UserRow if the row view or any of its three labels is missing.
    UserRow row(int index) const;
    QPushButton *rowButton(int index) const;
    // Opens the options dialog of a row.
    void openOptions(int index);
    bool optionVisible(QPushButton *option) const { return option && !option->isHidden(); }
    // Counts the requests the harness recorded for that function name.
    int calls(const QString &function) const { return apiCalls(*m_app, function); }
    // Parameters of the last request with that function name, or an empty object if it was never
    // called.
    QJsonObject lastParams(const QString &function) const;
    // Opens the grants dialog of the first user (a basic active one) and
    // waits for its rows.
    void openGrants(bool modules, int rows);
    // The row's grant button, or null if the list or the row is missing.
    QPushButton *toggle(int index) const;
    // The row's busy indicator, shown in place of the toggle while a grant request is pending.
    QWidget *indicator(int index) const;
    // Waits for the box with the title and text on screen and taps its Ok.
    void dismiss(const QString &title, const QString &text);
};

void TstUsersTab::initTestCase()
{
    // Set once, before any harness is built.
    QCoreApplication::setApplicationName(QStringLiteral("vorn"));
}

void TstUsersTab::init()
{
    // Clears queued answers and the box history so each test counts boxes from zero.
    MsgBox::clearAnswers();
    MsgBox::clearHistory();
    m_app = std::make_unique<AppHarness>();
    m_api = std::make_unique<StandinApi>();
    m_company = std::make_unique<Company>();
    // The handler captures this and reads m_company when each request arrives, not when it is
    // installed.
    m_app->server().on("/api.php", [this](const standin::Request &req) {
        const QJsonObject rq = phpRequest(req);
        if (rq.value(QStringLiteral("class")).toString() == QLatin1String("usuarios"))
            return m_company->answer(rq);
        // The routes tab gets an empty Base64 list, so it loads with no rows and its overlay can
        // close.
        if (rq.value(QStringLiteral("class")).toString() == QLatin1String("rutas"))
            return reply(standin::apiAnswer(1, "", standin::jsonString(standin::b64("[]"))));
        return m_api->answer(req);
    });
}

void TstUsersTab::cleanup()
{
    // Opens the gate first, so an answer still waiting on it returns before the server and the
    // Company are destroyed.
    m_company->openGate();
    // done(0) closes any box a failed test left open, so no modal outlives the harness.
    for (QMessageBox *b : MsgBox::openBoxes())
        b->done(0);
    // m_app, which owns the server, goes before m_company, so no handler can run against a
    // released Company.
    m_app.reset();
    m_api.reset();
    m_company.reset();
    MsgBox::clearAnswers();
}

// Writes a session for an account of the given rank, so the app starts already logged in.
void TstUsersTab::startOnUsers(int rango)
{
    Account a;
    a.rango = rango;
    m_api->account = a;
    m_app->writeSession(sessionOf(a));
    m_app->start();
    // The menu opens on footer button 3, titled "Rutas".
    QVERIFY(waitUntil([&] {
        return m_app->topId() == QStringLiteral("pgmenu") && menu() && menu()->footerMenu &&
               menu()->footerMenu->selected() == 3 && navTitle(*m_app) == QStringLiteral("Rutas");
    }));
    // The routes tab's own download ends first: its overlay is not the one
    // the users tab's checks look at.
    QVERIFY(waitUntil([&] { return menu()->routeFills >= 1 && !busy(); }));
    // Button 4 is the users tab.
    QTest::mouseClick(menu()->footerMenu->button(4), Qt::LeftButton);
}

bool TstUsersTab::listShows(int count)
{
    // The title check keeps an earlier tab's overlay or list from satisfying the wait; a count of
    // 0 is valid for an empty list.
    return waitUntil([&] {
        return menu()->listusuarios && menu()->listusuarios->count() == count && !busy() &&
               navTitle(*m_app) == QStringLiteral("Usuarios");
    });
}

UserRow TstUsersTab::row(int index) const
{
    // Reads the three labels of a row view by object name; the colour mark comes from lbusercol1's
    // style sheet, not its text.
    QWidget *v = menu()->listusuarios ? menu()->listusuarios->view(index) : nullptr;
    if (!v)
        return {};
    auto *l1 = v->findChild<QLabel *>(QStringLiteral("lbusercol1"));
    auto *l2 = v->findChild<QLabel *>(QStringLiteral("lbusercol2"));
    auto *l3 = v->findChild<QLabel *>(QStringLiteral("lbusercol3"));
    if (!l1 || !l2 || !l3)
        return {};
    return UserRow{l2->text(), l1->styleSheet(), l3->text()};
}

QPushButton *TstUsersTab::rowButton(int index) const
{
    QWidget *v = menu()->listusuarios ? menu()->listusuarios->view(index) : nullptr;
    // The per-row button that opens the options dialog.
    return v ? v->findChild<QPushButton *>(QStringLiteral("btnuser")) : nullptr;
}

void TstUsersTab::openOptions(int index)
{
    QVERIFY(rowButton(index));
    QTest::mouseClick(rowButton(index), Qt::LeftButton);
    // Waits for opuser4 as well as the dialog, because the option buttons may appear after the
    // dialog is visible.
    QVERIFY(waitUntil([&] { return menu()->modalusuarios && menu()->modalusuarios->isVisible() && menu()->opuser4; }));
}

QJsonObject TstUsersTab::lastParams(const QString &function) const
{
    // Scans every recorded request, so a later matching call overwrites an earlier one.
    QJsonObject out;
    for (const auto &r : m_app->server().requests("/api.php"))
        if (functionOf(r) == function)
            out = parametros(r);
    return out;
}

void TstUsersTab::dismiss(const QString &title, const QString &text)
{
    // If the box does not appear, the failure message lists the texts of all boxes on screen.
    QMessageBox *box = waitForBox(title, text);
    QVERIFY2(box, qPrintable(boxes().join(QLatin1Char('\n'))));
    QVERIFY(clickOk(box));
}

void TstUsersTab::openGrants(bool modules, int rows)
{
    openOptions(0);
    // opuser0 opens module grants and opuser2 opens route grants.
    QTest::mouseClick(modules ? menu()->opuser0 : menu()->opuser2, Qt::LeftButton);
    QVERIFY(waitUntil([&] {
        return menu()->modalpermisosuser && menu()->modalpermisosuser->isVisible() && menu()->listpermuser &&
               menu()->listpermuser->count() == rows && !busy();
    }));
    // The options dialog closes once the grants dialog has its rows.
    QVERIFY(waitUntil([&] { return !menu()->modalusuarios; }));
}

QPushButton *TstUsersTab::toggle(int index) const
{
    QWidget *v = menu()->listpermuser ? menu()->listpermuser->view(index) : nullptr;
    return v ? v->findChild<QPushButton *>(QStringLiteral("opperuser")) : nullptr;
}

QWidget *TstUsersTab::indicator(int index) const
{
    QWidget *v = menu()->listpermuser ? menu()->listpermuser->view(index) : nullptr;
    return v ? v->findChild<QWidget *>(QStringLiteral("pgbperuser")) : nullptr;
}

// ------------------------------------------------------------- the list

void TstUsersTab::rowsAndOptionsByStateAndKind_data()
{
    // The table maps each rango and state to the row text, mark colour and options. Rango 1, also
    // as text "1", is Admin; 0, 2 and "x" are Básico. State 0 is inactive: red mark, option 1
    // reads "Mensaje de activación", and no grant options are shown. States 1 and 2 are active:
    // Admin gets green, Básico gets orange. Only an active Básico user gets options 0 and 2.
    QTest::addColumn<QJsonValue>("rango");
    QTest::addColumn<QJsonValue>("state");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<bool>("grants");  // options 0 and 2 shown
    QTest::addColumn<QString>("option1");
    QTest::newRow("Admin, active") << QJsonValue(1) << QJsonValue(1) << "Admin" << "#00ff00" << false << "Cambiar clave";
    QTest::newRow("Admin, inactive") << QJsonValue(1) << QJsonValue(0) << "Admin | Inactivo" << "#ff0000" << false
                                     << "Mensaje de activación";
    QTest::newRow("Básico, active") << QJsonValue(2) << QJsonValue(1) << "Básico" << "#ffa500" << true << "Cambiar clave";
    QTest::newRow("Básico, inactive") << QJsonValue(0) << QJsonValue(0) << "Básico | Inactivo" << "#ff0000" << false
                                      << "Mensaje de activación";
    QTest::newRow("state 2") << QJsonValue(2) << QJsonValue(2) << "Básico" << "#ffa500" << true << "Cambiar clave";
    QTest::newRow("numbers as text") << QJsonValue("1") << QJsonValue("0") << "Admin | Inactivo" << "#ff0000" << false
                                     << "Mensaje de activación";
    QTest::newRow("rango not a number") << QJsonValue("x") << QJsonValue(1) << "Básico" << "#ffa500" << true
                                        << "Cambiar clave";
}

void TstUsersTab::rowsAndOptionsByStateAndKind()
{
    QFETCH(QJsonValue, rango);
    QFETCH(QJsonValue, state);
    QFETCH(QString, kind);
    QFETCH(QString, colour);
    QFETCH(bool, grants);
    QFETCH(QString, option1);
    // The e-mail holds markup, to check that the list shows it as literal text.
    m_company->users = {user(QStringLiteral("7"), QStringLiteral("<b>pepe</b>@example.com"), rango, state)};
    startOnUsers();
    QVERIFY(listShows(1));
    const UserRow r = row(0);
    QCOMPARE(r.kind, kind);
    QCOMPARE(r.mark, QStringLiteral("color: %1;").arg(colour));
    // Server text stays text.
    QCOMPARE(r.correo, QStringLiteral("<b>pepe</b>@example.com"));
    auto *l3 = menu()->listusuarios->view(0)->findChild<QLabel *>(QStringLiteral("lbusercol3"));
    QCOMPARE(l3->textFormat(), Qt::PlainText);
    // The list's value for row 0 is the integer 0.
    QCOMPARE(menu()->listusuarios->value(0), QVariant(0));

    openOptions(0);
    QCOMPARE(optionVisible(menu()->opuser0), grants);
    QCOMPARE(optionVisible(menu()->opuser2), grants);
    QVERIFY(optionVisible(menu()->opuser1));
    QVERIFY(optionVisible(menu()->opuser3));
    QVERIFY(optionVisible(menu()->opuser4));
    QCOMPARE(menu()->opuser1->text(), option1);
    // The delete option in red.
    QVERIFY2(menu()->opuser3->styleSheet().endsWith(QStringLiteral("QPushButton { color: #ff0000; }")),
             qPrintable(menu()->opuser3->styleSheet()));
    // Every option carries a tag map with the user's code, so each action knows its user without
    // the list.
    for (QPushButton *o : {menu()->opuser0.data(), menu()->opuser1.data(), menu()->opuser2.data(),
                           menu()->opuser3.data(), menu()->opuser4.data()})
        QCOMPARE(o->property("tag").value<Map>().text(QStringLiteral("cod_user")), QStringLiteral("7"));
    // Close.
    QPointer<ModalDialog> dialog = menu()->modalusuarios;
    QTest::mouseClick(menu()->opuser4, Qt::LeftButton);
    QVERIFY(waitUntil([&] { return dialog.isNull(); }));
    // Opening and closing the options dialog does not reload the list.
    QCOMPARE(calls(QStringLiteral("ObtenerUsuarios")), 1);
}

void TstUsersTab::informationTable_data()
{
    QTest::addColumn<QJsonValue>("rango");
    QTest::addColumn<QJsonValue>("state");
    QTest::addColumn<QString>("rangoText");
    QTest::addColumn<QString>("estado");
    QTest::addColumn<QString>("note"); // "red", "admin" or ""
    QTest::newRow("Admin inactive") << QJsonValue(1) << QJsonValue(0) << "Administrador" << "Inactivo" << "red";
    QTest::newRow("Admin active") << QJsonValue(1) << QJsonValue(1) << "Administrador" << "Activo" << "admin";
    QTest::newRow("Básico active") << QJsonValue(2) << QJsonValue(1) << "Básico" << "Activo" << "";
    QTest::newRow("state 2") << QJsonValue(2) << QJsonValue(2) << "Básico" << "Inactivo" << "red";
}

void TstUsersTab::informationTable()
{
    QFETCH(QJsonValue, rango);
    QFETCH(QJsonValue, state);
    QFETCH(QString, rangoText);
    QFETCH(QString, estado);
    QFETCH(QString, note);
    // The code and e-mail contain <, >, " and &, to check escaping: "A<7>" becomes "A&lt;7&gt;"
    // and the quote becomes "&quot;".
    QJsonObject u = user(QStringLiteral("A<7>"), QStringLiteral("o\"neil&co@example.com"), rango, state);
    // Calls the static builder directly with a map decoded from the record's JSON, so no page or
    // server is needed.
    const QString html = pgmenu::createhtmlinfousuario(values::toMap(base64::fromJson(QJsonDocument(u).toJson(), false)));
    const QString expectedBody =
        QStringLiteral("\n<table>\n<tr><th colspan=\"2\" class=\"fila_title\">o&quot;neil&amp;co@example.com</th></tr>\n"
                       "<tr>\n<th class=\"col1\">Fecha de registro</th>\n<th class=\"col2\">2024-03-05</th></tr>\n"
                       "<tr>\n<th class=\"col1\">Rango</th>\n<th class=\"col2\">%1</th></tr>\n"
                       "<tr>\n<th class=\"col1\">Estado</th>\n<th class=\"col2\">%2</th></tr>\n"
                       "<tr>\n<th class=\"col1\">Código</th>\n<th class=\"col2\">A&lt;7&gt;</th></tr>\n"
                       "<tr>\n<th class=\"col1\">Clave</th>\n<th class=\"col2\">********</th></tr>\n"
                       "</table>\n")
            .arg(rangoText, estado);
    // The password row always shows eight asterisks, and the stored password must not appear
    // anywhere in the HTML.
    QVERIFY2(html.contains(expectedBody), qPrintable(html));
    const bool red = html.contains(QStringLiteral(
        "<p style=\"color:red\"> \nEl usuario se encuentra registrado, pero inactivo, debe buscar el correo de activación. "
        "<br>\n¿No lo ha recibido? <br>\nVuelva a pulsar el botón:<br>\n<b>MENSAJE DE ACTIVACIÓN</b>\n</p>"));
    const bool admin = html.contains(QStringLiteral(
        "<p> \nEl usuario es administrador, tendrá acceso a todos los permisos y a todas las rutas. \n</p>"));
    QCOMPARE(red, note == QLatin1String("red"));
    QCOMPARE(admin, note == QLatin1String("admin"));
    QVERIFY(!html.contains(QStringLiteral("secreta77")));
}

void TstUsersTab::informationPageShowsNoPassword()
{
    m_company->users = {user(QStringLiteral("7"), QStringLiteral("pepe@example.com"), 2, 1)};
    startOnUsers();
    QVERIFY(listShows(1));
    openOptions(0);
    // Reads the text the information view actually renders, not the HTML source.
    const QString text = pageText(menu()->infousuario, QStringLiteral("document.body.innerText"));
    QVERIFY2(text.contains(QStringLiteral("pepe@example.com")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("********")));
    QVERIFY(!text.contains(QStringLiteral("secreta77")));
}

void TstUsersTab::basicUserRefusedWithoutRequest()
{
    m_company->users = {user(QStringLiteral("7"), QStringLiteral("pepe@example.com"), 2, 1)};
    // The account is of rank 2, which this tab refuses.
    startOnUsers(2);
    dismiss(QStringLiteral("¡Error!"), kDenied);
    // The list exists but stays empty, and ObtenerUsuarios is never sent.
    QVERIFY(waitUntil([&] { return menu()->listusuarios && !busy(); }));
    QCOMPARE(menu()->listusuarios->count(), 0);
    QCOMPARE(calls(QStringLiteral("ObtenerUsuarios")), 0);
    // The page keeps the title of the tab before.
    QCOMPARE(navTitle(*m_app), QStringLiteral("Rutas"));
}

void TstUsersTab::refreshLoadsAgain()
{
    m_company->users = {user(QStringLiteral("7"), QStringLiteral("pepe@example.com"), 2, 0)};
    startOnUsers();
    QVERIFY(listShows(1));
    QCOMPARE(row(0).kind, QStringLiteral("Básico | Inactivo"));
    {
        // Changes the Company while the app runs, under its lock: the first user turns active and
        // a second user is added.
        std::lock_guard lock(m_company->mutex);
        m_company->users.first().insert(QStringLiteral("state"), 1);
        m_company->users.append(user(QStringLiteral("8"), QStringLiteral("luis@example.com"), 1, 1));
    }
    // Holding the first row in a QPointer shows the refresh rebuilt the rows rather than reusing
    // them.
    QPointer<QWidget> oldRow = menu()->listusuarios->view(0);
    QTest::mouseClick(menu()->btnuserrefresh, Qt::LeftButton);
    QVERIFY(waitUntil([&] { return oldRow.isNull() && calls(QStringLiteral("ObtenerUsuarios")) == 2; }));
    QVERIFY(listShows(2));
    // The first row now reads active, taken from the second answer.
    QCOMPARE(row(0).kind, QStringLiteral("Básico"));
    QCOMPARE(row(1).correo, QStringLiteral("luis@example.com"));
}

void TstUsersTab::laterTabWinsOverSlowUserList()
{
    m_company->users = {user(QStringLiteral("7"), QStringLiteral("pepe@example.com"), 2, 1)};
    // ObtenerUsuarios waits at the gate, so the users list is still loading when the tab changes.
    m_company->held.insert(QStringLiteral("ObtenerUsuarios"));
    startOnUsers();
    QVERIFY(waitUntil([&] { return calls(QStringLiteral("ObtenerUsuarios")) == 1 && busy(); }));
    QPointer<ViewList> usersList = menu()->listusuarios;
    // The account tab is chosen while the list is on its way.
    QTest::mouseClick(menu()->footerMenu->button(1), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return navTitle(*m_app) == QStringLiteral("Tu Cuenta") && usersList.isNull(); }));
    // Releases the held answer, which now reaches a page that has moved on.
    m_company->openGate();
    // The late list is dropped: the overlay closes, no row, no box, and the
    // account tab keeps its title.
    QVERIFY(waitUntil([&] { return !busy(); }));
    // holders() counts the claims on the overlay; it must drop to 0, so the late answer still
    // releases its claim.
    QTRY_COMPARE(m_app->main()->progressbar.holders(), 0);
    QCOMPARE(navTitle(*m_app), QStringLiteral("Tu Cuenta"));
    // The late answer builds no list in the page's shadow area, while the account tab's
    // close-session button is still there.
    QVERIFY(menu()->sombra->findChild<QWidget *>(QStringLiteral("listusuarios")) == nullptr);
    QVERIFY(menu()->sombra->findChild<QWidget *>(QStringLiteral("btnclosesesion")) != nullptr);
    QCOMPARE(MsgBox::history().size(), 0);
}

void TstUsersTab::undecodableUserList_data()
{
    // An empty reason means only the message prefix is checked; otherwise the whole box text must
    // match.
    QTest::addColumn<QByteArray>("dataResult");
    QTest::addColumn<QString>("reason"); // empty: any
    const QString notBase64 = QStringLiteral("the answer is not Base64 text");
    QTest::newRow("not Base64 of JSON") << QByteArray("\"@@@\"") << notBase64;
    QTest::newRow("an object") << QByteArray::fromStdString(standin::jsonString(standin::b64("{\"a\":1}"))) << QString();
    QTest::newRow("element not a user") << QByteArray::fromStdString(standin::jsonString(standin::b64("[3]"))) << QString();
    QTest::newRow("null") << QByteArray("null") << QString();
    // The decoded JSON text in place of its Base64.
    QTest::newRow("decoded JSON text")
        << QByteArray::fromStdString(standin::jsonString(
               R"([{"cod_user":"7","correo":"pepe@example.com","rango":2,"state":1,"fecha_reg":"2024-01-02"}])"))
        << notBase64;
}

void TstUsersTab::undecodableUserList()
{
    QFETCH(QByteArray, dataResult);
    QFETCH(QString, reason);
    m_company->users = {user(QStringLiteral("7"), QStringLiteral("pepe@example.com"), 2, 1)};
    m_company->rawList.insert(QStringLiteral("ObtenerUsuarios"), dataResult.toStdString());
    startOnUsers();
    QMessageBox *box = waitForTitled(QStringLiteral("¡Error!"));
    QVERIFY(box);
    QVERIFY2(box->text().startsWith(QStringLiteral("La descarga de ObtenerUsuarios fallo:\n\n")), qPrintable(box->text()));
    if (!reason.isEmpty())
        QCOMPARE(box->text(), QStringLiteral("La descarga de ObtenerUsuarios fallo:\n\n") + reason);
    // The overlay is already closed while the error box is still open.
    QVERIFY(!busy());
    QVERIFY(clickOk(box));
    QCOMPARE(menu()->listusuarios->count(), 0);
}

// ---------------------------------------------------------- the add form

void TstUsersTab::addFormChecksInOrder_data()
{
    // Rows follow the check order: e-mail first, then kind, then password. An e-mail made only of
    // characters the form drops counts as empty. Refused characters are listed once each, in order
    // of first appearance: "a=b?c=@example.com" gives "=", "?". A row with no kind focuses no
    // field.
    QTest::addColumn<QString>("correo");
    QTest::addColumn<int>("kind"); // 0 none, 1 Admin, 2 Básico
    QTest::addColumn<QString>("pass");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("focused"); // the field focused after Ok, "" none
    // "  " is blank once trimmed and gets the e-mail alert.
    QTest::newRow("empty e-mail") << "  " << 0 << "" << kCorreoRequerido << "txnewuser";
    QTest::newRow("e-mail of dropped characters only") << "'?=" << 1 << "abc" << kCorreoRequerido << "txnewuser";
    QTest::newRow("no at sign") << "pepe.example.com" << 0 << "" << kCorreoRequerido << "txnewuser";
    QTest::newRow("refused character in e-mail")
        << "o'neil@example.com" << 1 << "abc"
        << "El correo no puede llevar estos caracteres: \"'\".\nQuítelos e intente de nuevo." << "txnewuser";
    QTest::newRow("two refused characters")
        << "a=b?c=@example.com" << 1 << "abc"
        << "El correo no puede llevar estos caracteres: \"=\", \"?\".\nQuítelos e intente de nuevo." << "txnewuser";
    QTest::newRow("no kind") << "pepe@example.com" << 0 << "" << "Debe elegir el tipo de usuario: Admin o Básico." << "";
    QTest::newRow("empty password") << "pepe@example.com" << 2 << "   " << "La clave es obligatoria." << "txnewuserpass";
    QTest::newRow("refused character in password")
        << "pepe@example.com" << 2 << "ab=c"
        << "La clave no puede llevar estos caracteres: \"=\".\nQuítelos e intente de nuevo." << "txnewuserpass";
}

void TstUsersTab::addFormChecksInOrder()
{
    QFETCH(QString, correo);
    QFETCH(int, kind);
    QFETCH(QString, pass);
    QFETCH(QString, message);
    QFETCH(QString, focused);
    startOnUsers();
    QVERIFY(listShows(0));
    QTest::mouseClick(menu()->btnnewuser, Qt::LeftButton);
    QVERIFY(waitUntil([&] { return menu()->modaladduser && menu()->modaladduser->isVisible() && menu()->btnuseradd; }));
    menu()->txnewuser->setText(correo);
    menu()->txnewuserpass->setText(pass);
    // Choosing a kind opens an explanation box, answered in advance with Positive; the wait makes
    // sure it has closed before the press.
    if (kind == 1 || kind == 2) {
        MsgBox::answerNext(answer::Positive); // the kind's explanation
        tapRadio(kind == 1 ? menu()->userrango1 : menu()->userrango2);
        QVERIFY(waitUntil([&] { return MsgBox::history().size() == 1 && MsgBox::openBoxes().isEmpty(); }));
    }
    // Cleared so the history holds only the alert from the press below.
    MsgBox::clearHistory();
    QTest::mouseClick(menu()->btnuseradd, Qt::LeftButton);
    dismiss(QStringLiteral("¡Alerta!"), message);
    QCOMPARE(MsgBox::history().size(), 1);
    // The field named is focused once the box has gone.
    if (!focused.isEmpty())
        QTRY_COMPARE(menu()->modaladduser->focusWidget() ? menu()->modaladduser->focusWidget()->objectName() : QString(),
                     focused);
    // The fields keep what was typed, the form stays, nothing was sent.
    QCOMPARE(menu()->txnewuser->text(), correo);
    QCOMPARE(menu()->txnewuserpass->text(), pass);
    QVERIFY(menu()->modaladduser->isVisible());
    QCOMPARE(calls(QStringLiteral("addUser")), 0);
}

void TstUsersTab::addFormLongPasswordIsCut()
{
    startOnUsers();
    QVERIFY(listShows(0));
    QTest::mouseClick(menu()->btnnewuser, Qt::LeftButton);
    QVERIFY(waitUntil([&] { return menu()->modaladduser && menu()->modaladduser->isVisible() && menu()->btnuseradd; }));
    menu()->txnewuser->setText(QStringLiteral("pepe@example.com"));
    // Nine characters, one over the limit the alert names.
    menu()->txnewuserpass->setText(QStringLiteral("abcdefghi"));
    MsgBox::answerNext(answer::Positive);
    tapRadio(menu()->userrango2);
    QVERIFY(waitUntil([&] { return MsgBox::history().size() == 1 && MsgBox::openBoxes().isEmpty(); }));
    QTest::mouseClick(menu()->btnuseradd, Qt::LeftButton);
    dismiss(QStringLiteral("¡Alerta!"), QStringLiteral("La clave es muy larga, se requieren 8 dígitos alfanuméricos."));
    // The field is cut to its first eight characters, "abcdefgh", after the alert.
    QTRY_COMPARE(menu()->txnewuserpass->text(), QStringLiteral("abcdefgh"));
    QCOMPARE(calls(QStringLiteral("addUser")), 0);
    // The next press sends the eight characters.
    QTest::mouseClick(menu()->btnuseradd, Qt::LeftButton);
    dismiss(QStringLiteral("Información."),
            QStringLiteral("El usuario se registro correctamente, se envió un mensaje con un enlace de activación."));
    QVERIFY(listShows(1));
    QCOMPARE(m_company->userByMail(QStringLiteral("pepe@example.com")).value(QStringLiteral("pass")).toString(),
             QStringLiteral("abcdefgh"));
}

void TstUsersTab::addUserCreatesInactiveUser_data()
{
    QTest::addColumn<QString>("correo");
    QTest::addColumn<QString>("pass");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("sentCorreo");
    QTest::addColumn<QString>("sentPass");
    QTest::addColumn<QString>("rowKind");
    QTest::newRow("Admin") << " ana@example.com " << "clave1" << 1 << "ana@example.com" << "clave1" << "Admin | Inactivo";
    QTest::newRow("Básico with blanks")
        << "lu is@exam ple.com" << " a b c d e f g h " << 2 << "luis@example.com" << "abcdefgh" << "Básico | Inactivo";
}

void TstUsersTab::addUserCreatesInactiveUser()
{
    QFETCH(QString, correo);
    QFETCH(QString, pass);
    QFETCH(int, kind);
    QFETCH(QString, sentCorreo);
    QFETCH(QString, sentPass);
    QFETCH(QString, rowKind);
    m_company->users = {user(QStringLiteral("1"), QStringLiteral("jefe@example.com"), 1, 1)};
    startOnUsers();
    QVERIFY(listShows(1));
    QTest::mouseClick(menu()->btnnewuser, Qt::LeftButton);
    QVERIFY(waitUntil([&] { return menu()->modaladduser && menu()->modaladduser->isVisible() && menu()->btnuseradd; }));
    // A QPointer to the form shows it is destroyed, not just hidden, after success.
    QPointer<ModalDialog> form = menu()->modaladduser;
    menu()->txnewuser->setText(correo);
    menu()->txnewuserpass->setText(pass);
    MsgBox::answerNext(answer::Positive);
    tapRadio(kind == 1 ? menu()->userrango1 : menu()->userrango2);
    QVERIFY(waitUntil([&] { return MsgBox::history().size() == 1 && MsgBox::openBoxes().isEmpty(); }));
    QTest::mouseClick(menu()->btnuseradd, Qt::LeftButton);
    dismiss(QStringLiteral("Información."),
            QStringLiteral("El usuario se registro correctamente, se envió un mensaje con un enlace de activación."));
    // The form closes and the list reloads with the new user, inactive.
    QVERIFY(waitUntil([&] { return form.isNull(); }));
    QVERIFY(listShows(2));
    QCOMPARE(row(1).correo, sentCorreo);
    QCOMPARE(row(1).kind, rowKind);
    QCOMPARE(row(1).mark, QStringLiteral("color: #ff0000;"));
    const QJsonObject p = lastParams(QStringLiteral("addUser"));
    QCOMPARE(p.value(QStringLiteral("new_correo")).toString(), sentCorreo);
    QCOMPARE(p.value(QStringLiteral("new_pass")).toString(), sentPass);
    // kind 2 (Básico) sends rango 0.
    QCOMPARE(p.value(QStringLiteral("rango")).toInt(), kind == 1 ? 1 : 0);
    QCOMPARE(calls(QStringLiteral("addUser")), 1);
    QCOMPARE(calls(QStringLiteral("ObtenerUsuarios")), 2);
}

void TstUsersTab::kindExplanations()
{
    startOnUsers();
    QVERIFY(listShows(0));
    QTest::mouseClick(menu()->btnnewuser, Qt::LeftButton);
    // No answers are queued here, so each explanation box stays open until dismiss taps its Ok.
    QVERIFY(waitUntil([&] { return menu()->modaladduser && menu()->modaladduser->isVisible() && menu()->userrango1; }));
    tapRadio(menu()->userrango1);
    dismiss(QStringLiteral("Información."),
            QStringLiteral("Este usuario tendrá acceso a todo el sistema Vorn, ignorará permisos y asignaciones de rutas."));
    tapRadio(menu()->userrango2);
    dismiss(QStringLiteral("Información."),
            QStringLiteral("Este usuario no tendrá acceso a todo el sistema de vorn:\n\n-Debes otorgarle permisos para "
                           "acceder a los módulos importantes.\n\n-Debes asignarle las rutas a las que podrá acceder"));
    // After Admin then Básico, only the Básico radio is checked, and qrango() reads 0, the value
    // Básico sends.
    QVERIFY(!menu()->userrango1->isChecked());
    QCOMPARE(menu()->qrango(), 0);
    QCOMPARE(MsgBox::history().size(), 2);
}

// ------------------------------------------------------ password, resend

void TstUsersTab::passwordChange_data()
{
    QTest::addColumn<QString>("pass1");
    QTest::addColumn<QString>("pass2");
    QTest::addColumn<QString>("alert");  // "" = accepted
    QTest::addColumn<QString>("stored"); // the password the stand-in then holds
    QTest::newRow("accepted, long, inner blank")
        << " una clave muy larga de verdad 123 " << "una clave muy larga de verdad 123" << ""
        << "una clave muy larga de verdad 123";
    QTest::newRow("empty") << "   " << "" << "Ingresa una nueva clave" << "secreta77";
    QTest::newRow("mismatch") << "abc" << "abC" << "Las claves no coinciden." << "secreta77";
    QTest::newRow("refused character")
        << "a?b" << "a?b" << "La clave no puede llevar estos caracteres: \"?\".\nQuítelos e intente de nuevo."
        << "secreta77";
}

void TstUsersTab::passwordChange()
{
    QFETCH(QString, pass1);
    QFETCH(QString, pass2);
    QFETCH(QString, alert);
    QFETCH(QString, stored);
    m_company->users = {user(QStringLiteral("7"), QStringLiteral("pepe@example.com"), 2, 1)};
    startOnUsers();
    QVERIFY(listShows(1));
    openOptions(0);
    QPointer<ModalDialog> options = menu()->modalusuarios;
    // For an active user, option 1 opens the password form inside the grants dialog, and the
    // options dialog closes.
    QTest::mouseClick(menu()->opuser1, Qt::LeftButton);
    QVERIFY(waitUntil([&] {
        return options.isNull() && menu()->modalpermisosuser && menu()->modalpermisosuser->isVisible() &&
               menu()->txpass1;
    }));
    // The form's header shows the user's e-mail.
    QCOMPARE(menu()->lbpernomuser->text(), QStringLiteral("pepe@example.com"));
    QPointer<ModalDialog> form = menu()->modalpermisosuser;
    menu()->txpass1->setText(pass1);
    menu()->txpass2->setText(pass2);
    QTest::mouseClick(menu()->btncambiapass, Qt::LeftButton);
    if (alert.isEmpty()) {
        dismiss(QStringLiteral("Información."), QStringLiteral("La clave se actualizó correctamente."));
        QVERIFY(waitUntil([&] { return form.isNull(); }));
        QCOMPARE(lastParams(QStringLiteral("cambiarPass")).value(QStringLiteral("cod_user")).toString(),
                 QStringLiteral("7"));
        QCOMPARE(calls(QStringLiteral("cambiarPass")), 1);
    } else {
        dismiss(QStringLiteral("¡Alerta!"), alert);
        // After an alert the form stays open and nothing is sent.
        QVERIFY(form && form->isVisible());
        QCOMPARE(calls(QStringLiteral("cambiarPass")), 0);
    }
    QCOMPARE(m_company->userByMail(QStringLiteral("pepe@example.com")).value(QStringLiteral("pass")).toString(), stored);
    // The users list is not reloaded.
    QCOMPARE(calls(QStringLiteral("ObtenerUsuarios")), 1);
}

void TstUsersTab::passwordFormsTakeMaskedInput_data()
{
    // One row for the add-user password field and one for each field of the password change form.
    QTest::addColumn<bool>("addForm"); // the add-user form, else the password change
    QTest::addColumn<QString>("field");
    QTest::newRow("add user") << true << "txnewuserpass";
    QTest::newRow("password change, new") << false << "txpass1";
    QTest::newRow("password change, again") << false << "txpass2";
}

void TstUsersTab::passwordFormsTakeMaskedInput()
{
    QFETCH(bool, addForm);
    QFETCH(QString, field);
    m_company->users = {user(QStringLiteral("7"), QStringLiteral("pepe@example.com"), 2, 1)};
    startOnUsers();
    QVERIFY(listShows(1));
    QPointer<ModalDialog> form;
    if (addForm) {
        QTest::mouseClick(menu()->btnnewuser, Qt::LeftButton);
        QVERIFY(waitUntil([&] { return menu()->modaladduser && menu()->modaladduser->isVisible() && menu()->btnuseradd; }));
        form = menu()->modaladduser;
    } else {
        openOptions(0);
        QPointer<ModalDialog> options = menu()->modalusuarios;
        QTest::mouseClick(menu()->opuser1, Qt::LeftButton);
        QVERIFY(waitUntil([&] {
            return options.isNull() && menu()->modalpermisosuser && menu()->modalpermisosuser->isVisible() &&
                   menu()->txpass2;
        }));
        form = menu()->modalpermisosuser;
    }
    auto *f = form->findChild<HintTextField *>(field);
    QVERIFY(f);
    QVERIFY(f->isVisible());
    f->setFocus();
    // Types real key presses, so the field's own input handling runs.
    QTest::keyClicks(f, QStringLiteral("secreta77"));
    QCOMPARE(f->text(), QStringLiteral("secreta77"));
    QVERIFY(f->isMasked());
    // text() holds the typed value while displayText() shows only the mask.
    QVERIFY(!f->displayText().contains(QStringLiteral("secreta77")));
    QCOMPARE(calls(QStringLiteral("addUser")), 0);
}

void TstUsersTab::resendActivationMessage()
{
    // State 0, so option 1 offers the activation message.
    m_company->users = {user(QStringLiteral("7"), QStringLiteral("nuevo@example.com"), 2, 0)};
    startOnUsers();
    QVERIFY(listShows(1));
    openOptions(0);
    QPointer<ModalDialog> options = menu()->modalusuarios;
    QTest::mouseClick(menu()->opuser1, Qt::LeftButton);
    // A first alert names the address; dismissing it sends reenviaMensaje, and an information box
    // follows.
    dismiss(QStringLiteral("¡Alerta!"),
            QStringLiteral("Se enviara un mensaje al correo(nuevo@example.com), revisa la bandeja de spam"));
    dismiss(QStringLiteral("Información."),
            QStringLiteral("El mensaje de activación fue enviado, por favor revisa la bandeja de spam."));
    QCOMPARE(m_company->resent.value(QStringLiteral("nuevo@example.com")), 1);
    QCOMPARE(lastParams(QStringLiteral("reenviaMensaje")).value(QStringLiteral("correo2")).toString(),
             QStringLiteral("nuevo@example.com"));
    // The options dialog stays open.
    QVERIFY(options && options->isVisible());
}

void TstUsersTab::deleteUser_data()
{
    // The confirmation's two buttons: Positive taps "Eliminar" and Negative taps "No".
    QTest::addColumn<int>("answerCode");
    QTest::newRow("Eliminar") << int(answer::Positive);
    QTest::newRow("No") << int(answer::Negative);
}

void TstUsersTab::deleteUser()
{
    QFETCH(int, answerCode);
    m_company->users = {user(QStringLiteral("1"), QStringLiteral("jefe@example.com"), 1, 1),
                        user(7, QStringLiteral("pepe@example.com"), 2, 1)};
    startOnUsers();
    QVERIFY(listShows(2));
    openOptions(1);
    QPointer<ModalDialog> options = menu()->modalusuarios;
    QTest::mouseClick(menu()->opuser3, Qt::LeftButton);
    QMessageBox *confirm = waitForBox(QStringLiteral("Confirmar"), QStringLiteral("El usuario será eliminado, perderá el acceso a Vorn."));
    QVERIFY(confirm);
    // The confirmation offers exactly two buttons in this order.
    QCOMPARE(buttonTexts(confirm), (QStringList{QStringLiteral("Eliminar"), QStringLiteral("No")}));
    QTest::mouseClick(buttonOf(confirm, answerCode == answer::Positive ? QStringLiteral("Eliminar") : QStringLiteral("No")),
                      Qt::LeftButton);
    if (answerCode == answer::Positive) {
        dismiss(QStringLiteral("Información."), QStringLiteral("El usuario fue eliminado."));
        // The list reloads without the user while its options stay open.
        QVERIFY(waitUntil([&] { return calls(QStringLiteral("ObtenerUsuarios")) == 2; }));
        QVERIFY(listShows(1));
        QCOMPARE(row(0).correo, QStringLiteral("jefe@example.com"));
        QVERIFY(m_company->userByMail(QStringLiteral("pepe@example.com")).isEmpty());
        const QJsonObject p = lastParams(QStringLiteral("delUser"));
        // delUser sends the chosen user's code and rango, here 7 and 2.
        QCOMPARE(p.value(QStringLiteral("cod_user")).toInt(), 7);
        QCOMPARE(p.value(QStringLiteral("rango")).toInt(), 2);
    } else {
        QVERIFY(waitUntil([&] { return MsgBox::openBoxes().isEmpty(); }));
        QCOMPARE(calls(QStringLiteral("delUser")), 0);
        QVERIFY(!m_company->userByMail(QStringLiteral("pepe@example.com")).isEmpty());
    }
    // In both cases the options dialog stays open, even after its user has been deleted.
    QVERIFY(options && options->isVisible());
}

// -------------------------------------------------------------- grants

void TstUsersTab::grantRows_data()
{
    // The codes USU, CON, CES and RTA are locked, matched without regard to case but only as whole
    // codes, so USUX and CONT are not locked. A row counts as granted only when STATE is 1, as a
    // number or as text "1"; 0 and 2 are not granted. Locked rows are granted or not by STATE like
    // any other row.
    QTest::addColumn<QString>("cod");
    QTest::addColumn<QJsonValue>("state");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<bool>("granted");
    QTest::newRow("USU locked, granted") << "USU" << QJsonValue(1) << true << true;
    QTest::newRow("usu lower case locked") << "usu" << QJsonValue(0) << true << false;
    QTest::newRow("Con mixed case locked") << "Con" << QJsonValue(1) << true << true;
    QTest::newRow("CES locked") << "CES" << QJsonValue(0) << true << false;
    QTest::newRow("rta locked") << "rta" << QJsonValue(1) << true << true;
    QTest::newRow("USUX only starts with a locked code") << "USUX" << QJsonValue(1) << false << true;
    QTest::newRow("CONT only starts with a locked code") << "CONT" << QJsonValue(0) << false << false;
    QTest::newRow("CLT, STATE 2") << "CLT" << QJsonValue(2) << false << false;
    QTest::newRow("CLT, STATE text 1") << "CLT" << QJsonValue("1") << false << true;
}

void TstUsersTab::grantRows()
{
    QFETCH(QString, cod);
    QFETCH(QJsonValue, state);
    QFETCH(bool, locked);
    QFETCH(bool, granted);
    m_company->users = {user(QStringLiteral("7"), QStringLiteral("pepe@example.com"), 2, 1)};
    // The tested module comes second, after a plain one, so the numbering and index 1 are checked;
    // its title holds markup to check that it shows as plain text.
    m_company->modules = QJsonArray{module(QStringLiteral("MVD"), QStringLiteral("Movimientos"), 0),
                                    module(cod, QStringLiteral("<i>Módulo</i>"), state)};
    startOnUsers();
    QVERIFY(listShows(1));
    openGrants(true, 2);
    QCOMPARE(menu()->lbpernomuser->text(), QStringLiteral("pepe@example.com"));
    QWidget *v = menu()->listpermuser->view(1);
    // Rows are numbered from 1 in list order.
    QCOMPARE(v->findChild<QLabel *>(QStringLiteral("percol1user"))->text(), QStringLiteral("2"));
    QCOMPARE(menu()->listpermuser->view(0)->findChild<QLabel *>(QStringLiteral("percol1user"))->text(), QStringLiteral("1"));
    auto *title = v->findChild<QLabel *>(QStringLiteral("percol2user"));
    QCOMPARE(title->text(), QStringLiteral("<i>Módulo</i>"));
    QCOMPARE(title->textFormat(), Qt::PlainText);
    QPushButton *t = toggle(1);
    QCOMPARE(t->text(), iconfont::glyph(granted ? 0xF046 : 0xF096));
    // Grey for locked rows wins over the granted and withheld colours, blue and red.
    const QString colour = locked ? QStringLiteral("#888888") : (granted ? QStringLiteral("#32b4e5") : QStringLiteral("#ff0000"));
    QVERIFY2(t->styleSheet().contains(QStringLiteral("color: ") + colour), qPrintable(t->styleSheet()));
    QCOMPARE(t->isEnabled(), !locked);
    // The indicator stays hidden while no request is pending.
    QVERIFY(indicator(1)->isHidden());
    // The toggle's tag records the list kind, the row's number and the user's data, for building
    // the grant request.
    const Map tag = t->property("tag").value<Map>();
    QCOMPARE(tag.text(QStringLiteral("TIPO_LIST")), QStringLiteral("ASIG_MOD"));
    QCOMPARE(tag.text(QStringLiteral("orden")), QStringLiteral("2"));
    QCOMPARE(tag.map(QStringLiteral("DATA_USER")).text(QStringLiteral("cod_user")), QStringLiteral("7"));
    // The info button works also on a locked row.
    auto *info = v->findChild<QPushButton *>(QStringLiteral("btnper1user"));
    QVERIFY(!info->isHidden());
    QTest::mouseClick(info, Qt::LeftButton);
    // The info box takes the module's title as its title and the module's info as its text.
    dismiss(QStringLiteral("<i>Módulo</i>"), QStringLiteral("Descripción de <i>Módulo</i>"));
    // A tap on a locked row sends nothing.
    QTest::mouseClick(t, Qt::LeftButton);
    if (locked) {
        QCOMPARE(calls(QStringLiteral("setModulos")), 0);
    } else {
        QVERIFY(waitUntil([&] { return calls(QStringLiteral("setModulos")) == 1 && !toggle(1)->isHidden(); }));
        // An unlocked row sends the opposite of its current state.
        QCOMPARE(lastParams(QStringLiteral("setModulos")).value(QStringLiteral("asing")).toInt(), granted ? 0 : 1);
    }
}

void TstUsersTab::toggleSendsAndFlips_data()
{
    // Only STATE 1 counts as granted, so a tap withdraws it (asing 0); 0, 2, null and "si" all
    // make a tap grant (asing 1).
    QTest::addColumn<QJsonValue>("state");
    QTest::addColumn<int>("asing");
    QTest::newRow("STATE 1 withdraws") << QJsonValue(1) << 0;
    QTest::newRow("STATE 0 grants") << QJsonValue(0) << 1;
    QTest::newRow("STATE 2 grants") << QJsonValue(2) << 1;
    QTest::newRow("STATE null grants") << QJsonValue() << 1;
    QTest::newRow("STATE text grants") << QJsonValue("si") << 1;
}

void TstUsersTab::toggleSendsAndFlips()
{
    QFETCH(QJsonValue, state);
    QFETCH(int, asing);
    m_company->users = {user(QStringLiteral("7"), QStringLiteral("pepe@example.com"), 2, 1)};
    m_company->modules = QJsonArray{module(QStringLiteral("CLT"), QStringLiteral("Clientes"), state)};
    if (asing == 0)
        m_company->moduleGrants[QStringLiteral("7")].insert(QStringLiteral("CLT"));
    startOnUsers();
    QVERIFY(listShows(1));
    openGrants(true, 1);
    QTest::mouseClick(toggle(0), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return !toggle(0)->isHidden() && toggle(0)->text() == iconfont::glyph(asing ? 0xF046 : 0xF096); }));
    QVERIFY(indicator(0)->isHidden());
    const QJsonObject p = lastParams(QStringLiteral("setModulos"));
    QCOMPARE(p.value(QStringLiteral("cod_user")).toString(), QStringLiteral("7"));
    QCOMPARE(p.value(QStringLiteral("cod_mnu")).toString(), QStringLiteral("CLT"));
    QCOMPARE(p.value(QStringLiteral("asing")).toInt(), asing);
    QCOMPARE(m_company->moduleGrants.value(QStringLiteral("7")).contains(QStringLiteral("CLT")), asing == 1);
    // The tag's STATE becomes the sent asing as text, so the next tap sends the opposite.
    QCOMPARE(toggle(0)->property("tag").value<Map>().text(QStringLiteral("STATE")), QString::number(asing));
    // The next tap sends the opposite.
    QTest::mouseClick(toggle(0), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return calls(QStringLiteral("setModulos")) == 2 && !toggle(0)->isHidden() &&
                                   toggle(0)->text() == iconfont::glyph(asing ? 0xF096 : 0xF046); }));
    QCOMPARE(lastParams(QStringLiteral("setModulos")).value(QStringLiteral("asing")).toInt(), 1 - asing);
}

void TstUsersTab::toggleRefusedKeepsRow()
{
    m_company->users = {user(QStringLiteral("7"), QStringLiteral("pepe@example.com"), 2, 1)};
    m_company->modules = QJsonArray{module(QStringLiteral("CLT"), QStringLiteral("Clientes"), 0)};
    // Every setModulos is refused, so no grant is ever stored.
    m_company->refusal.insert(QStringLiteral("setModulos"), QStringLiteral("No se pudo asignar."));
    startOnUsers();
    QVERIFY(listShows(1));
    openGrants(true, 1);
    for (int i = 1; i <= 2; ++i) {
        QTest::mouseClick(toggle(0), Qt::LeftButton);
        dismiss(QStringLiteral("¡Error!"), QStringLiteral("No se pudo asignar."));
        QVERIFY(!toggle(0)->isHidden());
        QVERIFY(indicator(0)->isHidden());
        // After a refusal the toggle comes back with the not-granted glyph.
        QCOMPARE(toggle(0)->text(), iconfont::glyph(0xF096));
        // The same request again.
        QCOMPARE(calls(QStringLiteral("setModulos")), i);
        // The tag is not flipped, so the next tap repeats asing 1.
        QCOMPARE(lastParams(QStringLiteral("setModulos")).value(QStringLiteral("asing")).toInt(), 1);
    }
}

void TstUsersTab::routeGrantRows()
{
    m_company->users = {user(QStringLiteral("7"), QStringLiteral("pepe@example.com"), 2, 1)};
    m_company->routes = QJsonArray{route(QStringLiteral("101"), QStringLiteral("Centro"), 1),
                                   route(QStringLiteral("102"), QStringLiteral("Norte"), 0)};
    startOnUsers();
    QVERIFY(listShows(1));
    openGrants(false, 2);
    // obtenerRutas is sent with the chosen user's code.
    QCOMPARE(lastParams(QStringLiteral("obtenerRutas")).value(QStringLiteral("cod_user")).toString(), QStringLiteral("7"));
    for (int i = 0; i < 2; ++i) {
        QWidget *v = menu()->listpermuser->view(i);
        // Every route row shows the same icon in place of a number.
        QCOMPARE(v->findChild<QLabel *>(QStringLiteral("percol1user"))->text(), iconfont::glyph(0xF21C));
        // Route rows have no info button, and none of them is locked.
        QVERIFY(v->findChild<QPushButton *>(QStringLiteral("btnper1user"))->isHidden());
        QVERIFY(toggle(i)->isEnabled());
    }
    QCOMPARE(menu()->listpermuser->view(1)->findChild<QLabel *>(QStringLiteral("percol2user"))->text(), QStringLiteral("Norte"));
    // Norte has STATE 0, so the tap grants it with cod_ruta 102.
    QTest::mouseClick(toggle(1), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return calls(QStringLiteral("setRutas")) == 1 && !toggle(1)->isHidden() &&
                                   toggle(1)->text() == iconfont::glyph(0xF046); }));
    const QJsonObject p = lastParams(QStringLiteral("setRutas"));
    QCOMPARE(p.value(QStringLiteral("cod_ruta")).toString(), QStringLiteral("102"));
    QCOMPARE(p.value(QStringLiteral("asing")).toInt(), 1);
    QVERIFY(m_company->routeGrants.value(QStringLiteral("7")).contains(QStringLiteral("102")));
    // Back closes the dialog with its rows.
    QPointer<ModalDialog> dialog = menu()->modalpermisosuser;
    QTest::mouseClick(menu()->btnuserregre, Qt::LeftButton);
    QVERIFY(waitUntil([&] { return dialog.isNull(); }));
}

void TstUsersTab::undecodableGrantList_data()
{
    // Modules and routes use different prefixes: "La descarga de ObtenerModulos fallo:" and "La
    // obtenerRutas fallo:". The whole text is compared only for the non-Base64 cases; other rows
    // check the prefix alone.
    QTest::addColumn<bool>("modules");
    QTest::addColumn<QByteArray>("dataResult");
    QTest::addColumn<QString>("prefix");
    const QString mod = QStringLiteral("La descarga de ObtenerModulos fallo:\n\n");
    const QString rut = QStringLiteral("La obtenerRutas fallo:\n\n");
    QTest::newRow("modules, not Base64") << true << QByteArray("\"@@@\"") << mod + QStringLiteral("the answer is not Base64 text");
    QTest::newRow("modules, an object") << true << QByteArray::fromStdString(standin::jsonString(standin::b64("{}"))) << mod;
    QTest::newRow("modules, element not an object")
        << true << QByteArray::fromStdString(standin::jsonString(standin::b64("[{\"cod_mnu\":\"A\"},\"x\"]"))) << mod;
    QTest::newRow("modules, a number") << true << QByteArray("5") << mod;
    // Base64 of "[{", which is not complete JSON.
    QTest::newRow("routes, not JSON") << false << QByteArray::fromStdString(standin::jsonString(standin::b64("[{"))) << rut;
    // The decoded JSON text in place of its Base64: the whole text says so.
    const QString notBase64 = QStringLiteral("the answer is not Base64 text");
    QTest::newRow("modules, decoded JSON text")
        << true << QByteArray::fromStdString(standin::jsonString(R"([{"cod_mnu":"CLT","nom":"Clientes","state":1}])"))
        << mod + notBase64;
    QTest::newRow("routes, decoded JSON text")
        << false << QByteArray::fromStdString(standin::jsonString(R"([{"cod_ruta":"R1","nom":"Centro","state":1}])"))
        << rut + notBase64;
}

void TstUsersTab::undecodableGrantList()
{
    QFETCH(bool, modules);
    QFETCH(QByteArray, dataResult);
    QFETCH(QString, prefix);
    m_company->users = {user(QStringLiteral("7"), QStringLiteral("pepe@example.com"), 2, 1)};
    // Only the list for the chosen kind is replaced; the other keeps its normal answer.
    m_company->rawList.insert(modules ? QStringLiteral("ObtenerModulos") : QStringLiteral("obtenerRutas"),
                              dataResult.toStdString());
    startOnUsers();
    QVERIFY(listShows(1));
    openOptions(0);
    QTest::mouseClick(modules ? menu()->opuser0 : menu()->opuser2, Qt::LeftButton);
    QMessageBox *box = waitForTitled(QStringLiteral("¡Error!"));
    QVERIFY(box);
    QVERIFY2(box->text().startsWith(prefix), qPrintable(box->text()));
    if (prefix.endsWith(QStringLiteral("Base64 text")))
        QCOMPARE(box->text(), prefix);
    QVERIFY(!busy());
    // The error box appears while the grants dialog is open with no rows.
    QCOMPARE(menu()->listpermuser->count(), 0);
    QPointer<ModalDialog> dialog = menu()->modalpermisosuser;
    QVERIFY(clickOk(box));
    // The dialog closes after the box.
    QVERIFY(waitUntil([&] { return dialog.isNull(); }));
}

void TstUsersTab::closingGrantsMidToggle_data()
{
    QTest::addColumn<bool>("refused");
    QTest::newRow("granted") << false;
    QTest::newRow("refused") << true;
}

void TstUsersTab::closingGrantsMidToggle()
{
    QFETCH(bool, refused);
    // CLT starts not granted (STATE 0) and MVD granted (STATE 1). Starting from an empty set, the
    // tap on CLT grants it and the tap on MVD withdraws a grant that is not stored, so only CLT is
    // left.
    m_company->users = {user(QStringLiteral("7"), QStringLiteral("pepe@example.com"), 2, 1)};
    m_company->modules = QJsonArray{module(QStringLiteral("CLT"), QStringLiteral("Clientes"), 0),
                                    module(QStringLiteral("MVD"), QStringLiteral("Movimientos"), 1)};
    // Both setModulos answers are held at the gate until the dialog has closed.
    m_company->holdGrants = true;
    if (refused)
        m_company->refusal.insert(QStringLiteral("setModulos"), QStringLiteral("No se pudo asignar."));
    startOnUsers();
    QVERIFY(listShows(1));
    openGrants(true, 2);
    QPointer<QPushButton> t0 = toggle(0);
    QPointer<QWidget> i0 = indicator(0);
    QPointer<QPushButton> t1 = toggle(1);
    QTest::mouseClick(t0, Qt::LeftButton);
    QTest::mouseClick(t1, Qt::LeftButton);
    // Each pending row hides its toggle; row 0's indicator shows.
    QVERIFY(t0->isHidden() && !i0->isHidden() && t1->isHidden());
    // Both requests are on their way (held by the stand-in).
    QVERIFY(waitUntil([&] { return calls(QStringLiteral("setModulos")) == 2; }));
    QPointer<ModalDialog> dialog = menu()->modalpermisosuser;
    QTest::mouseClick(menu()->btnuserregre, Qt::LeftButton);
    // Back destroys the dialog and its rows while both requests are still pending.
    QVERIFY(waitUntil([&] { return dialog.isNull() && t0.isNull() && i0.isNull(); }));
    m_company->openGate();
    if (refused) {
        // Each late answer still shows its error box.
        dismiss(QStringLiteral("¡Error!"), QStringLiteral("No se pudo asignar."));
        dismiss(QStringLiteral("¡Error!"), QStringLiteral("No se pudo asignar."));
    } else {
        // Both changes were stored; the page lives on with no box.
        QVERIFY(waitUntil([&] {
            std::lock_guard lock(m_company->mutex);
            return m_company->moduleGrants.value(QStringLiteral("7")) == QSet<QString>{QStringLiteral("CLT")};
        }));
    }
    // The tab still works: a reload lists the user again.
    QTest::mouseClick(menu()->footerMenu->button(4), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return calls(QStringLiteral("ObtenerUsuarios")) == 2; }));
    QVERIFY(listShows(1));
    QCOMPARE(MsgBox::openBoxes().size(), 0);
}

QTEST_MAIN(TstUsersTab)
#include "tst_userstab.moc"
