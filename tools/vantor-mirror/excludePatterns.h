#pragma once

#include <QList>
#include <QRegularExpression>
#include <QStringList>

// The wildcards of --exclude, matched against a client file's whole name (with "/"):
// "*" any characters within one folder, "?" one such character, "[abc]" / "[!abc]" one of or
// none of them, and "**" any characters across folders ("**/" also none: "**/*.pdb" matches
// "a.pdb" and "x/y/a.pdb"). Letter case counts.
QRegularExpression excludePattern(const QString &wildcard);
QList<QRegularExpression> excludePatterns(const QStringList &wildcards);
bool matchesAny(const QString &name, const QList<QRegularExpression> &patterns);
