#include "minisignTool.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

bool runNatively(const QStringList &arguments, const QString &folder, int limitMs)
{
    QProcess minisign;
    minisign.setWorkingDirectory(folder);
    minisign.start(QStringLiteral("minisign"), arguments);
    minisign.closeWriteChannel();
    if (!minisign.waitForFinished(limitMs)) {
        minisign.kill();
        minisign.waitForFinished(2000);
        return false;
    }
    return minisign.exitStatus() == QProcess::NormalExit && minisign.exitCode() == 0;
}

#ifdef _WIN32
using UnixNameOf = char *(CDECL *)(LPCWSTR);

// Wine's own export that names a Windows path's Linux file; null outside Wine.
UnixNameOf wineUnixNameOf()
{
    // Through void (*)(): GetProcAddress gives every export one type, whatever its own.
    return reinterpret_cast<UnixNameOf>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
}

QString unixPath(UnixNameOf unixNameOf, const QString &path, const QString &folder)
{
    const QString absolute = QDir::toNativeSeparators(QDir(folder).absoluteFilePath(path));
    char *name = unixNameOf(reinterpret_cast<LPCWSTR>(absolute.utf16()));
    if (!name)
        return QString();
    const QString unix = QString::fromUtf8(name);
    HeapFree(GetProcessHeap(), 0, name);
    return unix;
}

QByteArray shellQuoted(const QString &text)
{
    return '\'' + text.toUtf8().replace('\'', "'\\''") + '\'';
}

// A shell script that runs minisign and writes its status last; Wine's start does not wait for
// a Linux program, so the status file tells when it has ended.
bool runThroughWine(
    UnixNameOf unixNameOf, QStringList arguments, const QString &folder, int limitMs)
{
    QTemporaryDir request;
    if (!request.isValid())
        return false;
    for (int i = 0; i + 1 < arguments.size(); ++i) {
        if (QStringList { "-p", "-s", "-m", "-x" }.contains(arguments[i])) {
            arguments[i + 1] = unixPath(unixNameOf, arguments[i + 1], folder);
            ++i;
        }
    }
    const QString status = unixPath(unixNameOf, request.filePath(QStringLiteral("status")), folder);
    QByteArray script
        = "cd " + shellQuoted(unixPath(unixNameOf, folder, folder)) + " || exit 1\nminisign";
    for (const QString &argument : arguments)
        script += ' ' + shellQuoted(argument);
    script += " < /dev/null > /dev/null 2>&1\necho $? > " + shellQuoted(status + ".part")
        + " && mv " + shellQuoted(status + ".part") + ' ' + shellQuoted(status) + '\n';
    QFile file(request.filePath(QStringLiteral("run.sh")));
    if (!file.open(QIODevice::WriteOnly) || file.write(script) != script.size())
        return false;
    file.close();
    const QString scriptPath = unixPath(unixNameOf, file.fileName(), folder);
    if (QProcess::execute(QStringLiteral("start.exe"),
            { QStringLiteral("/unix"), QStringLiteral("/bin/sh"), scriptPath })
        != 0)
        return false;
    QElapsedTimer clock;
    clock.start();
    QFile done(request.filePath(QStringLiteral("status")));
    while (!done.exists() && clock.elapsed() < limitMs)
        QThread::msleep(20);
    return done.open(QIODevice::ReadOnly) && done.readAll().trimmed() == "0";
}
#endif

} // namespace

bool runMinisign(const QStringList &arguments, const QString &folder, int limitMs)
{
#ifdef _WIN32
    if (QStandardPaths::findExecutable(QStringLiteral("minisign")).isEmpty()) {
        if (const UnixNameOf unixNameOf = wineUnixNameOf())
            return runThroughWine(unixNameOf, arguments, folder, limitMs);
    }
#endif
    return runNatively(arguments, folder, limitMs);
}

bool haveMinisign()
{
    if (!QStandardPaths::findExecutable(QStringLiteral("minisign")).isEmpty())
        return true;
#ifdef _WIN32
    // Wine shows the Linux file system as drive Z:.
    return wineUnixNameOf()
        && (QFile::exists(QStringLiteral("Z:/usr/bin/minisign"))
            || QFile::exists(QStringLiteral("Z:/usr/local/bin/minisign")));
#else
    return false;
#endif
}
