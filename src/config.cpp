/*
 * Starting values of the process-wide, changeable settings; a build can replace the patch host and
 * update key through macros.
 */
#include "config.h"

#ifndef VANTOR_PATCH_HOST
// A replacement must be a quoted literal, as it is pasted between literals at compile time.
#define VANTOR_PATCH_HOST "patch.vantorzerith.invalid"
#endif
#ifndef VANTOR_UPDATE_PUBKEY
#define VANTOR_UPDATE_PUBKEY ""
#endif

int Config::currentVersion = 7;
int Config::maxNetworkRetries = 3;
QStringList Config::patchFileUrls = {
    QStringLiteral("http://" VANTOR_PATCH_HOST "/vantor-patch/patchlist")};
QString Config::tempPatchFilePath = QStringLiteral("newpatch.exe");
QString Config::tempPatchScriptPath = QStringLiteral("newpatch.bat");
bool Config::clientRepair = false;
bool Config::skipPatch = false;
// Outside repair, the client file check passes over listed names with this ending.
QString Config::ePackExtension = QStringLiteral(".vnp");
QString Config::eIndexExtension = QStringLiteral(".vnx");

int Config::connectTimeoutMs = 15000;
int Config::stallTimeoutMs = 30000;

QString Config::updatePublicKey = QStringLiteral(VANTOR_UPDATE_PUBKEY);
