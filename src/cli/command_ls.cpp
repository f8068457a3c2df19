/*
 * Registers the ls command, which prints a client's archives and then the stored names that match
 * a mask. The callback checks the client folder first, opens the archives through one MPQManager
 * and asks that same object for both lists. A failed check or an open count of 0 ends with exit
 * code 1 before anything is listed.
 */
#include "archive/client_check.h"
#include "archive/mpq_manager.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/typed_json.h"

#include <iostream>

using namespace godot;

namespace ironquay::cli {

void add_ls_command(CLI::App &app, CommandResult &result) {
    CLI::App *ls = app.add_subcommand("ls", "List a client's archives and the files matching a mask");
    struct Args {
        std::string client_dir, locale, mask = "*";
    };
    // Shared with the callback, which the parser runs after this function returns. The mask keeps
    // its default of * when the argument is left out.
    auto args = std::make_shared<Args>();
    ls->add_option("CLIENT_DIR", args->client_dir, "The client's folder (the one holding Data/)")->required();
    ls->add_option("LOCALE", args->locale, "Locale code, the name of a folder in Data/ (e.g. enUS)")->required();
    ls->add_option("MASK", args->mask, "Wildcard mask over stored names (* and ?), default *");
    ls->callback([args, &result]() {
        std::string problem;
        if (!check_client(args->client_dir, args->locale, problem)) {
            report_failure("ls", problem);
            result.exit_code = 1;
            return;
        }
        Ref<MPQManager> mpq;
        mpq.instantiate();
        const int32_t opened = mpq->open_client(engine_string(args->client_dir), engine_string(args->locale));
        // Prints are dropped here so that standard output begins with the archive list.
        flush_messages(true);
        if (opened == 0) {
            report_failure("ls", "no archive of " + args->client_dir + " could be opened");
            result.exit_code = 1;
            return;
        }
        const Array archives = mpq->get_archive_info();
        std::cout << "archives (" << archives.size() << ", consulted first to last):\n";
        // Rows appear in the order get_archive_info returns them; nothing is sorted here. A field
        // absent from an entry prints as an empty path or as 0.
        for (int64_t i = 0; i < archives.size(); ++i) {
            const Dictionary info = archives[i];
            std::cout << "  " << to_utf8(info.get("path", "")) << "  priority " << int64_t(info.get("priority", 0))
                      << ", " << int64_t(info.get("file_count", 0)) << " files\n";
        }
        const PackedStringArray names = mpq->list_files(engine_string(args->mask));
        std::cout << "files matching " << args->mask << " (" << names.size() << "):\n";
        // Names follow one per line without indentation, unlike the archive rows.
        for (int64_t i = 0; i < names.size(); ++i) std::cout << to_utf8(names[i]) << "\n";
        // Picks up what the two queries logged. A mask without matches prints a count of 0 and
        // leaves the exit code alone.
        flush_messages();
    });
}

} // namespace ironquay::cli
