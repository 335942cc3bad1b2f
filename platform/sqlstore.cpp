/*
 * Wraps one named SQLite connection per store for synchronous statements and transactions, and
 * runs batches of steps on worker threads that each open a separate connection to the same file.
 * Synchronous calls set m_lastError on failure and most log it; the background path reports
 * through its coroutine result and, while the store exists, m_lastError. Worker threads are
 * tracked in a list on the UI thread so waitForBackgroundWork() can join them at quit. Connection
 * names come from one atomic counter, so stores and batches never share a Qt connection name.
 */
#include "platform/sqlstore.h"

#include "platform/async.h"
#include "platform/files.h"
#include "platform/log.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>
#include <vector>

namespace vorn {

// Shared by store and batch connections; each open or batch takes the next number.
static QAtomicInt g_storeCounter;

SqlStore::SqlStore() = default;

SqlStore::~SqlStore()
{
    close();
}

bool SqlStore::open(const QString &path, bool ownerOnly)
{
    // Reopening drops the current connection first, so a store holds at most one.
    close();
    // With ownerOnly, the file must first pass files::ensureProtectedFile, otherwise open fails
    // before any connection exists.
    if (ownerOnly && !files::ensureProtectedFile(path)) {
        m_lastError = QStringLiteral("cannot create ") + path;
        return false;
    }
    m_connection = QStringLiteral("vorn-store-%1").arg(g_storeCounter.fetchAndAddRelaxed(1));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(path);
    // Makes SQLite wait up to busyTimeoutMs on a locked file instead of failing at once, which
    // matters when a batch connection writes the same file.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs));
    if (!db.open()) {
        m_lastError = db.lastError().text();
        // The handle is emptied before removeDatabase(), since Qt warns when a connection is
        // removed while a handle to it still exists.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connection);
        m_connection.clear();
        return false;
    }
    m_path = path;
    exec(QStringLiteral("PRAGMA journal_mode = delete"));
    return true;
}

void SqlStore::close()
{
    if (m_connection.isEmpty())
        return;
    {
        // Looked up without opening (false), inside a block so this handle is gone before
        // removeDatabase() below.
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
    m_connection.clear();
    // After close, isOpen() is false and the background paths would get an empty path.
    m_path.clear();
}

bool SqlStore::isOpen() const
{
    return !m_connection.isEmpty() && QSqlDatabase::database(m_connection, false).isOpen();
}

QSqlDatabase SqlStore::database() const
{
    return QSqlDatabase::database(m_connection, false);
}

static bool runQuery(QSqlQuery &q, const QString &sql, const QVariantList &args, QString *err)
{
    // On any failure the driver's error text goes to *err and the query is left unexecuted or
    // failed.
    if (!q.prepare(sql)) {
        *err = q.lastError().text();
        return false;
    }
    for (int i = 0; i < args.size(); ++i)
        q.bindValue(i, args.at(i));
    if (!q.exec()) {
        *err = q.lastError().text();
        return false;
    }
    return true;
}

bool SqlStore::exec(const QString &sql, const QVariantList &args)
{
    if (!isOpen()) {
        m_lastError = QStringLiteral("store not open");
        return false;
    }
    QSqlQuery q(database());
    if (!runQuery(q, sql, args, &m_lastError)) {
        log::line(QStringLiteral("SQL error: ") + m_lastError);
        return false;
    }
    return true;
}

std::optional<QVariant> SqlStore::scalar(const QString &sql, const QVariantList &args)
{
    if (!isOpen())
        return std::nullopt;
    QSqlQuery q(database());
    q.setForwardOnly(true);
    if (!runQuery(q, sql, args, &m_lastError) || !q.next())
        return std::nullopt;
    // Only the first column of the first row is read.
    return q.value(0);
}

QList<QVariantMap> SqlStore::rows(const QString &sql, const QVariantList &args)
{
    QList<QVariantMap> out;
    if (!isOpen())
        return out;
    QSqlQuery q(database());
    q.setForwardOnly(true);
    if (!runQuery(q, sql, args, &m_lastError))
        return out;
    while (q.next()) {
        const QSqlRecord rec = q.record();
        QVariantMap row;
        for (int i = 0; i < rec.count(); ++i)
            row.insert(rec.fieldName(i), q.value(i));
        out.append(row);
    }
    // An empty list means either no rows or a failure; m_lastError tells them apart.
    return out;
}

// Runs the prepared statement once per argument list inside one transaction; any failure rolls
// back every row, and nothing is logged.
bool SqlStore::batch(const QString &sql, const QList<QVariantList> &argLists)
{
    // Unlike exec(), a closed store leaves m_lastError as it was.
    if (!isOpen())
        return false;
    QSqlDatabase db = database();
    if (!db.transaction()) {
        m_lastError = db.lastError().text();
        return false;
    }
    QSqlQuery q(db);
    if (!q.prepare(sql)) {
        m_lastError = q.lastError().text();
        db.rollback();
        return false;
    }
    for (const QVariantList &args : argLists) {
        for (int i = 0; i < args.size(); ++i)
            q.bindValue(i, args.at(i));
        if (!q.exec()) {
            m_lastError = q.lastError().text();
            db.rollback();
            return false;
        }
    }
    if (!db.commit()) {
        m_lastError = db.lastError().text();
        // A failed commit is followed by a rollback so the connection is not left inside the
        // transaction.
        db.rollback();
        return false;
    }
    return true;
}

// Unlike batch(), no transaction: rows done before a failing list stay in the database.
bool SqlStore::execEach(const QString &sql, const QList<QVariantList> &argLists)
{
    if (!isOpen()) {
        m_lastError = QStringLiteral("store not open");
        return false;
    }
    QSqlQuery q(database());
    if (!q.prepare(sql)) {
        m_lastError = q.lastError().text();
        log::line(QStringLiteral("SQL error: ") + m_lastError);
        return false;
    }
    for (const QVariantList &args : argLists) {
        for (int i = 0; i < args.size(); ++i)
            q.bindValue(i, args.at(i));
        if (!q.exec()) {
            m_lastError = q.lastError().text();
            log::line(QStringLiteral("SQL error: ") + m_lastError);
            return false;
        }
    }
    return true;
}

// Begins a transaction on the store's connection; m_active stays false when the store is closed or
// the begin fails, so commit() then returns false.
SqlStore::Transaction::Transaction(SqlStore &store) : m_store(store)
{
    if (!store.isOpen()) {
        store.m_lastError = QStringLiteral("store not open");
        return;
    }
    QSqlDatabase db = store.database();
    m_active = db.transaction();
    if (!m_active) {
        store.m_lastError = db.lastError().text();
        log::line(QStringLiteral("SQL error: cannot begin a transaction: ") + store.m_lastError);
    }
}

SqlStore::Transaction::~Transaction()
{
    // An uncommitted transaction is rolled back when the guard goes out of scope.
    rollback();
}

bool SqlStore::Transaction::commit()
{
    if (!m_active)
        return false;
    QSqlDatabase db = m_store.database();
    if (!db.commit()) {
        m_store.m_lastError = db.lastError().text();
        log::line(QStringLiteral("SQL error: the commit failed: ") + m_store.m_lastError);
        rollback();
        return false;
    }
    // Cleared only on success, so the destructor's rollback() becomes a no-op afterwards.
    m_active = false;
    return true;
}

void SqlStore::Transaction::rollback()
{
    if (!m_active)
        return;
    // Cleared before the rollback so a second call does nothing.
    m_active = false;
    // A store closed meanwhile has no connection to roll back.
    if (m_store.isOpen())
        m_store.database().rollback();
}

namespace {

// The completion of a batch that runs on a worker thread. It lives on the
// thread that started the batch and raises finished() there once the
// worker's outcome is in.
class BatchJob : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    // Raised once on the job's thread by the queued call the worker posts.
    void finished();
};

// What a batch run off the UI thread gave, written by its worker before the
// worker tells the UI thread.
struct BatchOutcome {
    // Stored with release after ok and error, and read with acquire, so seeing true guarantees the
    // other two fields are complete.
    std::atomic<bool> done{false};
    bool ok = false;
    QString error;
};

// Opens a connection of its own to the file (on the calling thread), runs the
// steps in one transaction, and closes it again. A cancel flag set by the time
// the steps have run turns the commit into a rollback.
bool runStepsOnOwnConnection(const QString &path, const QList<SqlStore::Step> &steps,
                             const std::shared_ptr<std::atomic<bool>> &cancel, QString *error)
{
    // A fresh connection name per batch, since Qt connections are per thread and the store's own
    // cannot be used here.
    const QString name = QStringLiteral("vorn-batch-%1").arg(g_storeCounter.fetchAndAddRelaxed(1));
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // A reader on the other connection may hold the file for a moment.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(SqlStore::busyTimeoutMs));
        if (!db.open()) {
            *error = db.lastError().text();
        } else if (!db.transaction()) {
            *error = db.lastError().text();
        } else {
            ok = true;
            // Steps run in order and stop at the first failure; e.g. with step A of two argument
            // lists and step B, a failure on A's second list skips B and rolls back A's first.
            for (int s = 0; ok && s < steps.size(); ++s) {
                const SqlStore::Step &step = steps.at(s);
                QSqlQuery q(db);
                if (!q.prepare(step.sql)) {
                    *error = q.lastError().text();
                    ok = false;
                }
                for (int r = 0; ok && r < step.argLists.size(); ++r) {
                    const QVariantList &args = step.argLists.at(r);
                    for (int i = 0; i < args.size(); ++i)
                        q.bindValue(i, args.at(i));
                    if (!q.exec()) {
                        *error = q.lastError().text();
                        ok = false;
                    }
                }
            }
            // Cancel is read only once, after every step has run, so setting it mid-way still lets
            // the remaining steps execute before the rollback.
            if (ok && cancel && cancel->load()) {
                *error = QStringLiteral("cancelled");
                ok = false;
            }
            if (ok && !db.commit()) {
                *error = db.lastError().text();
                ok = false;
            }
            if (!ok)
                db.rollback();
        }
        // Closed inside the block so the handle is destroyed before removeDatabase() below.
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// The threads of the batches and units still running (UI thread only).
std::vector<QPointer<QThread>> &workers()
{
    // Finished threads become null here once deleteLater runs; startWorker() prunes them.
    static std::vector<QPointer<QThread>> list;
    return list;
}

void startWorker(QThread *worker)
{
    // The thread object deletes itself after run ends, which also nulls its QPointer in the list.
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    auto &list = workers();
    list.erase(std::remove_if(list.begin(), list.end(), [](const QPointer<QThread> &t) { return t.isNull(); }),
               list.end());
    list.emplace_back(worker);
    worker->start();
}

// Runs the steps on a worker thread and waits for their outcome. The quit
// ending the wait early gives the outcome when the worker has ended by then
// (it waits for the workers first), else a failure.
QCoro::Task<std::pair<bool, QString>> runStepsInBackground(QString path, QList<SqlStore::Step> steps,
                                                            std::shared_ptr<std::atomic<bool>> cancel)
{
    // Shared with the worker, so it outlives this coroutine if the wait ends first.
    auto outcome = std::make_shared<BatchOutcome>();
    auto *job = new BatchJob();
    // The worker signals through this guard, so nothing is emitted once the job is deleted.
    const QPointer<BatchJob> told(job);
    // The path, steps and cancel flag are captured by value, so the worker does not touch the
    // store.
    QThread *worker = QThread::create([outcome, told, path, steps, cancel]() {
        QString error;
        outcome->ok = runStepsOnOwnConnection(path, steps, cancel, &error);
        outcome->error = error;
        // Committed (or rolled back) and closed by now: a read on the store's
        // own connection after this sees the rows.
        outcome->done.store(true, std::memory_order_release);
        // Posted to the application object, so the lambda, and finished(), run on the UI thread's
        // event loop.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [told]() {
                if (told)
                    Q_EMIT told->finished();
            },
            Qt::QueuedConnection);
    });
    startWorker(worker);

    // Resumes on finished(), or earlier when the quit ends the wait.
    co_await async::signalOrGone(job, &BatchJob::finished);
    delete job;
    // Still false only when the wait ended before the worker stored its outcome.
    if (!outcome->done.load(std::memory_order_acquire))
        co_return std::make_pair(false, QStringLiteral("still running at the quit"));
    co_return std::make_pair(outcome->ok, outcome->error);
}

} // namespace

QCoro::Task<bool> SqlStore::batchAsync(QString sql, QList<QVariantList> argLists)
{
    if (!isOpen()) {
        m_lastError = QStringLiteral("store not open");
        co_return false;
    }
    // No argument lists means no work, so no thread is started.
    if (argLists.isEmpty())
        co_return true;
    QList<Step> steps;
    // One step holding the statement and all its argument lists, run in one transaction by the
    // worker.
    steps.append(Step{std::move(sql), std::move(argLists)});
    co_return co_await runInBackground(std::move(steps), nullptr);
}

QCoro::Task<bool> SqlStore::stepsAsync(QList<Step> steps, std::shared_ptr<std::atomic<bool>> cancel)
{
    if (!isOpen()) {
        m_lastError = QStringLiteral("store not open");
        co_return false;
    }
    co_return co_await runInBackground(std::move(steps), std::move(cancel));
}

QCoro::Task<bool> SqlStore::runInBackground(QList<Step> steps, std::shared_ptr<std::atomic<bool>> cancel)
{
    // Nothing new starts while the application quits.
    if (async::endingWaits()) {
        m_lastError = QStringLiteral("the application is quitting");
        co_return false;
    }
    // Taken before the await because the store may be destroyed while the worker runs.
    const std::weak_ptr<int> alive = m_alive;
    // m_path is read at start; a later close or reopen does not redirect this batch.
    const auto [ok, error] = co_await runStepsInBackground(m_path, std::move(steps), std::move(cancel));
    if (!ok) {
        log::line(QStringLiteral("SQL error: ") + error);
        if (!alive.expired())
            m_lastError = error;
    }
    co_return ok;
}

bool SqlStore::waitForBackgroundWork(QDeadlineTimer deadline)
{
    bool ended = true;
    // Every live worker is waited on against the same deadline; false when any is still running
    // when it expires.
    for (const QPointer<QThread> &worker : workers())
        if (worker && !worker->wait(deadline))
            ended = false;
    return ended;
}

bool SqlStore::forEach(const QString &sql, const QVariantList &args, const std::function<void(const QSqlQuery &q)> &row)
{
    if (!isOpen()) {
        m_lastError = QStringLiteral("store not open");
        return false;
    }
    QSqlQuery q(database());
    q.setForwardOnly(true);
    if (!runQuery(q, sql, args, &m_lastError)) {
        log::line(QStringLiteral("SQL error: ") + m_lastError);
        return false;
    }
    // The callback sees the query on each row in turn and must not keep it past its call.
    while (q.next())
        row(q);
    return true;
}

} // namespace vorn

#include "sqlstore.moc"
