#pragma once
#include <QList>
#include <QDeadlineTimer>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QCoro/QCoroTask>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QSqlQuery;

namespace vorn {

// A local SQLite store: one uniquely named connection per open store. The file
// is created when missing (owner-only when asked), opened with
// "PRAGMA journal_mode = delete" and a busy time-out (a connection that finds
// the file locked by another one waits up to busyTimeoutMs for it instead of
// failing at once). Every statement runs by itself with its values bound as
// parameters, unless a Transaction groups several into one unit.
class SqlStore
{
public:
    static constexpr int busyTimeoutMs = 5000;

    // Several statements as one unit. Begun when made (active() tells whether
    // that worked); commit() makes the changes whole. Leaving the scope
    // without a successful commit rolls everything back, so an early return
    // or an exception leaves the store as it was. One at a time per store.
    class Transaction
    {
    public:
        explicit Transaction(SqlStore &store);
        ~Transaction();
        Transaction(const Transaction &) = delete;
        Transaction &operator=(const Transaction &) = delete;

        bool active() const { return m_active; }
        // False (and the store's lastError) when the commit failed; the
        // changes are then rolled back.
        bool commit();
        void rollback();

    private:
        SqlStore &m_store;
        bool m_active = false;
    };

    SqlStore();
    ~SqlStore();
    SqlStore(const SqlStore &) = delete;
    SqlStore &operator=(const SqlStore &) = delete;

    bool open(const QString &path, bool ownerOnly = true);
    void close();
    bool isOpen() const;
    QString path() const { return m_path; }
    QString lastError() const { return m_lastError; }

    // Runs one statement; false (and lastError) when it fails.
    bool exec(const QString &sql, const QVariantList &args = {});
    // First column of the first row, or nullopt when there is none or it fails.
    std::optional<QVariant> scalar(const QString &sql, const QVariantList &args = {});
    // Every row as a map from column name to value.
    QList<QVariantMap> rows(const QString &sql, const QVariantList &args = {});
    // Runs one statement once per argument list, all in a single transaction;
    // on any failure everything is rolled back.
    bool batch(const QString &sql, const QList<QVariantList> &argLists);
    // The same batch run off the calling thread, on a connection of its own
    // to the same file, in a single transaction; completes on the calling
    // thread with the success flag (lastError tells why when false). Once it
    // has completed, reads through this store see the committed rows. An
    // empty batch completes with true and touches nothing.
    QCoro::Task<bool> batchAsync(QString sql, QList<QVariantList> argLists);

    QSqlDatabase database() const;
    // Runs one statement prepared once for every argument list, in the
    // transaction in force (no transaction of its own); stops at the first
    // failure and gives false.
    bool execEach(const QString &sql, const QList<QVariantList> &argLists);

    // One statement of a unit of work, prepared once and run once per
    // argument list (an empty list of values runs it once with none; no
    // argument lists, not at all).
    struct Step {
        QString sql;
        QList<QVariantList> argLists;
    };
    // The steps in order, off the calling thread, on a connection of its own
    // to the same file, as one transaction; completes on the calling thread
    // with the success flag (lastError tells why when false). When *cancel*
    // is set by the time the last step has run, nothing is committed and it
    // completes with false: whoever sets it and then writes through this
    // store writes after the unit (it waits for the unit's commit) or instead
    // of it. Once it has completed with true, reads through this store see
    // the committed rows.
    QCoro::Task<bool> stepsAsync(QList<Step> steps, std::shared_ptr<std::atomic<bool>> cancel = {});
    // Runs a query and calls row for every row it gives (values read by
    // position, q.value(0) …); false (and lastError) when the query fails.
    bool forEach(const QString &sql, const QVariantList &args, const std::function<void(const QSqlQuery &q)> &row);

    // Waits until every batch and unit of work still running off the UI
    // thread has ended, at most until the deadline (the application's quit,
    // so that no connection is torn down under its thread); false when some
    // still run then. Called on the UI thread.
    static bool waitForBackgroundWork(QDeadlineTimer deadline);

private:
    QCoro::Task<bool> runInBackground(QList<Step> steps, std::shared_ptr<std::atomic<bool>> cancel);

    QString m_connection;
    QString m_path;
    QString m_lastError;
    // Lets a batch that completes after the store is gone notice it.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace vorn
