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

// Decodes a text whose length is a multiple of four; anything else, or a
// character outside the alphabet, raises DecodeError.
QByteArray decode(const QByteArray &text);

} // namespace Base64
