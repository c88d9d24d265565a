#pragma once

#include <QByteArray>
#include <QString>

// The program's 8-bit texts are code page 936 (GBK) bytes, whatever the
// machine's locale: byte counts drive several rules, and a Chinese
// character counts two. Every conversion between those bytes and QString
// goes through here.
namespace Gbk {

// Characters GBK cannot represent become '?', as the Windows converter does.
QByteArray fromUnicode(const QString &text);
// The same, appended to `out`: no text of its own for each value when many
// values go into one buffer.
void appendFromUnicode(QByteArray &out, QStringView text);
// Bytes that form no GBK character become '?'.
QString toUnicode(const QByteArray &bytes);

// Length of the text once converted to GBK bytes.
int byteLength(const QString &text);

// Removes leading and trailing characters whose code is at most that of
// the blank (spaces and control characters).
QByteArray trimmed(const QByteArray &bytes);
QString trimmed(const QString &text);

// True when nothing but blanks and control characters is left.
inline bool isBlank(const QByteArray &bytes) { return trimmed(bytes).isEmpty(); }

// GB18030, for texts that leave the program (the exports, keys sent to sites
// that read GBK): every character GBK has, with GBK's two bytes, and every
// other character in GB18030's four bytes, so that nothing becomes '?'. The
// one exception is the euro sign, which code page 936 writes as the single
// byte 0x80 and GB18030 as A2 E3. A lone surrogate (no character) is
// written as U+FFFD.
QByteArray toGb18030(QStringView text);
void appendGb18030(QByteArray &out, QStringView text);

// Reads GB18030 bytes (GBK's among them) for texts that come in, such as a
// list saved by Notepad as "ANSI". False, with `text` untouched, when the
// bytes are no GB18030 text: a byte that starts no character, a character
// cut short, a code GB18030 does not assign.
bool fromGb18030(QByteArrayView bytes, QString *text);

} // namespace Gbk
