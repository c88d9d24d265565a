#pragma once

#include <QString>

// The model typed into the live search box. Its length rule counts the bytes
// of the 8-bit text: GBK's two bytes for a Chinese character, and GB18030's
// four for a character GBK lacks, which the key keeps instead of a '?'.
namespace SearchKey {

// Shorter keys are refused.
constexpr int kMinBytes = 3;

// The box's text with blanks and control characters trimmed off both ends.
QString fromText(const QString &text);

// The key's length in bytes as the rule counts it.
int byteLength(const QString &key);

inline bool isLongEnough(const QString &key) { return byteLength(key) >= kMinBytes; }

} // namespace SearchKey
