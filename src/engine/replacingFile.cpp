#include "engine/replacingFile.h"

#include <QFile>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <cstring>
#endif

ReplacingFile::ReplacingFile(const QString &targetPath)
    : target_(targetPath)
    , temporary_(targetPath + QStringLiteral(".vantor-part"))
{
}

ReplacingFile::~ReplacingFile()
{
    cancel();
}

bool ReplacingFile::open()
{
    QFile::remove(temporary_.fileName()); // a leftover of a killed run
    if (temporary_.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return true;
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
    if (committed_ || !temporary_.isOpen())
        return;
    temporary_.close();
    temporary_.remove();
}

bool replaceFile(const QString &from, const QString &to, QString *error)
{
#ifdef _WIN32
    if (MoveFileExW(reinterpret_cast<const wchar_t *>(from.utf16()),
            reinterpret_cast<const wchar_t *>(to.utf16()), MOVEFILE_REPLACE_EXISTING))
        return true;
    if (error)
        *error = QStringLiteral("cannot replace %1 (error %2)")
                     .arg(to, QString::number(GetLastError()));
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
