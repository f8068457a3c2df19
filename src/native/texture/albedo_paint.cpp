#include "texture/albedo_paint.h"

#include "common/colour_table.h"
#include "common/map_geometry.h"
#include "common/read_whole_file.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define IRONQUAY_BAKE_SSE2 1
#else
#define IRONQUAY_BAKE_SSE2 0
#endif

namespace ironquay {

namespace {

// 1/255 split in two: b * hi is exact for a byte b, so b * hi + b * lo rounds once and lands on the
// correctly rounded b / 255 for every byte (checked below). Lets the vector path convert four channels
// with multiplies instead of a table or a division.
constexpr float kUnitHi = 0x1.01p-8f;
constexpr float kUnitLo = 0x1.010102p-24f;
constexpr bool unit_split_is_exact() {
    for (size_t b = 0; b < kUnitChannels.size(); ++b) {
        if (static_cast<float>(b) * kUnitHi + static_cast<float>(b) * kUnitLo != kUnitChannels[b]) return false;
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

// The centre of pixel i of a block c pixels wide, as a fraction of the block.
inline float pixel_centre(int64_t i, float c) { return (static_cast<float>(i) + 0.5f) / c; }

inline float lerp(float a, float b, float f) { return a + (b - a) * f; }

inline float channel(uint32_t texel, int shift) { return unit_channel(static_cast<uint8_t>(texel >> shift)); }

inline float bilerp_channel(uint32_t t00, uint32_t t10, uint32_t t01, uint32_t t11, int shift, float fx, float fy) {
    const float top = lerp(channel(t00, shift), channel(t10, shift), fx);
    const float bottom = lerp(channel(t01, shift), channel(t11, shift), fx);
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

// Layer colours and their weighted sums. The vector form runs the scalar arithmetic on all channels at
// once, operation for operation, so both give the same bytes.
#if IRONQUAY_BAKE_SSE2
inline __m128 unit4(__m128i lanes) {
    const __m128 f = _mm_cvtepi32_ps(lanes);
    return _mm_add_ps(_mm_mul_ps(f, _mm_set1_ps(kUnitHi)), _mm_mul_ps(f, _mm_set1_ps(kUnitLo)));
}

inline void units(uint64_t pair, __m128 &left, __m128 &right) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i words = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(&pair)), zero);
    left = unit4(_mm_unpacklo_epi16(words, zero));
    right = unit4(_mm_unpackhi_epi16(words, zero));
}

inline __m128 lerp4(__m128 a, __m128 b, __m128 f) { return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), f)); }

// top and bottom each hold two horizontally neighbouring texels, the left one in the low word.
inline void store_colour(uint64_t top, uint64_t bottom, float fx, float fy, float *out) {
    const __m128 vx = _mm_set1_ps(fx);
    __m128 t00, t10, t01, t11;
    units(top, t00, t10);
    units(bottom, t01, t11);
    _mm_storeu_ps(out, lerp4(lerp4(t00, t10, vx), lerp4(t01, t11, vx), _mm_set1_ps(fy)));
}

class PixelSum {
public:
    void add(float w, const float *colour) { sum_ = _mm_add_ps(sum_, _mm_mul_ps(_mm_set1_ps(w), _mm_loadu_ps(colour))); }
    void store(uint8_t *dst) const {
        const __m128 clamped = _mm_min_ps(_mm_max_ps(sum_, _mm_setzero_ps()), _mm_set1_ps(1.0f));
        const __m128 scaled = _mm_add_ps(_mm_mul_ps(clamped, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f));
        const __m128i words = _mm_cvttps_epi32(scaled);
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(words, words), _mm_setzero_si128());
        const uint32_t rgba = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
        dst[0] = static_cast<uint8_t>(rgba);
        dst[1] = static_cast<uint8_t>(rgba >> 8);
        dst[2] = static_cast<uint8_t>(rgba >> 16);
    }

private:
    __m128 sum_ = _mm_setzero_ps(); // R, G, B and an unused alpha
};
#else
inline void store_colour(uint64_t top, uint64_t bottom, float fx, float fy, float *out) {
    const LayerColor c = bilinear(static_cast<uint32_t>(top), static_cast<uint32_t>(top >> 32),
                                  static_cast<uint32_t>(bottom), static_cast<uint32_t>(bottom >> 32), fx, fy);
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
    out[3] = 0.0f;
}

inline uint8_t to_byte(float v) {
    return static_cast<uint8_t>(std::min(std::max(v, 0.0f), 1.0f) * 255.0f + 0.5f);
}

class PixelSum {
public:
    void add(float w, const float *colour) {
        sum_.r += w * colour[0];
        sum_.g += w * colour[1];
        sum_.b += w * colour[2];
    }
    void store(uint8_t *dst) const {
        dst[0] = to_byte(sum_.r);
        dst[1] = to_byte(sum_.g);
        dst[2] = to_byte(sum_.b);
    }

private:
    LayerColor sum_;
};
#endif

// Divides the four weights by their sum when it is positive, into out.
inline void normalise_weights(const float (&w)[kMaxBakeLayers], float (&out)[kMaxBakeLayers]) {
    const float sum = w[0] + w[1] + w[2] + w[3];
#if IRONQUAY_BAKE_SSE2
    __m128 v = _mm_set_ps(w[3], w[2], w[1], w[0]);
    if (sum > 0.0f) v = _mm_div_ps(v, _mm_set1_ps(sum));
    _mm_storeu_ps(out, v);
#else
    for (int k = 0; k < kMaxBakeLayers; ++k) out[k] = sum > 0.0f ? w[k] / sum : w[k];
#endif
}

constexpr size_t kColourFloats = 4;
// What the scratch may hold in layer colours: 64 MiB, or four layers when one takes more (a chunk paints
// up to four at once), and never more than sixteen.
constexpr uint64_t kResampledBudget = uint64_t(64) << 20;
constexpr size_t kMinResampled = kMaxBakeLayers;
constexpr size_t kMaxResampled = 16;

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

PaintScratch::PaintScratch(int64_t side) : side_(std::max<int64_t>(side, 1)) {
    const size_t n = static_cast<size_t>(side_);
    const float cf = static_cast<float>(side_);
    alpha_columns_.resize(n);
    for (int64_t q = 0; q < side_; ++q) alpha_columns_[q] = alpha_cell(pixel_centre(q, cf));
    tap_left_.resize(n);
    tap_right_.resize(n);
    tap_weight_.resize(n);
    const uint64_t layer_bytes = uint64_t(n) * n * kColourFloats * sizeof(float);
    capacity_ = static_cast<size_t>(std::min<uint64_t>(kMaxResampled, kResampledBudget / layer_bytes));
    capacity_ = std::max(capacity_, kMinResampled);
    resampled_.reserve(capacity_);
}

const float *PaintScratch::layer_colours(const LayerTexture &layer) {
    ++clock_;
    Resampled *slot = nullptr;
    for (Resampled &entry : resampled_) {
        if (entry.layer == &layer) {
            entry.last_use = clock_;
            return entry.colours.data();
        }
        if (!slot || entry.last_use < slot->last_use) slot = &entry;
    }
    if (resampled_.size() < capacity_) {
        resampled_.emplace_back();
        slot = &resampled_.back();
        slot->colours.resize(static_cast<size_t>(side_ * side_) * kColourFloats);
    }
    slot->layer = &layer;
    slot->last_use = clock_;

    // The arithmetic of sample_layer at every pixel centre, with the column taps worked out once.
    const int64_t c = side_;
    const float cf = static_cast<float>(c);
    for (int64_t q = 0; q < c; ++q) {
        const Tap tap = axis_tap(pixel_centre(q, cf) * kTextureRepeats, layer.width);
        tap_left_[q] = tap.a * 4;
        tap_right_[q] = tap.b * 4;
        tap_weight_[q] = tap.f;
    }
    const ByteSpan px = span_of(layer.pixels);
    const int64_t texture_stride = static_cast<int64_t>(layer.width) * 4;
    float *out = slot->colours.data();
    for (int64_t r = 0; r < c; ++r) {
        const Tap tap = axis_tap(pixel_centre(r, cf) * kTextureRepeats, layer.height);
        const int64_t row_a = tap.a * texture_stride, row_b = tap.b * texture_stride;
        for (int64_t q = 0; q < c; ++q, out += kColourFloats) {
            const int64_t left = tap_left_[q], right = tap_right_[q];
            uint64_t top, bottom;
            if (right == left + 4) { // neighbours in memory: one read a row
                top = read_u64(px, row_a + left);
                bottom = read_u64(px, row_b + left);
            } else { // the tap wraps around the texture's edge
                top = read_u32(px, row_a + left) | uint64_t(read_u32(px, row_a + right)) << 32;
                bottom = read_u32(px, row_b + left) | uint64_t(read_u32(px, row_b + right)) << 32;
            }
            store_colour(top, bottom, tap_weight_[q], tap.f, out);
        }
    }
    return slot->colours.data();
}

void paint_chunk(const ChunkLayers &chunk, PaintScratch &scratch, uint8_t *dst, int64_t stride) {
    const int n = std::min(std::max(chunk.count, 0), kMaxBakeLayers);
    if (n == 0) return;
    const int64_t c = scratch.side_;
    const float cf = static_cast<float>(c);

    bool weighted[kMaxBakeLayers] = {false, false, false, false};
    for (int k = 1; k < n; ++k) weighted[k] = chunk.alpha[k].has(0, kAlphaMapBytes);
    // The layers that can contribute colour; an invalid one still takes its share of the weight.
    int sampled[kMaxBakeLayers] = {0, 0, 0, 0};
    const float *colours[kMaxBakeLayers] = {nullptr, nullptr, nullptr, nullptr};
    int sampled_count = 0;
    for (int k = 0; k < n; ++k) {
        const LayerTexture *layer = chunk.layers[k];
        if (!layer || !layer->valid) continue;
        colours[k] = scratch.layer_colours(*layer);
        sampled[sampled_count++] = k;
    }

    const int64_t *alpha_columns = scratch.alpha_columns_.data();
    for (int64_t r = 0; r < c; ++r) {
        const int64_t cell_row = alpha_cell(pixel_centre(r, cf)) * static_cast<int64_t>(kAlphaMapSide);
        const size_t row_colours = static_cast<size_t>(r * c) * kColourFloats;
        uint8_t *out = dst + r * stride;
        for (int64_t q = 0; q < c; ++q) {
            const int64_t cell = cell_row + alpha_columns[q];
            float w[kMaxBakeLayers] = {0.0f, 0.0f, 0.0f, 0.0f};
            for (int k = 1; k < n; ++k) {
                if (weighted[k]) w[k] = unit_channel(read_u8(chunk.alpha[k], cell));
            }
            w[0] = std::max(0.0f, 1.0f - w[1] - w[2] - w[3]);
            float weights[kMaxBakeLayers];
            normalise_weights(w, weights);

            PixelSum sum;
            const size_t at = row_colours + static_cast<size_t>(q) * kColourFloats;
            for (int i = 0; i < sampled_count; ++i) {
                // An invalid layer keeps its share of the weight and adds nothing: it darkens.
                const int k = sampled[i];
                if (weights[k] > 0.0f) sum.add(weights[k], colours[k] + at);
            }
            sum.store(out + q * 3);
        }
    }
}

} // namespace ironquay
