#include "app/appdelegate.h"

#include "app/vornmain.h"
#include "platform/iconfont.h"
#include "platform/log.h"
#include "platform/navigation.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

namespace vorn {

AppWindow::AppWindow(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("mainwindow"));
    setWindowTitle(QStringLiteral("Vorn"));
    m_nav = new NavigationController(this);
    setCentralWidget(m_nav);
}

void AppWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    const bool minimised = windowState() & Qt::WindowMinimized;
    if (minimised && !m_minimised) {
        m_minimised = true;
        main::instance().application_background();
    } else if (!minimised && m_minimised) {
        m_minimised = false;
        main::instance().application_foreground();
    }
}

void prepareApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("vorn"));
    iconfont::load();
}

AppWindow *launch()
{
    log::line(QStringLiteral("didFinishLaunchingWithOptions"));
    auto *window = new AppWindow();
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QSize avail = screen->availableSize();
        window->resize(qMin(avail.width(), 1100), qMin(avail.height(), 760));
    }
    main::instance().application_start(window->navigation());
    window->show();
    return window;
}

} // namespace vorn
