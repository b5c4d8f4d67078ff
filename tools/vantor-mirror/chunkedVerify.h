#pragma once

#include "engine/formats/mirrorManifest.h"
#include "engine/formats/patchList.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QTextStream;

// Makes a mirror file available on disk under *path; empty on success, else why not
// ("missing" when it is not there).
using FetchMirrorFile = std::function<QString(const QString &name, QString *path)>;

// Checks the side file of chunked forms (absent: the mirror has none) and every form it names:
// the form must be of a listed file at its listed CRC-32 (STALE otherwise), its index must
// carry its name's hash and add up to the file, and every chunk of the data file must unpack
// to its size and hash and all of them to the file's size, CRC-32 and hash (BROKEN). With a
// manifest, the side file and the chunk files must be in it at their sizes and hashes.
void verifyChunkedForms(const std::optional<QByteArray> &sideFile, const PatchList &list,
    const mirrorManifest::Manifest *manifest, const FetchMirrorFile &fetch, QStringList &problems,
    QTextStream &out);
