// The logout as a user does it, for the tests of pages that must forget the
// last user: the menu page on top, its account tab, "Cerrar sesión" answered
// "Si", and the wait for the login form on the main page.
#pragma once
#include "entryhelpers.h"
#include "testenv.h"

#include "pages/menu/pgmenu.h"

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

} // namespace entrytest
