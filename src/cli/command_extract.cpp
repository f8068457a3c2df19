/*
 * Registers the extract command, which opens a client's archives and writes the files matching a
 * mask into a folder. The callback checks the client, opens the archives, extracts, then prints
 * counts and time. The archive set collects its messages in a list given by the caller, so each
 * phase passes that list to emit before flush_messages prints the log.
 */
#include "archive/archive_set.h"
#include "archive/client_check.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/progress_bar.h"
#include "common/emit_messages.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>

namespace ironquay::cli {

void add_extract_command(CLI::App &app, CommandResult &result) {
    CLI::App *extract = app.add_subcommand("extract", "Extract the files matching a mask into a folder");
    struct Args {
        std::string client_dir, locale, mask, out_dir;
    };
    // Option values are shared with the callback, which runs after this function's locals are
    // gone.
    auto args = std::make_shared<Args>();
    extract->add_option("CLIENT_DIR", args->client_dir, "The client's folder (the one holding Data/)")->required();
    extract->add_option("LOCALE", args->locale, "Locale code, the name of a folder in Data/ (e.g. enUS)")
        ->required();
    extract->add_option("MASK", args->mask, "Wildcard mask over stored names (* and ?)")->required();
    extract->add_option("OUT_DIR", args->out_dir, "Folder to rebuild the archives' folder tree in")->required();
    extract->callback([args, &result]() {
        std::string problem;
        // A failed check fills problem with the text to show, and no archive is opened.
        if (!check_client(args->client_dir, args->locale, problem)) {
            report_failure("extract", problem);
            result.exit_code = 1;
            return;
        }
        ArchiveSet archives;
        Messages messages;
        const int32_t opened = archives.open_client(args->client_dir, args->locale, messages);
        emit(messages);
        flush_messages(true);
        if (opened == 0) {
            report_failure("extract", "no archive of " + args->client_dir + " could be opened");
            result.exit_code = 1;
            return;
        }
        // The messages from opening have been emitted already; without this they would be emitted
        // a second time after the extraction.
        messages.clear();
        const auto start = std::chrono::steady_clock::now();
        ExtractCount count;
        // The bar is drawn only when standard error is a terminal, so redirected logs stay free of
        // it. Its total needs an extra listing with the same mask, and that listing is included in
        // the time printed at the end.
        if (isatty(STDERR_FILENO)) {
            const int64_t total = static_cast<int64_t>(archives.list_files(args->mask).size());
            ProgressBar bar(total, "files");
            count = archives.extract_files(args->mask, args->out_dir, messages,
                                           [&bar](int64_t handled) { bar.update(handled); });
            // The bar is finished before the messages are flushed, since both write to the
            // terminal.
            bar.finish();
        } else {
            count = archives.extract_files(args->mask, args->out_dir, messages);
        }
        emit(messages);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        flush_messages();
        std::printf("%d files written to %s, %d failed, in %.2f s\n", count.written, args->out_dir.c_str(),
                    count.failed, seconds);
        // A folder missing some of the files asked for is not a success, however many were written.
        if (count.written == 0 || count.failed > 0) result.exit_code = 1;
    });
}

} // namespace ironquay::cli
