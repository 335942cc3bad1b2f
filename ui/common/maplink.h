#pragma once
#include "core/util/map.h"

#include <QString>
#include <QUrl>
#include <QVariant>

// The link that shows a position on the server's map page: the payload
// {key, nom, gps_lat, gps_log, dr} as the Base64 of its compact UTF-8 JSON
// text, in the query value "post" of <server>/GoogleMap.php. The Base64 text
// is percent-encoded there: a "+" left bare would reach the page's query
// reader as a blank, and "/" and "=" are query delimiters to some readers.
namespace vorn::maplink {

// The payload, its key being the map page's access value (the build setting
// of the same name). lat and log are passed on as the source record holds
// them (text or number).
Map payload(const QString &nom, const QVariant &lat, const QVariant &log, const QString &dr);
// The same with a given access value.
Map payload(const QString &key, const QString &nom, const QVariant &lat, const QVariant &log, const QString &dr);
// The Base64 text of the payload (raises VornError on a value JSON cannot hold).
QString encode(const Map &payload);
// <server>/GoogleMap.php?post=<the Base64 text, percent-encoded>.
QUrl link(const QString &server, const Map &payload);
// Builds the link and hands it to the external browser; false when it could
// not be built or the desktop refused it.
bool open(const QString &server, const Map &payload);

} // namespace vorn::maplink
