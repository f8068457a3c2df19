// The loaders and the baker on several threads at once, over the sample client read through one shared
// manager: every parse, decode and bake gives what it gives on one thread, and the messages are the same.
#include "archive/mpq_manager.h"
#include "model/m2_loader.h"
#include "sample/sample_client.h"
#include "support/engine_values.h"
#include "terrain/adt_loader.h"
#include "terrain/wdt_loader.h"
#include "texture/adt_baker.h"
#include "texture/blp_loader.h"
#include "wmo/wmo_loader.h"

#include <godot_cpp/classes/image.hpp>
#include <host/host.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using namespace godot;
using namespace ironquay::testing;

namespace {

// An image as plain values, so that results compare by contents.
Variant image_value(const Ref<Image> &image) {
    if (image.is_null()) return Variant();
    Dictionary out;
    out["width"] = image->get_width();
    out["height"] = image->get_height();
    out["format"] = static_cast<int64_t>(image->get_format());
    out["data"] = image->get_data();
    return out;
}

std::string slashes(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

std::map<std::string, int> message_counts(const std::vector<host::Message> &log) {
    std::map<std::string, int> counts;
    for (const host::Message &m : log) ++counts[m.channel + ": " + m.text];
    return counts;
}

class LoadersInParallel : public ::testing::Test {
protected:
    void SetUp() override {
        auto written = ironquay::sample::write_sample_client(dir.str());
        ASSERT_TRUE(written.has_value());
        client = std::move(*written);
        manager.instantiate();
        ASSERT_EQ(manager->open_client(gstr(client.dir), gstr(client.locale)), 3);
        // The path methods read files that an extraction wrote.
        ASSERT_GT(manager->extract_files("*", gstr(files)), 0);
        host::clear_messages();

        adt.instantiate();
        wdt.instantiate();
        blp.instantiate();
        baker.instantiate();
        m2.instantiate();
        wmo.instantiate();

        // One instance of each class, shared by every thread, as one shared manager is.
        for (const std::string &tile : client.tiles) {
            jobs.push_back([this, tile] { return Variant(adt->load_adt_from_bytes(manager->read_file(gstr(tile)))); });
            // Each bake with a cache of its own, filled by the baker from the extracted textures.
            jobs.push_back([this, tile] {
                const Dictionary parsed = adt->load_adt_from_bytes(manager->read_file(gstr(tile)));
                return image_value(baker->bake_tile_albedo(parsed, Dictionary(), gstr(files), 16));
            });
            // Or one cache for every thread, already holding every texture, which the bakes then only read.
            baker->bake_tile_albedo(adt->load_adt_from_bytes(manager->read_file(gstr(tile))), full_cache, gstr(files), 16);
            jobs.push_back([this, tile] {
                const Dictionary parsed = adt->load_adt_from_bytes(manager->read_file(gstr(tile)));
                return image_value(baker->bake_tile_albedo(parsed, full_cache, "/nowhere", 16));
            });
        }
        for (const std::string &map : {client.map, client.tower_map})
            jobs.push_back([this, map] { return Variant(wdt->load_wdt_from_bytes(manager->read_file(gstr(map)))); });
        for (const auto &archive : client.archives) {
            for (const ironquay::sample::SampleFile &file : archive.files) {
                if (file.name.size() < 4 || file.name.compare(file.name.size() - 4, 4, ".blp") != 0) continue;
                const std::string name = file.name;
                jobs.push_back([this, name] { return image_value(blp->load_image_from_bytes(manager->read_file(gstr(name)))); });
                jobs.push_back([this, name] { return image_value(blp->load_image(gstr(files + "/" + slashes(name)))); });
            }
        }
        const std::string model = files + "/" + slashes(client.model);
        const std::string object = files + "/" + slashes(client.world_object);
        jobs.push_back([this, model] { return Variant(m2->load_m2(gstr(model))); });
        jobs.push_back([this, model] { return Variant(m2->load_m2_animated(gstr(model))); });
        jobs.push_back([this, object] { return Variant(wmo->load_wmo(gstr(object))); });
        // A missing file: every thread's failure is logged.
        jobs.push_back([this] { return Variant(adt->load_adt(gstr(files + "/Missing.adt"))); });
    }

    ScratchDir dir;
    const std::string files = dir / "files";
    ironquay::sample::SampleClient client;
    Ref<MPQManager> manager;
    Ref<ADTLoader> adt;
    Ref<WDTLoader> wdt;
    Ref<BLPLoader> blp;
    Ref<ADTBaker> baker;
    Ref<M2Loader> m2;
    Ref<WMOLoader> wmo;
    Dictionary full_cache;
    std::vector<std::function<Variant()>> jobs;
};

TEST_F(LoadersInParallel, ParseDecodeAndBakeOnSeveralThreadsAsOnOne) {
    ASSERT_FALSE(full_cache.is_empty());
    const Dictionary cache_before = full_cache.duplicate();
    std::vector<Variant> expected;
    for (const auto &job : jobs) expected.push_back(job());
    const std::vector<host::Message> single = host::take_messages();
    ASSERT_FALSE(single.empty()); // the missing tile at least

    // Each result is new on every call; a result that does not equal itself would make the test void.
    for (size_t i = 0; i < jobs.size(); ++i) ASSERT_TRUE(jobs[i]() == expected[i]) << "job " << i << " varies";
    host::clear_messages();

    for (int threads : {2, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        constexpr int kRounds = 3;
        std::atomic<int> mismatches{0};
        std::mutex first_mutex;
        std::string first;
        std::vector<std::thread> running;
        for (int t = 0; t < threads; ++t) {
            running.emplace_back([&, t] {
                for (int round = 0; round < kRounds; ++round) {
                    for (size_t k = 0; k < jobs.size(); ++k) {
                        const size_t job = (k + static_cast<size_t>(t) * jobs.size() / threads) % jobs.size();
                        if (jobs[job]() == expected[job]) continue;
                        std::lock_guard<std::mutex> lock(first_mutex);
                        if (mismatches++ == 0) first = "job " + std::to_string(job) + " on thread " + std::to_string(t);
                    }
                }
            });
        }
        for (std::thread &thread : running) thread.join();
        EXPECT_EQ(mismatches.load(), 0) << "first: " << first;

        std::map<std::string, int> expected_counts = message_counts(single);
        for (auto &entry : expected_counts) entry.second *= threads * kRounds;
        EXPECT_EQ(message_counts(host::take_messages()), expected_counts);
    }
    // The shared cache held everything, so no bake added to it.
    EXPECT_TRUE(full_cache == cache_before);
}

} // namespace
