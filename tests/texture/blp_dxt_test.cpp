#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "texture/blp_dxt.h"

using namespace ironquay;

namespace {

// Both vector kernels (SSSE3, and AVX2 where the processor has it) must agree with the scalar ones bit
// for bit: random blocks of every kind and mode,
// at sizes with partial edge blocks and with the data running out part-way.
TEST(BlpDxtKernels, VectorAndScalarAgree) {
    std::mt19937 rng(12345);
    struct Size {
        uint32_t width, height;
    };
    // 36 x 8 leaves one whole block of each row to the single-block kernel after the pairs.
    const Size sizes[] = {{4, 4}, {64, 32}, {6, 6}, {1, 9}, {13, 3}, {33, 17}, {36, 8}};
    for (DxtKind kind : {DxtKind::kDxt1, DxtKind::kDxt3, DxtKind::kDxt5}) {
        const size_t block_size = kind == DxtKind::kDxt1 ? 8 : 16;
        for (bool transparent : {false, true}) {
            for (const Size &size : sizes) {
                const size_t blocks = size_t((size.width + 3) / 4) * ((size.height + 3) / 4);
                std::vector<uint8_t> data(blocks * block_size - (blocks > 2 ? block_size + 3 : 0));
                for (uint8_t &b : data) b = static_cast<uint8_t>(rng());
                // Some blocks with equal endpoints and with a0 == a1, which random bytes rarely give.
                for (size_t at = 0; at + block_size <= data.size(); at += 3 * block_size) {
                    const size_t colour = kind == DxtKind::kDxt1 ? at : at + 8;
                    data[colour + 2] = data[colour];
                    data[colour + 3] = data[colour + 1];
                    if (kind == DxtKind::kDxt5) data[at + 1] = data[at];
                }
                const ByteSpan span(data.data(), data.size());
                const size_t bytes = size_t(size.width) * size.height * 4;
                std::vector<uint8_t> scalar(bytes, 0xCD);
                decode_dxt_with(kind, span, transparent, size.width, size.height, scalar.data(), DxtKernels::kScalar);
                for (DxtKernels kernels : {DxtKernels::kSsse3, DxtKernels::kBest}) {
                    std::vector<uint8_t> vector(bytes, 0xCD);
                    decode_dxt_with(kind, span, transparent, size.width, size.height, vector.data(), kernels);
                    EXPECT_EQ(scalar, vector) << "kind " << int(kind) << " transparent " << transparent << " size "
                                              << size.width << "x" << size.height << " kernels " << int(kernels);
                }
            }
        }
    }
}

} // namespace
