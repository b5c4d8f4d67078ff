// Prints the client area of a top-level window in physical pixels and the screen's DPI:
// `vantor-windowsize TITLE` writes "WIDTH HEIGHT DPI". Exit status 1 when no window has that
// title. It declares itself DPI aware, so that Windows gives it the real pixels and not those
// of a 96 DPI screen.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>

int main()
{
    SetProcessDPIAware();
    int count = 0;
    wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments || count != 2)
        return 2;
    HWND window = FindWindowW(nullptr, arguments[1]);
    LocalFree(arguments);
    RECT client = {};
    if (!window || !GetClientRect(window, &client))
        return 1;
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    std::printf("%ld %ld %d\n", client.right - client.left, client.bottom - client.top, dpi);
    return 0;
}
