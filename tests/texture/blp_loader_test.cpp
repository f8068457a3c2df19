/*
 * Feeds small generated BLP images to the loader, from a scratch directory and from memory, and
 * checks both the pixels and what lands in the host message log. The log is shared state, so the
 * fixture clears it before a test starts and the assertions depend on nothing else having written
 * to it. An unreadable path is logged as an error, while readable data that does not decode gives
 * a null image silently.
 */
#include <gtest/gtest.h>

#include <host/host.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "writers/blp_writer.h"
#include "support/writer_names.h"
#include "texture/blp_loader.h"

using namespace ironquay::testing;
using godot::BLPLoader;
using godot::Image;
using godot::PackedByteArray;
using godot::Ref;
using godot::String;
namespace host = godot::host;
namespace fs = std::filesystem;

namespace {

class BlpLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The running test's name goes into the directory, so tests of this fixture do not see one
        // another's files.
        dir_ = fs::temp_directory_path() /
               ("iq_blp_loader_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::create_directories(dir_);
        loader_.instantiate();
        host::clear_messages();
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the teardown.
        fs::remove_all(dir_, ec);
    }
    String path_of(const std::string &name) const { return String::utf8((dir_ / name).string().c_str()); }

    fs::path dir_;
    Ref<BLPLoader> loader_;
};

PackedByteArray packed(const std::vector<uint8_t> &bytes) {
    PackedByteArray out;
    for (uint8_t b : bytes) out.push_back(b);
    return out;
}

TEST_F(BlpLoaderTest, LoadsAFileWithoutMessages) {
    const std::vector<uint8_t> bytes = make_blp_solid(3, 2, 10, 20, 30, 40);
    ASSERT_TRUE(write_blp_file((dir_ / "solid.blp").string(), bytes));
    const Ref<Image> image = loader_->load_image(path_of("solid.blp"));
    ASSERT_TRUE(image.is_valid());
    EXPECT_EQ(image->get_width(), 3);
    EXPECT_EQ(image->get_height(), 2);
    const PackedByteArray data = image->get_data();
    ASSERT_EQ(data.size(), 24);
    // Four bytes per pixel make 3 x 2 x 4 = 24, so index 20 is the red of the last pixel and 23
    // its alpha.
    EXPECT_EQ(data[20], 10);
    EXPECT_EQ(data[23], 40);
    EXPECT_TRUE(host::messages().empty());
}

TEST_F(BlpLoaderTest, MissingOrEmptyFileIsReportedOnce) {
    // The third name is not created either; its UTF-8 bytes must come back unchanged in the
    // message.
    const std::string names[] = {"missing.blp", "empty.blp", "\xC3\xA9t\xC3\xA9.blp"};
    ASSERT_TRUE(write_blp_file((dir_ / "empty.blp").string(), {}));
    for (const std::string &name : names) {
        const String path = path_of(name);
        EXPECT_TRUE(loader_->load_image(path).is_null()) << name;
        const std::vector<host::Message> expected = {
            {"error", "BLPLoader: cannot read " + (dir_ / name).string()}};
        // Taking the messages empties the log for the next name, so a second report would fail
        // here.
        EXPECT_EQ(host::take_messages(), expected) << name;
    }
}

TEST_F(BlpLoaderTest, FileThatIsNotABlpIsNullWithoutMessage) {
    std::vector<uint8_t> not_blp = make_blp_solid(2, 2, 1, 2, 3);
    not_blp[0] = 'X';
    ASSERT_TRUE(write_blp_file((dir_ / "other.blp").string(), not_blp));
    EXPECT_TRUE(loader_->load_image(path_of("other.blp")).is_null());
    EXPECT_TRUE(host::messages().empty());
}

TEST_F(BlpLoaderTest, BytesDecodeLikeTheFile) {
    const std::vector<uint8_t> bytes = make_blp_dxt1_solid(8, 8, 255, 0, 255);
    ASSERT_TRUE(write_blp_file((dir_ / "dxt.blp").string(), bytes));
    const Ref<Image> from_bytes = loader_->load_image_from_bytes(packed(bytes));
    const Ref<Image> from_file = loader_->load_image(path_of("dxt.blp"));
    ASSERT_TRUE(from_bytes.is_valid());
    ASSERT_TRUE(from_file.is_valid());
    EXPECT_TRUE(from_bytes->get_data() == from_file->get_data());
    EXPECT_EQ(from_bytes->get_data()[0], 255);
    EXPECT_EQ(from_bytes->get_data()[1], 0);

    // Unlike an empty file, an empty array logs nothing; a bare four-byte signature is also
    // refused quietly.
    EXPECT_TRUE(loader_->load_image_from_bytes(PackedByteArray()).is_null());
    EXPECT_TRUE(loader_->load_image_from_bytes(packed({'B', 'L', 'P', '2'})).is_null());
    EXPECT_TRUE(host::messages().empty());
}

} // namespace
