// The Windows services: MessageBoxW, LockFileEx, and process creation with
// ".bat" scripts through the command interpreter and notepad.exe as editor.
#include "platform/platform.h"
#include "platform/platform_common.h"
#include "platform/proxyRules.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <windows.h>
#include <winhttp.h>

#include <fcntl.h>
#include <io.h>

namespace platform {

void showLastResortBox(const QString &caption, const QString &text)
{
    MessageBoxW(nullptr, reinterpret_cast<LPCWSTR>(text.utf16()),
        reinterpret_cast<LPCWSTR>(caption.utf16()), MB_OKCANCEL);
}

namespace {

// Tries to replace a link under a name of the launcher's own this many times; another program
// that keeps putting links there wins, and the open fails.
constexpr int kLinkReplacements = 3;

QString systemError(DWORD error)
{
    return QStringLiteral("error %1").arg(error);
}

LPCWSTR nativePath(const QString &path)
{
    return reinterpret_cast<LPCWSTR>(path.utf16());
}

// With FILE_FLAG_OPEN_REPARSE_POINT a handle names a symbolic link or junction itself, never
// what it points to; such a handle is told by its attributes.
bool isReparsePoint(const BY_HANDLE_FILE_INFORMATION &info)
{
    return (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Opens (creating) a file of the launcher's own without following a reparse point under its
// name: the link is deleted (the link itself, not its target) and the file created in its
// place; a second name of the file (a hard link) too when noHardLinks. Gives the handle and
// the file's information, or INVALID_HANDLE_VALUE with GetLastError() set.
HANDLE openOwnFile(const QString &path, DWORD access, DWORD share, bool noHardLinks,
    bool *replacedLink, BY_HANDLE_FILE_INFORMATION *info)
{
    const QString native = QDir::toNativeSeparators(path);
    for (int attempt = 0; attempt <= kLinkReplacements; ++attempt) {
        const HANDLE file = CreateFileW(nativePath(native), access | FILE_READ_ATTRIBUTES, share,
            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return file;
        if (!GetFileInformationByHandle(file, info)) {
            const DWORD error = GetLastError();
            CloseHandle(file);
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
        if (!isReparsePoint(*info) && !(noHardLinks && info->nNumberOfLinks > 1))
            return file;
        CloseHandle(file);
        if (attempt == kLinkReplacements)
            break;
        if (!DeleteFileW(nativePath(native)) && GetLastError() != ERROR_FILE_NOT_FOUND)
            return INVALID_HANDLE_VALUE;
        *replacedLink = true;
    }
    SetLastError(ERROR_CANT_ACCESS_FILE);
    return INVALID_HANDLE_VALUE;
}

} // namespace

// The handle is not inheritable (no security attributes), so started programs
// never hold the lock; LockFileEx locks belong to the handle, so two FileLocks
// of one process exclude each other as two processes do.
FileLock::Attempt FileLock::acquire(const QString &path, bool wait)
{
    if (handle_ >= 0)
        return Attempt::Locked;
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE file = openOwnFile(path, GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, false, &replacedLink_, &info);
    if (file == INVALID_HANDLE_VALUE) {
        error_ = systemError(GetLastError());
        return Attempt::Failed;
    }
    OVERLAPPED region = {};
    // Without LOCKFILE_FAIL_IMMEDIATELY this waits while another holder has it.
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    if (!LockFileEx(file, flags, 0, 1, 0, &region)) {
        const DWORD error = GetLastError();
        const bool held = error == ERROR_LOCK_VIOLATION;
        error_ = systemError(error);
        CloseHandle(file);
        return held ? Attempt::HeldElsewhere : Attempt::Failed;
    }
    handle_ = reinterpret_cast<long long>(file);
    return Attempt::Locked;
}

bool FileLock::unlock()
{
    if (handle_ < 0)
        return true;
    HANDLE file = reinterpret_cast<HANDLE>(handle_);
    handle_ = -1;
    OVERLAPPED region = {};
    const bool unlocked = UnlockFileEx(file, 0, 1, 0, &region) != 0;
    return CloseHandle(file) != 0 && unlocked;
}

namespace {

QString commandInterpreter()
{
    const QString comspec = qEnvironmentVariable("ComSpec");
    return comspec.isEmpty() ? QStringLiteral("cmd.exe") : comspec;
}

// The command line is handed over as written: "zerithclient.exe",
// "cmd.exe /c repairclient.bat", notepad.exe ".\patch.log".
bool startDetached(const QString &program, const QString &nativeArguments, qint64 *pid)
{
    QProcess process;
    process.setProgram(program);
    process.setNativeArguments(nativeArguments);
    process.setWorkingDirectory(QDir::currentPath());
    return process.startDetached(pid);
}

} // namespace

bool startInWorkingFolder(const QString &fileName, qint64 *pid)
{
    if (isScript(fileName))
        return startDetached(commandInterpreter(), QStringLiteral("/c ") + fileName, pid);
    return startDetached(fileName, QString(), pid);
}

bool runProgramAndWait(const QString &fileName, const std::function<bool()> &giveUp)
{
    qint64 pid = 0;
    if (!startInWorkingFolder(fileName, &pid))
        return false;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return true; // already gone
    while (WaitForSingleObject(process, kWaitSliceMs) == WAIT_TIMEOUT) {
        if (giveUp && giveUp())
            break;
    }
    CloseHandle(process);
    return true;
}

bool openInTextEditor(const QString &fileName)
{
    return startDetached(
        QStringLiteral("notepad.exe"), QStringLiteral("\".\\%1\"").arg(fileName), nullptr);
}

namespace {

// A string that WinHTTP allocated, as text; it is freed.
QString takeWinHttpString(LPWSTR text)
{
    if (!text)
        return QString();
    const QString taken = QString::fromWCharArray(text);
    GlobalFree(text);
    return taken;
}

// What automatic detection (WPAD) or the proxy script gives for url. False when neither could
// be used, so the fixed proxy applies; a script that fails is a problem for the log, while
// detection failing is the common case of a network without WPAD and no problem.
bool automaticProxy(const QUrl &url, bool detect, const QString &script, ProxyRoute *route)
{
    HINTERNET session = WinHttpOpen(L"VantorZerith", WINHTTP_ACCESS_TYPE_NO_PROXY,
        WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session)
        return false;
    // Bounds the script's download; the patch run must not hang on it.
    WinHttpSetTimeouts(session, 5000, 5000, 5000, 5000);
    WINHTTP_AUTOPROXY_OPTIONS options = {};
    if (detect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (!script.isEmpty()) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = reinterpret_cast<LPCWSTR>(script.utf16());
    }
    options.fAutoLogonIfChallenged = TRUE;
    const QString address = url.toString(QUrl::FullyEncoded);
    WINHTTP_PROXY_INFO info = {};
    const bool found = WinHttpGetProxyForUrl(
        session, reinterpret_cast<LPCWSTR>(address.utf16()), &options, &info);
    const DWORD error = GetLastError();
    WinHttpCloseHandle(session);
    if (!found) {
        if (!script.isEmpty())
            route->problem = QStringLiteral("Ignoring the proxy script %1: WinHTTP error %2")
                                 .arg(script)
                                 .arg(error);
        return false;
    }
    const QString list = takeWinHttpString(info.lpszProxy);
    const QString bypass = takeWinHttpString(info.lpszProxyBypass);
    route->source = script.isEmpty() ? QStringLiteral("automatic proxy detection")
                                     : QStringLiteral("the proxy script ") + script;
    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && !proxyRules::bypassed(url, bypass))
        route->proxy = proxyRules::fromProxyList(list, url.scheme());
    return true;
}

// The user's own setting (Internet Options, or Settings > Network > Proxy).
void systemProxy(const QUrl &url, ProxyRoute *route)
{
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG setting = {};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&setting))
        return;
    const QString fixed = takeWinHttpString(setting.lpszProxy);
    const QString bypass = takeWinHttpString(setting.lpszProxyBypass);
    const QString script = takeWinHttpString(setting.lpszAutoConfigUrl);
    if ((setting.fAutoDetect || !script.isEmpty())
        && automaticProxy(url, setting.fAutoDetect, script, route))
        return;
    if (fixed.isEmpty())
        return;
    if (proxyRules::bypassed(url, bypass)) {
        route->source = QStringLiteral("the system's proxy bypass list");
        return;
    }
    route->proxy = proxyRules::fromProxyList(fixed, url.scheme());
    if (!route->proxy.isEmpty())
        route->source = QStringLiteral("the system's proxy setting");
}

} // namespace

ProxyRoute proxyFor(const QString &url)
{
    ProxyRoute route;
    const QUrl address(url);
    if (!proxyRules::fromVariables(
            address, [](const char *name) { return qEnvironmentVariable(name); }, &route))
        systemProxy(address, &route);
    return route;
}

std::optional<DiskSpace> diskSpace(const QString &folder)
{
    ULARGE_INTEGER available;
    ULARGE_INTEGER total;
    const QString native = QDir::toNativeSeparators(QDir(folder).absolutePath());
    // The figures for this caller: the user's disk quota is taken into account.
    if (!GetDiskFreeSpaceExW(
            reinterpret_cast<LPCWSTR>(native.utf16()), &available, &total, nullptr))
        return std::nullopt;
    return DiskSpace { static_cast<qint64>(available.QuadPart),
        static_cast<qint64>(total.QuadPart) };
}

namespace {

// The form of a path that Windows' 260-character limit does not apply to, which a client
// file deep in its folder needs: absolute, with backslashes, behind "\\?\".
QString extendedLengthPath(const QString &path)
{
    const QString absolute
        = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    if (absolute.startsWith(QLatin1String("\\\\")))
        return QStringLiteral("\\\\?\\UNC\\") + absolute.mid(2);
    return QStringLiteral("\\\\?\\") + absolute;
}

bool isHoldError(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// After a move onto target failed with ERROR_ACCESS_DENIED: held when the file can be opened
// for deletion (a program runs it or has it mapped) or only a sharing rule stands in the way;
// not when the file's own permissions deny it.
bool deniedByUse(const QString &target)
{
    const HANDLE file = CreateFileW(reinterpret_cast<const wchar_t *>(target.utf16()), DELETE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return isHoldError(GetLastError());
    CloseHandle(file);
    return true;
}

// Windows refuses to replace a read-only file; the attribute is taken off before the move and
// put back when the move fails. True when it was taken off.
bool makeWritable(const QString &target, DWORD *attributes)
{
    *attributes = GetFileAttributesW(reinterpret_cast<const wchar_t *>(target.utf16()));
    if (*attributes == INVALID_FILE_ATTRIBUTES || !(*attributes & FILE_ATTRIBUTE_READONLY)
        || (*attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    return SetFileAttributesW(reinterpret_cast<const wchar_t *>(target.utf16()),
               *attributes & ~DWORD(FILE_ATTRIBUTE_READONLY))
        != 0;
}

} // namespace

Replacement replaceFile(const QString &from, const QString &to)
{
    const QString source = extendedLengthPath(from);
    const QString target = extendedLengthPath(to);
    DWORD attributes = 0;
    const bool madeWritable = makeWritable(target, &attributes);
    DWORD failure = ERROR_SUCCESS;
    const auto move = [&] {
        if (MoveFileExW(reinterpret_cast<const wchar_t *>(source.utf16()),
                reinterpret_cast<const wchar_t *>(target.utf16()), MOVEFILE_REPLACE_EXISTING))
            return true;
        failure = GetLastError();
        return false;
    };
    // Another program that holds the target open for a moment (a virus scanner, the game)
    // makes the move fail with one of these; it is tried again for a short while.
    const auto held = [&] { return isHoldError(failure) || failure == ERROR_ACCESS_DENIED; };
    if (retryWhileBusy(move, held))
        return { true, false, QString() };
    if (madeWritable)
        SetFileAttributesW(reinterpret_cast<const wchar_t *>(target.utf16()), attributes);
    const bool targetHeld
        = isHoldError(failure) || (failure == ERROR_ACCESS_DENIED && deniedByUse(target));
    return { false, targetHeld,
        QStringLiteral("cannot replace %1 (error %2)").arg(to, QString::number(failure)) };
}

bool heldByAnotherProgram(const QString &path)
{
    const QString native = extendedLengthPath(path);
    const HANDLE file = CreateFileW(reinterpret_cast<const wchar_t *>(native.utf16()), GENERIC_READ,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return isHoldError(GetLastError());
    // Opened, but a range may be locked (LockFileEx): the first read tells.
    char byte = 0;
    DWORD got = 0;
    const bool locked = !ReadFile(file, &byte, 1, &got, nullptr) && isHoldError(GetLastError());
    CloseHandle(file);
    return locked;
}

bool followsWindowsNaming()
{
    return true;
}

namespace {

bool sameFile(const BY_HANDLE_FILE_INFORMATION &a, const BY_HANDLE_FILE_INFORMATION &b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh
        && a.nFileIndexLow == b.nFileIndexLow;
}

bool openDescriptor(QFile &file, HANDLE handle, int descriptorFlags, QIODevice::OpenMode mode)
{
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), descriptorFlags);
    if (descriptor < 0) {
        CloseHandle(handle);
        return false;
    }
    if (file.open(descriptor, mode, QFileDevice::AutoCloseHandle))
        return true;
    _close(descriptor);
    return false;
}

} // namespace

OwnFile openEmptiedForAppend(QFile &file)
{
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    bool replacedLink = false;
    BY_HANDLE_FILE_INFORMATION emptied;
    const HANDLE writer
        = openOwnFile(file.fileName(), GENERIC_WRITE, share, true, &replacedLink, &emptied);
    if (writer == INVALID_HANDLE_VALUE)
        return OwnFile::Failed;
    if (!SetEndOfFile(writer)) { // the new handle stands at the start: this empties the file
        CloseHandle(writer);
        return OwnFile::Failed;
    }
    // Qt's Append only seeks to the end once; a handle with FILE_APPEND_DATA and no
    // FILE_WRITE_DATA makes the system put every write at the end. It must be the file just
    // emptied, not a link put under the name meanwhile.
    const HANDLE appender = CreateFileW(nativePath(QDir::toNativeSeparators(file.fileName())),
        FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, share, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    CloseHandle(writer);
    if (appender == INVALID_HANDLE_VALUE)
        return OwnFile::Failed;
    BY_HANDLE_FILE_INFORMATION appended;
    if (!GetFileInformationByHandle(appender, &appended) || !sameFile(emptied, appended)
        || isReparsePoint(appended)) {
        CloseHandle(appender);
        return OwnFile::Failed;
    }
    if (!openDescriptor(file, appender, _O_APPEND,
            QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return OwnFile::Failed;
    return replacedLink ? OwnFile::ReplacedLink : OwnFile::Opened;
}

bool openOwnFileForReading(QFile &file)
{
    const HANDLE reader = CreateFileW(nativePath(QDir::toNativeSeparators(file.fileName())),
        GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (reader == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(reader, &info) || isReparsePoint(info)) {
        CloseHandle(reader);
        return false;
    }
    return openDescriptor(file, reader, _O_RDONLY, QIODevice::ReadOnly);
}

} // namespace platform
