#pragma once
#include "core/local/shared.h"
#include "core/util/map.h"
#include "platform/sqlstore.h"

#include <QObject>
#include <QString>
#include <QCoro/QCoroTask>

namespace vorn {

class clsaccesos;
class clsapi_php;

// The route data service and its local route table "rutas.dll": one row per
// route open to a user (info, nom, cod_ruta, cod_user, batalla, rowid).
class clsrutas : public QObject, public RouteTable
{
    Q_OBJECT
public:
    explicit clsrutas(QObject *parent = nullptr);

    clsaccesos *accesos = nullptr;
    clsapi_php *api_vorn = nullptr;
    SqlStore db;
    QString file_rutas = QStringLiteral("rutas.dll");

    void initialize();
    QCoro::Task<bool> Close() override;
    Map getdataruta() override;
};

} // namespace vorn
