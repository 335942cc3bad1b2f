/*
 * Keeps the documents folder owner-only and writes files there owner-only from their first byte.
 * documentsDir makes the folder through makeDir or tightens an existing one; docPath and join only
 * build strings. writeAtomic and copyPrivate wrap their input in a readable device and both end in
 * writePrivate. writePrivate writes a hidden temporary file beside the target, sets it to 0600,
 * copies, syncs and renames it over the target, and unlinks the temporary file on any failure.
 */
#include "platform/files.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn::files {

static const QFileDevice::Permissions kOwnerDir =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
static const QFileDevice::Permissions kAnyDirAccess = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                      QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                                      QFileDevice::ReadOther | QFileDevice::WriteOther |
                                                      QFileDevice::ExeOther;

QString documentsDir()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QFileInfo info(dir);
    // The mask leaves out every bit but the nine rwx ones: a folder at 0755 differs from 0700 and
    // is set to 0700, while one at 0700 is left alone.
    if (!info.exists())
        makeDir(dir);
    else if (info.isDir() && (info.permissions() & kAnyDirAccess) != kOwnerDir)
        // A folder made earlier by someone else (a script, an older version)
        // may be open to the group or to everyone: it becomes owner-only too.
        QFile::setPermissions(dir, kOwnerDir);
    return dir;
}

QString docPath(const QString &name)
{
    return join(documentsDir(), name);
}

// Example: "a/" and "b" give "a/b", as do "a" and "b"; a name starting with a slash is not
// stripped, so "a" and "/b" give "a//b".
QString join(const QString &dir, const QString &name)
{
    if (dir.endsWith(QLatin1Char('/')))
        return dir + name;
    return dir + QLatin1Char('/') + name;
}

bool exists(const QString &path)
{
    return QFileInfo::exists(path);
}

bool remove(const QString &path)
{
    return QFile::remove(path);
}

bool makeDir(const QString &path)
{
    if (QFileInfo(path).isDir())
        return true;
    // mkpath makes any missing parents too, but only the last folder is set to 0700; an existing
    // folder returns true above with its mode untouched.
    if (!QDir().mkpath(path))
        return false;
    QFile::setPermissions(path, kOwnerDir);
    return true;
}

std::optional<QByteArray> readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    // An empty file gives an empty array, not nullopt.
    return f.readAll();
}

bool writeAtomic(const QString &path, const QByteArray &data, QString *error)
{
    QBuffer source;
    source.setData(data);
    source.open(QIODevice::ReadOnly);
    return writePrivate(path, &source, error);
}

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

bool writePrivate(const QString &path, QIODevice *source, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (!source || !source->isReadable())
        return fail(QStringLiteral("nothing to read the file from"));
    const QFileInfo target(path);
    // mkostemp makes the file owner-only (0600, less what the umask takes);
    // the mode is set to exactly that before the first byte.
    QByteArray name = QFile::encodeName(target.absolutePath() + QLatin1String("/.") + target.fileName() +
                                        QLatin1String(".XXXXXX"));
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(systemError(errno));
    QString why;
    // fchmod sets exactly 0600, whatever the umask left.
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        why = QStringLiteral("the file cannot be made private: ") + systemError(errno);
    } else {
        char buffer[64 * 1024];
        for (;;) {
            const qint64 n = source->read(buffer, sizeof buffer);
            if (n < 0) {
                why = source->errorString();
                break;
            }
            if (n == 0)
                break;
            if (!writeAll(fd, buffer, n)) {
                why = systemError(errno);
                break;
            }
        }
        // Syncing before the rename puts the data on disk before the target's name points to it.
        if (why.isEmpty() && ::fsync(fd) != 0)
            why = systemError(errno);
    }
    // close runs on every path; its error counts only when nothing failed before.
    if (::close(fd) != 0 && why.isEmpty())
        why = systemError(errno);
    // rename replaces an existing target in one step.
    if (why.isEmpty() && ::rename(name.constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0)
        why = systemError(errno);
    if (!why.isEmpty()) {
        ::unlink(name.constData());
        return fail(why);
    }
    return true;
}

bool copyPrivate(const QString &from, const QString &path, QString *error)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly)) {
        if (error)
            *error = source.errorString();
        return false;
    }
    return writePrivate(path, &source, error);
}

bool ensureProtectedFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // O_CREAT without O_TRUNC keeps an existing file's content. The mode given to open applies
    // only to a new file and is reduced by the umask, so the fchmod below sets exactly 0600 and
    // also tightens an existing file.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    ::close(fd);
    return true;
}

bool protect(const QString &path)
{
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace vorn::files
