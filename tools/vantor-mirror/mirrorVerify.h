#pragma once

#include <QString>

class QTextStream;

// Checks a mirror against its own patch list: every file a launcher could
// queue must be there and unpack to the listed CRC-32. The source is the URL
// of the patch list or a mirror folder. Returns the process exit status.
//
// The signed manifest beside the list (patchlist.manifest): with publicKey (a
// minisign .pub file or its key line) its signature and its binding of the list
// are checked; with or without, every file's size and hash are checked against
// it, and a name it does not cover is a problem.
//
// The self-update (see updateFiles::check): checked when its files are there, when the list's
// Version is above this tool's launcher version, or when updatePublicKey (a minisign .pub
// file or its key line) is given, which its signatures must then hold for.
int verifyMirror(const QString &source, const QString &publicKey, const QString &updatePublicKey,
    QTextStream &out, QTextStream &err);
