#pragma once
#include "standin.h"
#include "testenv.h"

#include "app/appdelegate.h"
#include "core/util/map.h"

#include <QPointer>
#include <QString>

#include <memory>

namespace vorn {
class PageManager;
class mainpage;
} // namespace vorn

namespace vorn::test {

// The whole application in a test: a fresh documents folder, the stand-in
// server on loopback with "server.properties" pointing at it, and the real
// start-up (window, page manager, main page) offscreen.
class AppHarness
{
public:
    AppHarness();
    ~AppHarness();

    standin::Server &server() { return *m_server; }
    TempDocuments &docs() { return *m_docs; }

    // Before start(): stores the server address the application will use
    // (the stand-in's unless told otherwise).
    void storeServer(const QString &address);
    // Before start(): writes a session file holding this record.
    void writeSession(const Map &session);
    // Starts the application and lets the first turns of the event loop run.
    void start();
    // Closes the application as its quit does (window, pages, main page,
    // work off the UI thread, working files).
    void stop();

    AppWindow *window() const { return m_window; }
    PageManager *pm() const;
    mainpage *main() const;
    // The id of the top page ("" when none).
    QString topId() const;
    // Waits until the menu page is on top and its routes tab, which it opens
    // on, has listed the user's routes (downloading them first when this
    // device has none) and closed its overlay; false after the time-out.
    bool waitForMenu(int timeoutMs = 30000) const;
    QStringList stackIds() const;

    // Lets the event loop run for a while.
    static void spin(int ms);

private:
    std::unique_ptr<TempDocuments> m_docs;
    std::unique_ptr<standin::Server> m_server;
    QPointer<AppWindow> m_window;
    bool m_serverStored = false;
};

} // namespace vorn::test
