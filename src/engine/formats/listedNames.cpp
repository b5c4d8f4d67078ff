#include "engine/formats/listedNames.h"

#include "engine/base/controlCharacters.h"
#include "engine/formats/mirrorFormat.h"
#include "platform/platform.h"

#include <algorithm>

namespace listedNames {

namespace {

// Keys (see windowsKey) of the launcher's and the player's own files.
const QStringList &ownFileKeys()
{
    static const QStringList keys = [] {
        QStringList names = mirrorFormat::neverListed();
        names.removeLast(); // the screenshot folder, matched apart
        for (QString &name : names)
            name = windowsKey(name);
        return names;
    }();
    return keys;
}

bool isTrimmedOnWindows(QChar c)
{
    return c == QLatin1Char('.') || c == QLatin1Char(' ');
}

bool isOwnKey(const QString &key)
{
    static const QString folder = windowsKey(mirrorFormat::kScreenshotFolder);
    return ownFileKeys().contains(key) || key == folder
        || key.startsWith(folder + QLatin1Char('/'));
}

// Windows' key of a launcher program file pattern: "FOLDER/*" (all under it), "A*B" (in the
// top folder) or a name.
bool matchesLauncherPattern(const QString &key, const QString &pattern)
{
    if (pattern.endsWith(QLatin1String("/*")))
        return key.startsWith(windowsKey(pattern.chopped(1)));
    const int star = pattern.indexOf(QLatin1Char('*'));
    if (star < 0)
        return key == windowsKey(pattern);
    return !key.contains(QLatin1Char('/')) && key.size() >= pattern.size() - 1
        && key.startsWith(windowsKey(pattern.left(star)))
        && key.endsWith(windowsKey(pattern.mid(star + 1)));
}

bool isLauncherKey(const QString &key)
{
    static const QStringList patterns = mirrorFormat::launcherProgramFiles();
    return std::any_of(patterns.begin(), patterns.end(),
        [&key](const QString &pattern) { return matchesLauncherPattern(key, pattern); });
}

bool isForbiddenOnWindows(QChar c)
{
    static const QString forbidden = QStringLiteral("<>:\"|?*");
    return forbidden.contains(c);
}

bool isSeparator(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

// The name of a component without an NTFS stream part ("name:stream:type").
QStringView withoutStream(QStringView component)
{
    const qsizetype colon = component.indexOf(QLatin1Char(':'));
    return colon < 0 ? component : component.left(colon);
}

// Windows drops trailing dots and spaces from path components, and NTFS reads a ':' as the
// start of a stream name, so ".. ", "...", ". ." and "..::$INDEX_ALLOCATION" can end up as the
// parent folder. A single "." (and ". ") stays the current folder and is harmless.
bool actsAsParentOnWindows(QStringView component)
{
    const QStringView name = withoutStream(component);
    int dots = 0;
    for (const QChar c : name) {
        if (c == QLatin1Char('.'))
            ++dots;
        else if (c != QLatin1Char(' '))
            return false;
    }
    return dots >= 2;
}

bool isDeviceDigit(QChar c)
{
    // Windows counts the superscripts 1 to 3 among the digits of COM and LPT ports.
    return (c >= QLatin1Char('1') && c <= QLatin1Char('9')) || c == QChar(0x00B9)
        || c == QChar(0x00B2) || c == QChar(0x00B3);
}

// CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$ in any letter case, with or without an
// extension or stream, with spaces around: Windows opens the device instead of a file, in any
// folder (writing to COM1 can block, to CON it goes to a console).
bool namesWindowsDevice(QStringView component)
{
    QStringView name = withoutStream(component);
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name = name.left(dot);
    name = name.trimmed();
    const auto is = [&name](const char *word) {
        return name.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    };
    if (is("CON") || is("PRN") || is("AUX") || is("NUL") || is("CONIN$") || is("CONOUT$"))
        return true;
    if (name.size() != 4 || !isDeviceDigit(name.at(3)))
        return false;
    const QStringView port = name.left(3);
    return port.compare(QLatin1String("COM"), Qt::CaseInsensitive) == 0
        || port.compare(QLatin1String("LPT"), Qt::CaseInsensitive) == 0;
}
} // namespace

bool holdsControlCharacter(const QString &name)
{
    return controlCharacters::holdsControl(name);
}

Outcome checkName(const QString &name)
{
    return checkName(name, platform::followsWindowsNaming() ? Naming::Windows : Naming::Posix);
}

Outcome checkName(const QString &name, Naming naming)
{
    if (holdsControlCharacter(name))
        return Outcome::failure(QStringLiteral("the name holds a control character"));
    if (name.size() > kMaxNameLength)
        return Outcome::failure(
            QStringLiteral("the name is longer than %1 characters").arg(kMaxNameLength));
    if (listedNames::leadsOutOfWorkingFolder(name))
        return Outcome::failure(
            QStringLiteral("the name leads out of the client folder or onto a device"));
    if (namesOwnFile(name))
        return Outcome::failure(
            QStringLiteral("the launcher and the player keep their own files under this name"));
    if (namesLauncherProgramFile(name))
        return Outcome::failure(
            QStringLiteral("the launcher's own program files change only through its "
                           "self-update"));
    if (naming == Naming::Windows && windowsCannotHold(name))
        return Outcome::failure(QStringLiteral(
            "Windows cannot hold this name (< > : \" | ? * or a dot or blank ending a part)"));
    return Outcome::success();
}

bool windowsCannotHold(const QString &name)
{
    if (std::any_of(name.begin(), name.end(), isForbiddenOnWindows))
        return true;
    for (int i = 0; i < name.size(); ++i) {
        const bool endsPart = i + 1 == name.size() || isSeparator(name.at(i + 1));
        if (!endsPart || isSeparator(name.at(i)))
            continue;
        const QChar last = name.at(i);
        const bool onlyDot = last == QLatin1Char('.') && (i == 0 || isSeparator(name.at(i - 1)));
        if ((last == QLatin1Char('.') && !onlyDot) || last == QLatin1Char(' '))
            return true;
    }
    return false;
}

bool namesLauncherProgramFile(const QString &name)
{
    if (isLauncherKey(windowsKey(name)))
        return true;
    const QString unpacked = mirrorFormat::targetNameFor(name);
    return !unpacked.isEmpty() && isLauncherKey(windowsKey(unpacked));
}

QString windowsKey(const QString &name)
{
    QString key;
    key.reserve(name.size());
    int componentStart = 0;
    for (int i = 0; i <= name.size(); ++i) {
        const bool end = i == name.size();
        const QChar c = end ? QChar() : name.at(i);
        if (end || c == QLatin1Char('/') || c == QLatin1Char('\\')) {
            while (key.size() > componentStart && isTrimmedOnWindows(key.back()))
                key.chop(1);
            if (!end)
                key += QLatin1Char('/');
            componentStart = key.size();
            continue;
        }
        // One UTF-16 unit at a time, as NTFS compares names: no mapping that changes the
        // length (so "ß" and "ss" stay two files, as they are there).
        key += QChar(QChar::toUpper(c.unicode()));
    }
    return key;
}

bool namesOwnFile(const QString &name)
{
    if (isOwnKey(windowsKey(name)))
        return true;
    const QString unpacked = mirrorFormat::targetNameFor(name);
    return !unpacked.isEmpty() && isOwnKey(windowsKey(unpacked));
}

QByteArray urlPathOf(const QString &name)
{
    QString path = name;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // QByteArray::toPercentEncoding keeps exactly the unreserved characters; "/" is added.
    return path.toUtf8().toPercentEncoding(QByteArrayLiteral("/"));
}

bool leadsOutOfWorkingFolder(const QString &name)
{
    if (!name.isEmpty() && isSeparator(name.at(0)))
        return true; // rooted, and "\\?\", "\\.\" and UNC forms
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':'))
        return true;
    int componentStart = 0;
    for (int i = 0; i <= name.size(); ++i) {
        if (i == name.size() || isSeparator(name.at(i))) {
            const QStringView component = QStringView(name).mid(componentStart, i - componentStart);
            if (component == QLatin1String("..") || actsAsParentOnWindows(component)
                || namesWindowsDevice(component))
                return true;
            componentStart = i + 1;
        }
    }
    return false;
}

bool namesWindowsDeviceIn(const QString &name)
{
    int componentStart = 0;
    for (int i = 0; i <= name.size(); ++i) {
        if (i == name.size() || isSeparator(name.at(i))) {
            if (namesWindowsDevice(QStringView(name).mid(componentStart, i - componentStart)))
                return true;
            componentStart = i + 1;
        }
    }
    return false;
}

} // namespace listedNames
