// The TIC module alone: the keyword table both ways, the names the file base holds and
// the aliases of those it does not (pinned: other nodes form the same), and the outgoing
// TIC of a long name.
#include "tic.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(TicKeywords, EveryKeywordIsReadAsTheKeyItIsWrittenFor) {
  const tic_key keys[] = {tic_key::area,  tic_key::origin,  tic_key::from, tic_key::to,
                          tic_key::file,  tic_key::lfile,   tic_key::desc, tic_key::ldesc,
                          tic_key::crc,   tic_key::size,    tic_key::date, tic_key::replaces,
                          tic_key::magic, tic_key::created, tic_key::path, tic_key::seenby};
  for (tic_key k : keys) {
    const std::string word = tic_keyword(k);
    SCOPED_TRACE(word);
    ASSERT_FALSE(word.empty());
    std::string upper = word, lower = word;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(tic_key_of(word + " value"), k);
    EXPECT_EQ(tic_key_of(upper + "\tvalue"), k);
    EXPECT_EQ(tic_key_of(lower), k);
  }
  EXPECT_EQ(tic_key_of("Fullname long-name.zip"), tic_key::lfile);
  EXPECT_EQ(tic_key_of("PWD secret"), tic_key::pw);
  EXPECT_EQ(tic_key_of("Pass secret"), tic_key::other);
  EXPECT_EQ(tic_key_of("Areadesc Test files"), tic_key::other);
}

TEST(TicNames, WhatTheFileBaseHoldsAndTheAliasesOfWhatItDoesNot) {
  struct Fits {
    const char* name;
    bool fits;
  };
  const Fits fits[] = {
      {"TEST.ZIP", true},     {"A", true},
      {"ABCDEFGH.ZIP", true}, {"lower.zip", true},
      {"FULLNA~1.ZIP", true}, {"ABCDEFGHI.ZIP", false},
      {"A.ZIPX", false},      {"A.B.C", false},
      {"a b.c", false},       {"NAME.", false},
      {".ZIP", false},        {"x+y.zip", false},
  };
  for (const Fits& f : fits) EXPECT_EQ(tic_fits_base(f.name), f.fits) << f.name;

  // The digits are the low 16 bits of the long name's CRC-32 (plus k), as zlib gives it.
  struct Alias {
    std::string long_name;
    unsigned k;
    const char* alias;
  };
  const Alias aliases[] = {
      {"release-notes-2026.txt", 0, "RELE0BC8.TXT"},
      {"release-notes-2026.txt", 1, "RELE0BC9.TXT"},
      {"~~~.zip", 0, "FD24E.ZIP"},  // no character a DOS name holds but '~'
      {"\xC3\x9C"
       "ber-Datei.zip",
       0, "BER-AE3E.ZIP"},  // UTF-8 letters are left out
      {".hidden-ish.tar.gz", 0, "HIDD94F4.GZ"},
      {"a b.c", 0, "AB205E.C"},
      {std::string(20, 'x'), 0, "XXXX4247"},
  };
  for (const Alias& a : aliases) {
    SCOPED_TRACE(a.long_name);
    EXPECT_EQ(tic_alias(a.long_name, a.k), a.alias);
    EXPECT_TRUE(tic_fits_base(tic_alias(a.long_name, a.k)));
  }
}

zelvik_tic_def read_text(const std::string& text) {
  FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  zelvik_tic_def t;
  tic_read(in, &t);
  fclose(in);
  return t;
}

std::string write_text(const zelvik_tic_def& t, const tic_ours_def& ours) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&buf, &len);
  int err = 0;
  EXPECT_TRUE(tic_write(t, ours, out, &err));
  fclose(out);
  std::string text(buf, len);
  free(buf);
  return text;
}

// A long name goes out under its long name: the File line names what the downlink
// receives, an Lfile line carries it; the first six lines under our keywords.
TEST(TicWrite, ALongNameGoesOutUnderItsLongName) {
  const zelvik_tic_def t = read_text(
      "area ECHO\nORIGIN 2:250/1\nfrom 2:250/1\nFILE Long-Release-Name.zip\n"
      "desc  Two blanks kept\nCRC 1a2b3c4d\nSize 10\nPath 2:250/1 1700000000\n"
      "Seenby 2:250/1\nPw SECRET\n");
  EXPECT_EQ(t.size, 10u);
  EXPECT_TRUE(t.has_size);
  tic_ours_def ours;
  ours.aka = "2:250/100";
  ours.to = "2:250/300";
  ours.pw = "DOWN";
  ours.stamp = 1700003600;
  ours.file = "Long-Release-Name.zip";
  ours.lfile = "Long-Release-Name.zip";
  ours.seenby = {"2:250/300"};
  EXPECT_EQ(write_text(t, ours),
            "Area ECHO\nOrigin 2:250/1\nFrom 2:250/100\nFile Long-Release-Name.zip\n"
            "Desc  Two blanks kept\nCrc 1a2b3c4d\nCreated by Zelvik 1.05\n"
            "Lfile Long-Release-Name.zip\nSize 10\nPath 2:250/1 1700000000\n"
            "Path 2:250/100 1700003600 Tue Nov 14 23:13:20 2023 GMT\nSeenby 2:250/1\n"
            "Seenby 2:250/300\nPw DOWN\n");
}

}  // namespace
