// Archive bytes through the plain archive layer: open, list every name, read every file. The library opens
// archives by path, so each input becomes the contents of one file kept in memory.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/archive_header.h"
#include "archive/archive_set.h"
#include "writers/mpq_maker.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t max_size);

namespace {

// One in-memory file, rewritten for every input.
const std::string &input_path() {
    static const std::string path = [] {
        const int fd = memfd_create("fuzz_mpq", 0);
        if (fd < 0) std::abort();
        return "/proc/self/fd/" + std::to_string(fd);
    }();
    return path;
}

bool store_input(const uint8_t *data, size_t size) {
    const int fd = std::stoi(input_path().substr(sizeof("/proc/self/fd/") - 1));
    return ftruncate(fd, 0) == 0 && (size == 0 || pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!store_input(data, size)) std::abort();
    ironquay::ArchiveSet archives;
    ironquay::Messages messages;
    if (!archives.open_archive(input_path(), 0, messages)) return 0;
    std::vector<uint8_t> bytes;
    // The layer never asks for more than the stored bytes can hold.
    const auto destination = [&bytes, size](size_t wanted) -> uint8_t * {
        if (wanted > size * ironquay::kMaxExpansion) std::abort();
        bytes.assign(wanted, 0);
        return bytes.data();
    };
    for (const std::string &name : archives.list_files("*")) {
        archives.has_file(name);
        archives.read_file(name, destination, messages);
    }
    archives.info();
    return 0;
}

// Half the mutations see the hash and block tables decrypted, so that a change lands on one entry's
// position, size or flags instead of scrambling every entry after it.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t max_size, unsigned int seed) {
    if ((seed & 1) == 0) return LLVMFuzzerMutate(data, size, max_size);
    ironquay::writers::crypt_mpq_tables(data, size, false);
    size = LLVMFuzzerMutate(data, size, max_size);
    ironquay::writers::crypt_mpq_tables(data, size, true);
    return size;
}
