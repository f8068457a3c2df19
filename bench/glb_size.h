#pragma once

#include "gltf/gltf_document.h"

#include <cstddef>
#include <ostream>
#include <streambuf>

// The size of a document's binary glTF, finished and serialised into a stream that only counts, so that
// serialising measures the writer and not a copy into memory.
inline size_t serialised_glb_size(ironquay::gltf::Document &document) {
    class CountingBuffer : public std::streambuf {
    public:
        size_t count = 0;

    protected:
        std::streamsize xsputn(const char *, std::streamsize n) override {
            count += size_t(n);
            return n;
        }
        int overflow(int c) override {
            ++count;
            return c;
        }
    };
    CountingBuffer buffer;
    std::ostream out(&buffer);
    document.write_glb(out);
    return buffer.count;
}
