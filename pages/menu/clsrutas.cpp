#include "pages/menu/clsrutas.h"

#include "core/local/clsaccesos.h"
#include "core/util/base64.h"
#include "platform/files.h"
#include "platform/log.h"

namespace vorn {

clsrutas::clsrutas(QObject *parent) : QObject(parent) {}

void clsrutas::initialize()
{
    accesos = shared().accesos;
    api_vorn = shared().api_vorn;
    if (!db.open(files::docPath(file_rutas))) {
        log::line(QStringLiteral("clsrutas: cannot open the route table: ") + db.lastError());
        return;
    }
    db.exec(QStringLiteral("CREATE TABLE if not exists rutas(info TEXT ,nom TEXT, cod_ruta TEXT, cod_user TEXT, "
                           "batalla INTEGER, rowid INTEGER PRIMARY KEY AUTOINCREMENT)"));
}

QCoro::Task<bool> clsrutas::Close()
{
    if (db.isOpen() && accesos)
        db.exec(QStringLiteral("delete from rutas where cod_user = ?"), {accesos->getcod_user()});
    co_return true;
}

Map clsrutas::getdataruta()
{
    if (!accesos)
        return Map();
    const auto info = db.scalar(QStringLiteral("select info from rutas where cod_user = ? order by nom asc limit 1"),
                                {accesos->getcod_user()});
    if (!info)
        return Map();
    return base64::tomap(info->toString(), false);
}

} // namespace vorn
