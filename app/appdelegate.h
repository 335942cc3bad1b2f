#pragma once
#include <QMainWindow>

namespace vorn {

class NavigationController;

// The application window. Minimising it sends the application to the
// background; restoring it brings it back.
class AppWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit AppWindow(QWidget *parent = nullptr);
    NavigationController *navigation() const { return m_nav; }

protected:
    void changeEvent(QEvent *event) override;

private:
    NavigationController *m_nav = nullptr;
    bool m_minimised = false;
};

// Prepares the process before any window: names, icon font, the folder of
// the run's working files (what a killed run left there is removed), and
// SIGTERM and SIGINT taken as a request to quit (see quitApplication).
void prepareApplication();
// The launch: window, navigation controller, main module, start.
AppWindow *launch();
// Closes every window and ends the event loop: the application's quit.
void quitApplication();
// After the event loop: the window and its pages released (their waits
// end), the work still running off the UI thread waited for (bounded), and
// the run's working files removed.
void finishApplication(AppWindow *window);

} // namespace vorn
