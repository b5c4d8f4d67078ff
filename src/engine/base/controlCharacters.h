#pragma once

#include <QChar>
#include <QString>

// Characters that change how the text around them is shown instead of showing themselves:
// the C0 controls and DEL (line breaks, tabs, terminal escapes), the C1 controls U+0080 to
// U+009F (NEL, CSI), the line and paragraph separators U+2028 and U+2029, and Unicode's
// bidirectional controls: the marks U+061C, U+200E, U+200F, the embeddings and overrides
// U+202A to U+202E and the isolates U+2066 to U+2069 (with U+202E, "doc", U+202E, "txt.exe"
// shows as "docexe.txt"). The log writes them escaped, and a listed name may not hold one.
namespace controlCharacters {

bool isControl(QChar c);
bool holdsControl(const QString &text);

// The text with every control written as an escape, all else kept: "\xNN" for the C0 and C1
// controls and DEL ("\x0d", "\x9b"), "\uNNNN" for the others ("\u202e"); lower-case digits.
QString escaped(const QString &text);

} // namespace controlCharacters
