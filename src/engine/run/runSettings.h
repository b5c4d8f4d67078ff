#pragma once

#include <QString>
#include <QStringList>

// The settings of one patch run, taken as a value by whoever makes the worker. Their names are
// those of the built-in settings (Config), which builtIn() copies; a test makes its own value
// (a loopback mirror, short time limits) instead of changing the globals.
struct RunSettings {
    int currentVersion = 0;
    int maxNetworkRetries = 0;
    QStringList patchFileUrls;
    QString tempPatchFilePath;
    QString tempPatchScriptPath;
    QString runLockPath;
    bool clientRepair = false;
    QString ePackExtension;
    QString eIndexExtension;
    int connectTimeoutMs = 0;
    int stallTimeoutMs = 0;
    QString updatePublicKey;
    QString mirrorPublicKey;

    // The built-in settings as they stand now: read where the worker is made, after the
    // start-up has applied its command line.
    static RunSettings builtIn();
};
