// Stand-ins for the Windows services, so the launcher builds and runs on
// POSIX systems: the error box goes to standard error, ".bat" scripts run
// through /bin/sh, and a viewer found on PATH plays the text editor.
#include "platform/platform.h"
#include "platform/platform_common.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {

void showLastResortBox(const QString &caption, const QString &text)
{
    std::fprintf(
        stderr, "[%s] %s\n", caption.toLocal8Bit().constData(), text.toLocal8Bit().constData());
    std::fflush(stderr);
}

// flock() locks belong to the open file, so two FileLocks of one process
// exclude each other as two processes do; O_CLOEXEC keeps started programs
// from inheriting the lock.
FileLock::Attempt FileLock::acquire(const QString &path, bool wait)
{
    if (handle_ >= 0)
        return Attempt::Locked;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return Attempt::Failed;
    int result;
    do {
        result = ::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return held ? Attempt::HeldElsewhere : Attempt::Failed;
    }
    handle_ = fd;
    return Attempt::Locked;
}

bool FileLock::unlock()
{
    if (handle_ < 0)
        return true;
    const int fd = static_cast<int>(handle_);
    handle_ = -1;
    const bool unlocked = ::flock(fd, LOCK_UN) == 0;
    return ::close(fd) == 0 && unlocked;
}

namespace {

bool startDetached(const QString &program, const QStringList &arguments, qint64 *pid)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(QDir::currentPath());
    process.setStandardInputFile(QProcess::nullDevice());
    return process.startDetached(pid);
}

// A detached program is not our child: it is gone when no process has its id
// any more, or when only its unreaped zombie is left.
bool processEnded(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        const int close = line.lastIndexOf(')');
        return close >= 0 && close + 2 < line.size() && line.at(close + 2) == 'Z';
    }
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

} // namespace

bool startInWorkingFolder(const QString &fileName, qint64 *pid)
{
    const QString path = QDir::current().absoluteFilePath(fileName);
    if (isScript(fileName))
        return startDetached(QStringLiteral("/bin/sh"), { path }, pid);
    return startDetached(path, {}, pid);
}

bool runProgramAndWait(const QString &fileName, const std::function<bool()> &giveUp)
{
    qint64 pid = 0;
    if (!startInWorkingFolder(fileName, &pid))
        return false;
    while (!processEnded(pid)) {
        if (giveUp && giveUp())
            break;
        QThread::msleep(kWaitSliceMs);
    }
    return true;
}

bool openInTextEditor(const QString &fileName)
{
    static const char *const viewers[]
        = { "xdg-open", "gnome-text-editor", "gedit", "kate", "mousepad", "xed" };
    for (const char *viewer : viewers) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(viewer));
        if (!found.isEmpty())
            return startDetached(found, { QDir::current().absoluteFilePath(fileName) }, nullptr);
    }
    return false;
}

std::optional<DiskSpace> diskSpace(const QString &folder)
{
    struct statvfs figures;
    int result;
    do {
        result = ::statvfs(QFile::encodeName(folder).constData(), &figures);
    } while (result != 0 && errno == EINTR);
    if (result != 0 || figures.f_frsize == 0)
        return std::nullopt;
    const auto bytes = [&](fsblkcnt_t blocks) {
        return static_cast<qint64>(blocks) * static_cast<qint64>(figures.f_frsize);
    };
    // f_bavail: the blocks left to a process without root's privilege.
    return DiskSpace { bytes(figures.f_bavail), bytes(figures.f_blocks) };
}

Replacement replaceFile(const QString &from, const QString &to)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return { true, false, QString() };
    return { false, false,
        QStringLiteral("cannot replace %1: %2")
            .arg(to, QString::fromLocal8Bit(std::strerror(errno))) };
}

bool heldByAnotherProgram(const QString &)
{
    return false; // advisory locks only: a reader is never kept out
}

bool followsWindowsNaming()
{
    return false;
}

bool openEmptiedForAppend(QFile &file)
{
    // O_APPEND: the system puts every write at the end of the file.
    return file.open(
        QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Append | QIODevice::Unbuffered);
}

} // namespace platform
