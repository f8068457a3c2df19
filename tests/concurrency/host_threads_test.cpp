// The engine stand-in across threads, with no other lock between the threads to hide a fault from the
// thread sanitizer: the message log, reference counts, and copy-on-write values shared between threads.
#include "support/engine_values.h"

#include <host/host.hpp>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace godot;
using ironquay::testing::utf8;

namespace {

constexpr int kThreads = 4;

TEST(HostAcrossThreads, EveryMessageLoggedFromSeveralThreadsIsKeptInItsThreadsOrder) {
    host::clear_messages();
    constexpr int kEach = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) {
                const String text = String::utf8(("t" + std::to_string(t) + " " + std::to_string(i)).c_str());
                if (i % 2 == 0)
                    UtilityFunctions::print(text);
                else
                    UtilityFunctions::push_warning(text);
            }
        });
    }
    for (std::thread &thread : threads) thread.join();

    const std::vector<host::Message> log = host::take_messages();
    ASSERT_EQ(log.size(), static_cast<size_t>(kThreads * kEach));
    std::vector<int> next(kThreads, 0);
    for (const host::Message &m : log) {
        const int t = m.text[1] - '0';
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(m.text, "t" + std::to_string(t) + " " + std::to_string(next[t]));
        EXPECT_EQ(m.channel, next[t] % 2 == 0 ? "print" : "warning");
        ++next[t];
    }
}

TEST(HostAcrossThreads, ReferencesTakenAndDroppedOnSeveralThreadsFreeTheObjectOnce) {
    Ref<RefCounted> object;
    object.instantiate();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([object] {
            for (int i = 0; i < 2000; ++i) {
                Ref<RefCounted> copy = object;
                Variant held = copy;
                Ref<RefCounted> back = held;
                EXPECT_TRUE(back.is_valid());
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(object->get_reference_count(), 1);
}

// A copy handed to another thread, read there and dropped, while the original is written here: the write
// copies the body while the other copy lives, or, once it is gone, writes in place after every read the
// other thread made.
TEST(HostAcrossThreads, CopiesSharingABodyStayApartAcrossThreads) {
    for (int trial = 0; trial < 300; ++trial) {
        PackedInt32Array mine;
        mine.resize(256);
        mine.fill(7);
        PackedInt32Array theirs = mine;
        String name = String::utf8("tile");
        int64_t seen = 0;
        std::thread other([copy = std::move(theirs), text = name, &seen]() mutable {
            for (int64_t i = 0; i < copy.size(); ++i) seen += copy[i];
            text += String::utf8(" read");
            copy = PackedInt32Array(); // the last look at the shared body
        });
        for (int64_t i = 0; i < mine.size(); ++i) mine.set(i, i);
        name += String::utf8(" written");
        other.join();
        EXPECT_EQ(seen, 7 * 256);
        EXPECT_EQ(mine[255], 255);
        EXPECT_EQ(utf8(name), "tile written");
    }

    // Many threads copying one array that nobody writes, each then writing its own copy.
    PackedByteArray source;
    source.resize(1024);
    source.fill(1);
    std::vector<std::thread> threads;
    std::vector<int64_t> sums(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&source, &sums, t] {
            for (int i = 0; i < 200; ++i) {
                PackedByteArray copy = source;
                copy.set(i % copy.size(), 200);
                int64_t sum = 0;
                for (uint8_t b : copy) sum += b;
                sums[t] += sum;
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    for (int64_t sum : sums) EXPECT_EQ(sum, 200 * (1023 + 200));
    for (uint8_t b : source) ASSERT_EQ(b, 1);
}

} // namespace
