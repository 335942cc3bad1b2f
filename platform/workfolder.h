#pragma once
#include <QString>

#include <memory>

class QTemporaryDir;

// The folder of this run's working files (page files, downloads in
// progress): an owner-only folder of the application under the user's
// runtime folder ($XDG_RUNTIME_DIR/vorn), or under its cache folder when
// there is no runtime folder. Each run has a folder of its own there, held
// by a lock for as long as the run lives; it is removed with everything in
// it when the application quits, and whatever a run that was killed left
// there is removed when the next one opens its folder.
//
// That folder is used only when it is a real folder (not a link) of the
// user's own; a looser mode is made owner-only (0700). When it cannot be
// used or made (another user's, a link, a file, no space), the run's folder
// is made in a new private folder of its own under the system's temporary
// folder ("vorn-work-" and six characters), removed with it; such folders
// that ended runs left are removed at the next start.
//
// Nothing here follows a link: the clean-up removes a link as a link, and
// the run's folder is removed at the end only while it is still the folder
// that was made (a link put in its place goes as a link, another folder
// stays).
namespace vorn::workfolder {

// Makes this run's folder, first removing the folders of runs that have
// ended; its path, or "" when it cannot be made. Opening an open folder
// gives its path.
QString open();
// This run's folder; opened on first use (and again after close()), but
// not after finish(): then "".
QString path();
// Removes this run's folder and everything in it.
void close();
// The application's quit: close(), and work still running afterwards (a
// page still being built) makes no new folder; only open() makes one again.
void finish();

// A new owner-only folder inside this run's folder, its name starting with
// the prefix; null when it cannot be made.
std::unique_ptr<QTemporaryDir> makeTemporaryDir(const QString &prefix);

// The folder of the application's run folders (for tests); the run's
// folder may be in a private folder instead (see above).
QString baseDir();

} // namespace vorn::workfolder
