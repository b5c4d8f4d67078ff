// The Windows services: MessageBoxW, LockFileEx, and process creation with
// ".bat" scripts through the command interpreter and notepad.exe as editor.
#include "platform/platform.h"
#include "platform/platform_common.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <windows.h>

#include <fcntl.h>
#include <io.h>

namespace platform {

void showLastResortBox(const QString &caption, const QString &text)
{
    MessageBoxW(nullptr, reinterpret_cast<LPCWSTR>(text.utf16()),
        reinterpret_cast<LPCWSTR>(caption.utf16()), MB_OKCANCEL);
}

// The handle is not inheritable (no security attributes), so started programs
// never hold the lock; LockFileEx locks belong to the handle, so two FileLocks
// of one process exclude each other as two processes do.
FileLock::Attempt FileLock::acquire(const QString &path, bool wait)
{
    if (handle_ >= 0)
        return Attempt::Locked;
    HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()),
        GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Attempt::Failed;
    OVERLAPPED region = {};
    // Without LOCKFILE_FAIL_IMMEDIATELY this waits while another holder has it.
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    if (!LockFileEx(file, flags, 0, 1, 0, &region)) {
        const bool held = GetLastError() == ERROR_LOCK_VIOLATION;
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

bool openEmptiedForAppend(QFile &file)
{
    // Qt's Append only seeks to the end once; a handle with FILE_APPEND_DATA and no
    // FILE_WRITE_DATA makes the system put every write at the end.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.close();
    const HANDLE handle = CreateFileW(
        reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(file.fileName()).utf16()),
        FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND);
    if (descriptor < 0) {
        CloseHandle(handle);
        return false;
    }
    if (file.open(descriptor, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
            QFileDevice::AutoCloseHandle))
        return true;
    _close(descriptor);
    return false;
}

} // namespace platform
