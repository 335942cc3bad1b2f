#pragma once
#include "core/util/map.h"

#include <QString>
#include <QVariantList>

// JSON text of maps and lists (optionally as Base64 of its UTF-8 bytes) and
// back, the cleaning and cutting of user text, the HTML information page and
// small map operations. A process-wide module without state.
namespace vorn::base64 {

// JSON object text of the map; with the flag, the Base64 of that text.
// Raises VornError on a value JSON cannot hold (a number that is not finite,
// anything but text, number, boolean, null, map or list).
QString createjson(const Map &map, bool flag);
// JSON array text of the list; with the flag, the Base64 of that text.
QString createjson2(const QVariantList &list, bool flag);
// createjson2 of a one-element list holding the map.
QString createjson3(const Map &map, bool flag);
// A map from JSON object text (writable), or the first element of an array
// text (as read). With the flag the text is Base64 and decoded first. Raises
// VornError on text that is not JSON of the kind chosen.
Map tomap(const QString &text, bool flag);
// The first element of an array text exactly as read (any kind of value).
QVariant tomapValue(const QString &text, bool flag);
// A list from JSON array text; raises VornError otherwise.
QVariantList tolist(const QString &text, bool flag);
// Whether the text is standard Base64: only the alphabet, blanks and line
// breaks between its characters, at most two '=' and only at the end, and a
// multiple of four characters besides the blanks. The empty text is.
bool isBase64Text(QStringView text);
// tomap and tolist of a server answer's Base64 JSON: an answer that is not
// Base64 text (a JSON text sent as it is, an error page) raises VornError
// saying so, before anything is decoded.
Map answermap(const QString &text);
QVariantList answerlist(const QString &text);
// Base64 text to text: characters outside the alphabet are skipped; invalid
// Base64 gives ""; bytes that are not UTF-8 give back the input. Every
// decoded character is kept (a leading byte-order mark too).
QString decode(const QString &text);
// Standard Base64 of the UTF-8 bytes of a text.
QString encode(const QString &text);

// Removes every ', = and ? from the text.
QString cleartext(const QString &text);
// The first `length` characters and "..." when the text is longer. A
// character outside the basic plane (a surrogate pair) counts as one and is
// never split.
QString recortar(const QString &text, int length);
// The position in the text after its first `count` characters, counted as
// recortar counts them (the text's size when it has no more).
qsizetype cutPoint(QStringView text, qsizetype count);
// The HTML information page around the given css and body (neither escaped).
QString createhtml(const QString &css, const QString &body);
// Escapes a text for use as HTML text or attribute value.
QString htmlEscape(const QString &text);

// Puts key and value into the map, or into a writable copy of a read-only one.
Map mpadd(const Map &map, const QString &key, const QVariant &value);
// The same for a list of {key, value} maps, in order.
Map mpadd2(const Map &map, const QVariantList &pairs);
// {err 1, msj}: the failure form of a result map.
Map mperr(const QString &message);
// The application's documents folder.
QString dirdata();
// Writes a dump of the map to the console log.
void leermapas(const Map &map);

// Conversions between JSON and the map values. fromJson reads an array
// (wantArray) or an object (a writable Map) and raises VornError otherwise.
QVariant fromJson(const QByteArray &utf8, bool wantArray);
QByteArray toJson(const QVariant &value);

} // namespace vorn::base64
