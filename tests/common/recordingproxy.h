#pragma once
// A plain TCP listener on loopback used as the application's HTTP proxy: it
// records the first line of every request it gets (which shows the scheme,
// host and port the client chose: a tunnel to port 443 for https, the full
// address for http) and then drops the connection.
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTcpServer>

class QTcpSocket;

namespace vorn::test {

class RecordingProxy : public QObject
{
public:
    RecordingProxy();
    int port() const { return m_server.serverPort(); }
    QStringList firstLines;

private:
    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_pending;
};

} // namespace vorn::test
