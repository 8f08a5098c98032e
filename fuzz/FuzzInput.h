#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>

// Every target defines this entry point: libFuzzer calls it in a fuzzing build, FuzzReplay.cpp
// in the ordinary build, which feeds it the committed corpus files.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// The fuzzer's bytes as a QByteArray that owns a copy (the buffer is not ours to keep).
inline QByteArray fuzzBytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}
