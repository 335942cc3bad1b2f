#include "platform/doclock.h"

#include "platform/files.h"
#include "platform/log.h"

#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vorn::doclock {

namespace {

// UI thread only.
int g_fd = -1;
QString g_path;

QString folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QString lockPath()
{
    return files::join(folder(), QStringLiteral("vorn.lock"));
}

Outcome take()
{
    if (folder().isEmpty()) {
        log::line(QStringLiteral("the documents folder cannot be locked: there is none"));
        return Outcome::Unavailable;
    }
    const QString path = lockPath();
    if (g_fd >= 0 && g_path == path)
        return Outcome::Held;
    release();
    const QByteArray name = QFile::encodeName(path);
    // Opened for reading only and never written: a copy that finds the lock
    // held leaves the file as it was. Not passed on to the programs the
    // application starts (the web engine's processes).
    int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        // A first start on this folder: the folder (owner-only) and the
        // lock file are made.
        files::documentsDir();
        fd = ::open(name.constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    }
    if (fd < 0) {
        log::line(QStringLiteral("the documents folder cannot be locked: ") + path + QStringLiteral(": ") +
                  reason(errno));
        return Outcome::Unavailable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return Outcome::HeldElsewhere;
        log::line(QStringLiteral("the documents folder cannot be locked: ") + path + QStringLiteral(": ") +
                  reason(error));
        return Outcome::Unavailable;
    }
    g_fd = fd;
    g_path = path;
    return Outcome::Held;
}

void release()
{
    if (g_fd < 0)
        return;
    ::close(g_fd);
    g_fd = -1;
    g_path.clear();
}

} // namespace vorn::doclock
