#include "core/local/clsservidor.h"

#include "platform/files.h"
#include "platform/log.h"
#include "vorn_settings.h"

namespace vorn {

void clsservidor::initialize()
{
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
    const auto url = db.scalar(QStringLiteral("select url from serv"));
    return url ? url->toString() : QString::fromUtf8(settings::DefaultServerUrl);
}

void clsservidor::seturl(const QString &address)
{
    const auto count = db.scalar(QStringLiteral("select count(*) from serv"));
    if (count && count->toInt() != 0)
        db.exec(QStringLiteral("update serv set url = ?"), {address});
    else
        db.exec(QStringLiteral("insert into serv(url) values(?)"), {address});
}

} // namespace vorn
