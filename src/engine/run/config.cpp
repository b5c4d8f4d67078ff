/*
 * Gives the built-in settings their starting values. The VANTOR_ macros have fallbacks here, so a
 * build that defines one beforehand overrides it without a change to this code, while file names
 * and extensions come from the shared format constants.
 */
#include "engine/run/config.h"

#include "engine/formats/clientFolderNames.h"
#include "engine/formats/mirrorFormat.h"

#ifndef VANTOR_PATCH_HOST
#define VANTOR_PATCH_HOST "patch.vantorzerith.invalid"
#endif
#ifndef VANTOR_UPDATE_PUBKEY
#define VANTOR_UPDATE_PUBKEY ""
#endif
#ifndef VANTOR_MIRROR_PUBKEY
#define VANTOR_MIRROR_PUBKEY ""
#endif
#ifndef VANTOR_CONNECT_TIMEOUT_MS
#define VANTOR_CONNECT_TIMEOUT_MS 15000
#endif
#ifndef VANTOR_STALL_TIMEOUT_MS
#define VANTOR_STALL_TIMEOUT_MS 30000
#endif

#ifndef VANTOR_CURRENT_VERSION
#define VANTOR_CURRENT_VERSION 7
#endif

int Config::currentVersion = VANTOR_CURRENT_VERSION;
int Config::maxNetworkRetries = 3;
// The host is joined to its neighbours as adjacent string literals, so a build must define the
// macro as a quoted literal, without scheme or slashes around it.
QStringList Config::patchFileUrls = { QStringLiteral("http://" VANTOR_PATCH_HOST "/vantor-patch/")
    + mirrorFormat::kPatchListName };
QString Config::tempPatchFilePath = mirrorFormat::kUpdateProgram;
QString Config::tempPatchScriptPath = mirrorFormat::kUpdateScript;
QString Config::runLockPath = clientFolder::kRunLockFile;
bool Config::clientRepair = false;
bool Config::skipPatch = false;
QString Config::ePackExtension = mirrorFormat::kPackExtension;
QString Config::eIndexExtension = mirrorFormat::kIndexExtension;

int Config::connectTimeoutMs = VANTOR_CONNECT_TIMEOUT_MS;
int Config::stallTimeoutMs = VANTOR_STALL_TIMEOUT_MS;

QString Config::updatePublicKey = QStringLiteral(VANTOR_UPDATE_PUBKEY);
QString Config::mirrorPublicKey = QStringLiteral(VANTOR_MIRROR_PUBKEY);
