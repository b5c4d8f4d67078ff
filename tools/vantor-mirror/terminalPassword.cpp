#include "terminalPassword.h"

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace {

// Turns the echo of standard input off for its lifetime; ok() is false when stdin is no
// terminal.
class EchoOff {
public:
    EchoOff()
    {
#ifdef _WIN32
        input_ = GetStdHandle(STD_INPUT_HANDLE);
        ok_ = input_ != INVALID_HANDLE_VALUE && GetConsoleMode(input_, &saved_)
            && SetConsoleMode(input_, saved_ & ~DWORD(ENABLE_ECHO_INPUT));
#else
        ok_ = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_) == 0;
        if (ok_) {
            termios silent = saved_;
            silent.c_lflag &= ~tcflag_t(ECHO);
            silent.c_lflag |= tcflag_t(ECHONL); // the Enter still ends the line on screen
            ok_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent) == 0;
        }
#endif
    }
    ~EchoOff()
    {
        if (!ok_)
            return;
#ifdef _WIN32
        SetConsoleMode(input_, saved_);
        std::fputc('\n', stderr); // the Enter typed was not echoed
#else
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
#endif
    }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

    bool ok() const
    {
        return ok_;
    }

private:
    bool ok_ = false;
#ifdef _WIN32
    HANDLE input_ = INVALID_HANDLE_VALUE;
    DWORD saved_ = 0;
#else
    termios saved_ {};
#endif
};

} // namespace

std::optional<QByteArray> readPasswordFromTerminal(const QString &prompt)
{
    EchoOff echoOff;
    if (!echoOff.ok())
        return std::nullopt;
    std::fputs(prompt.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    std::string line;
    for (int c; (c = std::getchar()) != EOF && c != '\n';)
        line += char(c);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QByteArray::fromStdString(line);
}
