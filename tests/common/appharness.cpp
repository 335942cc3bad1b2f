/*
 * Runs the whole application inside the test process. Construction creates a fresh documents
 * folder and a test server. start() stores the server address unless storeServer already did,
 * prepares and launches the window, then runs the event loop briefly. stop() closes the
 * application. storeServer and writeSession must come before start() so the application reads
 * their files at launch. Page lookups go through the PageManager and mainpage singletons, and page
 * ids are found by matching page pointers against the manager's id list.
 */
#include "appharness.h"

#include "app/appdelegate.h"
#include "core/local/clsservidor.h"
#include "core/util/base64.h"
#include "pages/entry/mainpage.h"
#include "pages/menu/pgmenu.h"
#include "ui/common/clsprogressbar.h"
#include "platform/files.h"
#include "platform/pagemanager.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

namespace vorn::test {

AppHarness::AppHarness()
{
    // The name is set before the documents folder is made, because Qt builds its standard paths
    // from the application name.
    QCoreApplication::setApplicationName(QStringLiteral("vorn"));
    m_docs = std::make_unique<TempDocuments>();
    m_server = std::make_unique<standin::Server>();
}

AppHarness::~AppHarness()
{
    // Stopping here closes the application even when a test ends early.
    stop();
}

void AppHarness::storeServer(const QString &address)
{
    clsservidor store;
    store.initialize();
    store.seturl(address);
    m_serverStored = true;
}

void AppHarness::writeSession(const Map &session)
{
    // The session record is base64::createjson's text, written atomically as "memoria.dll" in the
    // documents folder.
    files::writeAtomic(files::docPath(QStringLiteral("memoria.dll")), base64::createjson(session, true).toUtf8());
}

void AppHarness::start()
{
    // An address given earlier through storeServer takes precedence over the test server's own.
    if (!m_serverStored)
        storeServer(QString::fromStdString(m_server->baseUrl()));
    prepareApplication();
    m_window = launch();
    // Spinning for 50 ms lets the first queued start-up events run.
    spin(50);
}

void AppHarness::stop()
{
    // m_window is a QPointer, so it is null before start() or after the window is destroyed.
    // Calling stop() then does nothing.
    if (m_window) {
        finishApplication(m_window.data());
        spin(20);
    }
}

PageManager *AppHarness::pm() const
{
    return PageManager::instance();
}

mainpage *AppHarness::main() const
{
    return mainpage::instance();
}

bool AppHarness::waitForMenu(int timeoutMs) const
{
    return waitUntil(
        [&] {
            auto *p = pm();
            auto *menu = p ? qobject_cast<pgmenu *>(p->GetPage(QStringLiteral("pgMenu"))) : nullptr;
            // Three conditions must all hold. The menu must be on top, its routes must have been
            // filled at least once, and the main page's progress bar must be gone.
            return topId() == QStringLiteral("pgmenu") && menu && menu->routeFills >= 1 &&
                   !main()->progressbar.isShowing();
        },
        timeoutMs);
}

QString AppHarness::topId() const
{
    auto *p = pm();
    if (!p || !p->GetTopPage())
        return QString();
    // This is a linear search that returns the first id registered for the top page.
    for (const QString &id : p->ids())
        if (p->GetPage(id) == p->GetTopPage())
            return id;
    return QString();
}

QStringList AppHarness::stackIds() const
{
    QStringList out;
    auto *p = pm();
    if (!p)
        return out;
    // Ids come out in stack order. A page with no id is skipped, and a page with two ids appears
    // twice.
    for (Page *page : p->stack())
        for (const QString &id : p->ids())
            if (p->GetPage(id) == page)
                out.append(id);
    return out;
}

void AppHarness::spin(int ms)
{
    QDeadlineTimer deadline(ms);
    // Each call processes events for at most 10 ms, so the deadline is checked often.
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace vorn::test
