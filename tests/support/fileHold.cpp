#include "fileHold.h"

#ifdef _WIN32
#include <QDir>

#include <windows.h>

bool FileHold::hold(const QString &path, Sharing sharing)
{
    release();
    // Without FILE_SHARE_DELETE no one can delete, rename or move over the file.
    const DWORD share = sharing == Sharing::ReadOnly ? FILE_SHARE_READ : 0;
    HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()),
        GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    handle_ = file;
    return true;
}

void FileHold::release()
{
    if (handle_)
        CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
}
#else
bool FileHold::hold(const QString &, Sharing)
{
    return false;
}

void FileHold::release() { }
#endif
