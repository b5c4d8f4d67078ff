#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// Builds that would look fine and still never reach players.

// The packs whose CRC-32 changed since the previous list while their index's did not, one
// text each: a normal launcher run fetches a pack only with its index, so players would keep
// the old pack (only a repair run fetches it). versions go with names; previous is the last
// list's name -> CRC-32 text (empty for a first build).
QStringList packsChangedWithoutIndex(const QStringList &names,
    const std::vector<std::optional<QString>> &versions, const QHash<QString, QString> &previous);

// Why the mirror folder may not lie where it is asked to: the client folder itself, or inside
// it, once symbolic links, "." and ".." and trailing slashes are resolved (also for a mirror
// folder that does not exist yet). Empty when it may.
QString mirrorFolderProblem(const QString &clientDir, const QString &mirrorDir);
