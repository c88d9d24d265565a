#pragma once

#include <QByteArray>

// The standard text-to-integer conversion of the program: leading spaces, an
// optional sign, then decimal digits up to the end of the text, or a
// hexadecimal number introduced by "$", "x" or "0x". Anything else (trailing
// blanks included) or a value outside the signed 32-bit range fails.
bool convertToInt32(const QByteArray &text, qint32 *value);

// True when the text holds more than blanks and converts (see above).
bool IsInteger(const QByteArray &text);
