/*
 * Keeps a local index of downloaded backups: a table in a store file inside a backup folder under
 * base64::dirdata(), beside the backup files named after each backup's code. Paths are built only
 * from codes that pass isPlainName, and an empty path means the code was rejected. open must
 * succeed before the row methods are used. insertOnce and removeCode each run in one transaction
 * on the shared store.
 */
#include "pages/staff/backupindex.h"

#include "core/util/base64.h"
#include "platform/files.h"
#include "platform/log.h"

#include <QDir>

namespace vorn {

namespace {
const QString kFolder = QStringLiteral("BackupVorn");
const QString kIndex = QStringLiteral("backups.db");
} // namespace

const QStringList &BackupIndex::columns()
{
    // The order matches the table's columns. insertOnce walks this list and skips rowid, so the 12
    // remaining values line up with the insert's 12 placeholders.
    static const QStringList cols = {
        QStringLiteral("nom_ruta"), QStringLiteral("cod_vn"),    QStringLiteral("cod_ruta"),  QStringLiteral("cod_reg"),
        QStringLiteral("code"),     QStringLiteral("fecha_reg"), QStringLiteral("size"),      QStringLiteral("size2"),
        QStringLiteral("count_clt"), QStringLiteral("tp"),       QStringLiteral("cod_backup"), QStringLiteral("allInfo"),
        QStringLiteral("rowid")};
    return cols;
}

QString BackupIndex::carpetabackup()
{
    const QString dir = base64::dirdata() + QLatin1Char('/') + kFolder;
    // Every path goes through here, so the folder is made again whenever it has gone missing.
    if (!QDir(dir).exists())
        files::makeDir(dir);
    return dir;
}

bool BackupIndex::isPlainName(const QString &code)
{
    if (code.isEmpty())
        return false;
    for (QChar c : code) {
        const ushort u = c.unicode();
        // Only ASCII letters, digits, '-' and '_' pass, so a code never brings a separator or a
        // dot into the path. For example, "a/../b" and "x.y" are both rejected.
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '_';
        if (!ok)
            return false;
    }
    return true;
}

QString BackupIndex::filePath(const QString &code, const QString &extension)
{
    // Callers test for the empty result, as existefile does, before touching the file system.
    if (!isPlainName(code))
        return QString();
    return carpetabackup() + QLatin1Char('/') + code + extension;
}

bool BackupIndex::existefile(const QString &code)
{
    const QString path = filePath(code, QStringLiteral(".dll"));
    return !path.isEmpty() && files::exists(path);
}

bool BackupIndex::open()
{
    // Calling open again on an open index does nothing and reports success.
    if (m_db.isOpen())
        return true;
    if (!m_db.open(carpetabackup() + QLatin1Char('/') + kIndex)) {
        log::line(QStringLiteral("backups: the index cannot be opened: ") + m_db.lastError());
        return false;
    }
    // "if not exists" lets the existing rows survive each reopen.
    const QString create = QStringLiteral("CREATE TABLE if not exists backup\n"
                                          "(nom_ruta TEXT,\n"
                                          "cod_vn TEXT,\n"
                                          "cod_ruta TEXT,\n"
                                          "cod_reg TEXT,\n"
                                          "code TEXT,\n"
                                          "fecha_reg DATE,\n"
                                          "size TEXT,\n"
                                          "size2 TEXT,\n"
                                          "count_clt INTEGER,\n"
                                          "tp TEXT,\n"
                                          "cod_backup INTEGER, \n"
                                          "allInfo TEXT,\n"
                                          "rowid INTEGER PRIMARY KEY AUTOINCREMENT)");
    if (!m_db.exec(create)) {
        log::line(QStringLiteral("backups: the index table cannot be made: ") + m_db.lastError());
        // Closing here means the next open tries to make the table again, rather than returning
        // true early on an open store that has no table.
        m_db.close();
        return false;
    }
    return true;
}

qint64 BackupIndex::countCode(const QString &code)
{
    const auto n = m_db.scalar(QStringLiteral("select count(*) from backup where code = ?"), {code});
    // -1 tells a failed read apart from a count of zero.
    return n ? n->toLongLong() : -1;
}

bool BackupIndex::insertOnce(const QVariantMap &row)
{
    const QString code = row.value(QStringLiteral("code")).toString();
    // The check and the insert are one unit, so that one code keeps one row.
    SqlStore::Transaction tx(m_db);
    if (!tx.active())
        return false;
    const qint64 n = countCode(code);
    if (n < 0)
        return false;
    // The code already has its row, so this returns true with nothing written.
    if (n > 0)
        return true;
    QVariantList args;
    for (const QString &c : columns()) {
        if (c == QLatin1String("rowid"))
            continue;
        // Every value is stored as text, including count_clt and cod_backup. A key missing from
        // the row stores an empty string.
        args.append(row.value(c).toString());
    }
    if (!m_db.exec(QStringLiteral("insert into backup(nom_ruta, cod_vn, cod_ruta, cod_reg, code, fecha_reg, size, size2, "
                                  "count_clt, tp, cod_backup, allInfo) values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                   args))
        return false;
    return tx.commit();
}

QList<QVariantMap> BackupIndex::rowsOfCompany(const QString &cod_vn)
{
    return m_db.rows(QStringLiteral("select * from backup where cod_vn = ? order by nom_ruta asc, cod_backup asc"), {cod_vn});
}

QList<QVariantMap> BackupIndex::rowsOfRoute(const QString &cod_ruta, const QString &cod_vn)
{
    return m_db.rows(QStringLiteral("select * from backup where cod_ruta = ? and cod_vn = ? order by cod_backup asc"),
                     {cod_ruta, cod_vn});
}

bool BackupIndex::removeCode(const QString &code)
{
    SqlStore::Transaction tx(m_db);
    // Deleting no rows still returns true once the commit succeeds.
    if (!tx.active() || !m_db.exec(QStringLiteral("delete from backup where code = ?"), {code}))
        return false;
    return tx.commit();
}

} // namespace vorn
