#include "engine/run/runSettings.h"

#include "engine/run/config.h"

RunSettings RunSettings::builtIn()
{
    RunSettings settings;
    settings.currentVersion = Config::currentVersion;
    settings.maxNetworkRetries = Config::maxNetworkRetries;
    settings.patchFileUrls = Config::patchFileUrls;
    settings.tempPatchFilePath = Config::tempPatchFilePath;
    settings.tempPatchScriptPath = Config::tempPatchScriptPath;
    settings.runLockPath = Config::runLockPath;
    settings.clientRepair = Config::clientRepair;
    settings.ePackExtension = Config::ePackExtension;
    settings.eIndexExtension = Config::eIndexExtension;
    settings.connectTimeoutMs = Config::connectTimeoutMs;
    settings.stallTimeoutMs = Config::stallTimeoutMs;
    settings.updatePublicKey = Config::updatePublicKey;
    settings.mirrorPublicKey = Config::mirrorPublicKey;
    return settings;
}
