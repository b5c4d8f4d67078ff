#pragma once

#include <QFile>
#include <QString>

#include <functional>
#include <optional>

// The few operating-system services the launcher needs, one unit per system:
// platform_win.cpp calls the Windows API, platform_posix.cpp stands in for it
// elsewhere so the program builds and runs there too.
namespace platform {

// The last-resort error box with OK and Cancel; the answer is not used.
void showLastResortBox(const QString &caption, const QString &text);

// An exclusive lock on a file that other instances respect; it creates the
// file when missing. lock() waits, without a time limit, while another holder
// has it; tryLock() does not wait. Both fail on an input/output failure. The
// lock belongs to this object alone: programs that this process starts do not
// inherit it, so neither the update script nor a launcher that it starts ever
// holds it, and it ends with this object or with the process.
//
// The lock file is the launcher's own: a symbolic link (on Windows, a reparse
// point) under its name is never followed, so a link cannot make the launcher
// create or open a file elsewhere; it is removed and a file of the launcher's
// own takes its place (replacedLink() says so).
class FileLock {
public:
    enum class Attempt { Locked, HeldElsewhere, Failed };

    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    bool lock(const QString &path);
    // HeldElsewhere while another process, or another FileLock of this one,
    // holds the file.
    Attempt tryLock(const QString &path);
    bool unlock();

    // Whether a lock() or tryLock() of this object found a link under the name and replaced it.
    bool replacedLink() const { return replacedLink_; }
    // The system's reason of the last attempt that Failed.
    QString error() const { return error_; }

private:
    Attempt acquire(const QString &path, bool wait);

    long long handle_ = -1;
    bool replacedLink_ = false;
    QString error_;
};

// Starts a program or a ".bat" script that lies in the working folder, by its
// plain file name; the started program inherits the working folder. False
// when it could not be started.
bool startProgram(const QString &fileName);

// Like startProgram, then waits for the program to end (its exit status is
// not looked at). While waiting, giveUp is asked a few times a second; when
// it answers true the wait ends early and the program is left running.
bool runProgramAndWait(const QString &fileName, const std::function<bool()> &giveUp = {});

// Opens a text file of the working folder in the system's text editor
// (notepad.exe ".\name" on Windows, a viewer found on PATH elsewhere), without
// waiting.
bool openInTextEditor(const QString &fileName);

// How a request reaches its host, as the player's settings say.
struct ProxyRoute {
    // The proxy's URL as libcurl takes it ("http://host:port", perhaps with user:password@);
    // empty for a direct connection.
    QString proxy;
    // What chose the route, for the log ("https_proxy", "the system's proxy setting", ...);
    // empty when nothing is set, so the connection is direct by default.
    QString source;
    // A setting that was passed over because it could not be used, for the log.
    QString problem;
};

// The route of a request to url: the variables http_proxy, https_proxy and no_proxy (each in
// lower case first, then upper case) on every system; where they name no proxy for url's
// scheme and no_proxy does not list its host, on Windows the user's proxy setting (a fixed
// proxy with its bypass list, or what automatic detection or a proxy script give for url).
// May take a while when a proxy script is fetched or detected.
ProxyRoute proxyFor(const QString &url);

// How a move into place ended: done, or why not (error) and whether another program holds the
// target open or in use (Windows; a POSIX rename is never held up so).
struct Replacement {
    bool done = false;
    bool targetHeld = false;
    QString error;
};

// Moves from over to, replacing to if it exists, in one step where the system allows
// (MoveFileExW on Windows, where a target that another program holds for a moment is tried
// again for a short while; rename elsewhere). On Windows a target with the read-only attribute
// is made writable first, as Windows refuses to replace it; a POSIX rename replaces a file
// whatever its mode, and the new file keeps its own.
Replacement replaceFile(const QString &from, const QString &to);

// Whether another program holds an existing file so that it cannot be read (opened without
// sharing it, or a range of it locked). Windows only: elsewhere nothing holds a file so.
bool heldByAnotherProgram(const QString &path);

// Whether this system's file names follow Windows' rules, so that a name with < > : " | ? * or
// a part ending in a dot or a blank cannot be a file (true on Windows only).
bool followsWindowsNaming();

// Room on the volume that holds an existing folder: the bytes this process may still write
// there (quotas and the system's own reserve taken off) and the volume's size.
struct DiskSpace {
    qint64 available = 0;
    qint64 total = 0;
};
// Absent when the system cannot tell (no such folder, a file system without figures).
std::optional<DiskSpace> diskSpace(const QString &folder);

// How a file of the launcher's own was opened: as it lay, in place of a link found under its
// name, or not at all.
enum class OwnFile { Opened, ReplacedLink, Failed };

// Empties a file (creating it) and opens it for writing in append mode, unbuffered: every
// write lands at the file's current end, also when another process has emptied or extended
// the file meanwhile, so two programs that share a log never overwrite each other's records.
// The file is the launcher's own: a link under its name (a symbolic link, on Windows a reparse
// point, or a hard link, a file with a second name elsewhere) is neither followed nor written
// through; it is removed and a file of the launcher's own created in its place.
OwnFile openEmptiedForAppend(QFile &file);

// Opens an existing file of the launcher's own for reading, without following a symbolic link
// (on Windows, a reparse point) under its name: a link fails as a missing file does.
bool openOwnFileForReading(QFile &file);

} // namespace platform
