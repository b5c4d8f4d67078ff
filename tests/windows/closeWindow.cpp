// Closes a top-level window the way Windows does when the player clicks its
// close button (WM_CLOSE): `vantor-closewindow TITLE`. Exit status 1 when no
// window has that title.
#include <windows.h>

#include <shellapi.h>

int main()
{
    int count = 0;
    wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments || count != 2)
        return 2;
    HWND window = FindWindowW(nullptr, arguments[1]);
    LocalFree(arguments);
    if (!window)
        return 1;
    return PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
}
