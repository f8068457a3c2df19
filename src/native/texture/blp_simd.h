#pragma once
// Vector support shared by the BLP decoders: SSSE3 kernels are compiled per function (the library is
// built for baseline x86-64) and chosen at run time; other targets use the scalar code.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define IRONQUAY_BLP_SSSE3 1
#include <tmmintrin.h>
#define IRONQUAY_TARGET_SSSE3 __attribute__((target("ssse3")))
#include <immintrin.h>
#define IRONQUAY_TARGET_AVX2 __attribute__((target("avx2")))

namespace ironquay {
inline bool cpu_has_ssse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
inline bool cpu_has_avx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
} // namespace ironquay
#endif
