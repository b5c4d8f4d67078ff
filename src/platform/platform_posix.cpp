// Stand-ins for the Windows services, so the launcher builds and runs on
// POSIX systems: the error box goes to standard error, ".bat" scripts run
// through /bin/sh, and a viewer found on PATH plays the text editor.
#include "platform/platform.h"
#include "platform/platform_common.h"
#include "platform/proxyRules.h"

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
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {

void showLastResortBox(const QString &caption, const QString &text)
{
    std::fprintf(
        stderr, "[%s] %s\n", caption.toLocal8Bit().constData(), text.toLocal8Bit().constData());
    std::fflush(stderr);
}

namespace {

// Tries to replace a link under a name of the launcher's own this many times; another program
// that keeps putting links there wins, and the open fails.
constexpr int kLinkReplacements = 3;

// What open() with O_NOFOLLOW says when the name is a symbolic link (EMLINK on some BSDs).
bool isSymbolicLink(int error)
{
    return error == ELOOP || error == EMLINK;
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Opens (creating) a file of the launcher's own without following a symbolic link under its
// name: the link is removed, and the file created in its place. -1 with errno on failure.
int openOwnFile(const QByteArray &path, int flags, bool *replacedLink)
{
    for (int attempt = 0; attempt <= kLinkReplacements; ++attempt) {
        const int fd = ::open(path.constData(), flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || !isSymbolicLink(errno) || attempt == kLinkReplacements)
            return fd;
        if (::unlink(path.constData()) != 0 && errno != ENOENT)
            return -1;
        *replacedLink = true;
    }
    return -1;
}

} // namespace

// flock() locks belong to the open file, so two FileLocks of one process
// exclude each other as two processes do; O_CLOEXEC keeps started programs
// from inheriting the lock.
FileLock::Attempt FileLock::acquire(const QString &path, bool wait)
{
    if (handle_ >= 0)
        return Attempt::Locked;
    const int fd = openOwnFile(QFile::encodeName(path), O_RDWR, &replacedLink_);
    if (fd < 0) {
        error_ = systemError(errno);
        return Attempt::Failed;
    }
    int result;
    do {
        result = ::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const bool held = errno == EWOULDBLOCK;
        error_ = systemError(errno);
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

// The variables alone: there is no system-wide setting to read.
ProxyRoute proxyFor(const QString &url)
{
    ProxyRoute route;
    proxyRules::fromVariables(
        QUrl(url), [](const char *name) { return qEnvironmentVariable(name); }, &route);
    return route;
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

OwnFile openEmptiedForAppend(QFile &file)
{
    const QByteArray path = QFile::encodeName(file.fileName());
    bool replacedLink = false;
    for (int attempt = 0; attempt <= kLinkReplacements; ++attempt) {
        // O_APPEND: the system puts every write at the end of the file. Not O_TRUNC: a hard
        // link's other name must keep its content.
        const int fd = openOwnFile(path, O_WRONLY | O_APPEND, &replacedLink);
        if (fd < 0)
            return OwnFile::Failed;
        struct stat status;
        if (::fstat(fd, &status) != 0) {
            ::close(fd);
            return OwnFile::Failed;
        }
        if (S_ISREG(status.st_mode) && status.st_nlink > 1) {
            ::close(fd);
            if (::unlink(path.constData()) != 0)
                return OwnFile::Failed;
            replacedLink = true;
            continue;
        }
        if ((S_ISREG(status.st_mode) && ::ftruncate(fd, 0) != 0)
            || !file.open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
                QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return OwnFile::Failed;
        }
        return replacedLink ? OwnFile::ReplacedLink : OwnFile::Opened;
    }
    return OwnFile::Failed;
}

bool openOwnFileForReading(QFile &file)
{
    const int fd
        = ::open(QFile::encodeName(file.fileName()).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return true;
    ::close(fd);
    return false;
}

} // namespace platform
