#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

// How long caches (a CDN, a proxy, the player's system) may keep each kind of mirror file
// without asking the server again, so that none hides the next release.
namespace cacheHeaders {

enum class Kind {
    List, // the patch list, its manifest and signature: their names never change
    ContentAddressed, // a name made of its content's hash: never changes under that name
    Reused, // any other file: a later release may change it under the same name
};

// Longest time a list or a reused name may be kept without revalidation.
constexpr qint64 kLongestKeepSeconds = 60;

// The kind of a file by its name in the mirror ("patchlist", "data/a.txt", "manifest/HASH...").
Kind kindOf(const QString &mirrorName);

// The Cache-Control value the tool serves and the README recommends for each kind.
QByteArray recommended(Kind kind);

// What in a response's header lines ("Name: value" lines) lets caches keep a file of that kind
// longer than kLongestKeepSeconds without asking again, in words; empty when nothing does.
// servedAt stands in for a missing or unreadable Date header.
QString keepsTooLong(Kind kind, const QByteArray &headerLines, const QDateTime &servedAt);

// What the files a server sent say about caching, gathered file by file: one WARNING line for
// each list file that caches would keep too long, and one for all the reused names that they
// would (naming the first). Holds only those lines, whatever the number of files.
class Findings {
public:
    void note(const QString &mirrorName, const QByteArray &headerLines, const QDateTime &servedAt);
    QStringList warnings() const;

private:
    QStringList listWarnings_;
    int reused_ = 0;
    QString firstReused_, firstReason_;
};

} // namespace cacheHeaders
