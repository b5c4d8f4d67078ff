#pragma once

#include <QString>
#include <QStringList>

class QTextStream;

struct BuildOptions {
    QString clientDir;
    QString mirrorDir;
    int version = -1;
    QString patchUrl;
    QString patcherFile, patcherUrl; // the new launcher, optional
    QString scriptFile, scriptUrl; // its update script, optional
    QStringList excludes; // extra wildcard patterns of names to leave out
    int jobs = 0; // compression threads; 0: one per core
    QString signKey; // minisign secret key file: write the signed manifest too
    QString updateKey; // minisign secret key file that signs the update files
    qint64 release = -1; // the manifest's release; -1: the time, above the mirror's last one
    // A release not above the highest the mirror folder has held is built all the same.
    bool allowReleaseReset = false;
};

// Writes the patch list and every file the launcher may fetch into the mirror
// folder. Returns the process exit status.
int buildMirror(const BuildOptions &options, QTextStream &out, QTextStream &err);
