/*
 * Stores the user's chosen server address in a table serv of an SQL store resolved through
 * files::docPath, and falls back to settings::DefaultServerUrl while the table holds no row or
 * cannot be read. initialize has to run first to open the store and create the table.
 */
#include "core/local/clsservidor.h"

#include "platform/files.h"
#include "platform/log.h"
#include "vorn_settings.h"

namespace vorn {

void clsservidor::initialize()
{
    // If the store does not open, the table is not created, every later query fails, and geturl
    // gives the default address.
    if (!db.open(files::docPath(file_server))) {
        log::line(QStringLiteral("clsservidor: cannot open the server store: ") + db.lastError());
        return;
    }
    db.exec(QStringLiteral("CREATE TABLE if not exists serv(url TEXT, rowid INTEGER PRIMARY KEY AUTOINCREMENT)"));
}

QString clsservidor::geturl()
{
    const auto count = db.scalar(QStringLiteral("select count(*) from serv"));
    if (!count || count->toInt() == 0)
        return QString::fromUtf8(settings::DefaultServerUrl);
    // The table is meant to hold one row; seturl inserts only into an empty table.
    const auto url = db.scalar(QStringLiteral("select url from serv"));
    return url ? url->toString() : QString::fromUtf8(settings::DefaultServerUrl);
}

bool clsservidor::seturl(const QString &address, QString *error)
{
    const auto count = db.scalar(QStringLiteral("select count(*) from serv"));
    bool ok = false;
    if (!count)
        ok = false; // the store cannot even be read
    else if (count->toInt() != 0)
        ok = db.exec(QStringLiteral("update serv set url = ?"), {address});
    else
        ok = db.exec(QStringLiteral("insert into serv(url) values(?)"), {address});
    if (!ok) {
        // A store that is not open reports its own reason instead of the store's last error.
        const QString reason = db.isOpen() ? db.lastError() : QStringLiteral("the store is not open");
        log::line(QStringLiteral("clsservidor: the server address was not stored: ") + reason);
        if (error)
            *error = reason;
    }
    return ok;
}

} // namespace vorn
