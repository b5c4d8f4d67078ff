#include "engine/files/replacingFile.h"

#include "engine/formats/clientFolderNames.h"
#include "platform/platform.h"

#include <QFile>

ReplacingFile::ReplacingFile(const QString &targetPath)
    : target_(targetPath)
    , temporary_(targetPath + clientFolder::kPartSuffix)
{
}

ReplacingFile::~ReplacingFile()
{
    cancel();
}

Outcome ReplacingFile::open()
{
    // Created only where no file stands, so never through a link; a leftover of a killed run
    // is removed first. Seldom there: looking for it only when the creation fails saves a
    // system call per file.
    bool opened = temporary_.open(QIODevice::WriteOnly | QIODevice::NewOnly);
    if (!opened && QFile::remove(temporary_.fileName()))
        opened = temporary_.open(QIODevice::WriteOnly | QIODevice::NewOnly);
    if (opened) {
        created_ = true;
        return Outcome::success();
    }
    return Outcome::failure(temporary_.errorString());
}

Outcome ReplacingFile::write(const char *data, qint64 size)
{
    if (temporary_.write(data, size) == size)
        return Outcome::success();
    return Outcome::failure(temporary_.errorString());
}

Outcome ReplacingFile::commit()
{
    if (!temporary_.isOpen())
        return Outcome::failure(QStringLiteral("not open"));
    if (!temporary_.flush())
        return Outcome::failure(temporary_.errorString());
    temporary_.close();
    const platform::Replacement replaced = platform::replaceFile(temporary_.fileName(), target_);
    targetHeld_ = replaced.targetHeld;
    if (!replaced.done)
        return Outcome::failure(replaced.error);
    committed_ = true;
    return Outcome::success();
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
