// Grey bitmap files and in-memory bitmaps: the byte layout, the sizes each export takes from
// the settings, and reading pixel data back by offset.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "MorvexAPIEx.h"
#include "bitmap/bitmap_layout.h"
#include "settings/library_settings.h"

namespace morvex {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The tests write images with KelImgData2BMP or Daru_MakeBMP, read them with KelGetImgDataFromBMP,
// and compare raw bytes instead of trusting one function to verify the other. File sizes come from
// the shared library settings, while KelFingerData2BMPData keeps to 256 x 288 whatever they say.
// The fixture therefore resets the settings around each test and gives it a folder of its own,
// which is removed afterwards.
constexpr int kWidth = 256;
constexpr int kHeight = 288;
constexpr int kPixels = kWidth * kHeight;
// 14 bytes of file header, 40 of information header and 256 palette entries of 4 bytes: 14 + 40 +
// 1024 = 1078.
constexpr size_t kHeader = 1078;

// Every row differs from its neighbours, so a row in the wrong place shows.
Bytes RowPatterned(int width, int height) {
  // Moving down a row adds 7 modulo 256, so a pattern comes back only after 256 rows: row 256
  // equals row 0.
  Bytes image(static_cast<size_t>(width) * height);
  for (int r = 0; r < height; ++r)
    for (int x = 0; x < width; ++x)
      image[static_cast<size_t>(r) * width + x] = static_cast<uint8_t>(r * 7 + x * 3);
  return image;
}

// Sets the fields directly, without going through KelSetImgSize. The byte size is not checked
// against width x height, so callers must pass matching values. The fixture's reset undoes the
// change.
void SetImageSize(int width, int height, int byteSize) {
  Settings().imageWidth = width;
  Settings().imageHeight = height;
  Settings().imageByteSize = byteSize;
}

// Binary mode keeps line-end translation from altering pixel bytes. A file that cannot be opened
// gives an empty vector, which the size checks then catch.
Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is destroyed at the end of the statement, so the file is flushed and closed
// before a test reads it.
void WriteAll(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// The range must lie inside the vector, because iterators past its end are not checked; tests
// assert the file size before slicing.
Bytes Slice(const Bytes& bytes, size_t from, size_t count) {
  return Bytes(bytes.begin() + static_cast<long>(from),
               bytes.begin() + static_cast<long>(from + count));
}

class BitmapFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
    folder_ =
        fs::temp_directory_path() /
        ("morvex-bitmap-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The name of a parameterized test contains a slash, as in ReadsByOffsetAlone/Exact, so the
    // folder can be two levels deep and all missing levels must be made.
    fs::create_directories(folder_);
  }
  void TearDown() override {
    fs::remove_all(folder_);
    ResetSettings();
  }
  std::string PathOf(const char* name) const { return (folder_ / name).string(); }

  fs::path folder_;
};

TEST_F(BitmapFiles, DefaultFileHasTheFixedHeaderGreyRampAndLastRowFirst) {
  const Bytes image = RowPatterned(kWidth, kHeight);
  const std::string path = PathOf("default.bmp");
  ASSERT_EQ(KelImgData2BMP(image.data(), path.c_str()), 0);
  const Bytes file = ReadAll(path);
  ASSERT_EQ(file.size(), 74806u);

  EXPECT_EQ(Slice(file, 0, 2), (Bytes{0x42, 0x4D}));
  // The true file size, 74806, then the two reserved fields.
  EXPECT_EQ(Slice(file, 2, 8), (Bytes{0x36, 0x24, 0x01, 0x00, 0, 0, 0, 0}));
  EXPECT_EQ(Slice(file, 10, 4), (Bytes{0x36, 0x04, 0x00, 0x00}));
  EXPECT_EQ(Slice(file, 14, 4), (Bytes{0x28, 0x00, 0x00, 0x00}));
  EXPECT_EQ(Slice(file, 18, 4), (Bytes{0x00, 0x01, 0x00, 0x00}));
  EXPECT_EQ(Slice(file, 22, 4), (Bytes{0x20, 0x01, 0x00, 0x00}));
  EXPECT_EQ(Slice(file, 26, 4), (Bytes{0x01, 0x00, 0x08, 0x00}));
  EXPECT_EQ(Slice(file, 30, 4), Bytes(4, 0));
  EXPECT_EQ(Slice(file, 34, 4), (Bytes{0x00, 0x20, 0x01, 0x00}));  // 73728 pixel bytes
  EXPECT_EQ(Slice(file, 38, 16), Bytes(16, 0));
  for (int i = 0; i < 256; ++i) {
    const uint8_t v = static_cast<uint8_t>(i);
    ASSERT_EQ(Slice(file, 54 + 4 * i, 4), (Bytes{v, v, v, 0})) << "palette entry " << i;
  }
  EXPECT_EQ(Slice(file, 74550, kWidth), Slice(image, 0, kWidth));
  EXPECT_EQ(Slice(file, 1078, kWidth), Slice(image, 287 * kWidth, kWidth));
  for (int r = 0; r < kHeight; ++r) {
    ASSERT_EQ(Slice(file, kHeader + (kHeight - 1 - r) * kWidth, kWidth),
              Slice(image, static_cast<size_t>(r) * kWidth, kWidth))
        << "row " << r;
  }
}

TEST_F(BitmapFiles, WidthAndHeightComeFromTheSettingsWithUnpaddedRows) {
  SetImageSize(250, 300, 250 * 300);
  const Bytes image = RowPatterned(250, 300);
  const std::string path = PathOf("wide.bmp");
  ASSERT_EQ(KelImgData2BMP(image.data(), path.c_str()), 0);
  const Bytes file = ReadAll(path);
  ASSERT_EQ(file.size(), 76078u);
  EXPECT_EQ(Slice(file, 18, 4), (Bytes{250, 0, 0, 0}));
  EXPECT_EQ(Slice(file, 22, 4), (Bytes{0x2C, 0x01, 0, 0}));
  EXPECT_EQ(Slice(file, 2, 4), (Bytes{0x2E, 0x29, 0x01, 0}));   // 76078
  EXPECT_EQ(Slice(file, 34, 4), (Bytes{0xF8, 0x24, 0x01, 0}));  // 75000
  EXPECT_EQ(Slice(file, kHeader, 250), Slice(image, 299 * 250, 250));
  EXPECT_EQ(Slice(file, kHeader + 299 * 250, 250), Slice(image, 0, 250));
}

TEST_F(BitmapFiles, WritingRefusals) {
  const Bytes image(kPixels, 0x80);
  EXPECT_EQ(KelImgData2BMP(image.data(), PathOf("no-such-folder/x.bmp").c_str()), -6);
  // A null path gives the same -6 as a folder that does not exist, while a null image gives -1.
  EXPECT_EQ(KelImgData2BMP(image.data(), nullptr), -6);
  EXPECT_EQ(KelImgData2BMP(nullptr, PathOf("x.bmp").c_str()), -1);
  // The null image is refused before the file is opened, so no empty file stays behind.
  EXPECT_FALSE(fs::exists(PathOf("x.bmp")));
  EXPECT_EQ(Daru_MakeBMP(image.data(), PathOf("no-such-folder/y.bmp").c_str()), -6);
}

// A negative image size describes no image: -4, and no file is made. A size of 0 is an empty
// image: a file of the header alone; a byte size of 0 reads nothing and reports length 0.
TEST_F(BitmapFiles, NegativeSizesAreRefusedAndSizesOfZeroGiveEmptyImages) {
  const Bytes image(kPixels, 0x80);
  const struct {
    int width, height;
    int status;
  } sizes[] = {{-5, 288, -4}, {256, -1, -4}, {256, 0, 0}, {0, 288, 0}, {0, 0, 0}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height);
    KelSetImgSize(size.width, size.height, 73728);
    for (auto write : {KelImgData2BMP, Daru_MakeBMP}) {
      EXPECT_EQ(write(image.data(), PathOf("x.bmp").c_str()), size.status);
      if (size.status != 0) {
        EXPECT_FALSE(fs::exists(PathOf("x.bmp")));
        continue;
      }
      const Bytes file = ReadAll(PathOf("x.bmp"));
      ASSERT_EQ(file.size(), static_cast<size_t>(kHeader));
      EXPECT_EQ(Slice(file, 2, 4), (Bytes{0x36, 0x04, 0, 0}));  // 1078: the header alone
      EXPECT_EQ(Slice(file, 34, 4), Bytes(4, 0));
      EXPECT_EQ(bitmap::ReadLe32(file.data() + 18), static_cast<uint32_t>(size.width));
      EXPECT_EQ(bitmap::ReadLe32(file.data() + 22), static_cast<uint32_t>(size.height));
      fs::remove(PathOf("x.bmp"));
    }
  }
  KelSetImgSize(256, 288, 73728);
  ASSERT_EQ(KelImgData2BMP(image.data(), PathOf("x.bmp").c_str()), 0);
  Bytes read(kPixels, 1);
  int length = -1;
  KelSetImgSize(256, 288, -1);
  EXPECT_EQ(KelGetImgDataFromBMP(nullptr, PathOf("x.bmp").c_str(), read.data(), &length), -4);
  EXPECT_EQ(length, -1);
  KelSetImgSize(256, 288, 0);
  EXPECT_EQ(KelGetImgDataFromBMP(nullptr, PathOf("x.bmp").c_str(), read.data(), &length), 0);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(read, Bytes(kPixels, 1));
  // A file of the header alone, or one that does not exist, as with any byte size.
  EXPECT_EQ(KelGetImgDataFromBMP(nullptr, PathOf("none.bmp").c_str(), read.data(), &length), -1);
}

TEST_F(BitmapFiles, ReadBackGivesTheStoredRowsLastRowFirst) {
  const Bytes image = RowPatterned(kWidth, kHeight);
  const std::string path = PathOf("round.bmp");
  ASSERT_EQ(KelImgData2BMP(image.data(), path.c_str()), 0);
  Bytes read(kPixels, 0);
  int length = -1;
  ASSERT_EQ(KelGetImgDataFromBMP(nullptr, path.c_str(), read.data(), &length), 0);
  EXPECT_EQ(length, kPixels);
  for (int r = 0; r < kHeight; ++r) {
    // Reading does not turn the rows back: row 0 of the result is image row 287. A caller who
    // wants the original order has to reverse them.
    ASSERT_EQ(Slice(read, static_cast<size_t>(r) * kWidth, kWidth),
              Slice(image, static_cast<size_t>(kHeight - 1 - r) * kWidth, kWidth))
        << "row " << r;
  }
}

struct ReadCase {
  const char* name;
  size_t fileSize;
  int status;
};

// Takes the folder and the settings reset from BitmapFiles and adds the parameter, so each file
// size runs in its own folder.
class BitmapReadSizes : public BitmapFiles, public ::testing::WithParamInterface<ReadCase> {};

// Only the length counts: the header is never looked at, so any file long enough is read.
TEST_P(BitmapReadSizes, ReadsByOffsetAlone) {
  Bytes file(GetParam().fileSize);
  // The pattern also covers the header bytes, so the file does not begin with "BM" and is still
  // accepted when long enough.
  for (size_t i = 0; i < file.size(); ++i)
    file[i] = static_cast<uint8_t>(i * 13 + 5);
  const std::string path = PathOf("sized.bmp");
  WriteAll(path, file);

  // The 16 extra bytes are a guard that must still hold 0xEE after the call.
  Bytes read(kPixels + 16, 0xEE);
  int length = -1;
  EXPECT_EQ(KelGetImgDataFromBMP(nullptr, path.c_str(), read.data(), &length), GetParam().status);
  if (GetParam().status == 0) {
    EXPECT_EQ(length, kPixels);
    EXPECT_EQ(Slice(read, 0, kPixels), Slice(file, kHeader, kPixels));
  } else {
    EXPECT_EQ(length, -1) << "the length is written only on success";
  }
  EXPECT_EQ(Slice(read, kPixels, 16), Bytes(16, 0xEE)) << "read past the image byte size";
}

// The limit is 1078 + 73728 = 74806 bytes: 74805 fails and 74806 is read. In the 80000-byte file
// the last 5194 bytes are ignored.
INSTANTIATE_TEST_SUITE_P(Files, BitmapReadSizes,
                         ::testing::Values(ReadCase{"OneByteShort", kHeader + kPixels - 1, -1},
                                           ReadCase{"Exact", kHeader + kPixels, 0},
                                           ReadCase{"Longer", 80000, 0},
                                           ReadCase{"HeaderOnly", kHeader, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BitmapFiles, ReadUsesTheImageByteSizeSetting) {
  // Half the usual height gives 36864 bytes, so index 36863 is the last one written and index
  // 36864 keeps its 0.
  SetImageSize(256, 144, 256 * 144);
  const std::string path = PathOf("half.bmp");
  WriteAll(path, Bytes(kHeader + 256 * 144, 0x11));
  Bytes read(kPixels, 0);
  int length = 0;
  ASSERT_EQ(KelGetImgDataFromBMP(nullptr, path.c_str(), read.data(), &length), 0);
  EXPECT_EQ(length, 256 * 144);
  EXPECT_EQ(read[256 * 144 - 1], 0x11);
  EXPECT_EQ(read[256 * 144], 0);
}

TEST_F(BitmapFiles, ReadRefusals) {
  Bytes read(kPixels);
  int length = -1;
  EXPECT_EQ(KelGetImgDataFromBMP(nullptr, PathOf("missing.bmp").c_str(), read.data(), &length), -1);
  EXPECT_EQ(KelGetImgDataFromBMP(nullptr, nullptr, read.data(), &length), -1);
  EXPECT_EQ(KelGetImgDataFromBMP(nullptr, PathOf("missing.bmp").c_str(), nullptr, &length), -1);
  // None of the three refusals writes the length.
  EXPECT_EQ(length, -1);
}

TEST_F(BitmapFiles, InMemoryBitmapIsTheFileLayoutAtTheFixedSize) {
  const Bytes image = RowPatterned(kWidth, kHeight);
  const std::string path = PathOf("memory.bmp");
  ASSERT_EQ(KelImgData2BMP(image.data(), path.c_str()), 0);
  // Settings that differ from the fixed size must not change the in-memory bitmap.
  SetImageSize(100, 100, 10000);

  // 75258 is the size the function reports when asked, 452 more than the 74806 bytes it writes;
  // the filler shows that the rest is left alone.
  Bytes bitmap(75258, 0xEE);
  int size = 12345;
  ASSERT_EQ(KelFingerData2BMPData(image.data(), bitmap.data(), &size), 0);
  // With both buffers given the size is neither read nor written, so the odd starting value
  // survives.
  EXPECT_EQ(size, 12345);
  EXPECT_EQ(Slice(bitmap, 0, 74806), ReadAll(path));
  EXPECT_EQ(Slice(bitmap, 74806, 75258 - 74806), Bytes(75258 - 74806, 0xEE));
}

// A null image or a null output turns the call into a size query, which needs no other valid
// buffer. With the size pointer null as well the call still returns 0 and has nowhere to write.
TEST_F(BitmapFiles, InMemorySizeQuery) {
  const Bytes image(kPixels);
  Bytes bitmap(75258);
  int size = 0;
  EXPECT_EQ(KelFingerData2BMPData(nullptr, bitmap.data(), &size), 0);
  EXPECT_EQ(size, 75258);
  size = 0;
  EXPECT_EQ(KelFingerData2BMPData(image.data(), nullptr, &size), 0);
  EXPECT_EQ(size, 75258);
  EXPECT_EQ(KelFingerData2BMPData(nullptr, nullptr, nullptr), 0);
}

}  // namespace
}  // namespace morvex
