/*
 * Registers the dump command, which picks a loader by the file's extension and prints what it
 * returns as JSON on standard output. The loaders' different results meet in one Variant, so the
 * emptiness test and the encoding are written once for all kinds. Messages and failures go to
 * standard error, which keeps the output fit for piping.
 */
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/typed_json.h"
#include "common/read_whole_file.h"
#include "model/m2_loader.h"
#include "terrain/adt_loader.h"
#include "terrain/wdt_loader.h"
#include "texture/blp_loader.h"
#include "wmo/wmo_group.h"
#include "wmo/wmo_loader.h"

#include <algorithm>
#include <iostream>
#include <iterator>

using namespace godot;

namespace ironquay::cli {

void add_dump_command(CLI::App &app, CommandResult &result) {
    CLI::App *dump = app.add_subcommand("dump", "Parse a game file with its loader and print the result as typed JSON");
    struct Args {
        std::string file;
        bool animated = false;
        bool full = false;
    };
    auto args = std::make_shared<Args>();
    dump->add_option("FILE", args->file, "A .adt, .wdt, .m2, .wmo (root or group) or .blp file")->required();
    dump->add_flag("--animated", args->animated, "Models: also bones, skinning and the default animation");
    dump->add_flag("--full", args->full, "Print large arrays whole instead of summarised");
    dump->callback([args, &result]() {
        const std::string ext = lower_extension(args->file);
        static const char *const kKnown[] = {".adt", ".wdt", ".m2", ".wmo", ".blp"};
        // The kind is tested before the file is touched, so an unknown extension is bad usage
        // (exit code 2) while an unreadable file gives 1.
        if (std::find(std::begin(kKnown), std::end(kKnown), ext) == std::end(kKnown)) {
            report_failure("dump", "unknown kind of file (expected .adt, .wdt, .m2, .wmo or .blp): " + args->file);
            result.exit_code = 2;
            return;
        }
        const String path = engine_string(args->file);
        const PackedByteArray bytes = read_whole_file(path);
        // An empty file ends here just like an unreadable one. The .m2 and .wmo branches hand the
        // path to their loaders, so for them this read is an early check and, for .wmo, the means
        // to tell a group from a root.
        if (bytes.is_empty()) {
            report_failure("dump", "cannot read " + args->file);
            result.exit_code = 1;
            return;
        }
        Variant value;
        if (ext == ".adt") {
            Ref<ADTLoader> loader;
            loader.instantiate();
            value = loader->load_adt_from_bytes(bytes);
        } else if (ext == ".wdt") {
            Ref<WDTLoader> loader;
            loader.instantiate();
            value = loader->load_wdt_from_bytes(bytes);
        } else if (ext == ".m2") {
            Ref<M2Loader> loader;
            loader.instantiate();
            value = args->animated ? loader->load_m2_animated(path) : loader->load_m2(path);
        } else if (ext == ".wmo") {
            Ref<WMOLoader> loader;
            loader.instantiate();
            value = is_wmo_group(span_of(bytes)) ? loader->load_group(path) : loader->load_wmo(path);
        } else {
            Ref<BLPLoader> loader;
            loader.instantiate();
            value = loader->load_image_from_bytes(bytes);
        }
        // Prints are dropped because they would land on standard output in front of the JSON.
        flush_messages(true);
        // Only the .blp branch yields an object instead of a dictionary, so its failure shows as a
        // null pointer and the others' as an empty dictionary.
        const bool empty = value.get_type() == Variant::DICTIONARY ? Dictionary(value).is_empty()
                                                                    : static_cast<Object *>(value) == nullptr;
        if (empty) {
            report_failure("dump", "nothing could be read from " + args->file);
            result.exit_code = 1;
            return;
        }
        EncodeOptions options;
        // A limit of 0 is how --full asks for whole arrays; otherwise the threshold is 16.
        options.summarise_above = args->full ? 0 : 16;
        // Names from game files may hold bytes that are not valid UTF-8. The replace handler
        // substitutes them, where the default strict handler would throw in the middle of the
        // command.
        std::cout << encode_value(value, options).dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
                  << "\n";
    });
}

} // namespace ironquay::cli
