// Stands in, in the tests of the Windows build, for the programs the launcher
// starts (zerithclient.exe, config.exe, notepad.exe, a pause in a script):
// after a pause of 200 ms it writes its working folder and then each of its
// arguments, one per line in UTF-8, into "<its own file name>.ran" in that
// folder, and ends. Plain Win32 and linked statically, so that a copy works in
// any folder.
#include <windows.h>

#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const wchar_t *text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    if (size > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
    return out;
}

std::wstring ownFileName()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring full(path);
    return full.substr(full.find_last_of(L"\\/") + 1);
}

} // namespace

int main()
{
    Sleep(200);
    wchar_t folder[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, folder);
    std::string report = utf8(folder) + "\n";
    int count = 0;
    wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; arguments && i < count; ++i)
        report += utf8(arguments[i]) + "\n";
    LocalFree(arguments);

    const std::wstring marker = ownFileName() + L".ran";
    HANDLE file = CreateFileW(
        marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    DWORD written = 0;
    const bool ok = WriteFile(file, report.data(), DWORD(report.size()), &written, nullptr)
        && written == report.size();
    CloseHandle(file);
    return ok ? 0 : 1;
}
