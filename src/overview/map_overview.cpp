/*
 * Bakes the terrain tiles listed in a map's WDT into one RGBA mosaic, spread over worker threads.
 * build_map_overview checks the options and the client, sizes the mosaic from the tile positions,
 * builds the workers and then serves them as their texture decoder. A worker takes the next tile
 * index, parses that tile, posts the texture names it lacks in Shared and sleeps until they are
 * published, then bakes and scales the result into its cell. The mosaic buffer and the tile list
 * must be final before the threads start; after the join, Shared is read without its lock.
 */
#include "overview/map_overview.h"

#include "archive/client_check.h"
#include "archive/mpq_manager.h"
#include "common/engine_text.h"
#include "terrain/adt_loader.h"
#include "terrain/wdt_loader.h"
#include "texture/adt_baker.h"
#include "texture/blp_loader.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace godot;

namespace ironquay::overview {

namespace {

// Counts four bytes a pixel, and the limit itself is allowed: a 64 x 64 box at 256 pixels a tile
// is 16384 x 16384 x 4 bytes, exactly this value.
constexpr int64_t kMaxMosaicBytes = int64_t(1) << 30;

// Column and row count from the corner of the box around the listed tiles; the map's own tile
// numbers remain only in the path.
struct TileSlot {
    int32_t column = 0, row = 0;
    String path; // in the archives
};

// What the calling thread and the workers share, all of it behind one lock. Engine containers never cross
// threads: each worker reads and parses its own tiles, and gets images, whose reference counts are atomic
// and which the baker only reads, from the textures the calling thread decoded.
struct Shared {
    std::mutex lock;
    // to_main signals new requests, a finished tile or a failure; to_workers signals new textures
    // or a stop.
    std::condition_variable to_main, to_workers;
    size_t next = 0;                            // the next tile a worker takes
    // A null image is an answer too: a worker waits for the key, not for a picture, so a missing
    // texture cannot hold a tile up.
    std::map<std::string, Ref<Image>> textures; // decoded, null when missing
    std::set<std::string> requested;            // names a worker waits for
    // done counts tiles whatever their outcome, since the calling thread's loop ends on it; baked
    // counts the successes.
    int64_t done = 0, baked = 0;
    std::vector<std::string> unread; // tiles listed but not in the archives
    std::string failure;
    bool stop = false; // set when a worker failed: everyone leaves
};

// Resamples a square RGB8 bake of side `from` into a mosaic cell of side `to` by averaging the source
// pixels each cell pixel covers.
void place(const uint8_t *src, int32_t from, uint8_t *cell, int64_t stride, int32_t to) {
    // Each output pixel covers the source span [y0, y1), at least one pixel long. Going from 5 to
    // 2 the spans are 0-2 and 2-5; going from 2 to 4 the starts are 0, 0, 1, 1, so pixels repeat.
    for (int32_t oy = 0; oy < to; ++oy) {
        const int64_t y0 = int64_t(oy) * from / to, y1 = std::max(y0 + 1, int64_t(oy + 1) * from / to);
        uint8_t *out = cell + oy * stride;
        for (int32_t ox = 0; ox < to; ++ox) {
            const int64_t x0 = int64_t(ox) * from / to, x1 = std::max(x0 + 1, int64_t(ox + 1) * from / to);
            uint32_t sum[3] = {0, 0, 0};
            for (int64_t y = y0; y < y1; ++y) {
                for (int64_t x = x0; x < x1; ++x) {
                    const uint8_t *p = src + (y * from + x) * 3;
                    sum[0] += p[0], sum[1] += p[1], sum[2] += p[2];
                }
            }
            const uint32_t n = uint32_t((y1 - y0) * (x1 - x0));
            // Adding n / 2 rounds to nearest: a sum of 5 over 2 pixels gives (5 + 1) / 2 = 3.
            for (int c = 0; c < 3; ++c) out[ox * 4 + c] = uint8_t((sum[c] + n / 2) / n);
            out[ox * 4 + 3] = 255;
        }
    }
}

// Constructed on the calling thread, then run on its own. It keeps references to the shared state,
// the mosaic and the tile list, so all three must outlive the thread.
class Worker {
public:
    // `archives` are the calling thread's archives, which this worker opens again for itself.
    Worker(Shared &shared, MapOverview &overview, const std::vector<TileSlot> &tiles, const Array &archives,
           int32_t tile_size)
        : shared_(shared), overview_(overview), tiles_(tiles), tile_size_(tile_size) {
        mpq_.instantiate();
        for (int64_t i = archives.size() - 1; i >= 0; --i) {
            const Dictionary archive = archives[i];
            mpq_->open_archive(archive.get("path", String()), int32_t(int64_t(archive.get("priority", 0))));
        }
        loader_.instantiate();
        baker_.instantiate();
    }

    // Holds the lock only to take an index and to record a result, so tiles bake in parallel. A
    // tile that bake turns down still counts as done.
    void run() {
        try {
            for (;;) {
                size_t tile = 0;
                {
                    std::lock_guard<std::mutex> hold(shared_.lock);
                    if (shared_.stop || shared_.next == tiles_.size()) return;
                    tile = shared_.next++;
                }
                const bool baked = bake(tiles_[tile]);
                {
                    std::lock_guard<std::mutex> hold(shared_.lock);
                    ++shared_.done;
                    shared_.baked += baked ? 1 : 0;
                }
                shared_.to_main.notify_one();
            }
        } catch (const std::exception &e) {
            // Both sides must be woken: the calling thread stops publishing textures once stop is
            // set, so a worker asleep in bake would otherwise never wake and the join would hang.
            std::lock_guard<std::mutex> hold(shared_.lock);
            shared_.failure = e.what();
            shared_.stop = true;
            shared_.to_main.notify_one();
            shared_.to_workers.notify_all();
        }
    }

private:
    // Returns false when the file or its chunks are missing, on a stop, or when the baker gives no
    // RGB8 image; the cell then keeps its transparent zeros.
    bool bake(const TileSlot &slot) {
        if (!mpq_->has_file(slot.path)) {
            std::lock_guard<std::mutex> hold(shared_.lock);
            shared_.unread.push_back(utf8_of(slot.path));
            return false;
        }
        const Dictionary tile = loader_->load_adt_from_bytes(mpq_->read_file(slot.path));
        if (Array(tile.get("chunks", Array())).is_empty()) return false;
        // The tile's textures from the shared decodes, asked of the calling thread when not there yet. The
        // cache dictionary is this worker's own.
        const PackedStringArray names = tile.get("textures", PackedStringArray());
        // Plain strings in the same order as names: they can be handed to the other thread, and
        // index i pairs a name with its decoded image below.
        std::vector<std::string> keys;
        for (const String &name : names) keys.push_back(utf8_of(name));
        Dictionary cache;
        {
            std::unique_lock<std::mutex> hold(shared_.lock);
            bool asked = false;
            for (const std::string &key : keys) {
                if (!shared_.textures.count(key)) {
                    shared_.requested.insert(key);
                    asked = true;
                }
            }
            if (asked) {
                shared_.to_main.notify_one();
                // The wait releases the lock while asleep. Entries are not removed from textures
                // during the run, so a tile needing several can collect them over more than one
                // round of decoding.
                shared_.to_workers.wait(hold, [&] {
                    return shared_.stop || std::all_of(keys.begin(), keys.end(), [&](const std::string &k) {
                               return shared_.textures.count(k) > 0;
                           });
                });
                if (shared_.stop) return false;
            }
            for (int64_t i = 0; i < names.size(); ++i) cache[names[i]] = shared_.textures[keys[size_t(i)]];
        }
        const Ref<Image> albedo = baker_->bake_tile_albedo(tile, cache, String(), tile_size_);
        // place reads three bytes a pixel, so any other format has to be turned away here.
        if (albedo.is_null() || albedo->get_format() != Image::FORMAT_RGB8) return false;
        const PackedByteArray pixels = albedo->get_data();
        // The stride is a whole mosaic row, not a cell's. With 3 columns of 256 pixels it is 3072
        // bytes, and the cell at row 1, column 2 starts at 256 * 3072 + 2 * 256 * 4 = 788480.
        const int64_t stride = int64_t(overview_.width) * 4;
        // Each tile owns its own cell of the mosaic, so workers write side by side without a lock.
        uint8_t *cell = overview_.rgba.data() + int64_t(slot.row) * tile_size_ * stride + int64_t(slot.column) * tile_size_ * 4;
        place(pixels.ptr(), albedo->get_width(), cell, stride, tile_size_);
        return true;
    }

    Shared &shared_;
    MapOverview &overview_;
    const std::vector<TileSlot> &tiles_;
    int32_t tile_size_;
    Ref<MPQManager> mpq_;
    Ref<ADTLoader> loader_;
    Ref<ADTBaker> baker_;
};

} // namespace

// Every early return leaves ok false and error set. Once the threads run, there is no return
// before they are joined.
MapOverview build_map_overview(const MapOverviewOptions &options, const std::function<void(int64_t, int64_t)> &progress) {
    MapOverview overview;
    if (options.tile_size < 1 || options.tile_size > 4096) {
        overview.error = "tile size must be 1 to 4096 pixels";
        return overview;
    }
    std::string problem;
    if (!check_client(options.client_dir, options.locale, problem)) {
        overview.error = problem;
        return overview;
    }
    Ref<MPQManager> mpq;
    mpq.instantiate();
    if (mpq->open_client(string_from_utf8(options.client_dir), string_from_utf8(options.locale)) == 0) {
        overview.error = "no archive of " + options.client_dir + " could be opened";
        return overview;
    }
    const std::string folder = "World\\Maps\\" + options.map + "\\";
    const String wdt_path = string_from_utf8(folder + options.map + ".wdt");
    if (!mpq->has_file(wdt_path)) {
        overview.error = "the client has no map " + options.map + " (no " + utf8_of(wdt_path) + ")";
        return overview;
    }
    Ref<WDTLoader> wdt_loader;
    wdt_loader.instantiate();
    const Dictionary wdt = wdt_loader->load_wdt_from_bytes(mpq->read_file(wdt_path));
    const Array listed = wdt.get("tiles", Array());
    if (listed.is_empty()) {
        overview.error = "map " + options.map + " has no terrain tiles";
        return overview;
    }

    // The mosaic spans the box around the listed tiles.
    int32_t min_x = INT32_MAX, min_y = INT32_MAX, max_x = INT32_MIN, max_y = INT32_MIN;
    std::vector<std::pair<int32_t, int32_t>> listed_at;
    for (int64_t i = 0; i < listed.size(); ++i) {
        const Dictionary t = listed[i];
        const int32_t x = int32_t(int64_t(t.get("x", 0))), y = int32_t(int64_t(t.get("y", 0)));
        listed_at.emplace_back(x, y);
        min_x = std::min(min_x, x), max_x = std::max(max_x, x);
        min_y = std::min(min_y, y), max_y = std::max(max_y, y);
    }
    // Tiles with x from 30 to 33 and y from 40 to 41 give a corner of (30, 40), 4 columns and 2
    // rows: 1024 x 512 pixels at 256 a tile.
    overview.first_x = min_x, overview.first_y = min_y;
    overview.columns = max_x - min_x + 1, overview.rows = max_y - min_y + 1;
    // Kept in 64 bits until the size check has passed; only then do both fit the int32_t fields.
    const int64_t width = int64_t(overview.columns) * options.tile_size, height = int64_t(overview.rows) * options.tile_size;
    if (width * height * 4 > kMaxMosaicBytes) {
        overview.error = "the overview would be " + std::to_string(width) + " x " + std::to_string(height) +
                         " pixels; ask for a smaller --tile-size";
        return overview;
    }
    overview.width = int32_t(width), overview.height = int32_t(height);
    // Zero is transparent, which is what gaps in the map and unbaked tiles keep. Workers write
    // through pointers into this buffer, so it must not be resized later.
    overview.rgba.assign(size_t(width * height * 4), 0);
    std::vector<TileSlot> tiles;
    for (const auto &[x, y] : listed_at) {
        tiles.push_back({x - min_x, y - min_y,
                         string_from_utf8(folder + options.map + "_" + std::to_string(x) + "_" + std::to_string(y) + ".adt")});
    }
    overview.tiles = int64_t(tiles.size());

    // hardware_concurrency may return 0 when the count is unknown.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // No more workers than tiles: 16 cores and 4 tiles give 4.
    overview.jobs = int32_t(std::min<int64_t>(options.jobs > 0 ? options.jobs : int32_t(cores), overview.tiles));

    // Each worker opens the archives for itself here, before any thread starts.
    Shared shared;
    const Array archives = mpq->get_archive_info();
    // Declared before the threads and held by pointer, so a worker's address stays put while the
    // vector grows.
    std::vector<std::unique_ptr<Worker>> workers;
    for (int32_t j = 0; j < overview.jobs; ++j) {
        workers.push_back(std::make_unique<Worker>(shared, overview, tiles, archives, options.tile_size));
    }
    Ref<BLPLoader> blp;
    blp.instantiate();

    // The clock starts after the workers have opened their archives, so that time is not counted
    // in seconds.
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (auto &worker : workers) threads.emplace_back([w = worker.get()] { w->run(); });
    // This thread decodes the textures the workers ask for, once each, and reports progress.
    for (;;) {
        std::set<std::string> wanted;
        int64_t done = 0;
        {
            std::unique_lock<std::mutex> hold(shared.lock);
            // The timeout lets progress be reported about every 100 ms even when no worker
            // signals.
            shared.to_main.wait_for(hold, std::chrono::milliseconds(100), [&] {
                return !shared.requested.empty() || shared.done == overview.tiles || shared.stop;
            });
            // The swap takes the whole batch and leaves requested empty for the next one.
            wanted.swap(shared.requested);
            done = shared.done;
            if (shared.stop) break;
        }
        if (progress) progress(done, overview.tiles);
        // When all tiles are done no worker can be waiting for a texture, so leaving here strands
        // none.
        if (done == overview.tiles) break;
        if (wanted.empty()) continue;
        // Decoding runs without the lock, so workers with their textures at hand carry on
        // meanwhile.
        std::map<std::string, Ref<Image>> decoded;
        for (const std::string &name : wanted) {
            const String path = string_from_utf8(name);
            Ref<Image> image;
            // An empty name gets a null image without a warning, which still releases the worker
            // that asked for it.
            const bool held = !name.empty() && mpq->has_file(path);
            if (held) image = blp->load_image_from_bytes(mpq->read_file(path));
            if (image.is_null() && !name.empty()) {
                overview.warnings.push_back("texture " + name + (held ? " does not decode" : " is not in the archives"));
            }
            decoded[name] = image;
        }
        {
            std::lock_guard<std::mutex> hold(shared.lock);
            for (auto &[name, image] : decoded) shared.textures[name] = image;
        }
        shared.to_workers.notify_all();
    }
    for (std::thread &t : threads) t.join();
    overview.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    if (!shared.failure.empty()) {
        overview.error = "a worker failed: " + shared.failure;
        return overview;
    }
    // Workers finish in no fixed order; sorting makes the warnings repeatable.
    std::sort(shared.unread.begin(), shared.unread.end());
    for (const std::string &path : shared.unread) overview.warnings.push_back("tile " + path + " is listed but not in the archives");
    overview.baked = shared.baked;
    overview.textures = int64_t(shared.textures.size());
    for (const auto &[name, image] : shared.textures) overview.textures_missing += image.is_null() && !name.empty() ? 1 : 0;
    // Tiles that were found but not baked: 10 listed, 1 unread and 7 baked leave 2.
    const int64_t blank = overview.tiles - int64_t(shared.unread.size()) - overview.baked;
    if (blank > 0) overview.warnings.push_back(std::to_string(blank) + " tiles hold no map chunks and were left blank");
    // One baked tile is enough for success; the others are reported through warnings.
    overview.ok = overview.baked > 0;
    if (!overview.ok) overview.error = "no tile of map " + options.map + " could be baked";
    return overview;
}

} // namespace ironquay::overview
