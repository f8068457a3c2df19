/*
 * Runs the whole pipeline once as a demonstration: a client folder, its archives, the first
 * terrain tile found, that tile's textures, a baked albedo, a glTF scene and an overview of the
 * map. run_demo calls walk, which goes through the steps in order, each using results of earlier
 * ones. Road times the stages and gathers the library's messages into the same report. Any step
 * that cannot go on throws RoadError, which run_demo turns into an exit code and a partial report.
 */
#include "cli/demo_road.h"

#include "cli/extension.h"
#include "common/atomic_file.h"
#include "gltf/gltf_export_parts.h"
#include "overview/map_overview.h"
#include "png/png_writer.h"
#include "sample/sample_client.h"

#include <host/host.hpp>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <stdexcept>

using namespace godot;

namespace ironquay::cli {

namespace {

// Ends the walk from any depth, including from inside a stage; run_demo catches this type and no
// other.
struct RoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Goes through a C string, so text ends at the first null character. to_std below has the same
// limit.
String to_godot(const std::string &s) { return String::utf8(s.c_str()); }
std::string to_std(const String &s) { return std::string(s.utf8().get_data()); }

// Returns 0 when the size cannot be read, so the report gets a number instead of an exception.
uintmax_t fs_size(const std::string &path) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

// Archive names use backslashes; on disk they must be separators, or World\Maps\a.blp would become
// one file name instead of a path of folders.
std::string with_slashes(std::string name) {
    for (char &c : name) {
        if (c == '\\') c = '/';
    }
    return name;
}

// Walks the road one timed stage at a time, keeping the report and the library's messages in order.
class Road {
public:
    // Keeps references only, so the outcome and the report must outlive the Road.
    Road(DemoOutcome &outcome, std::ostringstream &report) : outcome_(outcome), report_(report) {}

    // Runs f, records its wall and processor time under name, then appends the messages logged
    // meanwhile. f has to return a value, because the result is stored before it is handed back;
    // steps with nothing to return give true. If f throws, no row is recorded and its messages do
    // not reach the report.
    template <typename F> auto stage(const std::string &name, F f) {
        // Leftovers from code between stages are discarded, so a stage shows only its own
        // messages.
        host::clear_messages();
        const std::clock_t cpu_start = std::clock();
        const auto start = std::chrono::steady_clock::now();
        auto result = f();
        const auto end = std::chrono::steady_clock::now();
        // std::clock counts processor time for the whole process, so on POSIX systems a stage with
        // several busy threads can show more cpu ms than ms.
        const double cpu_ms = 1000.0 * double(std::clock() - cpu_start) / CLOCKS_PER_SEC;
        outcome_.stages.push_back({name, std::chrono::duration<double, std::milli>(end - start).count(), cpu_ms});
        for (const host::Message &m : host::take_messages()) report_ << "  > [" << m.channel << "] " << m.text << "\n";
        return result;
    }

    // Creates a library class by name. The library must be loaded first, which is why walk runs
    // that stage before the first call.
    static Ref<RefCounted> make(const char *class_name) {
        Ref<RefCounted> instance = host::instantiate(class_name);
        if (instance.is_null()) throw RoadError(std::string("the library has no class ") + class_name);
        return instance;
    }

    // Calls a method by name and turns a failed call into a RoadError that names the method. A
    // call that succeeds may still return an empty value, which callers check themselves.
    static Variant call(const Ref<RefCounted> &instance, const char *method, const std::vector<Variant> &args) {
        host::CallResult result = host::call_method(instance.ptr(), method, args);
        if (!result.ok) throw RoadError(std::string(method) + ": " + result.error);
        return result.value;
    }

private:
    DemoOutcome &outcome_;
    std::ostringstream &report_;
};

struct TileSummary {
    int64_t chunks = 0, layers = 0, alpha_maps = 0, wet_chunks = 0, liquids = 0;
};

// Adds up the chunks' contents for the report. Missing keys count as empty arrays, so an empty
// tile gives zeros throughout.
TileSummary summarise(const Dictionary &tile) {
    TileSummary s;
    const Array chunks = tile.get("chunks", Array());
    s.chunks = chunks.size();
    for (int64_t i = 0; i < chunks.size(); ++i) {
        const Dictionary chunk = chunks[i];
        const Array layers = chunk.get("layers", Array());
        s.layers += layers.size();
        const Array maps = chunk.get("alpha_maps", Array());
        for (int64_t k = 0; k < maps.size(); ++k) {
            const PackedByteArray map = maps[k];
            // Only maps of exactly 4096 bytes are counted; empty entries and other sizes are
            // passed over.
            s.alpha_maps += map.size() == 4096 ? 1 : 0;
        }
        const Array chunk_liquids = chunk.get("liquids", Array());
        const int64_t liquids = chunk_liquids.size();
        s.liquids += liquids;
        // Counts chunks rather than instances: chunks with 2, 0 and 1 liquids add 3 to liquids but
        // 2 to wet_chunks.
        s.wet_chunks += liquids > 0 ? 1 : 0;
    }
    return s;
}

// Writes one row for each stage and a last row with the sums, in the order the stages ran.
void print_stages(const std::vector<DemoStage> &stages, std::ostream &out) {
    DemoStage total{"total"};
    for (const DemoStage &s : stages) total.ms += s.ms, total.cpu_ms += s.cpu_ms;
    out << "\n  " << std::left << std::setw(22) << "stage" << std::right << std::setw(10) << "ms" << std::setw(9)
        << "share" << std::setw(10) << "cpu ms" << "\n"
        << std::fixed;
    auto line = [&](const DemoStage &s) {
        // The share is the part of the total wall time: 50 ms of 200 ms prints as 25.0%. Its width
        // of 8 plus the percent sign fills the 9 columns of the heading. A total of 0 gives 0.0
        // instead of a division by zero.
        out << "  " << std::left << std::setw(22) << s.name << std::right << std::setprecision(2) << std::setw(10)
            << s.ms << std::setprecision(1) << std::setw(8) << (total.ms > 0 ? 100.0 * s.ms / total.ms : 0.0) << "%"
            << std::setprecision(2) << std::setw(10) << s.cpu_ms << "\n";
    };
    for (const DemoStage &s : stages) line(s);
    line(total);
    // The stream belongs to the caller, so the fixed notation set above is taken off again.
    out.unsetf(std::ios::floatfield);
}

// The demo's folder as it appears in paths: without trailing separators, the current folder when empty.
std::string folder(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // The loop above stops at one character, so / stays the root folder while out// becomes out.
    return dir.empty() ? "." : dir;
}

// Fills outcome and report as it goes, so after a throw both still hold what was reached. Checks
// that throw mostly stand after their stage, which lets the stage's time and messages be recorded
// first.
void walk(const DemoOptions &options, DemoOutcome &outcome, std::ostringstream &report) {
    Road road(outcome, report);
    const std::string dir = folder(options.dir);
    report << "ironquay demo: from the archives in " << dir << " to a tile's albedo\n";

    // A client already in the folder is used as it is, and no stage for writing one appears in the
    // table.
    if (!sample::sample_client_present(dir)) {
        std::string error;
        const bool written =
            road.stage("write sample client", [&] { return sample::write_sample_client(dir, &error).has_value(); });
        if (!written) throw RoadError(error);
        outcome.wrote_client = true;
        report << "client     the sample client, written first to " << dir << "/Data\n";
    } else {
        report << "client     the one already in " << dir << "/Data\n";
    }

    // Has to precede every Road::make, since the classes are looked up by name. The true only
    // gives stage something to return.
    road.stage("load library", [] { ensure_extension_loaded(); return true; });
    const Ref<RefCounted> mpq = Road::make("MPQManager");
    const int64_t opened = road.stage("open client", [&] {
        return int64_t(Road::call(mpq, "open_client", {to_godot(dir), to_godot(sample::kSampleLocale)}));
    });
    if (opened <= 0) throw RoadError("no archives opened in " + dir + "/Data");
    const Array archives = Road::call(mpq, "get_archive_info", {});
    report << "archives   " << opened << " open, highest priority first\n";
    for (int64_t i = 0; i < archives.size(); ++i) {
        const Dictionary info = archives[i];
        report << "           " << std::setw(3) << int64_t(info.get("priority", 0)) << "  "
               << to_std(info.get("path", "")) << " (" << int64_t(info.get("file_count", 0)) << " files)\n";
    }

    // The first map definition that lists terrain tiles; its first tile is the one to bake.
    const Ref<RefCounted> wdt_loader = Road::make("WDTLoader");
    std::string map, tile_path;
    road.stage("find map", [&] {
        const PackedStringArray maps = Road::call(mpq, "list_files", {String("World\\Maps\\*.wdt")});
        // The loop ends as soon as a path is found. Definitions without tiles are skipped, and so
        // are those that cannot be parsed into any.
        for (int64_t i = 0; i < maps.size() && tile_path.empty(); ++i) {
            const PackedByteArray bytes = Road::call(mpq, "read_file", {maps[i]});
            const Dictionary wdt = Road::call(wdt_loader, "load_wdt_from_bytes", {bytes});
            const Array tiles = wdt.get("tiles", Array());
            if (tiles.is_empty()) continue;
            const Dictionary first = tiles[0];
            map = to_std(maps[i]);
            // Drops the four characters of .wdt and adds the tile's coordinates:
            // World\Maps\A\A.wdt with a first tile at x 31, y 48 gives World\Maps\A\A_31_48.adt.
            const std::string stem = map.size() > 4 ? map.substr(0, map.size() - 4) : map;
            tile_path = stem + "_" + std::to_string(int64_t(first.get("x", 0))) + "_" +
                        std::to_string(int64_t(first.get("y", 0))) + ".adt";
            report << "map        " << map << ": " << tiles.size() << " tiles\n";
        }
        return true;
    });
    if (tile_path.empty()) throw RoadError("no map with terrain tiles in the client");
    outcome.tile = tile_path;

    const PackedByteArray tile_bytes = road.stage("read tile", [&] {
        // The typed local converts the Variant, so that stage deduces a byte array as its result.
        // The parse stage below does the same for a dictionary.
        const PackedByteArray bytes = Road::call(mpq, "read_file", {to_godot(tile_path)});
        return bytes;
    });
    if (tile_bytes.is_empty()) throw RoadError("cannot read " + tile_path);

    const Ref<RefCounted> adt_loader = Road::make("ADTLoader");
    const Dictionary tile = road.stage("parse tile", [&] {
        const Dictionary parsed = Road::call(adt_loader, "load_adt_from_bytes", {tile_bytes});
        return parsed;
    });
    const PackedStringArray textures = tile.get("textures", PackedStringArray());
    const TileSummary summary = summarise(tile);
    const Array models = tile.get("m2_placements", Array()), objects = tile.get("wmo_placements", Array());
    report << "tile       " << tile_path << " (" << tile_bytes.size() << " bytes)\n"
           << "           " << summary.chunks << " chunks, " << summary.layers << " layers, " << summary.alpha_maps
           << " alpha maps, " << summary.liquids << " liquid instances in " << summary.wet_chunks << " chunks\n"
           << "           " << textures.size() << " textures, " << models.size() << " model placements, "
           << objects.size() << (objects.size() == 1 ? " world-object placement\n" : " world-object placements\n");
    // Checked after the tile's lines are in the report, so a failed run still shows what was
    // parsed.
    if (summary.chunks == 0) throw RoadError(tile_path + " holds no map chunks");

    // Each texture under its archive path, where the baker looks for it.
    const std::string extracted = dir + "/extracted";
    const int64_t written = road.stage("extract textures", [&] {
        int64_t n = 0;
        for (int64_t i = 0; i < textures.size(); ++i) {
            const std::string out_path = extracted + "/" + with_slashes(to_std(textures[i]));
            // A texture that cannot be extracted lowers the count but does not stop the walk; the
            // report shows it as, say, 5 of 6.
            n += bool(Road::call(mpq, "extract_file", {textures[i], to_godot(out_path)})) ? 1 : 0;
        }
        return n;
    });
    report << "textures   " << written << " of " << textures.size() << " extracted to " << extracted << "\n";

    const Ref<RefCounted> baker = Road::make("ADTBaker");
    const Dictionary cache;
    outcome.albedo = road.stage("bake albedo", [&] {
        // The explicit Ref<Image> gives null when the returned value is no image, which the check
        // after the stage catches.
        return Ref<Image>(Road::call(baker, "bake_tile_albedo",
                                     {tile, cache, to_godot(extracted), int64_t(options.texture_size)}));
    });
    if (outcome.albedo.is_null() || outcome.albedo->is_empty()) throw RoadError("the baker made no image");

    outcome.albedo_path = dir + "/albedo.png";
    std::string png_error;
    // png_error is captured by reference and read after the stage, so a failed write still gets
    // its row and messages.
    const bool png_ok =
        road.stage("write png", [&] { return png::write_png(outcome.albedo_path, outcome.albedo, png_error); });
    if (!png_ok) throw RoadError(png_error);
    report << "albedo     " << outcome.albedo_path << ", " << outcome.albedo->get_width() << " x "
           << outcome.albedo->get_height() << "\n";

    // The tile as a scene any glTF viewer or the engine's importer opens: terrain, water, placements.
    outcome.gltf_path = dir + "/tile.glb";
    const std::string tile_stem = gltf::parts::stem_of(tile_path);
    gltf::GltfExport exported;
    // Export and write share one stage and throw from inside it, so on failure no row for tile.glb
    // is recorded. The image baked above is passed in, which avoids a second bake.
    const size_t glb_bytes = road.stage("export tile.glb", [&] {
        std::string error;
        if (!gltf::export_adt(tile, outcome.albedo, tile_stem, exported, error)) throw RoadError(error);
        if (!exported.document.write_glb(outcome.gltf_path, error)) throw RoadError(error);
        return size_t(fs_size(outcome.gltf_path));
    });
    report << "gltf       " << outcome.gltf_path << ", " << exported.document.model().nodes.size() << " nodes ("
           << models.size() + objects.size() << " placements), " << glb_bytes << " bytes\n";
    for (const std::string &w : exported.warnings) report << "  > [warning] " << w << "\n";

    // Every tile of the map, baked in parallel into one picture.
    const std::string map_name = gltf::parts::stem_of(map);
    outcome.map_path = dir + "/map.png";
    const overview::MapOverview overview = road.stage("map overview", [&] {
        overview::MapOverviewOptions map_options;
        // The overview is given the client folder, not the manager opened above, so the walk
        // shares none of its loaded objects with it.
        map_options.client_dir = dir;
        map_options.locale = sample::kSampleLocale;
        map_options.map = map_name;
        overview::MapOverview built = overview::build_map_overview(map_options);
        if (!built.ok) throw RoadError(built.error);
        std::string error;
        // A failed write throws before the picture is returned, so the report lines below describe
        // only a file that was written.
        if (!png::write_png_pixels(outcome.map_path, built.rgba.data(), built.width, built.height, 4, error))
            throw RoadError(error);
        return built;
    });
    for (const std::string &w : overview.warnings) report << "  > [warning] " << w << "\n";
    // The rate covers baked tiles only, and a time of 0 is shown as 0.0 tiles/s.
    report << "map png    " << outcome.map_path << ", " << overview.width << " x " << overview.height << ", "
           << overview.baked << " tiles at " << std::fixed << std::setprecision(1)
           << (overview.seconds > 0 ? double(overview.baked) / overview.seconds : 0.0) << " tiles/s with "
           << overview.jobs << " jobs\n";
    // Takes off the fixed notation set for the rate, so it does not carry over to later output in
    // the same report.
    report.unsetf(std::ios::floatfield);
}

} // namespace

// Returns an outcome both when the walk completes and when it throws RoadError; other exceptions
// pass through to the caller.
DemoOutcome run_demo(const DemoOptions &options, std::ostream &out, std::ostream &err) {
    DemoOutcome outcome;
    std::ostringstream report;
    try {
        walk(options, outcome, report);
    } catch (const RoadError &e) {
        // The partial report goes out before the error, so the steps that worked can be read. No
        // stage table is added and no report.txt is written.
        out << report.str();
        err << "ironquay demo: " << e.what() << "\n";
        outcome.exit_code = 1;
        return outcome;
    }
    // The table goes into the report before its text is taken, so the file and the printed output
    // hold the same content.
    print_stages(outcome.stages, report);
    outcome.report_path = folder(options.dir) + "/report.txt";
    const std::string text = report.str();
    std::string reason;
    if (!write_file_atomically(outcome.report_path, text.data(), text.size(), reason)) {
        err << "ironquay demo: cannot write " << outcome.report_path << ": " << reason << "\n";
        // An empty path tells the caller that no report file exists. The exit code is left as it
        // was, and the report is still printed below.
        outcome.report_path.clear();
    }
    out << report.str();
    return outcome;
}

} // namespace ironquay::cli
