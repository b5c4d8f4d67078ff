#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Scratch folders and the files in them.

// A scratch client folder that is the working folder while the object lives.
class ScratchFolder {
public:
    ScratchFolder();
    // A scratch folder inside an existing folder (e.g. on a chosen file system).
    explicit ScratchFolder(const QString &under);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    QString path() const { return dir_.path(); }
    QString file(const QString &name) const { return dir_.filePath(name); }
    void write(const QString &name, const QByteArray &content) const;
    QByteArray read(const QString &name) const;

private:
    QTemporaryDir dir_;
    QString previous_;
};

// Creates the missing folders on the way; false when the file cannot be written whole.
bool writeFile(const QString &path, const QByteArray &content);
QByteArray readFile(const QString &path); // empty when the file cannot be read
// The names of all files under a folder, relative to it, sorted; extra adds to the filter
// (QDir::System for sockets, pipes and broken links too).
QStringList filesUnder(const QString &folder, QDir::Filters extra = {});
