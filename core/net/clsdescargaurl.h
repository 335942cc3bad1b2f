#pragma once
#include "core/util/map.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QCoro/QCoroTask>

namespace vorn {

class HttpTask;

// Downloads the resource at a URL into a named file of a folder; completes with
// {err 0} or {err 1, msj}. One download at a time per object.
class clsdescargaurl : public QObject
{
    Q_OBJECT
public:
    explicit clsdescargaurl(QObject *parent = nullptr);

    QString carpeta_de_descarga;
    QString archivo_descargado;
    QPointer<QObject> mcallback;
    QString event;

    void initialize();
    // While the transfer runs, the callback's method named by the event is
    // invoked (queued) with the bytes received so far and the total (-1 when
    // unknown), when the callback has such a method.
    QCoro::Task<Map> Descargar(QObject *callback, QString eventName, QString url);
    QCoro::Task<int> FindTaskId(HttpTask *task);
};

} // namespace vorn
