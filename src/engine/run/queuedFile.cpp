/*
 * Builds the record that carries one file through a run: where it lies on disk, the URL shown and
 * the URL requested, whether to unpack it and what the manifest says of it. Both other factories
 * start from fromUrl and change what differs. fetchOnce holds the body against arrivingForm, and
 * downloadFile passes unpackedForm on to bz2Decompress.
 */
#include "engine/run/queuedFile.h"

#include "engine/formats/listedNames.h"
#include "engine/formats/mirrorFormat.h"

QString diskPathOf(const QString &name)
{
    QString path = name;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path;
}

QueuedFile QueuedFile::fromUrl(
    const QString &url, const QString &name, const mirrorManifest::Entry *signedEntry)
{
    return { name, diskPathOf(name), url, url, signedEntry,
        name.endsWith(mirrorFormat::kCompressedSuffix) };
}

QueuedFile QueuedFile::fromMirror(
    const QString &mirrorPrefix, const QString &name, const mirrorManifest::Entry *signedEntry)
{
    QueuedFile file = fromUrl(mirrorPrefix + name, name, signedEntry);
    file.requestUrl = mirrorPrefix + QString::fromLatin1(listedNames::urlPathOf(name));
    return file;
}

QueuedFile QueuedFile::ofSelfUpdate(const QString &url, const QString &name)
{
    // No signed entry is passed, so both forms are null and the manifest checks are skipped;
    // checkUpdateFile verifies the unpacked file instead.
    QueuedFile file = fromUrl(url, name);
    file.unpack = true;
    return file;
}

const mirrorManifest::Form *QueuedFile::arrivingForm() const
{
    if (!signedEntry)
        return nullptr;
    // A ".bz" name whose entry has no packed form is itself the listed file, so its body is held
    // against the file form.
    return name.endsWith(mirrorFormat::kCompressedSuffix) && signedEntry->packed
        ? &*signedEntry->packed
        : &signedEntry->file;
}

const mirrorManifest::Form *QueuedFile::unpackedForm() const
{
    return signedEntry ? &signedEntry->file : nullptr;
}
