/*
 * Builds and opens the map link. payload fills a Map under five fixed keys, encode gives its
 * Base64 text, and link joins the server, the fixed page path and the escaped value. open is the
 * only function here that keeps a VornError from propagating: it logs the message and returns
 * false.
 */
#include "ui/common/maplink.h"

#include "core/util/base64.h"
#include "platform/browser.h"
#include "platform/log.h"

#include <vorn_settings.h>

namespace vorn::maplink {

Map payload(const QString &key, const QString &nom, const QVariant &lat, const QVariant &log, const QString &dr)
{
    Map m;
    m.put(QStringLiteral("key"), key);
    m.put(QStringLiteral("nom"), nom);
    m.put(QStringLiteral("gps_lat"), lat);
    m.put(QStringLiteral("gps_log"), log);
    m.put(QStringLiteral("dr"), dr);
    return m;
}

Map payload(const QString &nom, const QVariant &lat, const QVariant &log, const QString &dr)
{
    // The access value comes from the build setting, read as UTF-8.
    return payload(QString::fromUtf8(settings::MapLinkKey), nom, lat, log, dr);
}

QString encode(const Map &payload)
{
    return base64::createjson(payload, true);
}

QUrl link(const QString &server, const Map &payload)
{
    // Escapes '+', '/' and '=' too, e.g. "ab+/=" becomes "ab%2B%2F%3D".
    const QByteArray value = QUrl::toPercentEncoding(encode(payload));
    QString base = server;
    // A server text ending in one or more '/' still yields a single '/' before GoogleMap.php.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // fromEncoded keeps the percent escapes as they are instead of encoding them again.
    return QUrl::fromEncoded(base.toUtf8() + "/GoogleMap.php?post=" + value, QUrl::StrictMode);
}

bool open(const QString &server, const Map &payload)
{
    QUrl url;
    try {
        url = link(server, payload);
    } catch (const VornError &e) {
        log::line(QStringLiteral("Map link not built: ") + e.message());
        return false;
    }
    return browser::open(url);
}

} // namespace vorn::maplink
