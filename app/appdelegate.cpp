#include "app/appdelegate.h"

#include "app/vornmain.h"
#include "platform/async.h"
#include "platform/dialogs.h"
#include "platform/doclock.h"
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

// How often the quit's wait for work off the UI thread looks whether a
// signal has come meanwhile (the threads cannot be waited for together with
// a file descriptor). The work's end ends the wait at once.
constexpr int kSignalCheckMs = 100;

// SIGTERM and SIGINT end the application as its own quit does. The handler
// only writes a byte to a socket pair; the UI thread reads it and quits,
// and the quit's wait after the event loop looks at it.
int g_signalPair[2] = {-1, -1};
// Signals read by the UI thread so far; a second one is the user insisting.
int g_signalsRead = 0;
// The event loop's exit code.
int g_exitCode = 0;

void onQuitSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalPair[1], &byte, 1);
    errno = saved;
}

// Reads the signals that have come since the last read; how many.
int readSignals()
{
    if (g_signalPair[0] < 0)
        return 0;
    char bytes[16];
    int count = 0;
    ssize_t n = 0;
    while ((n = ::read(g_signalPair[0], bytes, sizeof bytes)) > 0)
        count += int(n);
    g_signalsRead += count;
    return count;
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
        readSignals();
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

// After the event loop: a quit signal has come since the event loop read
// the last one, or two came before the event loop ended. The user insists
// on the end.
bool quitInsisted()
{
    return readSignals() > 0 || g_signalsRead >= 2;
}

// Waits for the work still running off the UI thread: the background saves
// of the local stores until they have ended, the pages being built in the
// shared thread pool at most kPoolWaitMs; a signal ends the wait at once.
// False when some work was left running.
bool waitForWork()
{
    QThreadPool *pool = QThreadPool::globalInstance();
    const QDeadlineTimer poolDeadline(kPoolWaitMs);
    bool told = false;
    for (;;) {
        if (quitInsisted()) {
            const bool saved = SqlStore::waitForBackgroundWork(QDeadlineTimer(0));
            const bool built = pool->waitForDone(0);
            if (saved && built)
                return true;
            log::line(QStringLiteral("the quit does not wait for the work still running: a signal insisted"));
            return false;
        }
        const bool saved = SqlStore::waitForBackgroundWork(QDeadlineTimer(kSignalCheckMs));
        const int poolSlice = saved ? int(qMin<qint64>(poolDeadline.remainingTime(), kSignalCheckMs)) : 0;
        const bool built = pool->waitForDone(poolSlice);
        if (saved && built)
            return true;
        if (saved && poolDeadline.hasExpired()) {
            log::line(QStringLiteral("work still running at the quit: pages being built are left"));
            return false;
        }
        if (!told) {
            told = true;
            log::line(QStringLiteral("the quit waits for the work still running"));
        }
    }
}

QCoro::Task<> tellAlreadyOpenFlow()
{
    co_await MsgBox::show(QStringLiteral("Vorn"), QStringLiteral("Vorn ya está abierto en esta cuenta."),
                          QStringLiteral("Ok"));
    QCoreApplication::exit(g_exitCode);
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

bool prepareApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("vorn"));
    takeQuitSignals();
    g_signalsRead = 0;
    if (doclock::take() == doclock::Outcome::HeldElsewhere) {
        log::line(QStringLiteral("vorn is already open on this documents folder: this copy does not start (") +
                  doclock::lockPath() + QLatin1Char(')'));
        g_exitCode = kAlreadyOpenExitCode;
        return false;
    }
    g_exitCode = 0;
    iconfont::load();
    workfolder::open();
    return true;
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

void tellAlreadyOpen()
{
    // The box is the only window: its end is the application's, with the
    // exit code that tells it did not start.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    tellAlreadyOpenFlow();
}

void quitApplication()
{
    // Hidden, not closed: a close runs what the escape of a box does (its
    // only button may be its "Ok"), and a dialog without a cancel button or
    // a box without an escape refuses it, which would keep the application
    // alive. What waits for them ends with the quit, as unanswered.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible())
            w->hide();
    }
    // Unlike QCoreApplication::quit(), which a window may refuse.
    QCoreApplication::exit(g_exitCode);
}

bool finishApplication(AppWindow *window)
{
    delete window;
    const bool ended = waitForWork();
    // The event loop has ended: nothing would resume a coroutine still
    // waiting. Their pages are gone, so they end at their guards.
    async::endPendingWaits();
    // Work still running past the quit's wait leaves nothing behind.
    workfolder::finish();
    doclock::release();
    return ended;
}

} // namespace vorn
