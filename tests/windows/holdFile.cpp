// Another Windows program holding a client file open, as a running game or a
// virus scanner holds one: `vantor-holdfile PATH MILLISECONDS [AFTER]` opens
// PATH for reading, sharing it for reading only (so it cannot be deleted,
// renamed or replaced), creates PATH.held once it holds it, and keeps it for
// the time given; with AFTER, that time counts from when the file AFTER
// appears (looked for during 60 s at most). Exit status 1 when PATH cannot be
// opened.
#include <windows.h>

#include <shellapi.h>

#include <cwchar>
#include <string>

int main()
{
    int count = 0;
    wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments || count < 3 || count > 4)
        return 2;
    const std::wstring path = arguments[1];
    const DWORD holdMs = DWORD(std::wcstoul(arguments[2], nullptr, 10));
    const std::wstring after = count == 4 ? arguments[3] : L"";
    LocalFree(arguments);

    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    HANDLE held = CreateFileW((path + L".held").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held != INVALID_HANDLE_VALUE)
        CloseHandle(held);
    for (int look = 0; !after.empty() && look < 6000; ++look) {
        if (GetFileAttributesW(after.c_str()) != INVALID_FILE_ATTRIBUTES)
            break;
        Sleep(10);
    }
    Sleep(holdMs);
    CloseHandle(file);
    DeleteFileW((path + L".held").c_str());
    return 0;
}
