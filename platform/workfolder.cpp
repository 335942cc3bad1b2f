#include "platform/workfolder.h"

#include "platform/files.h"
#include "platform/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn::workfolder {

namespace {

const QFileDevice::Permissions kOwnerDir = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
const QLatin1String kRunPrefix("run-");
const QLatin1String kLockSuffix(".lock");

// Pages may ask for a folder from worker threads.
QMutex g_mutex;
QString g_path;     // this run's folder ("" while none is open)
QString g_lockPath; // its lock file, held (flock) through g_lockFd
int g_lockFd = -1;
bool g_removeAtExit = false;

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

// Removes the folders (and lock files) of the runs that have ended: a run's
// lock is held for as long as the run lives, and the system lets it go when
// the process ends, however it ends. A folder without a lock file is what a
// run left that was stopped while removing its own.
void removeEnded(const QString &base)
{
    QStringList runs;
    const QStringList entries = QDir(base).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (QString name : entries) {
        if (!name.startsWith(kRunPrefix))
            continue;
        if (name.endsWith(kLockSuffix))
            name.chop(kLockSuffix.size());
        if (!runs.contains(name))
            runs.append(name);
    }
    for (const QString &name : std::as_const(runs)) {
        const QString folder = files::join(base, name);
        const QString lockPath = folder + kLockSuffix;
        const int fd = ::open(nativePath(lockPath).constData(), O_RDWR | O_CLOEXEC);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd); // a live run holds it
            continue;
        }
        if (QFileInfo::exists(folder) && !QDir(folder).removeRecursively())
            log::line(QStringLiteral("the working files of an earlier run could not be removed: ") + folder);
        if (fd >= 0) {
            ::unlink(nativePath(lockPath).constData());
            ::close(fd);
        }
    }
}

// The folder of the run folders: owner-only, made when missing.
QString preparedBase()
{
    const QString base = baseDir();
    if (base.isEmpty() || !files::makeDir(base) || !QFileInfo(base).isDir())
        return QString();
    QFile::setPermissions(base, kOwnerDir);
    return base;
}

// Makes and locks a new run folder in the base; "" when it cannot.
QString makeRun(const QString &base)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString name = kRunPrefix + QString::number(QRandomGenerator::global()->generate64(), 16);
        const QString folder = files::join(base, name);
        const QString lockPath = folder + kLockSuffix;
        const QByteArray lockName = nativePath(lockPath);
        const int fd = ::open(lockName.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd < 0)
            continue;
        // Another start may have taken the new lock file for an ended run's
        // and removed it before the lock was held: then it is not ours.
        struct stat held {};
        struct stat named {};
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &held) != 0 ||
            ::stat(lockName.constData(), &named) != 0 || held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
            ::close(fd);
            continue;
        }
        if (!QDir().mkdir(folder, kOwnerDir)) {
            ::unlink(lockName.constData());
            ::close(fd);
            continue;
        }
        g_lockFd = fd;
        g_lockPath = lockPath;
        return folder;
    }
    return QString();
}

} // namespace

QString baseDir()
{
    // The runtime folder is the user's own and emptied at logout; without
    // one the cache folder serves.
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (!runtime.isEmpty())
            return files::join(runtime, QStringLiteral("vorn"));
    }
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return cache.isEmpty() ? QString() : files::join(cache, QStringLiteral("vorn"));
}

QString open()
{
    const QMutexLocker lock(&g_mutex);
    if (!g_path.isEmpty())
        return g_path;
    const QString base = preparedBase();
    if (base.isEmpty())
        return QString();
    removeEnded(base);
    g_path = makeRun(base);
    if (g_path.isEmpty()) {
        log::line(QStringLiteral("no folder for working files in ") + base);
        return QString();
    }
    // Whatever the application's own quit did not remove (a folder opened
    // after it, by a program without that quit) goes with the application
    // object.
    if (!g_removeAtExit && QCoreApplication::instance()) {
        g_removeAtExit = true;
        qAddPostRoutine(close);
    }
    return g_path;
}

QString path()
{
    return open();
}

void close()
{
    const QMutexLocker lock(&g_mutex);
    if (g_path.isEmpty())
        return;
    if (!QDir(g_path).removeRecursively())
        log::line(QStringLiteral("the working files could not all be removed: ") + g_path);
    ::unlink(nativePath(g_lockPath).constData());
    ::close(g_lockFd);
    g_lockFd = -1;
    g_lockPath.clear();
    g_path.clear();
}

std::unique_ptr<QTemporaryDir> makeTemporaryDir(const QString &prefix)
{
    const QString run = path();
    if (run.isEmpty())
        return nullptr;
    auto dir = std::make_unique<QTemporaryDir>(files::join(run, prefix + QStringLiteral("-XXXXXX")));
    // QTemporaryDir makes its folder owner-only (0700).
    if (!dir->isValid())
        return nullptr;
    return dir;
}

} // namespace vorn::workfolder
