#pragma once

#include <QString>

// A file held open by this process the way another Windows program holds one
// (a running game, a virus scanner): others may read it or not, as asked, but
// none may delete, rename or replace it while the hold lasts. Windows only;
// elsewhere hold() fails.
class FileHold {
public:
    enum class Sharing { ReadOnly, Nothing };

    FileHold() = default;
    ~FileHold() { release(); }
    FileHold(const FileHold &) = delete;
    FileHold &operator=(const FileHold &) = delete;

    bool hold(const QString &path, Sharing sharing);
    void release();

private:
    void *handle_ = nullptr;
};
