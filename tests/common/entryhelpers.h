// What the tests of the login shell and of the menu shell share: a stand-in
// "/api.php" that knows one company account, and small ways to reach and drive
// the forms on screen.
#pragma once
#include "answers.h"
#include "appharness.h"
#include "boxes.h"

#include "core/util/base64.h"
#include "pages/entry/mainpage.h"
#include "platform/dialogs.h"
#include "platform/navigation.h"
#include "platform/pagemanager.h"
#include "platform/views.h"
#include "platform/webview.h"
#include "ui/common/boton.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QMutex>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace entrytest {

inline const QString kOutdated =
    QStringLiteral("Su sistema vorn está desactualizado, por favor descarga la última versión.");
inline const QString kRefused = QStringLiteral("Usuario o clave incorrectos.");

// A stand-in answer.
inline standin::Reply reply(const std::string &body, int delayMs = 0, int status = 200)
{
    standin::Reply r;
    r.status = status;
    r.body = body;
    r.delayMs = delayMs;
    return r;
}

// One company account on the stand-in, and what it answers to the three
// "accesos" functions of the entry pages.
struct Account {
    QString correo = QStringLiteral("ana@example.com");
    QString pass = QStringLiteral("secreto 1");
    QString cod_vn = QStringLiteral("4471");
    QString cod_user = QStringLiteral("U1");
    QString nom_em = QStringLiteral("Tienda Sol");
    int rango = 1;
};

// The decoded "data_json" of an "/api.php" request as the application sent
// it (the raw body): for checks of what was sent.
inline QJsonObject apiRequest(const standin::Request &req)
{
    return vorn::test::sentJson(req);
}

// The same as the PHP server reads it ($_POST, where a '+' is a blank): what
// the stand-in answers from.
inline QJsonObject phpRequest(const standin::Request &req)
{
    const auto it = req.form.find("data_json");
    if (it == req.form.end())
        return {};
    return QJsonDocument::fromJson(QByteArray::fromStdString(it->second)).object();
}

inline QJsonObject parametros(const standin::Request &req)
{
    return apiRequest(req).value(QStringLiteral("parametros")).toObject();
}

inline QString functionOf(const standin::Request &req)
{
    return apiRequest(req).value(QStringLiteral("function")).toString();
}

// Answers of the stand-in: a login with the account's e-mail and password
// gets the session record; a login with "viejo@example.com" gets the server's
// outdated-version text in the letter case set in `outdatedText`; any other
// login is refused. Sign-up and recovery answer with state 1 unless a refusal
// text is set for them. The module list ("menu") is `menuRows` for the
// account's session, or `menuRefusal` when that is set.
struct StandinApi {
    Account account;
    QMutex mutex;
    QString outdatedText = kOutdated;
    QString signUpRefusal;
    QString recoveryRefusal;
    QJsonArray menuRows;
    QString menuRefusal;
    int menuDelayMs = 0;
    // The company's users as "usuarios/ObtenerUsuarios" lists them.
    QJsonArray usersRows;

    void install(standin::Server &server)
    {
        server.on("/api.php", [this](const standin::Request &req) { return answer(req); });
        // The probes of the server's configuration page: the release notes
        // the update page shows, and a server that answers.
        server.on("/config_server.php", [](const standin::Request &req) {
            const auto it = req.form.find("coordenada");
            if (it != req.form.end() && it->second == "get_notas_version") {
                const std::string notes = standin::b64(R"({"NOTAS":"<p>Notas de la versión</p>"})");
                const std::string data = standin::b64(R"({"version_data":")" + notes + R"("})");
                return reply(standin::apiAnswer(1, "", standin::jsonString(data)));
            }
            return reply(standin::apiAnswer(1, ""));
        });
    }

    std::string sessionJson()
    {
        QJsonObject o;
        o.insert(QStringLiteral("cod_vn"), account.cod_vn);
        o.insert(QStringLiteral("cod_user"), account.cod_user);
        o.insert(QStringLiteral("correo"), account.correo);
        o.insert(QStringLiteral("nom_em"), account.nom_em);
        o.insert(QStringLiteral("pass"), account.pass);
        o.insert(QStringLiteral("rango"), account.rango);
        return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
    }

    standin::Reply answer(const standin::Request &req)
    {
        QMutexLocker lock(&mutex);
        const QJsonObject rq = phpRequest(req);
        const QString cls = rq.value(QStringLiteral("class")).toString();
        const QString fn = rq.value(QStringLiteral("function")).toString();
        const QJsonObject p = rq.value(QStringLiteral("parametros")).toObject();
        if (cls == QLatin1String("usuarios") && fn == QLatin1String("ObtenerUsuarios")) {
            const std::string list = QJsonDocument(usersRows).toJson(QJsonDocument::Compact).toStdString();
            return reply(standin::apiAnswer(1, "", standin::jsonString(standin::b64(list))));
        }
        // The menu opens on the routes tab, which downloads the user's
        // routes: this account has none.
        if (cls == QLatin1String("rutas") && fn == QLatin1String("getRutas"))
            return reply(standin::apiAnswer(1, "", standin::jsonString(standin::b64("[]"))));
        if (cls != QLatin1String("accesos"))
            return reply(standin::apiAnswer(0, "clase desconocida"));
        if (fn == QLatin1String("login")) {
            const QString correo = p.value(QStringLiteral("correo")).toString();
            if (correo == QLatin1String("viejo@example.com"))
                return reply(standin::apiAnswer(0, outdatedText.toStdString()));
            if (correo == account.correo && p.value(QStringLiteral("pass")).toString() == account.pass)
                return reply(standin::apiAnswer(1, "", standin::jsonString(standin::b64(sessionJson()))));
            return reply(standin::apiAnswer(0, kRefused.toStdString()));
        }
        if (fn == QLatin1String("RegistrarEm")) {
            if (!signUpRefusal.isEmpty())
                return reply(standin::apiAnswer(0, signUpRefusal.toStdString()));
            return reply(standin::apiAnswer(1, "", "\"\""));
        }
        if (fn == QLatin1String("RecuperarPass")) {
            if (!recoveryRefusal.isEmpty())
                return reply(standin::apiAnswer(0, recoveryRefusal.toStdString()));
            return reply(standin::apiAnswer(1, "", "\"\""));
        }
        if (fn == QLatin1String("menu")) {
            if (!menuRefusal.isEmpty())
                return reply(standin::apiAnswer(0, menuRefusal.toStdString()));
            if (p.value(QStringLiteral("correo")).toString() != account.correo ||
                p.value(QStringLiteral("pass")).toString() != account.pass ||
                p.value(QStringLiteral("cod_user")).toString() != account.cod_user)
                return reply(standin::apiAnswer(0, kRefused.toStdString()));
            const std::string list = QJsonDocument(menuRows).toJson(QJsonDocument::Compact).toStdString();
            return reply(standin::apiAnswer(1, "", standin::jsonString(standin::b64(list))), menuDelayMs);
        }
        return reply(standin::apiAnswer(0, "función desconocida"));
    }
};

inline vorn::Map sessionOf(const Account &a)
{
    vorn::Map m;
    m.put(QStringLiteral("cod_vn"), a.cod_vn);
    m.put(QStringLiteral("cod_user"), a.cod_user);
    m.put(QStringLiteral("correo"), a.correo);
    m.put(QStringLiteral("nom_em"), a.nom_em);
    m.put(QStringLiteral("pass"), a.pass);
    m.put(QStringLiteral("rango"), a.rango);
    return m;
}

inline QWidget *sombraOf(vorn::test::AppHarness &app)
{
    return app.main() ? app.main()->root->findChild<QWidget *>(QStringLiteral("sombra")) : nullptr;
}

// A view of the form in the main page's content panel.
template <typename T>
T *formView(vorn::test::AppHarness &app, const char *name)
{
    QWidget *s = sombraOf(app);
    return s ? s->findChild<T *>(QLatin1String(name)) : nullptr;
}

// The login form is on screen with its button filled in.
inline bool loginFormShown(vorn::test::AppHarness &app)
{
    auto *b = formView<vorn::boton>(app, "btn_acceso");
    return formView<vorn::HintTextField>(app, "txcorreo") && b && b->gettext() == QLatin1String("Ingresar") &&
           sombraOf(app)->isVisible();
}

// Selects a tab of the main page's bar the way a tap does.
inline void tapTab(vorn::TabBar *bar, int index)
{
    QTest::mouseClick(bar->button(index), Qt::LeftButton);
}

inline QString navTitle(vorn::test::AppHarness &app)
{
    return app.window()->navigation()->findChild<QLabel *>(QStringLiteral("navtitle"))->text();
}

// The boxes shown since the last clear, as "title|text".
inline QStringList boxes()
{
    QStringList out;
    for (const auto &b : vorn::MsgBox::history())
        out.append(b.title + QLatin1Char('|') + b.text);
    return out;
}

inline int apiCalls(vorn::test::AppHarness &app, const QString &function)
{
    int n = 0;
    for (const auto &r : app.server().requests("/api.php"))
        if (functionOf(r) == function)
            ++n;
    return n;
}

// Makes the application window the active one, so that focus can be read.
inline bool activate(vorn::test::AppHarness &app)
{
    app.window()->activateWindow();
    return QTest::qWaitForWindowActive(app.window(), vorn::test::kMinWaitMs);
}

// The text of a web view's page once it has one (empty after the time-out).
inline QString pageText(vorn::WebView *view, const QString &script)
{
    QString out;
    vorn::test::waitUntil(
        [&] {
            if (!view)
                return false;
            // A script answers within seconds even on a loaded machine;
            // the bound only stops a hang.
            const QVariant v = vorn::test::runTask(view->runJavaScript(script), 30000);
            out = v.toString();
            return !out.isEmpty();
        },
        30000);
    return out;
}

} // namespace entrytest
