// What the platform layer does the same way on every system.
#include "platform/platform_common.h"
#include "platform/platform.h"

namespace platform {

FileLock::~FileLock()
{
    unlock();
}

bool FileLock::lock(const QString &path)
{
    return acquire(path, true) == Attempt::Locked;
}

FileLock::Attempt FileLock::tryLock(const QString &path)
{
    return acquire(path, false);
}

bool startProgram(const QString &fileName)
{
    return startInWorkingFolder(fileName, nullptr);
}

} // namespace platform
