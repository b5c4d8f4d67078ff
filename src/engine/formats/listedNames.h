#pragma once

#include "engine/base/outcome.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Rules for the names that a patch list gives, shared by the launcher and the mirror tool: what
// a name may hold, when a name is one of the launcher's or the player's own files
// (mirrorFormat::neverListed), when two names are one file on Windows, and how a name goes into
// a URL. The list's own limits are mirrorFormat's.
namespace listedNames {
// UTF-16 units in a name. NTFS allows 255 per component and the game itself opens its files
// through paths of at most 260 (MAX_PATH); Windows' own ceiling, 32,767 for the client folder
// and the name together, is far above anything a client holds.
constexpr int kMaxNameLength = 1024;

// A control character anywhere in the name: C0, DEL, C1, the line and paragraph separators or
// a bidirectional control (controlCharacters), which would hide what the name shows.
bool holdsControlCharacter(const QString &name);

// Whether a name leads out of the working folder: absolute ("/x", "\x", also "\\?\" and
// UNC forms), drive ("C:...": second character ':') or any ".." component; and the Windows forms
// that lead out or onto a device: a component of only dots and spaces with two or more dots (".. ",
// "...", also before a ":" stream part), and a reserved device name (CON, PRN, AUX, NUL, COM1-9,
// LPT1-9, CONIN$, CONOUT$; any case, with or without extension). Other ':' stream names, "." and
// names with dots inside stay allowed.
bool leadsOutOfWorkingFolder(const QString &name);
// Whether a component of the name is such a reserved device name, for messages that say why.
bool namesWindowsDeviceIn(const QString &name);

// Whether the launcher may use a listed name; when not, why it passes over the name, as its
// WARNING record words it. Refused: control characters, more than kMaxNameLength units, a name that
// leads out of the working folder or onto a device (leadsOutOfWorkingFolder), the
// launcher's and the player's own files (namesOwnFile), the launcher's program files
// (namesLauncherProgramFile), and where the system names files as Windows does, a name that
// Windows cannot hold (windowsCannotHold). The first form asks the running system.
enum class Naming { Windows, Posix };
Outcome checkName(const QString &name);
Outcome checkName(const QString &name, Naming naming);

// A name that cannot be a file on Windows: it holds one of < > : " | ? * (a ":" addresses an
// NTFS stream, as in "a.txt:x" or "a.txt::$DATA"), or a part of it (a folder or the file) ends
// in a dot or a blank, which Windows drops, so that only "\\?\" paths make such a file and
// neither the game nor Explorer can open or delete it. A part that is only "." is the folder
// itself and stays allowed; control characters and devices are refused on their own.
bool windowsCannotHold(const QString &name);

// One of mirrorFormat::launcherProgramFiles(), as Windows opens names (any case, "\", trailing
// dots and spaces) and under ".bz".
bool namesLauncherProgramFile(const QString &name);

// The form under which Windows opens a name: letters in upper case, "\" as "/", and the trailing
// dots and spaces of every component dropped. Two names with the same key are one file there.
QString windowsKey(const QString &name);

// The launcher's and the player's own files, which no list may name: the log, the start-up
// lock, the client settings file, the client's error log, the screenshots and the self-update's
// files, also as Windows opens them (any case, "\", trailing dots and spaces) and under ".bz"
// (fetched and unpacked into the name without it).
bool namesOwnFile(const QString &name);

// The name as it stands in a URL path: "\" becomes "/", and every UTF-8 byte other than the
// unreserved characters (letters, digits, "-", ".", "_", "~") and "/" is percent-encoded, so
// that "%", space, "#", "?", "+", "&", "=", controls and non-ASCII reach the server as part of
// the path.
QByteArray urlPathOf(const QString &name);

} // namespace listedNames
