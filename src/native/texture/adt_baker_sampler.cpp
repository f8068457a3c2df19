#include "texture/adt_baker_sampler.h"

#include "common/read_whole_file.h"

#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define IRONQUAY_BAKE_SSE2 1
#else
#define IRONQUAY_BAKE_SSE2 0
#endif

namespace ironquay {

namespace {

// byte / 255 for every byte, so the scalar paths look the quotient up instead of dividing.
struct UnitTable {
    float v[256];
    constexpr UnitTable() : v() {
        for (int i = 0; i < 256; ++i) v[i] = static_cast<float>(i) / 255.0f;
    }
};
constexpr UnitTable kUnit{};

// 1/255 split in two: b * hi is exact for a byte b, so b * hi + b * lo rounds once and lands on the
// correctly rounded b / 255 for every byte (checked below). Lets the vector path convert four channels
// with multiplies instead of a table or a division.
constexpr float kUnitHi = 0x1.01p-8f;
constexpr float kUnitLo = 0x1.010102p-24f;
constexpr bool unit_split_is_exact() {
    for (int b = 0; b < 256; ++b) {
        if (static_cast<float>(b) * kUnitHi + static_cast<float>(b) * kUnitLo != kUnit.v[b]) return false;
    }
    return true;
}
static_assert(unit_split_is_exact(), "the split reciprocal must reproduce byte / 255 exactly");

constexpr float kCellScale = 63.999f;

// The two texels that straddle a coordinate along one axis, and the weight of the second.
struct Tap {
    int64_t a = 0;
    int64_t b = 0;
    float f = 0.0f;
};

Tap axis_tap(float coord, int32_t size) {
    if (!std::isfinite(coord)) coord = 0.0f;
    const float x = (coord - std::floor(coord)) * static_cast<float>(size) - 0.5f;
    const float x0 = std::floor(x);
    Tap tap;
    tap.f = x - x0;
    tap.a = static_cast<int64_t>(x0) % size;
    if (tap.a < 0) tap.a += size;
    tap.b = (tap.a + 1) % size;
    return tap;
}

// Alpha-map cell along one axis for the pixel whose centre lies at fraction v of the chunk.
int64_t alpha_cell(float v) {
    const float cell = std::floor(v * kCellScale);
    if (!(cell > 0.0f)) return 0;
    if (cell > static_cast<float>(kAlphaMapSide - 1)) return kAlphaMapSide - 1;
    return static_cast<int64_t>(cell);
}

inline float lerp(float a, float b, float f) { return a + (b - a) * f; }

inline float bilerp_channel(uint32_t t00, uint32_t t10, uint32_t t01, uint32_t t11, int shift, float fx, float fy) {
    const float top = lerp(kUnit.v[(t00 >> shift) & 0xFF], kUnit.v[(t10 >> shift) & 0xFF], fx);
    const float bottom = lerp(kUnit.v[(t01 >> shift) & 0xFF], kUnit.v[(t11 >> shift) & 0xFF], fx);
    return lerp(top, bottom, fy);
}

// Texels are little-endian RGBA words: red in the low byte.
inline LayerColor bilinear(uint32_t t00, uint32_t t10, uint32_t t01, uint32_t t11, float fx, float fy) {
    LayerColor out;
    out.r = bilerp_channel(t00, t10, t01, t11, 0, fx, fy);
    out.g = bilerp_channel(t00, t10, t01, t11, 8, fx, fy);
    out.b = bilerp_channel(t00, t10, t01, t11, 16, fx, fy);
    return out;
}

inline uint8_t to_byte(float v) {
    return static_cast<uint8_t>(std::min(std::max(v, 0.0f), 1.0f) * 255.0f + 0.5f);
}

// Weighted sums of layer colours along one row of a chunk. The vector form runs the scalar arithmetic on
// all channels at once, operation for operation, so both give the same bytes.
#if IRONQUAY_BAKE_SSE2
class RowSum {
public:
    explicit RowSum(int64_t width) : sums_(static_cast<size_t>(width) * 4) {}
    void clear() { std::fill(sums_.begin(), sums_.end(), 0.0f); }
    // top and bottom each hold two horizontally neighbouring texels, the left one in the low word.
    void add(int64_t q, float w, uint64_t top, uint64_t bottom, float fx, float fy) {
        const __m128 vx = _mm_set1_ps(fx);
        __m128 t00, t10, t01, t11;
        units(top, t00, t10);
        units(bottom, t01, t11);
        const __m128 colour = lerp4(lerp4(t00, t10, vx), lerp4(t01, t11, vx), _mm_set1_ps(fy));
        float *sum = &sums_[static_cast<size_t>(q) * 4];
        _mm_storeu_ps(sum, _mm_add_ps(_mm_loadu_ps(sum), _mm_mul_ps(_mm_set1_ps(w), colour)));
    }
    void store(int64_t q, uint8_t *dst) const {
        const __m128 sum = _mm_loadu_ps(&sums_[static_cast<size_t>(q) * 4]);
        const __m128 clamped = _mm_min_ps(_mm_max_ps(sum, _mm_setzero_ps()), _mm_set1_ps(1.0f));
        const __m128 scaled = _mm_add_ps(_mm_mul_ps(clamped, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f));
        const __m128i words = _mm_cvttps_epi32(scaled);
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(words, words), _mm_setzero_si128());
        const uint32_t rgba = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
        dst[0] = static_cast<uint8_t>(rgba);
        dst[1] = static_cast<uint8_t>(rgba >> 8);
        dst[2] = static_cast<uint8_t>(rgba >> 16);
    }

private:
    static __m128 unit4(__m128i lanes) {
        const __m128 f = _mm_cvtepi32_ps(lanes);
        return _mm_add_ps(_mm_mul_ps(f, _mm_set1_ps(kUnitHi)), _mm_mul_ps(f, _mm_set1_ps(kUnitLo)));
    }
    static void units(uint64_t pair, __m128 &left, __m128 &right) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i words = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(&pair)), zero);
        left = unit4(_mm_unpacklo_epi16(words, zero));
        right = unit4(_mm_unpackhi_epi16(words, zero));
    }
    static __m128 lerp4(__m128 a, __m128 b, __m128 f) { return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), f)); }

    std::vector<float> sums_; // four lanes a pixel: R, G, B and an unused alpha
};
#else
class RowSum {
public:
    explicit RowSum(int64_t width) : sums_(static_cast<size_t>(width)) {}
    void clear() { std::fill(sums_.begin(), sums_.end(), LayerColor()); }
    void add(int64_t q, float w, uint64_t top, uint64_t bottom, float fx, float fy) {
        const LayerColor c = bilinear(static_cast<uint32_t>(top), static_cast<uint32_t>(top >> 32),
                                      static_cast<uint32_t>(bottom), static_cast<uint32_t>(bottom >> 32), fx, fy);
        LayerColor &sum = sums_[q];
        sum.r += w * c.r;
        sum.g += w * c.g;
        sum.b += w * c.b;
    }
    void store(int64_t q, uint8_t *dst) const {
        dst[0] = to_byte(sums_[q].r);
        dst[1] = to_byte(sums_[q].g);
        dst[2] = to_byte(sums_[q].b);
    }

private:
    std::vector<LayerColor> sums_;
};
#endif

// Divides the four weights by their sum when it is positive, into out.
inline void normalise_weights(const float (&w)[kMaxBakeLayers], float *out) {
    const float sum = w[0] + w[1] + w[2] + w[3];
#if IRONQUAY_BAKE_SSE2
    __m128 v = _mm_set_ps(w[3], w[2], w[1], w[0]);
    if (sum > 0.0f) v = _mm_div_ps(v, _mm_set1_ps(sum));
    _mm_storeu_ps(out, v);
#else
    for (int k = 0; k < kMaxBakeLayers; ++k) out[k] = sum > 0.0f ? w[k] / sum : w[k];
#endif
}

// Per chunk and layer: the horizontal taps of every output column, as byte offsets into a row.
struct ColumnTaps {
    std::vector<int64_t> a, b;
    std::vector<float> f;
};

} // namespace

LayerColor sample_layer(const LayerTexture &layer, float s, float t) {
    if (!layer.valid) return LayerColor();
    const ByteSpan px = span_of(layer.pixels);
    const Tap tx = axis_tap(s, layer.width);
    const Tap ty = axis_tap(t, layer.height);
    const int64_t stride = static_cast<int64_t>(layer.width) * 4;
    const int64_t row0 = ty.a * stride;
    const int64_t row1 = ty.b * stride;
    return bilinear(read_u32(px, row0 + tx.a * 4), read_u32(px, row0 + tx.b * 4), read_u32(px, row1 + tx.a * 4),
                    read_u32(px, row1 + tx.b * 4), tx.f, ty.f);
}

void paint_chunk(const ChunkLayers &chunk, int64_t c, int64_t x0, int64_t y0, int64_t u, uint8_t *out) {
    const int n = std::min(std::max(chunk.count, 0), kMaxBakeLayers);
    if (n == 0 || c <= 0) return;
    const float cf = static_cast<float>(c);

    // Everything that depends on the column alone (each layer's horizontal taps, the alpha cell) is
    // worked out once per chunk, everything that depends on the row alone once per row; the inner loop
    // repeats the arithmetic of sample_layer on those taps.
    bool weighted[kMaxBakeLayers] = {false, false, false, false};
    for (int k = 1; k < n; ++k) weighted[k] = chunk.alpha[k].has(0, kAlphaMapBytes);
    // The layers that can contribute colour; an invalid one still takes its share of the weight.
    int sampled[kMaxBakeLayers] = {0, 0, 0, 0};
    int sampled_count = 0;
    ByteSpan pixels[kMaxBakeLayers];
    ColumnTaps columns[kMaxBakeLayers];
    std::vector<int64_t> cell_col(static_cast<size_t>(c));
    for (int64_t q = 0; q < c; ++q) cell_col[q] = alpha_cell((static_cast<float>(q) + 0.5f) / cf);
    for (int k = 0; k < n; ++k) {
        const LayerTexture *layer = chunk.layers[k];
        if (!layer || !layer->valid) continue;
        sampled[sampled_count++] = k;
        pixels[k] = span_of(layer->pixels);
        ColumnTaps &col = columns[k];
        col.a.resize(static_cast<size_t>(c));
        col.b.resize(static_cast<size_t>(c));
        col.f.resize(static_cast<size_t>(c));
        for (int64_t q = 0; q < c; ++q) {
            const float s = ((static_cast<float>(q) + 0.5f) / cf) * kTextureRepeats;
            const Tap tap = axis_tap(s, layer->width);
            col.a[q] = tap.a * 4;
            col.b[q] = tap.b * 4;
            col.f[q] = tap.f;
        }
    }

    // Per row: the four normalised weights of every pixel (pixel-major), then each layer's contribution
    // in turn.
    std::vector<float> weights(static_cast<size_t>(kMaxBakeLayers * c));
    RowSum sums(c);
    for (int64_t r = 0; r < c; ++r) {
        const float v = (static_cast<float>(r) + 0.5f) / cf;
        const int64_t cell_row = alpha_cell(v) * kAlphaMapSide;
        for (int64_t q = 0; q < c; ++q) {
            const int64_t cell = cell_row + cell_col[q];
            float w[kMaxBakeLayers] = {0.0f, 0.0f, 0.0f, 0.0f};
            for (int k = 1; k < n; ++k) {
                if (weighted[k]) w[k] = kUnit.v[read_u8(chunk.alpha[k], cell)];
            }
            w[0] = std::max(0.0f, 1.0f - w[1] - w[2] - w[3]);
            normalise_weights(w, &weights[static_cast<size_t>(q) * kMaxBakeLayers]);
        }

        sums.clear();
        const float t = v * kTextureRepeats;
        for (int i = 0; i < sampled_count; ++i) {
            // An invalid layer keeps its share of the weight and adds nothing: it darkens.
            const int k = sampled[i];
            const Tap tap = axis_tap(t, chunk.layers[k]->height);
            const int64_t stride = static_cast<int64_t>(chunk.layers[k]->width) * 4;
            const int64_t row_a = tap.a * stride, row_b = tap.b * stride;
            const float fy = tap.f;
            const ByteSpan px = pixels[k];
            const int64_t *col_a = columns[k].a.data();
            const int64_t *col_b = columns[k].b.data();
            const float *col_f = columns[k].f.data();
            const float *layer_w = weights.data() + k;
            for (int64_t q = 0; q < c; ++q) {
                const float w = layer_w[q * kMaxBakeLayers];
                if (!(w > 0.0f)) continue;
                const int64_t left = col_a[q], right = col_b[q];
                uint64_t top, bottom;
                if (right == left + 4) { // neighbours in memory: one read a row
                    top = read_u64(px, row_a + left);
                    bottom = read_u64(px, row_b + left);
                } else { // the tap wraps around the texture's edge
                    top = read_u32(px, row_a + left) | uint64_t(read_u32(px, row_a + right)) << 32;
                    bottom = read_u32(px, row_b + left) | uint64_t(read_u32(px, row_b + right)) << 32;
                }
                sums.add(q, w, top, bottom, col_f[q], fy);
            }
        }
        uint8_t *dst = out + ((y0 + r) * u + x0) * 3;
        for (int64_t q = 0; q < c; ++q) sums.store(q, dst + q * 3);
    }
}

} // namespace ironquay
