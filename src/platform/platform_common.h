#pragma once

#include <QString>

namespace platform {

// Poll interval of the waits on started programs.
constexpr int kWaitSliceMs = 50;

// ".bat" scripts run through the command interpreter, not on their own.
inline bool isScript(const QString &fileName)
{
    return fileName.endsWith(QLatin1String(".bat"), Qt::CaseInsensitive);
}

} // namespace platform
