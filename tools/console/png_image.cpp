/*
 * Builds a PNG in memory from grey pixel bytes. The rows are gathered with a filter byte before
 * each, wrapped in a zlib stream that stores them as they are, and put into chunks that carry
 * their own length and checksum. The order is fixed by the format: signature, IHDR, IDAT, IEND.
 * The caller must supply width times height bytes, as nothing here can check the size.
 */
#include "png_image.h"

#include <cstdint>

namespace morvex::console {
namespace {

constexpr unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr size_t kStoredBlockMax = 65535;  // a stored deflate block's length is 16 bits
constexpr unsigned char kGreyscale = 0;
constexpr unsigned char kNoFilter = 0;
constexpr uint32_t kAdlerModulus = 65521;

uint32_t Crc32(const std::string& bytes, size_t from) {
  static uint32_t table[256];
  // A static's initializer runs once even when several threads arrive together, so the table is
  // complete before anyone reads it.
  static const bool filled = [] {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k)
        c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
    return true;
  }();
  (void)filled;
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = from; i < bytes.size(); ++i)
    crc = table[(crc ^ static_cast<unsigned char>(bytes[i])) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// Reducing at each step keeps both sums below 65521, so neither overflows and each fits its 16
// bits. The single byte 97 gives a = 98 and b = 98, hence 0x00620062.
uint32_t Adler32(const std::string& bytes) {
  uint32_t a = 1, b = 0;
  for (unsigned char byte : bytes) {
    a = (a + byte) % kAdlerModulus;
    b = (b + a) % kAdlerModulus;
  }
  return b << 16 | a;
}

// Highest byte first, the order PNG and zlib use for these fields.
void Append32(std::string* out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out->push_back(static_cast<char>(value >> shift & 0xFF));
}

// The type must be four characters. The length counts the data alone, so IEND has length 0 and
// still gets a CRC over its type.
void AppendChunk(std::string* out, const char* type, const std::string& data) {
  Append32(out, static_cast<uint32_t>(data.size()));
  const size_t typeAt = out->size();
  out->append(type, 4);
  out->append(data);
  // The CRC covers the type and the data.
  Append32(out, Crc32(*out, typeAt));
}

// A zlib stream of stored blocks.
std::string StoredZlib(const std::string& raw) {
  std::string out = {0x78, 0x01};
  size_t at = 0;
  // Runs at least once, so empty input still yields a final block. 70000 bytes become a block of
  // 65535 marked 0 and one of 4465 marked 1, the last.
  do {
    const size_t length = raw.size() - at < kStoredBlockMax ? raw.size() - at : kStoredBlockMax;
    const bool last = at + length == raw.size();
    out.push_back(last ? 1 : 0);
    out.push_back(static_cast<char>(length & 0xFF));
    out.push_back(static_cast<char>(length >> 8));
    // The length is followed by its complement, both low byte first: 4465 is 0x1171, written as 71
    // 11 8E EE.
    out.push_back(static_cast<char>(~length & 0xFF));
    out.push_back(static_cast<char>(~length >> 8 & 0xFF));
    out.append(raw, at, length);
    at += length;
  } while (at < raw.size());
  Append32(&out, Adler32(raw));
  return out;
}

}  // namespace

std::string EncodeGreyPng(const unsigned char* pixels, int width, int height) {
  std::string out(reinterpret_cast<const char*>(kSignature), sizeof kSignature);
  std::string header;
  Append32(&header, static_cast<uint32_t>(width));
  Append32(&header, static_cast<uint32_t>(height));
  header +=
      {8, static_cast<char>(kGreyscale), 0, 0, 0};  // depth, colour, deflate, filter, no interlace
  AppendChunk(&out, "IHDR", header);
  std::string rows;
  // One extra byte per row for the filter type; the casts make the product size_t before it can
  // overflow an int.
  rows.reserve(static_cast<size_t>(height) * (static_cast<size_t>(width) + 1));
  for (int y = 0; y < height; ++y) {
    rows.push_back(static_cast<char>(kNoFilter));
    rows.append(reinterpret_cast<const char*>(pixels) + static_cast<size_t>(y) * width,
                static_cast<size_t>(width));
  }
  AppendChunk(&out, "IDAT", StoredZlib(rows));
  AppendChunk(&out, "IEND", "");
  return out;
}

}  // namespace morvex::console
