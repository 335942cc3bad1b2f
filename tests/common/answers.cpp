/*
 * Test helpers that build server replies, pull out the JSON the application posted, find a
 * loopback port with no listener, and read, write or inspect files. Each function stands alone and
 * keeps no state between calls.
 */
#include "answers.h"

#include <QFile>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTest>

#include <sys/stat.h>

namespace vorn::test {

standin::Reply makeReply(int status, const std::string &body, int delayMs)
{
    standin::Reply r;
    r.status = status;
    r.body = body;
    r.delayMs = delayMs;
    return r;
}

QJsonObject sentJson(const standin::Request &req)
{
    const std::string prefix = "data_json=";
    // rfind at position 0 only tests whether the body starts with the prefix. Any other body gives
    // an empty object, and so does JSON text that is not an object.
    if (req.body.rfind(prefix, 0) != 0)
        return {};
    return QJsonDocument::fromJson(QByteArray::fromStdString(req.body.substr(prefix.size()))).object();
}

int closedPort()
{
    QTcpServer probe;
    // Port 0 lets the system pick a free port. If listening fails, port 1 is returned instead.
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 1;
    const int port = probe.serverPort();
    // Closing frees the port again, so nothing listens on it once this returns.
    probe.close();
    return port;
}

QByteArray readBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // QVERIFY2 fails the test and returns from this function, so a file that cannot be opened is
    // never written.
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(f.write(bytes), bytes.size());
}

int modeOf(const QString &path)
{
    struct stat st{};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    // For example, a regular file with mode 0644 gives 0644.
    return int(st.st_mode & 07777);
}

} // namespace vorn::test
