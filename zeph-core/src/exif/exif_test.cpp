/*
 * Tests the EXIF reader on TIFF blocks built in code, bare and wrapped in each container. The
 * usual path is TiffWriter to bytes, parse to ExifData, then a comparison with a literal field
 * list, so the order of fields counts as well as their content. sample_chain and sample_fields
 * belong together: a change to one needs the matching change in the other. The damage cases patch
 * or cut a good block, and the helpers near the end assemble boxes and segments by hand for
 * layouts that need exact control.
 */
#include "exif/exif.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exif/tiff.h"
#include "testing/exif_containers.h"
#include "testing/temp_dir.h"
#include "testing/tiff_writer.h"

ZEPH_TESTING_LSAN_SUPPRESS_X265

namespace zeph_core::exif {
namespace {

using zeph_testing::TiffIfd;
using zeph_testing::TiffWriter;

// The result owns its values, so `bytes` may be a temporary that lives only for the call.
std::optional<ExifData> parse(const std::string& bytes) {
  return read_exif_bytes({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// The initialiser is positional and depends on Field declaring tag, context, image and value in
// this order.
Field field(std::uint16_t tag, Context ctx, std::uint32_t image, Value v) {
  return Field{tag, ctx, image, std::move(v)};
}

// IFD0 with EXIF (holding an interoperability directory) and GPS sub-directories, and a
// thumbnail directory: every context and both image numbers.
std::vector<TiffIfd> sample_chain() {
  TiffIfd interop;
  interop.ascii(0x0001, "R98");
  TiffIfd exif;
  // The interoperability pointer stands in the middle of the list, before 0xA002, so its field
  // must appear between the EXIF fields and not after them.
  exif.rationals(0x829A, {{1, 250}})
      .rationals(0x829D, {{28, 10}})
      .shorts(0x8827, {400})
      .ascii(0x9003, "2023:05:01 12:34:56")
      .sub(0xA005, interop)
      .longs(0xA002, {4000})
      .shorts(0xA003, {3000});
  TiffIfd gps;
  gps.ascii(0x0001, "N")
      .rationals(0x0002, {{35, 1}, {30, 1}, {0, 1}})
      .ascii(0x0003, "W")
      .rationals(0x0004, {{139, 1}, {45, 1}, {36, 1}})
      .rationals(0x0006, {{123, 10}});
  TiffIfd ifd0;
  // The tags are deliberately not in ascending order: a reader that sorted them, or put
  // sub-directories last, would not match sample_fields. DamagedBlocksGiveNothing also relies on
  // the EXIF pointer being entry 1 and the GPS pointer entry 3.
  ifd0.ascii(0x010F, "Maker").sub(0x8769, exif).shorts(0x0112, {1}).sub(0x8825, gps);
  ifd0.ascii(0x0132, "2020:01:02 03:04:05");
  TiffIfd ifd1;
  // 0x0132 occurs in both image directories with different values, so a mix-up of image numbers
  // shows.
  ifd1.longs(0x0201, {1234}).ascii(0x0132, "1999:09:09 09:09:09");
  return {ifd0, ifd1};
}

std::vector<Field> sample_fields() {
  using C = Context;
  // The 17 fields are the entries of sample_chain without its three pointer tags 0x8769, 0x8825
  // and 0xA005.
  return {
      field(0x010F, C::Tiff, 0, Ascii{{"Maker"}}),
      field(0x829A, C::Exif, 0, Rationals{{{1, 250}}}),
      field(0x829D, C::Exif, 0, Rationals{{{28, 10}}}),
      field(0x8827, C::Exif, 0, Shorts{{400}}),
      field(0x9003, C::Exif, 0, Ascii{{"2023:05:01 12:34:56"}}),
      field(0x0001, C::Interop, 0, Ascii{{"R98"}}),
      field(0xA002, C::Exif, 0, Longs{{4000}}),
      field(0xA003, C::Exif, 0, Shorts{{3000}}),
      field(0x0112, C::Tiff, 0, Shorts{{1}}),
      field(0x0001, C::Gps, 0, Ascii{{"N"}}),
      field(0x0002, C::Gps, 0, Rationals{{{35, 1}, {30, 1}, {0, 1}}}),
      field(0x0003, C::Gps, 0, Ascii{{"W"}}),
      field(0x0004, C::Gps, 0, Rationals{{{139, 1}, {45, 1}, {36, 1}}}),
      field(0x0006, C::Gps, 0, Rationals{{{123, 10}}}),
      field(0x0132, C::Tiff, 0, Ascii{{"2020:01:02 03:04:05"}}),
      field(0x0201, C::Tiff, 1, Longs{{1234}}),
      field(0x0132, C::Tiff, 1, Ascii{{"1999:09:09 09:09:09"}}),
  };
}

TEST(ExifReader, FieldsInReaderOrderWithContextsAndImagesInBothByteOrders) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    auto data = parse(TiffWriter(big).build(sample_chain()));
    // The assertion leaves the test on an empty result, before the dereference below.
    ASSERT_TRUE(data);
    EXPECT_EQ(data->fields, sample_fields());
  }
}

TEST(ExifReader, EveryValueTypeInlineAndOutOfLine) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    TiffWriter w(big);
    // Values in file byte order, built with the writer's own order through one-entry blocks.
    auto bytes_of = [&](std::uint64_t v, int n) {
      // Gives the low n bytes of v in the order of `w`: 0xFFFE in two bytes is FF FE for
      // big-endian and FE FF for little-endian.
      std::string s(static_cast<std::size_t>(n), '\0');
      w.patch_in(s, 0, v, n);
      return s;
    };
    TiffIfd ifd;
    // Values of up to four bytes sit in the directory entry itself and longer ones elsewhere, so
    // two SBYTEs are inline while five BYTEs are not. The last argument of raw is the element size
    // that turns bytes into a count: 16 bytes of size 4 give the 4 in Unknown{99, 4}.
    ifd.raw(0x1001, 1, std::string("\x01\x02\x03\x04\x05", 5))  // BYTE
        .raw(0x1002, 6, std::string("\xff\x80", 2))             // SBYTE
        .raw(0x1003, 7, std::string("\0ab", 3))                 // UNDEFINED
        .raw(0x1004, 8, bytes_of(0xFFFE, 2) + bytes_of(7, 2) + bytes_of(0x8000, 2), 2)
        .raw(0x1005, 9, bytes_of(0xFFFFFFFF, 4), 4)                    // SLONG
        .raw(0x1006, 10, bytes_of(0xFFFFFFFD, 4) + bytes_of(4, 4), 8)  // SRATIONAL
        .raw(0x1007, 11, bytes_of(0x3FC00000, 4), 4)                   // FLOAT 1.5
        .raw(0x1008, 12, bytes_of(0x4004000000000000ull, 8), 8)        // DOUBLE 2.5
        .raw(0x1009, 99, std::string(16, 'x'), 4)                      // unknown type
        .raw(0x100A, 13, bytes_of(8, 4), 4)                            // IFD type
        .longs(0x100B, {})                                             // empty list
        .shorts(0x100C, {1, 2, 3, 65535});
    auto data = parse(w.build({ifd}));
    ASSERT_TRUE(data);
    using C = Context;
    // The signed values are the two's complement reading of the patterns above: 0xFFFE is -2,
    // 0x8000 is -32768 and 0xFFFFFFFD is -3. Type 13 comes back as Unknown with its count, and the
    // empty LONG list remains a field with no values.
    std::vector<Field> want = {
        field(0x1001, C::Tiff, 0, Bytes{{1, 2, 3, 4, 5}}),
        field(0x1002, C::Tiff, 0, SBytes{{-1, -128}}),
        field(0x1003, C::Tiff, 0, Undefined{{0, 'a', 'b'}}),
        field(0x1004, C::Tiff, 0, SShorts{{-2, 7, -32768}}),
        field(0x1005, C::Tiff, 0, SLongs{{-1}}),
        field(0x1006, C::Tiff, 0, SRationals{{{-3, 4}}}),
        field(0x1007, C::Tiff, 0, Floats{{1.5f}}),
        field(0x1008, C::Tiff, 0, Doubles{{2.5}}),
        field(0x1009, C::Tiff, 0, Unknown{99, 4}),
        field(0x100A, C::Tiff, 0, Unknown{13, 1}),
        field(0x100B, C::Tiff, 0, Longs{}),
        field(0x100C, C::Tiff, 0, Shorts{{1, 2, 3, 65535}}),
    };
    EXPECT_EQ(data->fields, want);
  }
}

TEST(ExifReader, AsciiSplitsAtNulAndDropsOneTrailingEmptyString) {
  struct Case {
    std::string raw;
    std::vector<std::string> strings;
  };
  // Splitting "a\0\0" gives "a", "" and "", of which the last is dropped; an empty value splits
  // into a single empty string, which is dropped as well. The explicit lengths are needed because
  // a std::string made from a plain literal stops at the first NUL. The last case is not valid
  // UTF-8 and must come through byte for byte.
  std::vector<Case> cases = {
      {std::string("abc\0", 4), {"abc"}},
      {"", {}},
      {std::string("\0", 1), {""}},
      {std::string("a\0b\0", 4), {"a", "b"}},
      {"ab", {"ab"}},
      {std::string("a\0\0", 3), {"a", ""}},
      {"\xe6\x97\xa5\xff", {"\xe6\x97\xa5\xff"}},
  };
  for (const Case& c : cases) {
    TiffIfd ifd;
    // Type 2 is ASCII; raw is used so that the terminator is present only where the case has one.
    ifd.raw(0x0132, 2, c.raw);
    auto data = parse(TiffWriter(false).build({ifd}));
    ASSERT_TRUE(data);
    ASSERT_EQ(data->fields.size(), 1u);
    EXPECT_EQ(std::get<Ascii>(data->fields[0].value).values, c.strings)
        << "raw size " << c.raw.size();
  }
}

TEST(ExifReader, SameFieldsFromEveryContainerAndFromFiles) {
  zeph_testing::TempDir dir;
  for (bool big : {false, true}) {
    std::string tiff = TiffWriter(big).build(sample_chain());
    struct Container {
      const char* name;
      std::string bytes;
    };
    std::vector<Container> containers = {
        {"tiff", tiff},
        {"jpeg", zeph_testing::jpeg_with_exif(tiff)},
        {"png", zeph_testing::png_with_exif(tiff)},
        {"png with Exif header", zeph_testing::png_with_exif(zeph_testing::kExifApp1Prefix + tiff)},
        {"webp", zeph_testing::webp_with_exif(tiff)},
        {"heif", zeph_testing::heif_with_exif(tiff)},
    };
    for (const Container& c : containers) {
      SCOPED_TRACE(std::string(c.name) + (big ? " MM" : " II"));
      // Separates a container writer that produced nothing from a reader that found nothing.
      ASSERT_FALSE(c.bytes.empty());
      auto mem = parse(c.bytes);
      ASSERT_TRUE(mem);
      EXPECT_EQ(mem->fields, sample_fields());
      // The file extension names only the byte order, so the format must be recognised from the
      // content.
      auto file = read_exif(dir.write(std::string(c.name) + (big ? ".mm" : ".ii"), c.bytes));
      ASSERT_TRUE(file);
      EXPECT_EQ(file->fields, sample_fields());
    }
  }
}

TEST(ExifReader, ContainersWithoutExifGiveNothing) {
  zeph_testing::TempDir dir;
  // GIF, BMP and the text match none of the signatures in read_container, and the empty input
  // stops at its minimum of eight bytes.
  std::vector<std::pair<const char*, std::string>> cases = {
      {"jpeg", zeph_testing::jpeg_with_exif("")},
      {"png", zeph_testing::png_with_exif("")},
      {"webp", zeph_testing::webp_with_exif("")},
      {"heif", zeph_testing::heif_with_exif("")},
      {"gif", std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 13)},
      {"bmp", std::string("BM") + std::string(60, '\0')},
      {"text", "hello world, not a photo"},
      {"empty", ""},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(parse(bytes));
    EXPECT_FALSE(read_exif(dir.write(name, bytes)));
  }
  EXPECT_FALSE(read_exif(dir / "missing.jpg"));
  EXPECT_FALSE(read_exif(dir.path()));  // a folder
}

TEST(ExifReader, RawMagicsAcceptedOnlyForWholeFileTiff) {
  std::string tiff = TiffWriter(false).build(sample_chain());
  for (std::string magic : {std::string("RO"), std::string("RS"), std::string("U\0", 2)}) {
    std::string raw = tiff;
    // Bytes 2 and 3 hold the TIFF magic, after the byte order mark. The rest of the block is
    // unchanged, so the fields must stay the same.
    raw.replace(2, 2, magic);
    auto data = parse(raw);
    ASSERT_TRUE(data) << magic;
    EXPECT_EQ(data->fields, sample_fields());
    // Inside a JPEG the same block goes through block_at, which passes false for the whole-file
    // flag, and the magic is refused.
    EXPECT_FALSE(parse(zeph_testing::jpeg_with_exif(raw))) << magic;
  }
}

// Each fixture is named after the fault it plants in an otherwise good block.
TEST(ExifReader, DamagedBlocksGiveNothing) {
  TiffWriter w(false);
  std::string good = w.build(sample_chain());
  std::vector<std::uint32_t> offs = w.offsets();  // ifd0, exif, interop, gps, ifd1
  ASSERT_EQ(offs.size(), 5u);
  // Patches a fresh copy of `good`, so each patched case holds one fault and the offsets taken
  // from the writer stay right.
  auto with = [&](std::size_t at, std::uint64_t v, int n) {
    std::string b = good;
    w.patch_in(b, at, v, n);
    return b;
  };
  // A directory is a two-byte count followed by 12-byte entries holding tag at +0, type at +2,
  // count at +4 and value or offset at +8. Entry 1 thus starts at ifd + 14 and its pointer value
  // at ifd + 22.
  auto entry = [&](std::uint32_t ifd, int i) { return std::size_t{ifd} + 2 + 12 * i; };
  std::uint32_t ifd1 = offs[4];
  // The link to the next directory follows the last entry; with two entries in IFD1 it is at ifd1
  // + 26.
  std::size_t ifd1_next = ifd1 + 2 + 12 * 2;
  // A loop has to be refused both along the image chain and through sub-directory pointers. The
  // mid-directory cut keeps two of the five entries of IFD0, while its count still says five.
  std::vector<std::pair<const char*, std::string>> cases = {
      {"chain loops back to IFD0", with(ifd1_next, offs[0], 4)},
      {"chain loops onto itself", with(ifd1_next, ifd1, 4)},
      {"exif pointer to IFD0", with(entry(offs[0], 1) + 8, offs[0], 4)},
      {"gps pointer to the exif directory", with(entry(offs[0], 3) + 8, offs[1], 4)},
      {"IFD0 offset past the end", with(4, good.size() + 100, 4)},
      {"IFD0 offset at 0xFFFFFFFF", with(4, 0xFFFFFFFF, 4)},
      {"directory count past the end", with(offs[0], 0xFFFF, 2)},
      {"value offset past the end", with(entry(offs[0], 0) + 8, 0xFFFFFFF0, 4)},
      {"huge LONG count", with(entry(offs[0], 0) + 4, 0xFFFFFFFF, 4)},
      {"exif pointer typed ASCII", with(entry(offs[0], 1) + 2, 2, 2)},
      {"exif pointer with no value", with(entry(offs[0], 1) + 4, 0, 4)},
      {"bad byte order mark", with(0, 'X', 1)},
      {"bad magic", with(2, 43, 2)},
      {"truncated header", good.substr(0, 6)},
      {"truncated mid directory", good.substr(0, offs[0] + 2 + 12 * 2)},
      {"truncated before the last value", good.substr(0, good.size() - 3)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(parse(bytes));
    // In a JPEG the block reaches parse_tiff even where read_container would turn the bare bytes
    // away, as it does for a first byte of 'X' or a file of six bytes.
    EXPECT_FALSE(parse(zeph_testing::jpeg_with_exif(bytes)));
  }
}

TEST(ExifReader, ValueBytesOverTheCapGiveNothing) {
  TiffIfd ifd;
  // Five values of 4 MiB make 20 MiB, which must be over the cap. The single 1 MiB value below is
  // the control: it shows that the size is what is refused, not the tag or type.
  for (int i = 0; i < 5; ++i)
    ifd.raw(static_cast<std::uint16_t>(0x9000 + i), 7, std::string(4u << 20, 'v'));
  EXPECT_FALSE(parse(TiffWriter(false).build({ifd})));
  TiffIfd small;
  small.raw(0x9000, 7, std::string(1u << 20, 'v'));
  EXPECT_TRUE(parse(TiffWriter(false).build({small})));
}

TEST(ExifReader, LongChainStopsAfterEightImages) {
  std::vector<TiffIfd> chain(12);
  for (std::size_t i = 0; i < chain.size(); ++i) chain[i].longs(0x0100, {i});
  auto data = parse(TiffWriter(true).build(chain));
  ASSERT_TRUE(data);
  // Each of the 12 directories holds one field, so the number of fields equals the number of
  // images read. The surplus directories are left out without turning the result into a failure.
  ASSERT_EQ(data->fields.size(), kMaxImages);
  EXPECT_EQ(data->fields.back().image, kMaxImages - 1);
}

TEST(ExifReader, EmptyChainGivesDataWithoutFields) {
  std::string tiff = TiffWriter(false).build({});
  auto data = parse(tiff);
  // A valid header with no directories is a success with an empty list, unlike the nullopt given
  // for damage.
  ASSERT_TRUE(data);
  EXPECT_TRUE(data->fields.empty());
}

TEST(ExifReader, FileReadsAcrossBlockBoundariesMatchMemory) {
  // Values placed to straddle the 8 KiB blocks of the file reader, and one larger than a block.
  TiffIfd ifd;
  // The 20000-byte value is longer than two blocks of 8192, so it touches at least three wherever
  // it starts.
  ifd.raw(0x9001, 7, std::string(8180, 'a'))
      .ascii(0x0132, "2021:02:03 04:05:06")
      .raw(0x9002, 7, std::string(20000, 'b'))
      .rationals(0x829A, {{1, 60}});
  std::string tiff = TiffWriter(false).build({ifd});
  zeph_testing::TempDir dir;
  auto from_file = read_exif(dir.write("big.tif", tiff));
  auto from_mem = parse(tiff);
  ASSERT_TRUE(from_file);
  ASSERT_TRUE(from_mem);
  EXPECT_EQ(from_file->fields, from_mem->fields);
  // Guards against both readers agreeing on an incomplete list.
  EXPECT_EQ(from_file->fields.size(), 4u);
}

TEST(ExifReader, FindPrimaryIgnoresThumbnailAndOtherContexts) {
  auto data = parse(TiffWriter(false).build(sample_chain()));
  ASSERT_TRUE(data);
  EXPECT_EQ(find_primary(*data, 0x0201, Context::Tiff), nullptr);  // only in image 1
  // Tag 0x0001 exists in the interoperability and GPS directories but not in the EXIF one.
  EXPECT_EQ(find_primary(*data, 0x0001, Context::Exif), nullptr);
  // The interoperability field with the same tag comes earlier in the list, so a lookup that
  // ignored the context would return "R98".
  const Field* ref = find_primary(*data, 0x0001, Context::Gps);
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(std::get<Ascii>(ref->value).values.at(0), "N");
}

}  // namespace
}  // namespace zeph_core::exif

namespace zeph_core::exif {
namespace {

// The low n bytes of v, highest first: be(258, 2) gives 01 02. The index is signed so that the
// loop can end below zero.
std::string be(std::uint64_t v, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
// The size counts its own four bytes and the type, so a body of 4 bytes gives 12. `type` must be
// four characters long.
std::string box(const std::string& type, const std::string& body) {
  return be(8 + body.size(), 4) + type + body;
}
// One version byte and three zero flag bytes precede the body and are counted in the box size.
std::string full_box(const std::string& type, int version, const std::string& body) {
  return box(type, be(static_cast<std::uint64_t>(version), 1) + be(0, 3) + body);
}

// A hand-made HEIF whose 'Exif' item (id 2) lies in the meta box's idat as two extents,
// after an item of another type: the construction method and extent paths libheif's writer
// does not take.
std::string heif_exif_in_idat(const std::string& tiff) {
  std::string payload = be(0, 4) + tiff;  // TIFF header offset 0
  // With an odd payload size the second extent is one byte longer; item2 below uses the same
  // split.
  std::size_t half = payload.size() / 2;
  // After version and flags come the 16-bit item id, the protection index, the type and an empty
  // name. Version 2 is what makes the id 16 bits wide.
  std::string infe1 = full_box("infe", 2, be(1, 2) + be(0, 2) + "hvc1" + std::string(1, '\0'));
  std::string infe2 = full_box("infe", 2, be(2, 2) + be(0, 2) + "Exif" + std::string(1, '\0'));
  std::string iinf = full_box("iinf", 0, be(2, 2) + infe1 + infe2);
  // version 1: offset_size 4, length_size 4, base_offset_size 4, index_size 0
  std::string item1 = be(1, 2) + be(0, 2) + be(0, 2) + be(0, 4) + be(1, 2) + be(0, 4) + be(0, 4);
  // In order: id 2, construction method 1 (idat), data reference 0, base 3, two extents, then
  // offset and length of each. The extents are 0 with `half` bytes and `half` with the remainder,
  // both counted from the base.
  std::string item2 = be(2, 2) + be(1, 2) + be(0, 2) + be(3, 4) + be(2, 2) + be(0, 4) +
                      be(half, 4) + be(half, 4) + be(payload.size() - half, 4);
  std::string iloc = full_box("iloc", 1, be(0x44, 1) + be(0x40, 1) + be(2, 2) + item1 + item2);
  std::string idat = box("idat", "pad" + payload);  // base offset 3 skips "pad"
  // The hdlr box comes before iinf, so find_box must step over a sibling first.
  std::string meta =
      full_box("meta", 0, full_box("hdlr", 0, std::string(20, '\0')) + iinf + iloc + idat);
  return box("ftyp", "heic" + be(0, 4) + "mif1heic") + meta + box("mdat", "xxxx");
}

TEST(ExifReader, HandMadeContainers) {
  std::string tiff = TiffWriter(true).build(sample_chain());
  // The segment length covers itself, the six-byte identifier and the block, but not the two
  // marker bytes.
  std::string exif_app1 =
      "\xFF\xE1" + be(2 + 6 + tiff.size(), 2) + zeph_testing::kExifApp1Prefix + tiff;
  // Uses the same marker as EXIF with a different identifier, so the walker must skip it by length
  // and go on.
  std::string xmp = "http://ns.adobe.com/xap/1.0/" + std::string(1, '\0') + "<x/>";
  std::string xmp_app1 = "\xFF\xE1" + be(2 + xmp.size(), 2) + xmp;
  std::string sos = "\xFF\xDA" + be(2, 2);
  auto le = [](std::uint64_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
  };
  // The ICCP chunk has 3 bytes of data and one pad byte that its size does not count; a reader
  // that ignored padding would look for the next chunk one byte early.
  std::string webp_chunks = "WEBP" + std::string("ICCP") + le(3) + "abc" + std::string(1, '\0') +
                            "EXIF" + le(zeph_testing::kExifApp1Prefix.size() + tiff.size()) +
                            zeph_testing::kExifApp1Prefix + tiff;
  // The RIFF size starts counting at "WEBP", which is why that tag is part of webp_chunks.
  std::string webp = "RIFF" + le(webp_chunks.size()) + webp_chunks;
  struct Case {
    const char* name;
    std::string bytes;
    bool found;
  };
  // The literal before "Exif" is split because a hex escape takes in every hex digit that follows,
  // and E is one. The RIFF size of 4 ends the data right after "WEBP", so the chunks lie outside
  // it. Cutting the HEIF at 150 bytes leaves a meta box that declares more than remains, which
  // read_box refuses.
  std::vector<Case> cases = {
      {"jpeg: XMP APP1 and fill bytes before EXIF", "\xFF\xD8" + xmp_app1 + "\xFF\xFF" + exif_app1,
       true},
      {"jpeg: EXIF after the image data is not looked for", "\xFF\xD8" + sos + exif_app1, false},
      {"jpeg: segment length past the end",
       "\xFF\xD8\xFF\xE1\xFF\xFF"
       "Exif",
       false},
      {"jpeg: garbage between segments", "\xFF\xD8" + xmp_app1 + "zz" + exif_app1, false},
      {"webp: Exif header inside the chunk, after a padded chunk", webp, true},
      {"webp: chunk past the RIFF size", "RIFF" + le(4) + webp_chunks, false},
      {"heif: two extents in idat", heif_exif_in_idat(tiff), true},
      {"heif: truncated", heif_exif_in_idat(tiff).substr(0, 150), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto data = parse(c.bytes);
    ASSERT_EQ(data.has_value(), c.found);
    if (c.found) {
      EXPECT_EQ(data->fields, sample_fields());
    }
  }
}

}  // namespace
}  // namespace zeph_core::exif
