#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>

namespace norvik::fuzz {

// A fuzz input as bytes.
QByteArray bytesOf(const std::uint8_t* data, std::size_t size);

// An input as a failed property prints it: text as it is, bytes escaped and cut at 200.
std::string describe(const QString& text);
std::string describe(const QByteArray& bytes);

}  // namespace norvik::fuzz
