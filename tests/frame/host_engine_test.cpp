// The host engine's modelled behaviour that library results depend on (order, sharing, conversions,
// encodings, images, messages).
#include "common/engine.h"

#include <gtest/gtest.h>
#include <host/host.hpp>

using namespace godot;

namespace {

// The buffer belongs to a temporary that dies at the end of the statement, so its text is copied
// into a std::string on return.
std::string utf8_of(const String &s) { return s.utf8().get_data(); }

TEST(HostEngine, DictionaryKeepsFirstInsertionOrderAndSharesOnCopy) {
    Dictionary d;
    d["b"] = 1;
    d["a"] = 2;
    d["b"] = 3;          // overwrite keeps its place
    d["missing"];        // operator[] inserts NIL at the end
    EXPECT_EQ(Variant(d.keys()).stringify(), String("[\"b\", \"a\", \"missing\"]"));
    EXPECT_TRUE(d.has("missing"));
    d.erase("b");
    d["b"] = 4;          // erase then insert moves the key to the end
    EXPECT_EQ(Variant(d.keys()).stringify(), String("[\"a\", \"missing\", \"b\"]"));

    // Both a plain copy and a Variant are handles on the same dictionary, so a key added through
    // one is seen through the others. Only duplicate() below makes a separate one.
    Dictionary shared = d;
    Variant held = d;
    shared["new"] = true;
    EXPECT_TRUE(d.has("new"));
    EXPECT_TRUE(Dictionary(held).has("new"));
    Dictionary copy = d.duplicate();
    copy["only_copy"] = 1;
    EXPECT_FALSE(d.has("only_copy"));
    EXPECT_EQ(int64_t(d.get("absent", 7)), 7);
}

TEST(HostEngine, ArraysShareAndPackedArraysCopyOnWrite) {
    Array a;
    Dictionary d;
    d["list"] = a;
    // Pushed after the array was stored, yet the stored handle sees it.
    a.push_back(1);
    EXPECT_EQ(Array(d["list"]).size(), 1);

    PackedByteArray p;
    // An empty packed array has no buffer, so both pointers are null and code must go by the size
    // before reading through them.
    EXPECT_EQ(p.ptr(), nullptr);
    EXPECT_EQ(p.ptrw(), nullptr);
    p.resize(3);
    EXPECT_EQ(p[2], 0); // growth is zero-filled
    PackedByteArray q = p;
    q.set(0, 300);      // stored truncated to 8 bits
    // 300 - 256 = 44.
    EXPECT_EQ(q[0], 44);
    EXPECT_EQ(p[0], 0);  // the other copy never changes
    Variant v = p;
    // Asking for the writable pointer detaches p from the buffer it shares with v, so the 9 lands
    // in p alone.
    p.ptrw()[1] = 9;
    EXPECT_EQ(PackedByteArray(v)[1], 0);
}

TEST(HostEngine, VariantConversionsFollowTheEngineRules) {
    struct Case {
        Variant in;
        int64_t as_int;
        double as_float;
    };
    // Floats are cut towards zero, so -3.9 gives -3 and not -4. Numeric text is parsed, and values
    // with no numeric meaning give 0.
    const Case cases[] = {{Variant(), 0, 0.0},  {Variant(true), 1, 1.0},     {Variant(3.9), 3, 3.9},
                          {Variant(-3.9), -3, -3.9}, {Variant("12"), 12, 12.0}, {Variant(Dictionary()), 0, 0.0}};
    for (const Case &c : cases) {
        EXPECT_EQ(int64_t(c.in), c.as_int) << utf8_of(c.in.stringify());
        EXPECT_EQ(double(c.in), c.as_float) << utf8_of(c.in.stringify());
    }
    // A mixed array converts element by element: each becomes an integer and then keeps its low 8
    // bits, so 300 gives 44, "7" gives 7, 3.9 gives 3 and the dictionary gives 0.
    Array mixed = Array::make(300, "7", 3.9, Dictionary(), Variant());
    const PackedByteArray bytes = Variant(mixed);
    ASSERT_EQ(bytes.size(), 5);
    EXPECT_EQ(bytes[0], 44);
    EXPECT_EQ(bytes[1], 7);
    EXPECT_EQ(bytes[2], 3);
    EXPECT_EQ(bytes[3], 0);
    // The 32-bit elements are narrowed in the same way: 256 has a low byte of 0, and 1 stays 1.
    EXPECT_EQ(PackedByteArray(Variant(PackedInt32Array{256, 1}))[1], 1);
    EXPECT_EQ(PackedByteArray(Variant(PackedInt32Array{256, 1}))[0], 0);
    // A value that is no array gives an empty result, not a single byte.
    EXPECT_TRUE(PackedByteArray(Variant("not an array")).is_empty());
    EXPECT_TRUE(PackedByteArray(Variant(int64_t(5))).is_empty());
    EXPECT_EQ(Variant(int64_t(-12)).stringify(), String("-12"));
    EXPECT_EQ(Variant(2.0).stringify(), String("2.0"));
    // The narrower C++ types take the Variant's one integer and one float type.
    EXPECT_EQ(Variant(int32_t(5)).get_type(), Variant::INT);
    EXPECT_EQ(Variant(1.5f).get_type(), Variant::FLOAT);
}

TEST(HostEngine, NarrowTextIsLatin1AndUtf8RoundTrips) {
    // The arrow takes three bytes in UTF-8. Read as Latin-1, each byte becomes a character, so
    // with the two spaces the length is 5; decoded, it is one character and the length is 3.
    const String arrow_latin1(" \xE2\x86\x92 ");
    const String arrow = String::utf8(" \xE2\x86\x92 ");
    EXPECT_EQ(arrow_latin1.length(), 5);
    EXPECT_EQ(arrow.length(), 3);
    EXPECT_NE(arrow, arrow_latin1);
    EXPECT_EQ(utf8_of(arrow), " \xE2\x86\x92 ");
    // The 6 counts bytes: three for the byte order mark, then a, b and the NUL. The literal is
    // split because the hex escape would otherwise swallow the a and b as further digits.
    EXPECT_EQ(String::utf8("\xEF\xBB\xBF" "ab\0cd", 6).length(), 2); // BOM skipped, stops at NUL
    // Emptied first so that the single message counted below can come only from the invalid byte.
    host::clear_messages();
    EXPECT_EQ(String::utf8("a\xFF").length(), 2);                   // invalid byte becomes U+FFFD
    EXPECT_EQ(host::take_messages().size(), 1u);
    EXPECT_EQ(String("A").to_lower(), String("a"));
    EXPECT_TRUE(String("abc.WMO").ends_with(".WMO"));
}

TEST(HostEngine, MessagesJoinTheirPiecesWithoutSeparator) {
    host::clear_messages();
    // The number is turned into text and joined as it is; the spaces in the result come from the
    // literals.
    UtilityFunctions::print("WMOLoader: loaded ", 12, " groups from ", String("x.wmo"));
    UtilityFunctions::push_warning("w", int64_t(-3));
    UtilityFunctions::push_error(String::utf8("\xE2\x86\x92"));
    const std::vector<host::Message> expected = {{"print", "WMOLoader: loaded 12 groups from x.wmo"},
                                                 {"warning", "w-3"},
                                                 {"error", "\xE2\x86\x92"}};
    EXPECT_EQ(host::take_messages(), expected);
}

TEST(HostEngine, ImageChecksSizesConvertsAndDuplicates) {
    host::clear_messages();
    PackedByteArray short_data;
    // A 4x4 RGBA8 image needs 4 * 4 * 4 = 64 bytes, so this is four short.
    short_data.resize(60);
    Ref<Image> bad = Image::create_from_data(4, 4, false, Image::FORMAT_RGBA8, short_data);
    ASSERT_TRUE(bad.is_valid()); // non-null but empty, with an engine error
    EXPECT_TRUE(bad->is_empty());
    ASSERT_EQ(host::messages().size(), 1u);
    EXPECT_EQ(host::messages()[0].text,
              "Expected Image data size of 4x4x4 (RGBA8 without mipmaps) = 64 bytes, got 60 bytes instead.");
    host::clear_messages();

    struct Case {
        Image::Format format;
        std::vector<uint8_t> pixel;
        std::vector<uint8_t> rgba;
    };
    // Pairs each format's single pixel with its RGBA8 form. Luminance is copied to red, green and
    // blue, a missing green or blue becomes 0, and a missing alpha becomes 255.
    const Case cases[] = {{Image::FORMAT_L8, {9}, {9, 9, 9, 255}},
                          {Image::FORMAT_LA8, {9, 7}, {9, 9, 9, 7}},
                          {Image::FORMAT_R8, {9}, {9, 0, 0, 255}},
                          {Image::FORMAT_RG8, {9, 8}, {9, 8, 0, 255}},
                          {Image::FORMAT_RGB8, {9, 8, 7}, {9, 8, 7, 255}},
                          {Image::FORMAT_RGBA8, {9, 8, 7, 6}, {9, 8, 7, 6}}};
    for (const Case &c : cases) {
        PackedByteArray data;
        for (uint8_t b : c.pixel) data.push_back(b);
        Ref<Image> image = Image::create_from_data(1, 1, false, c.format, data);
        // convert() changes an image in place, so it is run on a duplicate and the source's format
        // is checked afterwards.
        Ref<Image> copy = image->duplicate();
        ASSERT_TRUE(copy.is_valid());
        copy->convert(Image::FORMAT_RGBA8);
        EXPECT_EQ(image->get_format(), c.format); // the original is untouched
        const PackedByteArray out = copy->get_data();
        ASSERT_EQ(out.size(), 4);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], c.rgba[i]) << int(c.format) << " channel " << i;
    }
    EXPECT_TRUE(host::messages().empty());

    PackedByteArray dxt;
    // DXT1 packs a 4x4 block into 8 bytes, so the size is right and creation succeeds. The
    // conversion is what is refused: the format stays and one message is left.
    dxt.resize(8);
    Ref<Image> compressed = Image::create_from_data(4, 4, false, Image::FORMAT_DXT1, dxt);
    compressed->convert(Image::FORMAT_RGBA8);
    EXPECT_EQ(compressed->get_format(), Image::FORMAT_DXT1);
    EXPECT_EQ(host::take_messages().size(), 1u);
}

TEST(HostEngine, RefsFromVariantsAreNullForAnythingButTheirClass) {
    Ref<Image> image = Image::create_from_data(1, 1, false, Image::FORMAT_L8, PackedByteArray{1});
    const Variant held = image;
    EXPECT_TRUE(Ref<Image>(held).is_valid());
    EXPECT_TRUE(Ref<Image>(Variant()).is_null());
    EXPECT_TRUE(Ref<Image>(Variant("image")).is_null());
    EXPECT_TRUE(Ref<Image>(Variant(Dictionary())).is_null());
    EXPECT_TRUE(Ref<Image>(Ref<Image>()).is_null());
    Ref<RefCounted> base = image;
    // Going down from the base class finds the same object, not a copy.
    EXPECT_TRUE(Ref<Image>(base) == image.ptr());
    // The temporary references made in the checks above have already been released, so only the
    // named holders count.
    EXPECT_EQ(image->get_reference_count(), 3); // image, held, base
}

TEST(HostEngine, MembersTakenFromTheBindingKeepItsValueSemantics) {
    String a("abc");
    String b = a;
    b[0] = U'x'; // a write through one copy leaves the other alone
    EXPECT_EQ(a, String("abc"));
    EXPECT_EQ(b, String("xbc"));

    EXPECT_EQ(String().utf8().size(), 1); // the text's buffer always ends in a NUL...
    EXPECT_EQ(CharString().size(), 0);    // ...an empty CharString has none
    EXPECT_STREQ(CharString().get_data(), "");
    CharString chars = "ab";
    chars += 'c';
    EXPECT_STREQ(chars.get_data(), "abc");
    EXPECT_EQ(chars.length(), 3);

    PackedInt32Array ints{1, 2, 1};
    EXPECT_EQ(ints.rfind(1), 2);
    EXPECT_EQ(ints.count(1), 2);
    // Removes by value, not by index, and returns whether a match was found: taking 2 out of {1,
    // 2, 1} leaves {1, 1}, while 5 changes nothing.
    EXPECT_TRUE(ints.erase(2));
    EXPECT_FALSE(ints.erase(5));
    EXPECT_EQ(ints, (PackedInt32Array{1, 1}));
    PackedFloat32Array floats{0.5f, 1.5f};
    floats.reverse();
    EXPECT_EQ(floats.get(0), 1.5);

    const Array one = Array::make(1);
    // Adding arrays builds a new one, unlike a plain copy, so the left operand keeps its single
    // element.
    const Array both = one + Array::make("two");
    EXPECT_EQ(one.size(), 1);
    EXPECT_EQ(Variant(both).stringify(), String("[1, \"two\"]"));

    const Variant original("x");
    // The constructor reads the Variant behind an opaque interface pointer, so the pointer must
    // refer to a live Variant.
    EXPECT_EQ(Variant(static_cast<GDExtensionConstVariantPtr>(&original)), original);
    const StringName name = Variant("n");
    EXPECT_EQ(name, StringName("n"));
    EXPECT_EQ(String(Vector3(1, 2, 3)), String("(1.0, 2.0, 3.0)"));

    // Ref has no move: the source keeps its object, as in the binding.
    Ref<Image> image = Image::create_from_data(1, 1, false, Image::FORMAT_L8, PackedByteArray{1});
    Ref<Image> moved = std::move(image);
    EXPECT_TRUE(image.is_valid());
    EXPECT_EQ(moved->get_reference_count(), 2);
}

} // namespace
