#pragma once
// Building the stand-in server's answers and reading what the application
// sent it.
#include "standin.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <string>

namespace vorn::test {

// A reply of the stand-in server.
standin::Reply makeReply(int status, const std::string &body, int delayMs = 0);

// The JSON object of an "/api.php" call as the application sent it: the raw
// body is "data_json=" and the JSON text, not percent-encoded. It is read from
// the raw body: PHP's form parser (Request::form) would turn a '+' of the
// text into a blank and cut it at a '&'. An empty object when the body is not
// of that form.
QJsonObject sentJson(const standin::Request &req);

// A loopback port that nothing listens on (it was free a moment ago).
int closedPort();

// The bytes of a file ("<missing>" when it cannot be read).
QByteArray readBytes(const QString &path);
// Writes the bytes as the whole file (fails the running test when it cannot).
void writeBytes(const QString &path, const QByteArray &bytes);
// The permission bits of a file or folder (-1 when it does not exist).
int modeOf(const QString &path);

} // namespace vorn::test
