#include "scratch.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

ScratchFolder::ScratchFolder()
    : previous_(QDir::currentPath())
{
    QDir::setCurrent(dir_.path());
}

ScratchFolder::ScratchFolder(const QString &under)
    : dir_(under + QStringLiteral("/scratch-XXXXXX"))
    , previous_(QDir::currentPath())
{
    QDir::setCurrent(dir_.path());
}

ScratchFolder::~ScratchFolder()
{
    QDir::setCurrent(previous_);
}

void ScratchFolder::write(const QString &name, const QByteArray &content) const
{
    const QString target = file(name);
    QDir().mkpath(QFileInfo(target).path());
    QFile out(target);
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        out.write(content);
}

QByteArray ScratchFolder::read(const QString &name) const
{
    QFile in(file(name));
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile out(path);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && out.write(content) == content.size();
}

QByteArray readFile(const QString &path)
{
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

QStringList filesUnder(const QString &folder, QDir::Filters extra)
{
    QStringList names;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | extra,
        QDirIterator::Subdirectories);
    const QDir base(folder);
    while (it.hasNext())
        names << base.relativeFilePath(it.next());
    names.sort();
    return names;
}
