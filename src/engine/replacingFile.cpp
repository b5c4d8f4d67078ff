#include "engine/replacingFile.h"

#include <QFile>

#ifdef _WIN32
#include "platform/platform_common.h"

#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <cstring>
#endif

ReplacingFile::ReplacingFile(const QString &targetPath)
    : target_(targetPath)
    , temporary_(targetPath + QLatin1String(kPartSuffix))
{
}

ReplacingFile::~ReplacingFile()
{
    cancel();
}

bool ReplacingFile::open()
{
    QFile::remove(temporary_.fileName()); // a leftover of a killed run
    if (temporary_.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        created_ = true;
        return true;
    }
    error_ = temporary_.errorString();
    return false;
}

bool ReplacingFile::write(const char *data, qint64 size)
{
    if (temporary_.write(data, size) == size)
        return true;
    error_ = temporary_.errorString();
    return false;
}

bool ReplacingFile::commit()
{
    if (!temporary_.isOpen()) {
        error_ = QStringLiteral("not open");
        return false;
    }
    if (!temporary_.flush()) {
        error_ = temporary_.errorString();
        return false;
    }
    temporary_.close();
    if (!replaceFile(temporary_.fileName(), target_, &error_))
        return false;
    committed_ = true;
    return true;
}

void ReplacingFile::cancel()
{
    // Also after a commit whose move failed: the temporary file is closed by then, and a
    // full-size copy of the target must not stay behind.
    if (committed_ || !created_)
        return;
    temporary_.close();
    temporary_.remove();
    created_ = false;
}

bool replaceFile(const QString &from, const QString &to, QString *error)
{
#ifdef _WIN32
    DWORD failure = ERROR_SUCCESS;
    const auto move = [&] {
        if (MoveFileExW(reinterpret_cast<const wchar_t *>(from.utf16()),
                reinterpret_cast<const wchar_t *>(to.utf16()), MOVEFILE_REPLACE_EXISTING))
            return true;
        failure = GetLastError();
        return false;
    };
    // Another program that holds the target open for a moment (a virus scanner, the game)
    // makes the move fail with one of these; it is tried again for a short while.
    const auto held = [&] {
        return failure == ERROR_SHARING_VIOLATION || failure == ERROR_ACCESS_DENIED
            || failure == ERROR_LOCK_VIOLATION;
    };
    if (platform::retryWhileBusy(move, held))
        return true;
    if (error)
        *error = QStringLiteral("cannot replace %1 (error %2)").arg(to, QString::number(failure));
    return false;
#else
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (error)
        *error = QStringLiteral("cannot replace %1: %2")
                     .arg(to, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
#endif
}
