/*
 * Replaces a file's contents with a byte vector; closing before the stream check lets a failed
 * open, write or final flush return false.
 */
#include "writers/byte_writer.h"

#include <filesystem>
#include <fstream>

namespace ironquay::writers {

bool write_bytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return !out.fail();
}

} // namespace ironquay::writers
