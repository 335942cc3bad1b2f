/*
 * Listens on a loopback port the system picks. For each accepted connection it gathers the bytes
 * until the first CRLF, appends that line to firstLines and disconnects. Each socket deletes
 * itself once it is disconnected.
 */
#include "recordingproxy.h"

#include <QTcpSocket>

namespace vorn::test {

RecordingProxy::RecordingProxy()
{
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this]() {
        while (QTcpSocket *s = m_server.nextPendingConnection()) {
            connect(s, &QTcpSocket::readyRead, s, [this, s]() {
                m_pending[s] += s->readAll();
                // The line may arrive over several reads, so the search runs on everything
                // gathered for this socket so far.
                const qsizetype eol = m_pending[s].indexOf("\r\n");
                if (eol >= 0) {
                    firstLines.append(QString::fromUtf8(m_pending[s].left(eol)));
                    m_pending.remove(s);
                    s->disconnectFromHost();
                }
            });
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });
}

} // namespace vorn::test
