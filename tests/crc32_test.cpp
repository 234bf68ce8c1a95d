// crc32_test.cpp — CRC-32 of buffers and files: published values, file pieces, and every
// fast method against the byte-at-a-time table.
#include "crc32.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "fixtures.h"
#include "src.h"

namespace {

std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

struct Known {
  std::string data;
  uint32_t value;
};
// Catalogue check value, the empty input, and two short texts with widely published CRCs.
const std::vector<Known> kKnown = {
    {"123456789", 0xCBF43926u},
    {"", 0x00000000u},
    {"a", 0xE8B7BE43u},
    {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
};

TEST(Crc32, KnownValuesOfBuffersAndFiles) {
  fx::TempDir dir;
  for (const auto& k : kKnown) {
    SCOPED_TRACE(k.data);
    EXPECT_EQ(crc32::of(k.data.data(), k.data.size()), k.value);
    EXPECT_EQ(crc32::update_bytewise(0xFFFFFFFFu, k.data.data(), k.data.size()) ^ 0xFFFFFFFFu,
              k.value);
    fx::write_file(dir / "f.bin", k.data);
    EXPECT_EQ(CRC32_CRC((dir / "f.bin").c_str()), k.value);
    // The register keeps the value before the final inversion.
    EXPECT_EQ(crc, k.value ^ 0xFFFFFFFFu);
  }
}

TEST(Crc32, TableHoldsTheReflectedPolynomialEntries) {
  make_crctable();
  EXPECT_EQ(crctable[0], 0x00000000u);
  EXPECT_EQ(crctable[1], 0x77073096u);
  EXPECT_EQ(crctable[128], 0xEDB88320u);
  EXPECT_EQ(crctable[255], 0x2D02EF8Du);
}

TEST(Crc32, FileThatCannotBeOpenedGivesAllOnesAndLeavesTheRegister) {
  fx::TempDir dir;
  crc = 0x12345678u;
  EXPECT_EQ(CRC32_CRC((dir / "missing.bin").c_str()), 0xFFFFFFFFu);
  EXPECT_EQ(crc, 0x12345678u);
}

TEST(Crc32, FileReadInPiecesMatchesTheDataAtOnce) {
  fx::TempDir dir;
  const size_t piece = crc32::kFilePiece;
  const std::vector<size_t> lengths = {998,       999,   1000,      2 * 999,   3 * 999 + 1,
                                       piece - 1, piece, piece + 1, 2 * piece, 3 * piece + 999};
  for (size_t n : lengths) {
    SCOPED_TRACE(n);
    std::string data = random_bytes(n, static_cast<uint32_t>(n));
    fx::write_file(dir / "f.bin", data);
    EXPECT_EQ(CRC32_CRC((dir / "f.bin").c_str()), fx::reference_crc(data));
  }
}

// Long files are read as two halves on two threads; sizes around the split and an uneven
// half, checked against the byte table over the same bytes.
TEST(Crc32, LongFileReadInTwoHalvesMatchesTheDataAtOnce) {
  fx::TempDir dir;
  const size_t split = static_cast<size_t>(crc32::kSplitFile);
  const std::vector<size_t> lengths = {split - 1, split, split + crc32::kFilePiece + 7};
  for (size_t n : lengths) {
    SCOPED_TRACE(n);
    std::string data = random_bytes(n, static_cast<uint32_t>(n));
    fx::write_file(dir / "f.bin", data);
    const uint32_t reg = crc32::update_bytewise(0xFFFFFFFFu, data.data(), data.size());
    EXPECT_EQ(CRC32_CRC((dir / "f.bin").c_str()), reg ^ 0xFFFFFFFFu);
    EXPECT_EQ(crc, reg);
  }
}

// A file cut short after its open (a sender's program truncating it): the CRC is of what
// the file holds when it is read, small or read in parts, never of bytes that are gone.
TEST(Crc32, FileCutShortAfterItsOpenGivesTheCrcOfWhatIsLeft) {
  fx::TempDir dir;
  const size_t split = static_cast<size_t>(crc32::kSplitFile);
  const struct {
    size_t size, left;
  } cases[] = {{5000, 2500}, {5000, 0}, {split + 5, split - 1}, {3 * split, split / 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::string data = random_bytes(c.size, static_cast<uint32_t>(c.size));
    fx::write_file(dir / "f.bin", data);
    FILE* fp = SRC_OPEN((dir / "f.bin").c_str(), 0x8001, 0x20);
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(truncate((dir / "f.bin").c_str(), static_cast<off_t>(c.left)), 0);
    EXPECT_EQ(crc32_of_open(fp), fx::reference_crc(data.substr(0, c.left)));
    SRC_CLOSE(fp);
  }
}

TEST(Crc32, CombinedCrcOfTwoPartsEqualsTheCrcOfBoth) {
  const std::string data = random_bytes(20000, 8);
  std::mt19937 gen(9);
  std::vector<size_t> cuts = {0, data.size()};
  for (int i = 0; i < 20; ++i) cuts.push_back(gen() % (data.size() + 1));
  for (size_t cut : cuts) {
    SCOPED_TRACE(cut);
    const size_t len_b = data.size() - cut;
    const uint32_t a = crc32::update_bytewise(0xFFFFFFFFu, data.data(), cut) ^ 0xFFFFFFFFu;
    const uint32_t b = crc32::update_bytewise(0xFFFFFFFFu, data.data() + cut, len_b) ^ 0xFFFFFFFFu;
    EXPECT_EQ(crc32::combine(a, b, len_b), crc32::of(data.data(), data.size()));
  }
}

TEST(Crc32, BufferFedInPartsMatchesTheBufferAtOnce) {
  std::string data = random_bytes(100000, 7);
  crc = 0xFFFFFFFFu;
  size_t at = 0;
  for (size_t part = 1; at < data.size(); part = part * 3 + 1) {
    size_t n = std::min(part, data.size() - at);
    CRC_BUF(data.data() + at, n);
    at += n;
  }
  EXPECT_EQ(crc ^ 0xFFFFFFFFu, fx::reference_crc(data));
}

// Every length up to a few thousand bytes at every alignment, starting from a register
// that is not the initial one, so head, body and tail paths of each method all meet.
TEST(Crc32, EveryMethodEqualsTheByteTableAtEveryLengthAndAlignment) {
  constexpr size_t kMaxLen = 3000;
  const std::string data = random_bytes(kMaxLen + 16, 1);
  const bool folding = crc32::has_folding();
  std::mt19937 gen(2);
  for (size_t align = 0; align < 16; ++align) {
    const char* p = data.data() + align;
    for (size_t len = 0; len <= kMaxLen; ++len) {
      const uint32_t start = static_cast<uint32_t>(gen());
      const uint32_t want = crc32::update_bytewise(start, p, len);
      ASSERT_EQ(crc32::update_slicing(start, p, len), want) << "align " << align << " len " << len;
      if (folding) {
        ASSERT_EQ(crc32::update_folding(start, p, len), want)
            << "align " << align << " len " << len;
        ASSERT_EQ(crc32::update_folding_128(start, p, len), want)
            << "align " << align << " len " << len;
      }
      ASSERT_EQ(crc32::update_fast(start, p, len), want) << "align " << align << " len " << len;
    }
  }
}

// Long buffers take the multi-lane and wide paths; lengths straddle their block sizes.
TEST(Crc32, EveryMethodEqualsTheByteTableOnLongBuffers) {
  const std::string data = random_bytes(70000, 4);
  const bool folding = crc32::has_folding();
  std::mt19937 gen(5);
  for (size_t len = 3001; len + 16 <= data.size(); len += 997) {
    for (size_t align = 0; align < 16; align += 5) {
      const char* p = data.data() + align;
      const uint32_t start = static_cast<uint32_t>(gen());
      const uint32_t want = crc32::update_bytewise(start, p, len);
      ASSERT_EQ(crc32::update_slicing(start, p, len), want) << "align " << align << " len " << len;
      if (folding) {
        ASSERT_EQ(crc32::update_folding(start, p, len), want)
            << "align " << align << " len " << len;
        ASSERT_EQ(crc32::update_folding_128(start, p, len), want)
            << "align " << align << " len " << len;
      }
    }
  }
}

TEST(Crc32, ByteTableMatchesTheBitwiseDefinition) {
  std::string data = random_bytes(5000, 3);
  EXPECT_EQ(crc32::update_bytewise(0xFFFFFFFFu, data.data(), data.size()) ^ 0xFFFFFFFFu,
            fx::reference_crc(data));
}

}  // namespace
