#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class QTextStream;

// What the chunked forms of a build came to.
struct ChunkedForms {
    QStringList errors;
    QByteArray sideFile; // the side file's bytes, to be written before the list
    QStringList mirrorNames; // the chunk files it names, relative to the mirror folder
    int built = 0;
    int reused = 0;
};

// Writes the chunked form (engine/formats/chunkedForm.h) of every listed file that gets one into
// the mirror folder, on a few threads. A form whose file's CRC-32 is the one the mirror's present
// side file gives, and whose chunk files are there, is reused. Chunk files that neither the
// present side file nor the new one names are removed; those of the present one stay for the
// launchers that are still updating from the present list.
ChunkedForms buildChunkedForms(const QStringList &names, const QStringList &paths,
    const std::vector<std::optional<QString>> &versions, const QString &mirrorDir, int jobs,
    QTextStream &out);
