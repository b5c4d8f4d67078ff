#include "testSettings.h"

namespace {

constexpr int kLoopbackTimeoutMs = 2000;

} // namespace

RunSettings loopbackSettings(const QStringList &listUrls)
{
    RunSettings settings = RunSettings::builtIn();
    settings.patchFileUrls = listUrls;
    settings.connectTimeoutMs = kLoopbackTimeoutMs;
    settings.stallTimeoutMs = kLoopbackTimeoutMs;
    return settings;
}
