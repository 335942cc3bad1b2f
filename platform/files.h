#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

class QIODevice;

// The application's documents folder and the few file operations the
// services need. Everything the application stores lives in that folder,
// which is private to the user (0700); protected files are owner-only (0600).
namespace vorn::files {

// Path of the documents folder (the XDG data folder of the application),
// created with owner-only permissions when missing.
QString documentsDir();
// Path of a file inside the documents folder.
QString docPath(const QString &name);
// Path of a file inside a folder (plain join, no normalisation of the name).
QString join(const QString &dir, const QString &name);

bool exists(const QString &path);
bool remove(const QString &path);
// Makes a folder (and its parents) with owner-only permissions.
bool makeDir(const QString &path);

// Reads a whole file; std::nullopt when it cannot be opened.
std::optional<QByteArray> readAll(const QString &path);

// Writes a whole file atomically and owner-only: writePrivate of the bytes.
// On failure the target is left as it was and *error (when given) tells
// why.
bool writeAtomic(const QString &path, const QByteArray &data, QString *error = nullptr);

// Writes the whole file at path from the source, read to its end, owner-only
// (0600) from its first byte: the bytes go to a new file beside the target,
// made owner-only before anything is written to it, are flushed to disk, and
// the file is renamed over the target. A mode that cannot be set fails the
// write. On failure nothing is left of the new file, the target is left as
// it was, and *error (when given) tells why.
bool writePrivate(const QString &path, QIODevice *source, QString *error = nullptr);
// Copies a file to path the same way.
bool copyPrivate(const QString &from, const QString &path, QString *error = nullptr);

// Creates an empty owner-only file when it does not exist yet, so that a store
// opened on it afterwards (and its journal, which SQLite gives the same mode)
// is owner-only from the first byte.
bool ensureProtectedFile(const QString &path);
// Makes an existing file owner-only (0600); false when it cannot.
bool protect(const QString &path);

} // namespace vorn::files
