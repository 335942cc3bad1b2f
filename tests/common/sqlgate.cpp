/*
 * Keeps one gate flag and a waiter count under a single mutex. install registers held() as an
 * SQLite auto-extension, so each connection opened later gets it. close and open flip the flag.
 * held blocks the thread that runs its statement until open notifies, or until the bounded wait
 * runs out.
 */
#include "sqlgate.h"

#include "testenv.h"

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vorn::test::sqlgate {

namespace {

std::mutex g_mutex;
std::condition_variable g_opened;
bool g_open = true;
int g_waiting = 0;

void held(sqlite3_context *context, int, sqlite3_value **values)
{
    {
        std::unique_lock lock(g_mutex);
        ++g_waiting;
        // The predicate protects against spurious wakeups. After 2 × kMinWaitMs (60000 ms) the
        // call returns with the gate still closed.
        g_opened.wait_for(lock, std::chrono::milliseconds(2 * kMinWaitMs), [] { return g_open; });
        --g_waiting;
    }
    sqlite3_result_value(context, values[0]);
}

int addToConnection(sqlite3 *db, char **, const sqlite3_api_routines *)
{
    return sqlite3_create_function_v2(db, "held", 1, SQLITE_UTF8, nullptr, held, nullptr, nullptr, nullptr);
}

} // namespace

void install()
{
    static const bool installed = [] {
        // SQLite calls the entry point with the connection; its declared
        // type is the generic one.
        return sqlite3_auto_extension(reinterpret_cast<void (*)()>(addToConnection)) == SQLITE_OK;
    }();
    Q_UNUSED(installed);
    close();
}

void close()
{
    std::lock_guard lock(g_mutex);
    g_open = false;
}

void open()
{
    {
        std::lock_guard lock(g_mutex);
        g_open = true;
    }
    // The notify comes after the lock is released, so woken waiters can take the mutex at once.
    g_opened.notify_all();
}

int waiting()
{
    std::lock_guard lock(g_mutex);
    return g_waiting;
}

} // namespace vorn::test::sqlgate
