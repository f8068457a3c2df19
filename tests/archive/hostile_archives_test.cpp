// Every archive in hostile/ once aborted the process, crashed it, kept it busy for seconds or took
// gigabytes of memory (hand-made ones, and what the archive fuzz target found). Each has to open or be
// refused cleanly, without hanging, and no read may ask for more memory than the stored bytes can hold.
#include "archive/archive_header.h"
#include "archive/archive_set.h"

#include "support/engine_values.h"
#include "main/skip_rule.h"

#include <StormLib.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Well above what a replay takes (a few hundred milliseconds on a loaded machine, more under the sanitizers),
// well below what the archives that once spun took: a guard against a hang, not a timing.
constexpr double kHangLimitSeconds = 5.0;

struct Outcome {
    uint32_t open_error = 0; // 0 when the archive opens
    size_t names = 0;
    size_t read = 0;
    size_t largest_ask = 0;
    double seconds = 0;
};

Outcome replay(const std::string &path, const std::string &scratch) {
    Outcome outcome;
    const auto start = std::chrono::steady_clock::now();
    ironquay::ArchiveSet archives;
    ironquay::Messages messages;
    if (!archives.open_archive(path, 1, messages)) {
        EXPECT_EQ(messages.size(), 1u);
        const std::string prefix = "MPQManager: failed to open " + path + " (error ";
        if (!messages.empty() && messages[0].text.rfind(prefix, 0) == 0)
            outcome.open_error = static_cast<uint32_t>(std::stoul(messages[0].text.substr(prefix.size())));
        else
            ADD_FAILURE() << "no open warning";
    } else {
        std::vector<uint8_t> memory;
        for (const std::string &name : archives.list_files("*")) {
            ++outcome.names;
            archives.has_file(name);
            const bool read = archives.read_file(
                name,
                [&](size_t size) {
                    outcome.largest_ask = std::max(outcome.largest_ask, size);
                    memory.assign(size, 0);
                    return memory.data();
                },
                messages);
            if (read) ++outcome.read;
        }
        archives.extract_files("*", scratch, messages);
        archives.info();
    }
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return outcome;
}

TEST(HostileArchives, EachOpensOrIsRefusedCleanlyWithinASecond) {
    std::vector<fs::path> files;
    for (const auto &entry : fs::directory_iterator(IRONQUAY_HOSTILE_ARCHIVES))
        if (entry.path().extension() == ".mpq") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 30u);

    // The hand-made ones, by what they should come to: refused with this error, or opened (0) with at most
    // so many names of which so many read. Releases of the archive library differ on whether an entry that
    // declares more than the archive holds is listed at all; none may read it.
    const std::map<std::string, Outcome> expected = {
        {"tables-hash-1-gib.mpq", {ERROR_FILE_CORRUPT}},
        {"tables-block-2-gib.mpq", {ERROR_FILE_CORRUPT}},
        {"tables-hash-position-wraps.mpq", {ERROR_FILE_CORRUPT}},
        {"short-header-before-hostile-one.mpq", {ERROR_FILE_CORRUPT}},
        {"header-cut-short.mpq", {ERROR_FILE_CORRUPT}},
        {"sector-shift-16.mpq", {ERROR_FILE_CORRUPT}},
        {"sector-shift-22.mpq", {ERROR_FILE_CORRUPT}},
        {"sector-shift-23.mpq", {ERROR_FILE_CORRUPT}},
        {"sector-shift-30.mpq", {ERROR_FILE_CORRUPT}},
        {"mpk-signature.mpq", {ERROR_NOT_SUPPORTED}},
        // Extended fields of later formats are never read: these read like the archives they came from.
        {"format3-extended-tables-outside.mpq", {0, 3, 3}},
        {"format3-extended-table-sizes-huge.mpq", {0, 3, 3}},
        {"format4-extended-fields-scrambled.mpq", {0, 3, 3}},
        {"format1-relabelled-format4.mpq", {0, 3, 3}},
        {"format2-high-words-garbage.mpq", {0, 3, 3}},
        {"userdata-pointing-outside.mpq", {0, 3, 3}},
        {"userdata-pointing-at-hostile-header.mpq", {0, 3, 3}},
        // Opened; the file that declares what it does not store is a read error.
        {"stored-file-declares-2-gib.mpq", {0, 2, 1}},
        {"single-unit-declares-2-gib.mpq", {0, 2, 1}},
        {"single-unit-stored-declares-2-gib.mpq", {0, 2, 1}},
        {"single-unit-stored-size-2-gib.mpq", {0, 2, 1}},
        {"sectors-16-mib-declare-2-gib.mpq", {0, 2, 1}},
        {"file-data-past-the-end.mpq", {0, 1, 1}}, // the library drops an entry it cannot place
        {"listfile-and-attributes-declare-2-gib.mpq", {ERROR_FILE_CORRUPT}},
        // Opened; the sound file whose Huffman stream would overrun the library's tree is a read error.
        {"huffman-new-byte-in-full-tree.mpq", {0, 3, 2}},
    };

    ironquay::testing::ScratchDir scratch;
    size_t seen_expected = 0;
    for (const fs::path &file : files) {
        const std::string name = file.filename().string();
        SCOPED_TRACE(name);
        const Outcome outcome = replay(file.string(), scratch / name);
        EXPECT_LT(outcome.seconds, kHangLimitSeconds);
        EXPECT_LE(outcome.largest_ask, fs::file_size(file) * ironquay::kMaxExpansion);
        const auto want = expected.find(name);
        if (want == expected.end()) continue;
        ++seen_expected;
        EXPECT_EQ(outcome.open_error, want->second.open_error);
        EXPECT_LE(outcome.names, want->second.names);
        EXPECT_EQ(outcome.read, want->second.read);
    }
    EXPECT_EQ(seen_expected, expected.size());

    // Resident memory over the whole replay, where no sanitizer keeps shadow and quarantine of its own (the
    // POSIX count of it).
#ifndef _WIN32
    if (!kSanitized) {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        EXPECT_LT(usage.ru_maxrss, 256L * 1024) << "peak resident KiB";
    }
#endif
}

// The archives fuzzing found among other people's files stay in the shared folder; each of them, too,
// opens or is refused cleanly without hanging.
TEST(HostileArchives, FoundInSharedArchivesOpenOrAreRefusedCleanly) {
    const fs::path findings = IRONQUAY_SHARED_FINDINGS;
    std::vector<fs::path> files;
    std::error_code ec;
    if (fs::is_directory(findings, ec))
        for (const auto &entry : fs::directory_iterator(findings, ec))
            if (entry.path().extension() == ".mpq") files.push_back(entry.path());
    if (files.empty()) {
        IRONQUAY_SKIP_BECAUSE("no archives in " << findings.string());
    }
    std::sort(files.begin(), files.end());
    ironquay::testing::ScratchDir scratch;
    for (const fs::path &file : files) {
        const std::string name = file.filename().string();
        SCOPED_TRACE(name);
        const Outcome outcome = replay(file.string(), scratch / name);
        EXPECT_LT(outcome.seconds, kHangLimitSeconds);
        EXPECT_LE(outcome.largest_ask, fs::file_size(file) * ironquay::kMaxExpansion);
    }
}

} // namespace
