// One archive set shared by several threads: every call, opens and closes included, gives what the same
// call gives on one thread; reads of one archive run side by side; close waits for reads in flight.
#include "archive/archive_set.h"
#include "archive/mpq_manager.h"
#include "support/engine_values.h"
#include "support/file_faults.h"
#include "support/writer_names.h"
#include "writers/mpq_maker.h"

#include <host/host.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

using namespace ironquay::testing;
using ironquay::ArchiveSet;
using ironquay::Messages;

namespace {

namespace fs = std::filesystem;

constexpr int kThreads = 4;

// Text-like bytes that differ with the seed, so zlib has work and every file has its own contents.
std::string file_bytes(size_t size, uint32_t seed) {
    const std::vector<uint8_t> bytes = ironquay::writers::text_like_bytes(size, seed);
    return std::string(bytes.begin(), bytes.end());
}

std::string tile_name(int i) { return "World\\Tiles\\Tile_" + std::to_string(i) + ".bin"; }
std::string texture_name(int i) { return "Textures\\Stone_" + std::to_string(i) + ".blp"; }
std::string small_name(int i) { return "Interface\\Small_" + std::to_string(i) + ".txt"; }
constexpr int kSmallFiles = 48;

std::string disk_text(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file beneath root as "relative path=contents;", in name order.
std::string tree_text(const fs::path &root) {
    std::vector<std::string> entries;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) entries.push_back(fs::relative(it->path(), root).string() + "=" + disk_text(it->path()));
    std::sort(entries.begin(), entries.end());
    std::string text;
    for (const std::string &entry : entries) text += entry + ";";
    return text;
}

// Messages as text, with the caller's own output folder written as <out> so that threads compare alike.
std::string messages_text(const Messages &messages, const std::string &out) {
    std::string text;
    for (const ironquay::Message &m : messages) {
        std::string line = m.text;
        for (size_t at = line.find(out); !out.empty() && at != std::string::npos; at = line.find(out))
            line.replace(at, out.size(), "<out>");
        text += std::to_string(static_cast<int>(m.channel)) + ":" + line + "\n";
    }
    return text;
}

// A call on the set and everything it gives back, as one text. out is a folder of the calling thread's
// own, emptied before the call.
using Call = std::function<std::string(const ArchiveSet &, const std::string &out)>;

Call read_call(const std::string &name) {
    return [name](const ArchiveSet &set, const std::string &) {
        std::string bytes;
        Messages messages;
        const bool ok = set.read_file(name, [&bytes](size_t size) {
            bytes.assign(size, '\0');
            return reinterpret_cast<uint8_t *>(bytes.data());
        }, messages);
        return "read " + std::to_string(ok) + " " + bytes + "|" + messages_text(messages, "");
    };
}

Call has_call(const std::string &name) {
    return [name](const ArchiveSet &set, const std::string &) { return "has " + std::to_string(set.has_file(name)); };
}

Call list_call(const std::string &mask) {
    return [mask](const ArchiveSet &set, const std::string &) {
        std::string text = "list";
        for (const std::string &name : set.list_files(mask)) text += " " + name;
        return text;
    };
}

Call info_call() {
    return [](const ArchiveSet &set, const std::string &) {
        std::string text = "info " + std::to_string(set.size());
        for (const ironquay::ArchiveInfo &info : set.info())
            text += " " + info.path + "," + std::to_string(info.priority) + "," + std::to_string(info.file_count);
        return text;
    };
}

Call extract_call(const std::string &name) {
    return [name](const ArchiveSet &set, const std::string &out) {
        Messages messages;
        const bool ok = set.extract_file(name, out + "/one/file.bin", messages);
        return "extract " + std::to_string(ok) + " " + tree_text(out) + "|" + messages_text(messages, out);
    };
}

Call extract_all_call(const std::string &mask) {
    return [mask](const ArchiveSet &set, const std::string &out) {
        Messages messages;
        const int32_t count = set.extract_files(mask, out + "/all", messages).written;
        return "extract_files " + std::to_string(count) + " " + tree_text(out) + "|" + messages_text(messages, out);
    };
}

// A client of three archives: a base, a patch that replaces some of its files and a locale archive,
// with compressed and stored files of many sizes.
class SharedArchiveSet : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<MpqFile> base, patch, locale;
        for (int i = 0; i < 12; ++i) {
            base.push_back({tile_name(i), stored(file_bytes(20000 + 15000 * i, i)), true});
            base.push_back({texture_name(i), stored(file_bytes(3000 + 700 * i, 100 + i)), i % 2 == 0});
        }
        // Many small files: a read is then mostly the library's own seeking and reading, where two threads
        // on one handle would meet.
        for (int i = 0; i < kSmallFiles; ++i)
            base.push_back({small_name(i), stored(file_bytes(300 + 97 * i, 500 + i)), i % 3 != 0});
        base.push_back(MpqFile::text("Empty.txt", ""));
        base.push_back(MpqFile::text("Shared\\Name.txt", "base name"));
        patch.push_back({tile_name(3), stored(file_bytes(90000, 1003)), true});
        patch.push_back({tile_name(7), stored(file_bytes(5000, 1007)), false});
        patch.push_back(MpqFile::text("SHARED\\NAME.TXT", "patch name"));
        patch.push_back(MpqFile::text("Patch\\Only.txt", "patch only"));
        locale.push_back(MpqFile::text("Interface\\Locale.txt", "locale text", true));
        locale.push_back({texture_name(5), stored(file_bytes(12000, 2005)), true});
        write(dir / "Data/common.mpq", base, 1);
        write(dir / "Data/patch.mpq", patch, 2);
        write(dir / "Data/enUS/locale-enUS.mpq", locale, 1);

        for (int i = 0; i < 12; ++i) {
            calls.push_back(read_call(tile_name(i)));
            calls.push_back(read_call(i % 3 == 0 ? texture_name(i) : "textures/stone_" + std::to_string(i) + ".blp"));
        }
        for (int i = 0; i < kSmallFiles; ++i) calls.push_back(read_call(small_name(i)));
        for (const char *name : {"Empty.txt", "shared/name.txt", "Missing.txt", "Interface\\Locale.txt"})
            calls.push_back(read_call(name));
        calls.push_back(has_call("Patch\\Only.txt"));
        calls.push_back(has_call("Nowhere.txt"));
        calls.push_back(list_call("*"));
        calls.push_back(list_call("World\\*"));
        calls.push_back(list_call("*.txt"));
        calls.push_back(info_call());
        calls.push_back(extract_call(tile_name(3)));
        calls.push_back(extract_call("Missing.txt"));
        calls.push_back(extract_all_call("Textures\\Stone_1*"));
        calls.push_back(extract_all_call("*.txt"));
    }

    static Bytes stored(const std::string &text) { return Bytes(text.begin(), text.end()); }
    // The index in calls of the read of tile i.
    static size_t tile_read(int i) { return 2 * static_cast<size_t>(i); }

    static void write(const std::string &path, const std::vector<MpqFile> &files, int format) {
        std::string why;
        ASSERT_TRUE(write_mpq(path, files, format, &why)) << why;
    }

    // What each call gives on its own, one after another, in a folder made for the purpose.
    std::vector<std::string> sequential(const ArchiveSet &set) {
        std::vector<std::string> results;
        for (size_t i = 0; i < calls.size(); ++i) results.push_back(run(set, i, dir / "reference"));
        return results;
    }

    std::string run(const ArchiveSet &set, size_t call, const std::string &out) const {
        std::error_code ec;
        fs::remove_all(out, ec);
        fs::create_directories(out);
        return calls[call](set, out);
    }

    ScratchDir dir;
    std::vector<Call> calls;
};

// Runs body(thread) on kThreads threads at once and waits for them all.
void on_threads(const std::function<void(int)> &body) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(body, t);
    for (std::thread &thread : threads) thread.join();
}

TEST_F(SharedArchiveSet, EveryCallFromSeveralThreadsGivesItsSequentialResult) {
    {
        ArchiveSet set;
        Messages messages;
        ASSERT_EQ(set.open_client(dir.str(), "enUS", messages), 3);
        const std::vector<std::string> expected = sequential(set);

        std::atomic<int> mismatches{0};
        std::mutex first_mutex;
        std::string first;
        on_threads([&](int thread) {
            const std::string out = dir / ("thread" + std::to_string(thread));
            // Each thread walks the calls from its own starting point, so that different calls overlap.
            for (int round = 0; round < 6; ++round) {
                for (size_t k = 0; k < calls.size(); ++k) {
                    const size_t call = (k + static_cast<size_t>(thread) * calls.size() / kThreads) % calls.size();
                    if (run(set, call, out) == expected[call]) continue;
                    if (mismatches++ == 0) {
                        std::lock_guard<std::mutex> lock(first_mutex);
                        first = "call " + std::to_string(call) + " on thread " + std::to_string(thread);
                    }
                }
            }
        });
        EXPECT_EQ(mismatches.load(), 0) << "first: " << first;
    }
    EXPECT_EQ(ironquay::testing::files_held_open_beneath(dir.path()), 0u); // every archive released
}

TEST_F(SharedArchiveSet, OpensAndClosesAgainstCallsInFlightSeeTheWholeSetOrNone) {
    {
        ArchiveSet set;
        const std::vector<std::string> when_closed = sequential(set);
        Messages messages;
        ASSERT_EQ(set.open_client(dir.str(), "enUS", messages), 3);
        const std::vector<std::string> when_open = sequential(set);

        std::atomic<bool> writing{true};
        std::atomic<int> mismatches{0}, seen_open{0}, seen_closed{0};
        std::atomic<int> bad_opens{0};
        on_threads([&](int thread) {
            if (thread == 0) {
                // Close, reopen the whole client, and add and drop an extra archive, over and over.
                for (int i = 0; i < 40; ++i) {
                    set.close();
                    std::this_thread::yield();
                    Messages opened;
                    if (set.open_client(dir.str(), "enUS", opened) != 3 || opened.size() != 1) ++bad_opens;
                    std::this_thread::yield();
                }
                writing = false;
                return;
            }
            const std::string out = dir / ("thread" + std::to_string(thread));
            for (size_t k = static_cast<size_t>(thread); writing; ++k) {
                const size_t call = k % calls.size();
                const std::string result = run(set, call, out);
                if (result == when_open[call])
                    ++seen_open;
                else if (result == when_closed[call])
                    ++seen_closed;
                else
                    ++mismatches;
            }
        });
        EXPECT_EQ(bad_opens.load(), 0);
        EXPECT_EQ(mismatches.load(), 0);
        // Both states were met, or the test did not test anything.
        EXPECT_GT(seen_open.load(), 0);
        EXPECT_GT(seen_closed.load(), 0);
        EXPECT_EQ(sequential(set), when_open);
    }
    EXPECT_EQ(ironquay::testing::files_held_open_beneath(dir.path()), 0u); // every archive released
}

// A destination that holds its read inside the library until released, to catch a read in flight.
class HeldRead {
public:
    ironquay::ReadDestination destination() {
        return [this](size_t size) -> uint8_t * {
            bytes_.assign(size, '\0');
            std::unique_lock<std::mutex> lock(mutex_);
            inside_ = true;
            changed_.notify_all();
            changed_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
            return reinterpret_cast<uint8_t *>(bytes_.data());
        };
    }
    bool wait_inside() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return inside_; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    const std::string &bytes() const { return bytes_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool inside_ = false;
    bool released_ = false;
    std::string bytes_;
};

TEST_F(SharedArchiveSet, AReadDoesNotWaitForAnotherReadOfTheSameArchive) {
    ArchiveSet set;
    Messages messages;
    ASSERT_EQ(set.open_client(dir.str(), "enUS", messages), 3);
    HeldRead held;
    auto first = std::async(std::launch::async, [&] {
        Messages m;
        return set.read_file(tile_name(1), held.destination(), m);
    });
    ASSERT_TRUE(held.wait_inside());

    // Another tile of the same archive, while the first read still holds its handle.
    auto second = std::async(std::launch::async, [&] { return run(set, tile_read(2), dir / "second"); });
    const bool second_done = second.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    held.release();
    EXPECT_TRUE(second_done) << "the second read waited for the first";
    EXPECT_TRUE(first.get());
    EXPECT_EQ(held.bytes(), file_bytes(20000 + 15000 * 1, 1));
    EXPECT_EQ(second.get(), run(set, tile_read(2), dir / "again"));
}

TEST_F(SharedArchiveSet, CloseWaitsForTheReadInFlight) {
    ArchiveSet set;
    Messages messages;
    ASSERT_EQ(set.open_client(dir.str(), "enUS", messages), 3);
    HeldRead held;
    auto read = std::async(std::launch::async, [&] {
        Messages m;
        return set.read_file(tile_name(4), held.destination(), m);
    });
    ASSERT_TRUE(held.wait_inside());

    std::atomic<bool> closed{false};
    auto close = std::async(std::launch::async, [&] {
        set.close();
        closed = true;
    });
    EXPECT_EQ(close.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_FALSE(closed.load()) << "close returned while a read was in flight";
    held.release();
    EXPECT_TRUE(read.get());
    EXPECT_EQ(held.bytes(), file_bytes(20000 + 15000 * 4, 4));
    close.get();
    EXPECT_EQ(set.size(), 0u);
}

// The engine class over the same client: one manager referenced from every thread, packed arrays handed
// back across threads, messages logged from several threads at once.
TEST_F(SharedArchiveSet, OneManagerSharedByWorkerThreads) {
    godot::host::clear_messages();
    godot::Ref<godot::MPQManager> manager;
    manager.instantiate();
    ASSERT_EQ(manager->open_client(gstr(dir.str()), "enUS"), 3);
    const std::vector<std::string> names = {tile_name(0), tile_name(3), texture_name(5), "Shared/Name.txt",
                                            "Missing.txt"};
    std::vector<godot::PackedByteArray> expected;
    for (const std::string &name : names) expected.push_back(manager->read_file(gstr(name)));
    const godot::PackedStringArray listed = manager->list_files("*");
    godot::host::clear_messages();

    constexpr int kRounds = 10;
    std::vector<std::vector<godot::PackedByteArray>> results(kThreads);
    std::atomic<int> list_mismatches{0};
    on_threads([&, manager](int thread) {
        godot::Ref<godot::MPQManager> mine = manager; // a reference of the thread's own
        for (int round = 0; round < kRounds; ++round) {
            for (size_t i = 0; i < names.size(); ++i)
                results[thread].push_back(mine->read_file(gstr(names[(i + thread + round) % names.size()])));
            if (!(mine->list_files("*") == listed)) ++list_mismatches;
        }
    });
    EXPECT_EQ(list_mismatches.load(), 0);
    for (int thread = 0; thread < kThreads; ++thread) {
        ASSERT_EQ(results[thread].size(), names.size() * kRounds);
        for (size_t k = 0; k < results[thread].size(); ++k) {
            const size_t round = k / names.size(), i = k % names.size();
            EXPECT_EQ(bytes_of(results[thread][k]), bytes_of(expected[(i + thread + round) % names.size()]))
                << "thread " << thread << ", call " << k;
        }
    }
    // One "file not found" per read of the missing name, none lost or torn.
    const std::vector<godot::host::Message> log = godot::host::take_messages();
    EXPECT_EQ(log.size(), static_cast<size_t>(kThreads * kRounds));
    for (const godot::host::Message &message : log)
        EXPECT_EQ(message, (godot::host::Message{"error", "MPQManager: file not found: Missing.txt"}));
}

} // namespace

namespace {

// Two clients of other locales over one archive that stores a name once per locale: reads that take a
// locale entry and reads that take neutral ones, on every thread at once, each get their own bytes.
TEST(LocaleEntriesFromSeveralThreads, EachClientReadsItsOwnLocale) {
    ScratchDir dir;
    auto stored = [](const std::string &name, const std::string &text, uint16_t locale) {
        ironquay::writers::MpqStoredFile file{name, Bytes(text.begin(), text.end()), 0, 0};
        file.locale = locale;
        return file;
    };
    std::vector<ironquay::writers::MpqStoredFile> files{stored("Dual.txt", "deutsch", 0x0407),
                                                        stored("Dual.txt", "francais", 0x040C)};
    for (int i = 0; i < 16; ++i) files.push_back(stored(small_name(i), file_bytes(200 + 31 * i, i), 0));
    fs::create_directories(dir / "Data");
    std::string why;
    ASSERT_TRUE(ironquay::writers::write_mpq_stored(dir / "Data/common.mpq", files, &why)) << why;

    ArchiveSet german, french;
    Messages messages;
    ASSERT_EQ(german.open_client(dir.str(), "deDE", messages), 1);
    ASSERT_EQ(french.open_client(dir.str(), "frFR", messages), 1);
    const Call dual = read_call("Dual.txt");
    const std::string want_german = dual(german, ""), want_french = dual(french, "");
    ASSERT_NE(want_german.find("deutsch"), std::string::npos);
    ASSERT_NE(want_french.find("francais"), std::string::npos);
    std::vector<std::string> want_small;
    for (int i = 0; i < 16; ++i) want_small.push_back(read_call(small_name(i))(german, ""));

    std::atomic<int> mismatches{0};
    on_threads([&](int thread) {
        for (int round = 0; round < 40; ++round) {
            const ArchiveSet &set = (round + thread) % 2 == 0 ? german : french;
            const std::string &want = &set == &german ? want_german : want_french;
            if (dual(set, "") != want) ++mismatches;
            const int i = (round * 5 + thread) % 16;
            if (read_call(small_name(i))(set, "") != want_small[size_t(i)]) ++mismatches;
        }
    });
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
