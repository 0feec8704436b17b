// An image saved as a bitmap file, read back and downloaded reaches the module in the row
// order the caller saved it in: the file stores rows last first, the download reverses them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "MorvexAPIEx.h"
#include "fake_platform.h"
#include "scripted_link.h"
#include "settings/library_settings.h"

namespace morvex {
namespace {

TEST(BitmapRoundTrip, FileToDownloadKeepsTheSavedRowOrder) {
  test::ScopedFakePlatform platform;
  ResetSettings();
  test::ScriptedLink link(DEVICE_UDISK);
  std::vector<uint8_t> image(256 * 288);
  for (size_t i = 0; i < image.size(); ++i)
    image[i] = static_cast<uint8_t>(i / 256 * 5 + i % 7);
  const std::string path =
      (std::filesystem::temp_directory_path() / "morvex-round-trip.bmp").string();
  ASSERT_EQ(KelImgData2BMP(image.data(), path.c_str()), 0);

  std::vector<uint8_t> read(image.size());
  int length = 0;
  ASSERT_EQ(KelGetImgDataFromBMP(nullptr, path.c_str(), read.data(), &length), 0);
  std::remove(path.c_str());
  ASSERT_EQ(KelDownImage(link.handle(), 0xFFFFFFFF, read.data(), length), 0);

  std::vector<uint8_t> reached;
  for (const auto& call : link.blockCalls)
    reached.insert(reached.end(), call.data.begin(), call.data.end());
  EXPECT_EQ(reached, image);
}

}  // namespace
}  // namespace morvex
