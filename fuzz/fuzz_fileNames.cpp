// The file-name rules of the client file check. A listed name that is compared (not passed
// over) is used as a local path; it must resolve inside the working folder, both as this
// program uses it on POSIX systems and under the rules by which Windows turns a relative path
// into a full one, and it must not name a Windows device. The models below follow the
// operating systems' documented behaviour, not the program's rule, so that they check it.
// The shared name rules too: a name that the launcher uses holds no control character and is
// none of its own files; its URL path decodes back to its UTF-8 with "/" separators; and names
// that Windows opens as one file share one key.
#include "fuzzSupport.h"

#include "engine/files/clientFiles.h"
#include "engine/formats/listedNames.h"
#include "engine/run/config.h"

#include <QRegularExpression>
#include <QStringList>

#include <cctype>

namespace {

bool isWindowsSeparator(QChar c)
{
    return c == QLatin1Char('\\') || c == QLatin1Char('/');
}

// POSIX: the program turns "\" into "/" and opens the path relative to the working folder.
bool staysInsideOnPosix(const QString &name)
{
    QString path = name;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (path.startsWith(QLatin1Char('/')))
        return false;
    int depth = 0;
    for (const QString &component : path.split(QLatin1Char('/'))) {
        if (component == QLatin1String(".."))
            --depth;
        else if (!component.isEmpty() && component != QLatin1String("."))
            ++depth;
        if (depth < 0)
            return false;
    }
    return true;
}

// Windows' legacy device names, recognised in a final path segment: the part before the first
// '.' or ':' with trailing spaces dropped, in any letter case; the port digits include the
// superscripts one to three.
bool isWindowsDevice(const QString &segment)
{
    QString name = segment;
    static const QRegularExpression nameEnd(QStringLiteral("[.:]"));
    const int cut = name.indexOf(nameEnd);
    if (cut >= 0)
        name.truncate(cut);
    while (name.endsWith(QLatin1Char(' ')))
        name.chop(1);
    name = name.toUpper();
    static const QStringList plain
        = { QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
              QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$") };
    if (plain.contains(name))
        return true;
    static const QString digits = QStringLiteral("123456789\u00B9\u00B2\u00B3");
    return name.size() == 4
        && (name.startsWith(QLatin1String("COM")) || name.startsWith(QLatin1String("LPT")))
        && digits.contains(name.at(3));
}

// Windows: the name joined to the working folder, then relative segments evaluated, a single
// trailing '.' dropped from every segment and trailing dots and spaces from the last; a '.'
// or '..' that only appears after trimming is still taken as such by later normalisations,
// and the part before a ':' names the file of an NTFS stream.
bool staysInsideOnWindows(const QString &name)
{
    if (name.isEmpty())
        return true;
    if (isWindowsSeparator(name.at(0)))
        return false; // rooted, UNC, "\\?\" and "\\.\" forms
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':'))
        return false; // a drive, absolute or drive-relative
    static const QRegularExpression separator(QStringLiteral("[\\\\/]"));
    const QStringList segments = name.split(separator);
    int depth = 0;
    // Creating the folders of a path makes each of its prefixes the last segment once.
    for (int i = 0; i < segments.size(); ++i) {
        QString segment = segments[i];
        const int colon = segment.indexOf(QLatin1Char(':'));
        if (colon >= 0)
            segment.truncate(colon);
        if (isWindowsDevice(segment))
            return false;
        QString trimmed = segment;
        while (trimmed.endsWith(QLatin1Char('.')) || trimmed.endsWith(QLatin1Char(' ')))
            trimmed.chop(1);
        const bool onlyDotsAndSpaces = trimmed.isEmpty() && !segment.isEmpty();
        if (segment == QLatin1String("..")
            || (onlyDotsAndSpaces && segment.count(QLatin1Char('.')) >= 2))
            --depth;
        else if (!segment.isEmpty() && segment != QLatin1String(".") && !onlyDotsAndSpaces)
            ++depth;
        if (depth < 0)
            return false;
    }
    return true;
}

// How Windows opens a name, from its documented path rules: "/" is "\\", trailing dots and
// spaces of each component are dropped, and letters compare in one case.
QString openedOnWindows(const QString &name)
{
    QStringList components = name.split(QRegularExpression(QStringLiteral("[\\\\/]")));
    for (QString &component : components) {
        while (component.endsWith(QLatin1Char('.')) || component.endsWith(QLatin1Char(' ')))
            component.chop(1);
        for (QChar &c : component)
            c = QChar(QChar::toUpper(c.unicode()));
    }
    return components.join(QLatin1Char('\\'));
}

bool isUnreservedOrSlash(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
        || c == '.' || c == '_' || c == '~' || c == '/';
}

bool isOwnFileOnWindows(const QString &opened)
{
    static const QStringList own
        = { QStringLiteral("PATCH.LOG"), QStringLiteral("VANTORZERITH.LOCK"),
              QStringLiteral("ZERITH.CFG"), QStringLiteral("SYSERR.TXT"),
              QStringLiteral("NEWPATCH.EXE"), QStringLiteral("NEWPATCH.BAT") };
    return own.contains(opened) || opened == QLatin1String("SCREENSHOT")
        || opened.startsWith(QLatin1String("SCREENSHOT\\"));
}

void checkSharedRules(const QString &name)
{
    if (listedNames::checkName(name).ok()) {
        for (const QChar c : name) {
            const char16_t u = c.unicode();
            FUZZ_CHECK(u >= 0x20 && !(u >= 0x7F && u <= 0x9F));
            FUZZ_CHECK(u != 0x061C && u != 0x200E && u != 0x200F && !(u >= 0x2028 && u <= 0x202E)
                && !(u >= 0x2066 && u <= 0x2069));
        }
        FUZZ_CHECK(name.size() <= listedNames::kMaxNameLength);
        FUZZ_CHECK(!listedNames::leadsOutOfWorkingFolder(name));
        // Neither the name nor what a ".bz" name is unpacked into is one of the own files.
        FUZZ_CHECK(!isOwnFileOnWindows(openedOnWindows(name)));
        if (name.endsWith(QLatin1String(".bz")))
            FUZZ_CHECK(!isOwnFileOnWindows(openedOnWindows(name.chopped(3))));
    }
    // A name taken where names are Windows' is one that Windows can hold.
    if (listedNames::checkName(name, listedNames::Naming::Windows).ok()) {
        for (const QChar c : name)
            FUZZ_CHECK(!QStringLiteral("<>:\"|?*").contains(c));
        for (const QString &part : name.split(QRegularExpression(QStringLiteral("[/\\\\]"))))
            FUZZ_CHECK(part == QLatin1String(".")
                || !(part.endsWith(QLatin1Char('.')) || part.endsWith(QLatin1Char(' '))));
    }
    // Two names share a key exactly when Windows opens them as one file.
    FUZZ_CHECK(listedNames::windowsKey(name).split(QLatin1Char('/')).join(QLatin1Char('\\'))
        == openedOnWindows(name));
    // The URL path holds only unreserved characters, "/" and %XX, and decodes to the name's
    // UTF-8 with "/" separators.
    const QByteArray path = listedNames::urlPathOf(name);
    for (int i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            FUZZ_CHECK(isUnreservedOrSlash(path[i]));
            continue;
        }
        FUZZ_CHECK(i + 2 < path.size());
        FUZZ_CHECK(std::isxdigit(static_cast<unsigned char>(path[i + 1]))
            && std::isxdigit(static_cast<unsigned char>(path[i + 2])));
        i += 2;
    }
    QString slashed = name;
    slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
    FUZZ_CHECK(QByteArray::fromPercentEncoding(path) == slashed.toUtf8());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = bytesOf(data, size);
    for (const QString &name : { QString::fromUtf8(bytes), QString::fromLatin1(bytes) }) {
        checkSharedRules(name);
        const bool leadsOut = listedNames::leadsOutOfWorkingFolder(name);
        const clientFiles::CheckRules repair { Config::ePackExtension, Config::eIndexExtension,
            true };
        const clientFiles::CheckRules normal { Config::ePackExtension, Config::eIndexExtension,
            false };
        FUZZ_CHECK(clientFiles::isPassedOver(name, repair) == leadsOut);
        FUZZ_CHECK(clientFiles::isPassedOver(name, normal)
            == (leadsOut || name.endsWith(Config::ePackExtension)));
        if (leadsOut)
            continue;
        if (!staysInsideOnPosix(name) || !staysInsideOnWindows(name)) {
            std::fprintf(stderr, "passes but leads out: %s\n", name.toUtf8().constData());
            FUZZ_CHECK(!"a name that passes leads out of the working folder or onto a device");
        }
    }
    return 0;
}
