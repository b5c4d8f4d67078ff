// Prints the text of a message box, as the player reads it: `vantor-boxtext TITLE` writes the
// texts of the box's static controls in UTF-8 to standard output. Exit status 1 when no box
// has that title.
#include <windows.h>

#include <shellapi.h>

#include <string>

namespace {

BOOL CALLBACK collectStaticText(HWND control, LPARAM text)
{
    wchar_t className[16] = {};
    wchar_t buffer[4096] = {};
    if (GetClassNameW(control, className, 16) && lstrcmpiW(className, L"Static") == 0
        && GetWindowTextW(control, buffer, 4096) > 0)
        *reinterpret_cast<std::wstring *>(text) += buffer;
    return TRUE;
}

} // namespace

int main()
{
    int count = 0;
    wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments || count != 2)
        return 2;
    HWND box = FindWindowW(L"#32770", arguments[1]);
    LocalFree(arguments);
    if (!box)
        return 1;
    std::wstring text;
    EnumChildWindows(box, collectStaticText, reinterpret_cast<LPARAM>(&text));
    const int size = WideCharToMultiByte(
        CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(size_t(size), '\0');
    WideCharToMultiByte(
        CP_UTF8, 0, text.data(), int(text.size()), &utf8[0], size, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), utf8.data(), DWORD(utf8.size()), &written, nullptr);
    return 0;
}
