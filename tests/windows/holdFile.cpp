// Another Windows program holding a client file open, as a running game holds
// its own files: `vantor-holdfile PATH MILLISECONDS` opens PATH for reading,
// sharing it for reading only (so it cannot be deleted, renamed or replaced),
// creates PATH.held once it holds it, keeps it for the time given and ends.
// Exit status 1 when PATH cannot be opened.
#include <windows.h>

#include <shellapi.h>

#include <cwchar>
#include <string>

int main()
{
    int count = 0;
    wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments || count != 3)
        return 2;
    const std::wstring path = arguments[1];
    const DWORD holdMs = DWORD(std::wcstoul(arguments[2], nullptr, 10));
    LocalFree(arguments);

    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    HANDLE held = CreateFileW((path + L".held").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held != INVALID_HANDLE_VALUE)
        CloseHandle(held);
    Sleep(holdMs);
    CloseHandle(file);
    DeleteFileW((path + L".held").c_str());
    return 0;
}
