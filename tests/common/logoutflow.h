// The logout as a user does it, for the tests of pages that must forget the
// last user: the menu page on top, its account tab, "Cerrar sesión" answered
// "Si", and the wait for the login form on the main page. And the login that
// follows it: the form filled in, "Ingresar", and the wait for the new menu.
#pragma once
#include "entryhelpers.h"
#include "testenv.h"

#include "pages/menu/pgmenu.h"
#include "ui/common/clsprogressbar.h"

#include <QPushButton>
#include <QToolButton>

namespace entrytest {

// True once the login form shows again after the logout.
inline bool logoutThroughMenu(vorn::test::AppHarness &app, int timeoutMs = 30000)
{
    using vorn::test::waitUntil;
    app.pm()->ShowPage(QStringLiteral("pgMenu"));
    if (!waitUntil([&] { return app.topId() == QStringLiteral("pgmenu"); }, timeoutMs))
        return false;
    auto *menu = qobject_cast<vorn::pgmenu *>(app.pm()->GetPage(QStringLiteral("pgMenu")));
    if (!menu || !menu->footerMenu)
        return false;
    menu->footerMenu->button(1)->click();
    QPushButton *close = nullptr;
    if (!waitUntil(
            [&] {
                close = menu->sombra ? menu->sombra->findChild<QPushButton *>(QStringLiteral("btnclosesesion")) : nullptr;
                return close != nullptr;
            },
            timeoutMs))
        return false;
    vorn::MsgBox::answerNext(vorn::answer::Positive); // "Cerrar sesión": Si
    close->click();
    return waitUntil([&] { return app.topId() == QStringLiteral("mainpage") && loginFormShown(app); }, timeoutMs);
}

// True once the menu of the user logged in through the login form on screen
// has listed that user's routes (downloaded first when this device has none)
// and closed its overlay.
inline bool loginThroughForm(vorn::test::AppHarness &app, const QString &correo, const QString &pass,
                             int timeoutMs = 30000)
{
    using vorn::test::waitUntil;
    if (!waitUntil([&] { return loginFormShown(app); }, timeoutMs))
        return false;
    auto *c = formView<vorn::HintTextField>(app, "txcorreo");
    auto *p = formView<vorn::HintTextField>(app, "txpass");
    c->clear();
    p->clear();
    QTest::keyClicks(c, correo);
    QTest::keyClicks(p, pass);
    vorn::MsgBox::answerNext(vorn::answer::Positive); // "¡ Bienvenido(a) !"
    formView<vorn::boton>(app, "btn_acceso")->bt->click();
    const auto menu = [&] { return qobject_cast<vorn::pgmenu *>(app.pm()->GetPage(QStringLiteral("pgMenu"))); };
    return waitUntil(
        [&] {
            return app.topId() == QStringLiteral("pgmenu") && menu() && menu()->footerMenu && menu()->sombra &&
                   menu()->sombra->isVisible() && navTitle(app) == QStringLiteral("Rutas") &&
                   menu()->routeFills >= 1 && !app.main()->progressbar.isShowing();
        },
        timeoutMs);
}

} // namespace entrytest
