#pragma once
#include <QApplication>
#include <QPointer>

namespace vorn {

class NavigationController;

// The main code module: the application object and the navigation controller,
// and the application's start, trips to the background and returns.
class main
{
public:
    static main &instance();

    QApplication *app = nullptr;
    QPointer<NavigationController> navcontrol;

    // Raised once when the launch has finished: prepares the modules and
    // creates the page manager, which creates and shows the main page.
    void application_start(NavigationController *nav);
    void application_background();
    void application_foreground();

private:
    main() = default;
};

} // namespace vorn
