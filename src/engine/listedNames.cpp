#include "engine/listedNames.h"

#include "engine/clientFiles.h"
#include "engine/controlCharacters.h"
#include "engine/mirrorFormat.h"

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

} // namespace

bool holdsControlCharacter(const QString &name)
{
    return controlCharacters::holdsControl(name);
}

QString refusalOf(const QString &name)
{
    if (holdsControlCharacter(name))
        return QStringLiteral("the name holds a control character");
    if (name.size() > kMaxNameLength)
        return QStringLiteral("the name is longer than %1 characters").arg(kMaxNameLength);
    if (clientFiles::leadsOutOfWorkingFolder(name))
        return QStringLiteral("the name leads out of the client folder or onto a device");
    if (namesOwnFile(name))
        return QStringLiteral("the launcher and the player keep their own files under this name");
    return QString();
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

} // namespace listedNames
