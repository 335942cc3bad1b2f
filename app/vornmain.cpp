/*
 * Holds the one main module and runs the application's start, minimising and restoring: the start
 * keeps the application and navigation controller and creates the page manager for the main page,
 * which background and foreground then pause or resume.
 */
#include "app/vornmain.h"

#include "pages/entry/mainpage.h"
#include "platform/navigation.h"
#include "platform/pagemanager.h"

namespace vorn {

main &main::instance()
{
    // Built on the first call and shared by every later one.
    static main module;
    return module;
}

void main::application_start(NavigationController *nav)
{
    app = qobject_cast<QApplication *>(QCoreApplication::instance());
    navcontrol = nav;
    new PageManager(
        nav, QStringLiteral("MainPage"), []() -> Page * { return new mainpage(); },
        [](Page *page) { static_cast<mainpage *>(page)->Initialize(); }, nav);
}

void main::application_background()
{
    if (auto *pm = PageManager::instance())
        pm->Pause();
}

void main::application_foreground()
{
    if (auto *pm = PageManager::instance())
        pm->Resume();
}

} // namespace vorn
