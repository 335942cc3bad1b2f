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

// The exit code of a copy that did not start because another copy is open
// on the same documents folder.
inline constexpr int kAlreadyOpenExitCode = 3;
// How long the quit waits for pages still being built off the UI thread.
inline constexpr int kPoolWaitMs = 10000;

// Prepares the process before any window: names, SIGTERM and SIGINT taken
// as a request to quit (see quitApplication), the documents folder taken
// for this copy (see platform/doclock.h), icon font, and the folder of the
// run's working files (what a killed run left there is removed). False when
// another copy holds the documents folder: then nothing of that folder nor
// of the working files was touched, and the application only tells the user
// (tellAlreadyOpen).
bool prepareApplication();
// The launch: window, navigation controller, main module, start.
AppWindow *launch();
// For a copy that found another one open on its documents folder: a box
// says so, and the event loop ends when it is closed (or at a quit signal),
// with kAlreadyOpenExitCode.
void tellAlreadyOpen();
// The application's quit, wherever the user is: every window, dialog, box
// and menu is hidden without running what its buttons or its closing do
// (what the user did not confirm is not saved), and the event loop ends.
// Their waits end unanswered when finishApplication ends every wait.
void quitApplication();
// After the event loop: the window and its pages released (their waits
// end), the work still running off the UI thread waited for, and the run's
// working files removed. A save to the local stores is waited for until it
// has committed; pages still being built from server answers (the shared
// thread pool) at most kPoolWaitMs. A quit signal that comes during the
// wait (a second one, when a signal asked for the quit) ends it at once.
// False when some work was left running: the caller then ends the process
// without the normal clean-up of the libraries, which would wait for it.
bool finishApplication(AppWindow *window);

} // namespace vorn
