#include "engine/replacingFile.h"

#include "platform/platform.h"

#include <QFile>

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
    if (!platform::replaceFile(temporary_.fileName(), target_, &error_))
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
