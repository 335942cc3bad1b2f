#pragma once
#include <QString>

// One copy of the application per documents folder. Everything the
// application keeps (the session, the stores) lives in that folder, and two
// copies on it would each act as the user the other one logged in. The copy
// that runs holds an exclusive lock (flock) on the file "vorn.lock" there;
// the system lets it go when the process ends, however it ends, so a copy
// that was killed never blocks the next start. The file itself stays.
namespace vorn::doclock {

enum class Outcome {
    Held,          // this process holds the lock
    HeldElsewhere, // another process holds it: nothing in the folder was made or changed
    Unavailable,   // no lock could be had (the folder cannot be written, say)
};

// Takes the lock of the documents folder in force now (XDG_DATA_HOME),
// making the folder and its lock file on a first start. Taking it again
// while this process holds it gives Held; a lock held on another folder is
// let go first.
Outcome take();
// Lets the lock go (the process ending does it too).
void release();
// The lock file of the documents folder in force now.
QString lockPath();

} // namespace vorn::doclock
