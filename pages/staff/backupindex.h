#pragma once
#include "platform/sqlstore.h"

#include <QList>
#include <QString>
#include <QVariantMap>

namespace vorn {

// The backup folder "BackupVorn" of the documents folder and its index
// "backups.db": one row per downloaded backup, the backup's file "<code>.dll"
// beside it and the upload copy "<code>.zip". The folder belongs to the
// application, not to a user: it outlives logouts.
class BackupIndex
{
public:
    // The columns of a row, in table order.
    static const QStringList &columns();

    // The folder, made (owner-only) when missing.
    static QString carpetabackup();
    // A backup code can name a file only when it is a plain name: letters,
    // digits, '-' and '_', nothing else, not empty.
    static bool isPlainName(const QString &code);
    // The path of a backup's file with that extension (".dll" or ".zip");
    // empty for a code that is not a plain name.
    static QString filePath(const QString &code, const QString &extension);
    // True when the code's ".dll" file is in the folder.
    static bool existefile(const QString &code);

    // Opens (creating when missing) the index and its table.
    bool open();
    bool isOpen() const { return m_db.isOpen(); }
    QString lastError() const { return m_db.lastError(); }

    // Rows with that code; -1 when the index cannot be read.
    qint64 countCode(const QString &code);
    // Adds the row when no row has its code yet. True when the code has its
    // row afterwards.
    bool insertOnce(const QVariantMap &row);
    // The company's rows, by route name, then backup number.
    QList<QVariantMap> rowsOfCompany(const QString &cod_vn);
    // The company's rows of one route, by backup number.
    QList<QVariantMap> rowsOfRoute(const QString &cod_ruta, const QString &cod_vn);
    // Removes the code's rows (one transaction); false leaves them.
    bool removeCode(const QString &code);

    SqlStore &store() { return m_db; }

private:
    SqlStore m_db;
};

} // namespace vorn
