#pragma once

#include <QByteArray>

#include <stdexcept>

// Standard Base64 (RFC 4648 basic alphabet, "=" padding, never a line
// break), the form in which the model queue keeps each model's GBK bytes.
namespace Base64 {

class DecodeError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

QByteArray encode(const QByteArray &bytes);

// Decodes a text whose length is a multiple of four, group by group: a
// group of four characters gives three bytes, one whose third character is
// "=" gives one, one whose fourth character is "=" gives two. Another
// length, or a character outside the alphabet and "=", raises DecodeError.
QByteArray decode(const QByteArray &text);

} // namespace Base64
