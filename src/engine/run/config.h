#pragma once

#include <QString>
#include <QStringList>

// Settings built into the program, read by the start-up, the window and the
// tools. A patch worker is handed a copy of those of the run
// (RunSettings::builtIn(), taken where the worker is made), so a test gives a
// worker a value of its own instead of changing these. The program itself
// writes only clientRepair, once, before the window and the worker exist.
struct Config {
    static int currentVersion;
    static int maxNetworkRetries;
    static QStringList patchFileUrls;
    static QString tempPatchFilePath;
    static QString tempPatchScriptPath;
    // Held by the worker for its whole run, so that one folder sees one patch
    // run at a time. The launcher's own: never fetched, listed or cleaned.
    static QString runLockPath;
    static bool clientRepair;
    static bool skipPatch;
    static QString ePackExtension;
    static QString eIndexExtension;

    // Time limits of every HTTP transfer, in milliseconds: to connect, and of
    // silence while a transfer runs.
    static int connectTimeoutMs;
    static int stallTimeoutMs;

    // The minisign public key (its base64 line) that self-update files must be
    // signed with; empty means no self-update can pass the check.
    static QString updatePublicKey;

    // The minisign public key (its base64 line) that signs the mirror's manifest. Empty: the
    // patch list and the files are taken as the mirror serves them (checked by CRC-32 only).
    // Set: a patch list is used only with a valid manifest, and every fetched file must match
    // its size and hash there.
    static QString mirrorPublicKey;
};
