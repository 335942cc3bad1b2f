// The demo server's answers for the backups: their list, download and upload.
#include "demoserver.h"

#include <cstring>

namespace demo {

namespace {
// Content type of every upBackup answer; the error statuses of dwBackup use plain text instead.
const char kJson[] = "application/json; charset=UTF-8";

// Reply with a chosen HTTP status and a plain-text body, used for the 404 and 403 of the download.
standin::Reply status(int code, const std::string &body)
{
    standin::Reply r;
    r.status = code;
    r.body = body;
    r.contentType = "text/plain; charset=UTF-8";
    return r;
}

// A missing key gives an empty string. An empty code never matches, since every backup code starts
// with "bk-".
std::string queryValue(const standin::Request &req, const char *key)
{
    const auto it = req.get.find(key);
    return it == req.get.end() ? std::string() : it->second;
}
} // namespace

void DemoServer::setupBackups(const GeneratorOptions &options)
{
    // A zero or negative option keeps the current m_backupKb.
    if (options.backupKb > 0)
        m_backupKb = options.backupKb;
    // The backup check is answered through m_table. Download and upload are separate paths
    // registered in installBackups.
    m_table.insert(QStringLiteral("usuarios/veryBackup"), &DemoServer::veryBackup);
}

void DemoServer::installBackups(standin::Server &server)
{
    server.on("/dwBackup.php", [this](const standin::Request &r) { return dwBackup(r); });
    server.on("/upBackup.php", [this](const standin::Request &r) { return upBackup(r); });
}

// Every route has a latest backup, but one in five, which has none yet.
QJsonObject DemoServer::backupOf(const DemoRoute &route) const
{
    // The choice comes from the route code's hash alone, so each route gets the same answer on
    // every call. The list, the download and the upload therefore agree on which backups exist.
    const uint h = qHash(route.cod_ruta);
    if (h % 5 == 0)
        return {};
    QJsonObject o;
    const QString fecha = route.fecha_repor.isEmpty() ? QStringLiteral("2024-12-01") : route.fecha_repor;
    QString compactDate = fecha;
    compactDate.remove(QLatin1Char('-'));
    // A route "R7" with fecha_repor "2025-03-14" gives "bk-R7-20250314". dwBackup and upBackup
    // find a route by rebuilding this code for each route.
    o.insert(QStringLiteral("code"), QStringLiteral("bk-") + route.cod_ruta + QLatin1Char('-') + compactDate);
    o.insert(QStringLiteral("fecha_reg"), fecha);
    // With m_backupKb 512, size is "512 KB" and size2 is "524288".
    o.insert(QStringLiteral("size"), QStringLiteral("%1 KB").arg(m_backupKb));
    o.insert(QStringLiteral("size2"), QString::number(qint64(m_backupKb) * 1024));
    o.insert(QStringLiteral("count_clt"), qint64(route.clientes));
    o.insert(QStringLiteral("tp"), QStringLiteral("auto"));
    // rowid lies in 1..100000.
    o.insert(QStringLiteral("rowid"), qint64(h % 100000 + 1));
    return o;
}

std::string DemoServer::backupBytes(const QString &code) const
{
    // The size is a whole number of KB, hence a multiple of 8, so the 8-byte steps write every
    // byte. The content depends only on the code, so repeated downloads of one backup match.
    const std::size_t size = std::size_t(m_backupKb) * 1024;
    std::string bytes(size, '\0');
    SeededRandom rng(qHash(code) + 1);
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t v = rng.next();
        std::memcpy(&bytes[i], &v, 8);
    }
    return bytes;
}

standin::Reply DemoServer::veryBackup(const QJsonObject &params)
{
    const DemoUser *user = authenticate(params);
    if (!user)
        return answer(0, kWrongLogin);
    const QString cod_reg = text(params.value(QStringLiteral("cod_reg")));
    const DemoRoute *route = routeByDevice(*user, cod_reg);
    if (!route)
        return answer(0, kNoRoute);
    const QJsonObject backup = backupOf(*route);
    // A route without a backup still answers state 1, with a fixed Base64 value in place of the
    // backup object.
    if (backup.isEmpty())
        return answer(1, QString(), standin::jsonString("W10="));
    return answer(1, QString(), b64Value(compact(backup)));
}

// GET ?code=&correo=: the backup's bytes; 404 for a code that is no route's
// latest backup, 403 when the e-mail is not that route's.
standin::Reply DemoServer::dwBackup(const standin::Request &req)
{
    const QString code = QString::fromStdString(queryValue(req, "code"));
    const QString correo = QString::fromStdString(queryValue(req, "correo"));
    // Both results are settled while m_mutex is held; the reply itself is built after the lock is
    // released.
    bool found = false;
    bool allowed = false;
    {
        std::lock_guard lock(m_mutex);
        for (const DemoRoute &r : m_routes) {
            const QJsonObject b = backupOf(r);
            if (!b.isEmpty() && b.value(QStringLiteral("code")).toString() == code) {
                found = true;
                // The route's access e-mail and the asked e-mail are compared case-insensitively.
                allowed = text(r.acceso.value(QStringLiteral("correo"))).compare(correo, Qt::CaseInsensitive) == 0;
                break;
            }
        }
    }
    // An unknown code is checked first, so a wrong e-mail on a code that does not exist still
    // gives 404.
    if (!found) {
        logLine("dwBackup.php -> 404");
        return status(404, "No existe la copia de seguridad.");
    }
    if (!allowed) {
        logLine("dwBackup.php -> 403");
        return status(403, "Acceso denegado.");
    }
    standin::Reply r;
    r.body = backupBytes(code);
    r.contentType = "application/octet-stream";
    logLine("dwBackup.php -> " + std::to_string(r.body.size()) + " bytes");
    return r;
}

// Multipart POST: the fields correo, code, file_local, allInfo and the file
// "uploaded_file". The answer is a plain JSON {state, msj, dataResult}.
standin::Reply DemoServer::upBackup(const standin::Request &req)
{
    // A missing form field reads as an empty string.
    auto field = [&](const char *key) {
        const auto it = req.form.find(key);
        return it == req.form.end() ? QString() : QString::fromStdString(it->second);
    };
    standin::Reply r;
    r.contentType = kJson;
    const auto file = req.files.find("uploaded_file");
    // The request is refused before the lock is taken. The refusal is still a JSON answer with
    // state 0, not an HTTP error.
    if (!req.isMultipart() || file == req.files.end() || file->second.content.empty()) {
        r.body = standin::apiAnswer(0, "No se recibió el archivo de la copia de seguridad.");
        logLine("upBackup.php -> refused");
        return r;
    }
    const QString code = field("code");
    const QString correo = field("correo");
    // Held to the end, because route points into m_routes and m_uploads is appended below.
    std::lock_guard lock(m_mutex);
    const DemoRoute *route = nullptr;
    for (const DemoRoute &rt : m_routes) {
        const QJsonObject b = backupOf(rt);
        if (!b.isEmpty() && b.value(QStringLiteral("code")).toString() == code) {
            route = &rt;
            break;
        }
    }
    // An unknown code and a foreign e-mail get the same refusal.
    if (!route || text(route->acceso.value(QStringLiteral("correo"))).compare(correo, Qt::CaseInsensitive) != 0) {
        r.body = standin::apiAnswer(0, "La copia de seguridad no pertenece a una ruta de la empresa.");
        logLine("upBackup.php -> refused");
        return r;
    }
    QJsonObject up;
    up.insert(QStringLiteral("code"), code);
    up.insert(QStringLiteral("correo"), correo);
    up.insert(QStringLiteral("file_local"), field("file_local"));
    up.insert(QStringLiteral("allInfo"), field("allInfo"));
    up.insert(QStringLiteral("filename"), QString::fromStdString(file->second.filename));
    up.insert(QStringLiteral("contentType"), QString::fromStdString(file->second.contentType));
    // Only the file's name, type and size are kept, not its bytes.
    up.insert(QStringLiteral("size"), qint64(file->second.content.size()));
    m_uploads.append(up);
    r.body = standin::apiAnswer(1, "Copia de seguridad recibida.");
    logLine("upBackup.php -> ok");
    return r;
}

} // namespace demo
