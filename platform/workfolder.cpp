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

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn::workfolder {

namespace {

const QLatin1String kRunPrefix("run-");
const QLatin1String kLockSuffix(".lock");
// The private folders made under the system's temporary folder when the
// base cannot be used: "vorn-work-" and six characters of mkdtemp (other
// temporary folders of the application are "vorn-" and six characters).
const QLatin1String kPrivatePrefix("vorn-work-");
constexpr qsizetype kPrivateNameSize = 16;
// Deeper folders than this are not gone into (nothing of ours nests so).
constexpr int kMaxDepth = 64;

// Pages may ask for a folder from worker threads.
QMutex g_mutex;
QString g_path;        // this run's folder ("" while none is open)
int g_baseFd = -1;     // the folder holding it, held open for the run
QByteArray g_runName;  // its name there
dev_t g_runDev = 0;    // and what it was when it was made
ino_t g_runIno = 0;
QByteArray g_lockName; // its lock file in the same folder, held (flock)
int g_lockFd = -1;     // through this
// When the base is a private folder of this run under the temporary
// folder: that folder's parent and name, and what it was when made.
QString g_privateParent;
QByteArray g_privateName;
dev_t g_privateDev = 0;
ino_t g_privateIno = 0;
bool g_removeAtExit = false;

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The names in an open folder ("." and ".." left out); false when it
// cannot be read.
bool namesIn(int dirFd, QList<QByteArray> *names)
{
    const int fd = ::dup(dirFd);
    if (fd < 0)
        return false;
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    ::rewinddir(dir);
    while (const struct dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names->append(name);
    }
    ::closedir(dir);
    return true;
}

bool removeEntry(int parentFd, const QByteArray &name, int depth);

// Removes everything in an open folder.
bool removeContents(int dirFd, int depth)
{
    QList<QByteArray> names;
    if (!namesIn(dirFd, &names))
        return false;
    bool ok = true;
    for (const QByteArray &name : std::as_const(names))
        ok = removeEntry(dirFd, name, depth) && ok;
    return ok;
}

// Removes an entry of an open folder: a folder with everything in it, any
// other entry (a link too) as itself. A link is never followed: only what
// lies in the folder itself goes.
bool removeEntry(int parentFd, const QByteArray &name, int depth)
{
    struct stat named {};
    if (::fstatat(parentFd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(named.st_mode))
        return ::unlinkat(parentFd, name.constData(), 0) == 0 || errno == ENOENT;
    if (depth >= kMaxDepth)
        return false;
    const int fd = ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The folder opened is the one looked at, not one put in its place.
    struct stat opened {};
    const bool same = ::fstat(fd, &opened) == 0 && sameFile(opened, named);
    const bool emptied = same && removeContents(fd, depth + 1);
    ::close(fd);
    return emptied && ::unlinkat(parentFd, name.constData(), AT_REMOVEDIR) == 0;
}

// Opens a folder for use as a folder of working files: a real folder (not
// a link), the user's own, owner-only (a looser mode of the user's own
// folder is made owner-only). -1, after a log line, when it is not such a
// folder.
int openOwnFolder(const QString &path)
{
    const QByteArray name = nativePath(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            log::line(QStringLiteral("the folder for working files is a link or no folder, not used: ") + path);
        else
            log::line(QStringLiteral("the folder for working files cannot be opened, not used: ") + path);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
        log::line(QStringLiteral("the folder for working files belongs to another user, not used: ") + path);
        ::close(fd);
        return -1;
    }
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        log::line(QStringLiteral("the folder for working files cannot be made owner-only, not used: ") + path);
        ::close(fd);
        return -1;
    }
    return fd;
}

// Removes the folders (and lock files) of the runs that have ended, in an
// open base folder: a run's lock is held for as long as the run lives, and
// the system lets it go when the process ends, however it ends. A folder
// without a lock file is what a run left that was stopped while removing
// its own.
void removeEnded(int baseFd, const QString &base)
{
    QList<QByteArray> entries;
    if (!namesIn(baseFd, &entries))
        return;
    QList<QByteArray> runs;
    const QByteArray prefix = QByteArray(kRunPrefix.data(), kRunPrefix.size());
    const QByteArray suffix = QByteArray(kLockSuffix.data(), kLockSuffix.size());
    for (QByteArray name : std::as_const(entries)) {
        if (!name.startsWith(prefix))
            continue;
        if (name.endsWith(suffix))
            name.chop(suffix.size());
        if (!runs.contains(name))
            runs.append(name);
    }
    for (const QByteArray &name : std::as_const(runs)) {
        const QByteArray lockName = name + suffix;
        // A lock file that is a link is none (and goes as a link).
        const int fd = ::openat(baseFd, lockName.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd); // a live run holds it
            continue;
        }
        if (!removeEntry(baseFd, name, 0))
            log::line(QStringLiteral("the working files of an earlier run could not be removed: ") +
                      files::join(base, QFile::decodeName(name)));
        ::unlinkat(baseFd, lockName.constData(), 0);
        if (fd >= 0)
            ::close(fd);
    }
}

// Removes what ended runs left in private folders of this user under the
// temporary folder, and such a folder once nothing is left in it.
void removeEndedPrivate(const QString &temp)
{
    if (temp.isEmpty() || QDir::isRelativePath(temp))
        return;
    const int tempFd = ::open(nativePath(temp).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tempFd < 0)
        return;
    QList<QByteArray> entries;
    namesIn(tempFd, &entries);
    const QByteArray prefix = QByteArray(kPrivatePrefix.data(), kPrivatePrefix.size());
    for (const QByteArray &name : std::as_const(entries)) {
        if (!name.startsWith(prefix) || name.size() != kPrivateNameSize)
            continue;
        // Only the user's own owner-only folders: anyone may put a folder
        // of that name there.
        struct stat named {};
        if (::fstatat(tempFd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(named.st_mode) ||
            named.st_uid != ::geteuid() || (named.st_mode & 07777) != 0700)
            continue;
        const int fd = ::openat(tempFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened {};
        if (::fstat(fd, &opened) == 0 && sameFile(opened, named)) {
            removeEnded(fd, files::join(temp, QFile::decodeName(name)));
            // Not empty while a live run has its folder there.
            ::unlinkat(tempFd, name.constData(), AT_REMOVEDIR);
        }
        ::close(fd);
    }
    ::close(tempFd);
}

// Makes and locks a new run folder in the open base; its name, or empty
// when it cannot.
QByteArray makeRun(int baseFd)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QByteArray name = QByteArray(kRunPrefix.data(), kRunPrefix.size()) +
                                QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        const QByteArray lockName = name + QByteArray(kLockSuffix.data(), kLockSuffix.size());
        const int fd = ::openat(baseFd, lockName.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                S_IRUSR | S_IWUSR);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return QByteArray();
        }
        // Another start may have taken the new lock file for an ended run's
        // and removed it before the lock was held: then it is not ours.
        struct stat held {};
        struct stat named {};
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &held) != 0 ||
            ::fstatat(baseFd, lockName.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(held, named)) {
            ::close(fd);
            continue;
        }
        int runFd = -1;
        struct stat run {};
        if (::mkdirat(baseFd, name.constData(), S_IRWXU) == 0)
            runFd = ::openat(baseFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (runFd < 0 || ::fstat(runFd, &run) != 0 || ::fchmod(runFd, S_IRWXU) != 0) {
            const int error = errno;
            if (runFd >= 0) {
                ::close(runFd);
                ::unlinkat(baseFd, name.constData(), AT_REMOVEDIR);
            }
            ::unlinkat(baseFd, lockName.constData(), 0);
            ::close(fd);
            if (error == EEXIST)
                continue;
            return QByteArray();
        }
        ::close(runFd);
        g_runDev = run.st_dev;
        g_runIno = run.st_ino;
        g_lockFd = fd;
        g_lockName = lockName;
        return name;
    }
    return QByteArray();
}

// The run folder in the base; true when it was made (the globals then name
// it).
bool openRunIn(int baseFd, const QString &base)
{
    removeEnded(baseFd, base);
    const QByteArray name = makeRun(baseFd);
    if (name.isEmpty())
        return false;
    g_baseFd = baseFd;
    g_runName = name;
    g_path = files::join(base, QFile::decodeName(name));
    return true;
}

// A private folder of this run under the system's temporary folder, for
// when the base cannot be used: owner-only, made anew (never an existing
// folder of that name), holding the run folder as the base would.
bool openPrivate()
{
    // Empty when the temporary folder named (TMPDIR) is not there.
    const QString temp = QDir::tempPath();
    if (temp.isEmpty() || QDir::isRelativePath(temp)) {
        log::line(QStringLiteral("no temporary folder for working files"));
        return false;
    }
    // Two tries: another start's clean-up may take the new folder while it
    // is still empty.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QByteArray templ = nativePath(files::join(temp, kPrivatePrefix + QStringLiteral("XXXXXX")));
        if (!::mkdtemp(templ.data())) {
            log::line(QStringLiteral("no private folder for working files in ") + temp);
            return false;
        }
        const QString folder = QFile::decodeName(templ);
        const int fd = openOwnFolder(folder);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            if (fd >= 0)
                ::close(fd);
            return false;
        }
        if (openRunIn(fd, folder)) {
            log::line(QStringLiteral("working files in a private folder: ") + folder);
            g_privateParent = temp;
            g_privateName = nativePath(QFileInfo(folder).fileName());
            g_privateDev = st.st_dev;
            g_privateIno = st.st_ino;
            return true;
        }
        ::close(fd);
        ::rmdir(templ.constData());
    }
    return false;
}

// Removes the private folder of this run when it is still the one made.
void removePrivate()
{
    const int parentFd = ::open(nativePath(g_privateParent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0)
        return;
    struct stat named {};
    if (::fstatat(parentFd, g_privateName.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(named.st_mode) &&
        named.st_dev == g_privateDev && named.st_ino == g_privateIno)
        ::unlinkat(parentFd, g_privateName.constData(), AT_REMOVEDIR);
    ::close(parentFd);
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

namespace {

// Set by finish(): no folder is made on first use any more, only by open().
bool g_finished = false;

// open() with the mutex held.
QString openLocked()
{
    if (!g_path.isEmpty())
        return g_path;
    // Runs that used a private folder and ended leave it behind.
    removeEndedPrivate(QDir::tempPath());
    const QString base = baseDir();
    bool opened = false;
    if (!base.isEmpty()) {
        // The base is made owner-only; an existing one is used only when it
        // is the user's own folder.
        QDir().mkpath(QFileInfo(base).absolutePath());
        ::mkdir(nativePath(base).constData(), S_IRWXU);
        const int fd = openOwnFolder(base);
        if (fd >= 0) {
            opened = openRunIn(fd, base);
            if (!opened) {
                log::line(QStringLiteral("no folder for working files in ") + base);
                ::close(fd);
            }
        }
    }
    if (!opened && !openPrivate())
        return QString();
    // Whatever the application's own quit did not remove (a folder opened
    // after it, by a program without that quit) goes with the application
    // object.
    if (!g_removeAtExit && QCoreApplication::instance()) {
        g_removeAtExit = true;
        qAddPostRoutine(close);
    }
    return g_path;
}

} // namespace

QString open()
{
    const QMutexLocker lock(&g_mutex);
    g_finished = false;
    return openLocked();
}

QString path()
{
    const QMutexLocker lock(&g_mutex);
    return g_finished ? QString() : openLocked();
}

void finish()
{
    {
        const QMutexLocker lock(&g_mutex);
        g_finished = true;
    }
    close();
}

void close()
{
    const QMutexLocker lock(&g_mutex);
    if (g_path.isEmpty())
        return;
    // Only the folder that was made goes: a link put in its place goes as a
    // link, another folder stays.
    struct stat named {};
    if (::fstatat(g_baseFd, g_runName.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(named.st_mode) && named.st_dev == g_runDev && named.st_ino == g_runIno) {
            if (!removeEntry(g_baseFd, g_runName, 0))
                log::line(QStringLiteral("the working files could not all be removed: ") + g_path);
        } else {
            log::line(QStringLiteral("the folder of the working files was replaced; not removed: ") + g_path);
            if (S_ISLNK(named.st_mode))
                ::unlinkat(g_baseFd, g_runName.constData(), 0);
        }
    }
    struct stat held {};
    if (::fstat(g_lockFd, &held) == 0 &&
        ::fstatat(g_baseFd, g_lockName.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(held, named))
        ::unlinkat(g_baseFd, g_lockName.constData(), 0);
    ::close(g_lockFd);
    g_lockFd = -1;
    g_lockName.clear();
    ::close(g_baseFd);
    g_baseFd = -1;
    g_runName.clear();
    if (!g_privateName.isEmpty()) {
        removePrivate();
        g_privateName.clear();
        g_privateParent.clear();
    }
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
