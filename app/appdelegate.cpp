#include "app/appdelegate.h"

#include "app/vornmain.h"
#include "platform/async.h"
#include "platform/iconfont.h"
#include "platform/log.h"
#include "platform/navigation.h"
#include "platform/sqlstore.h"
#include "platform/workfolder.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <QThreadPool>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace vorn {

namespace {

// How long the quit waits for work still running off the UI thread.
constexpr int kFinishWaitMs = 10000;

// SIGTERM and SIGINT end the application as its own quit does. The handler
// only writes a byte to a socket pair; the UI thread reads it and quits.
int g_signalPair[2] = {-1, -1};

void onQuitSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalPair[1], &byte, 1);
    errno = saved;
}

void takeQuitSignals()
{
    if (g_signalPair[0] >= 0 || !QCoreApplication::instance())
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalPair) != 0) {
        log::line(QStringLiteral("SIGTERM and SIGINT end the application at once: no socket pair"));
        return;
    }
    auto *notifier = new QSocketNotifier(g_signalPair[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char bytes[16];
        while (::read(g_signalPair[0], bytes, sizeof bytes) > 0) {
        }
        log::line(QStringLiteral("quit asked by a signal"));
        quitApplication();
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace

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
    workfolder::open();
    takeQuitSignals();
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

void quitApplication()
{
    QApplication::closeAllWindows();
    QCoreApplication::quit();
}

void finishApplication(AppWindow *window)
{
    delete window;
    const QDeadlineTimer deadline(kFinishWaitMs);
    if (!QThreadPool::globalInstance()->waitForDone(int(deadline.remainingTime())) ||
        !SqlStore::waitForBackgroundWork(deadline))
        log::line(QStringLiteral("work still running at the quit"));
    // The event loop has ended: nothing would resume a coroutine still
    // waiting. Their pages are gone, so they end at their guards.
    async::endPendingWaits();
    workfolder::close();
}

} // namespace vorn
