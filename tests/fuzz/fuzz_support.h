#pragma once

// Shared set-up of the libFuzzer targets: a private HOME, a quiet logger that
// keeps nothing, a fixed clock and helpers to hand an input to a file reader.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace velmora::fuzz {

// Once per process: QCoreApplication, HOME in a fresh temporary folder, no
// log output, the clock held at a fixed instant.
void init();

// The private HOME chosen by init().
QString home();

QByteArray bytes_of(const std::uint8_t* data, std::size_t size);

// Writes `bytes` to `path`, replacing it (folders created as needed).
void write_file(const QString& path, const QByteArray& bytes);

}
