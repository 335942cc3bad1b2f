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

// Prepares the process (names, icon font) before any window.
void prepareApplication();
// The launch: window, navigation controller, main module, start.
AppWindow *launch();

} // namespace vorn
