#pragma once

#include <QByteArray>
#include <QString>

// The model typed into the live search box, as the 8-bit (GBK) text the
// length rule counts in: a Chinese character is two bytes.
namespace SearchKey {

// Shorter keys are refused.
constexpr int kMinBytes = 3;

// The box's text in GBK with blanks and control characters trimmed off both ends.
QByteArray fromText(const QString &text);

inline bool isLongEnough(const QByteArray &key) { return key.size() >= kMinBytes; }

} // namespace SearchKey
