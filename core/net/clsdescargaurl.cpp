/*
 * Downloads one URL into the file archivo_descargado of the folder carpeta_de_descarga. Descargar
 * checks both names, creates an HttpTask owned by this object, and forwards its progress to the
 * callback's method named by the event when it has one. It waits until the task shows up among the
 * running transfers or ends, then awaits its completion, writes the response stream to the target
 * through files::writePrivate, and releases and deletes the task. Every failure becomes an error
 * map, with a hint about antivirus software when the message mentions a virus.
 */
#include "core/net/clsdescargaurl.h"

#include "core/util/base64.h"
#include "platform/async.h"
#include "platform/files.h"
#include "platform/httptask.h"

namespace vorn {

clsdescargaurl::clsdescargaurl(QObject *parent) : QObject(parent) {}

void clsdescargaurl::initialize()
{
    // Clears the folder and the file name, so both have to be set again before the next Descargar.
    carpeta_de_descarga.clear();
    archivo_descargado.clear();
    mcallback = nullptr;
    event.clear();
}

static Map failure(const QString &message)
{
    // "virus" anywhere in the message, in any case, gives the antivirus advice; any other message
    // is reported as Fallo2. Transfer failures and cancellations are reported separately as
    // Fallo1.
    if (message.toLower().contains(QLatin1String("virus")))
        return base64::mperr(QStringLiteral("Su antivirus o Windows defender, están bloqueando la descarga. \n") +
                             QStringLiteral("Por favor deshabilitar el antivirus mientras realizas esta descarga, luego "
                                            "vuelva activarlo."));
    return base64::mperr(QStringLiteral("La clase DescargaUrl Fallo2: ") + message);
}

// Copies the whole response into a new file beside the target and renames
// it over the target only when complete. Downloaded files hold business
// data: owner-only from their first byte, as every store.
static void writeTarget(QIODevice *source, const QString &path)
{
    if (!source)
        throw VornError(QStringLiteral("no response to write"));
    QString error;
    if (!files::writePrivate(path, source, &error))
        throw VornError(error);
}

QCoro::Task<Map> clsdescargaurl::Descargar(QObject *callback, QString eventName, QString url)
{
    QPointer<clsdescargaurl> self(this);
    try {
        // Stored before the checks, so even a call that is refused replaces the previous callback
        // and event.
        mcallback = callback;
        event = eventName;
        if (carpeta_de_descarga.isEmpty())
            co_return base64::mperr(QStringLiteral("Debes configurar una carpeta de descarga."));
        if (archivo_descargado.isEmpty())
            co_return base64::mperr(QStringLiteral("Debes configurar el nombre del archivo descargado."));
        const QString target = files::join(carpeta_de_descarga, archivo_descargado);

        // Parented to this object, so deleting the object deletes the task too; the QPointer then
        // reads as null.
        QPointer<HttpTask> task = new HttpTask(QString(), this);
        // The caller hears of the progress when it has a method named by the
        // event that takes the two counts.
        const QByteArray method = eventName.toLatin1();
        // An event of "onProgress" requires a method "onProgress(qint64,qint64)"; without one
        // nothing is connected and the download still runs.
        if (callback && !eventName.isEmpty() &&
            callback->metaObject()->indexOfMethod(
                QMetaObject::normalizedSignature((method + "(qint64,qint64)").constData()).constData()) >= 0) {
            QPointer<QObject> cb = callback;
            // With callback as the context, the connection ends when the callback is destroyed; cb
            // also guards the queued call.
            connect(task, &HttpTask::progress, callback, [cb, method](qint64 received, qint64 total) {
                if (cb)
                    QMetaObject::invokeMethod(cb, method.constData(), Qt::QueuedConnection, Q_ARG(qint64, received),
                                              Q_ARG(qint64, total));
            });
        }
        task->download(url);
        // The id itself is not used; the await only holds the download until the task is
        // registered or done.
        co_await FindTaskId(task);
        // Re-checked after each await, because either object may be deleted while suspended.
        if (!self || !task)
            co_return base64::mperr(QStringLiteral("La clase DescargaUrl Fallo1: ") + QStringLiteral("cancelled"));
        const bool ok = co_await task->waitDone();
        if (!self || !task)
            co_return base64::mperr(QStringLiteral("La clase DescargaUrl Fallo1: ") + QStringLiteral("cancelled"));
        if (!ok) {
            const QString error = task->errorMessage();
            // On failure the message is read before the task is scheduled for deletion.
            task->deleteLater();
            co_return base64::mperr(QStringLiteral("La clase DescargaUrl Fallo1: ") + error);
        }
        try {
            writeTarget(task->responseStream(), target);
        } catch (...) {
            task->release();
            task->deleteLater();
            throw;
        }
        task->release();
        task->deleteLater();
        Map r;
        r.put(QStringLiteral("err"), 0);
        co_return r;
    } catch (const VornError &e) {
        co_return failure(e.message());
    } catch (const std::exception &e) {
        co_return failure(QString::fromUtf8(e.what()));
    }
}

QCoro::Task<int> clsdescargaurl::FindTaskId(HttpTask *task)
{
    // Polls every 30 ms; the loop ends only when the task is deleted, is found among the running
    // transfers, or is done.
    QPointer<HttpTask> guard(task);
    for (;;) {
        co_await async::pause(30);
        if (!guard)
            co_return -1;
        const auto *table = HttpService::instance().runningTransfers();
        // The transfer table may not exist yet, in which case polling goes on without checking
        // isDone.
        if (!table)
            continue;
        for (auto it = table->cbegin(); it != table->cend(); ++it) {
            // Matches by task pointer and completes with that transfer's key.
            if (it.value() == guard)
                co_return it.key();
        }
        // A task that finished without ever being listed gives -1.
        if (guard->isDone())
            co_return -1;
    }
}

} // namespace vorn
