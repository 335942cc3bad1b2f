#include "platform/sqlstore.h"

#include "platform/files.h"
#include "platform/log.h"

#include <QAtomicInt>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace vorn {

static QAtomicInt g_storeCounter;

SqlStore::SqlStore() = default;

SqlStore::~SqlStore()
{
    close();
}

bool SqlStore::open(const QString &path, bool ownerOnly)
{
    close();
    if (ownerOnly && !files::ensureProtectedFile(path)) {
        m_lastError = QStringLiteral("cannot create ") + path;
        return false;
    }
    m_connection = QStringLiteral("vorn-store-%1").arg(g_storeCounter.fetchAndAddRelaxed(1));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(path);
    if (!db.open()) {
        m_lastError = db.lastError().text();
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
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
    m_connection.clear();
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
    return out;
}

bool SqlStore::batch(const QString &sql, const QList<QVariantList> &argLists)
{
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
        db.rollback();
        return false;
    }
    return true;
}

} // namespace vorn
