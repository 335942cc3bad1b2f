#pragma once
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace vorn {

// A local SQLite store: one uniquely named connection per open store. The file
// is created when missing (owner-only when asked), opened with
// "PRAGMA journal_mode = delete", and every statement runs by itself with its
// values bound as parameters.
class SqlStore
{
public:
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

private:
    QString m_connection;
    QString m_path;
    QString m_lastError;
    // Lets a batch that completes after the store is gone notice it.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace vorn
