// Forwarding: who gets a file, the outgoing TIC line by line, its name, the flow-file and
// netmail entries, the Replaces request, and what is logged when something cannot be
// written.
#include <gtest/gtest.h>
#include <strings.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "forward_fixtures.h"
#include "net.h"
#include "platform_fixtures.h"
#include "progress.h"
#include "zelvik.h"

namespace {

using Lines = std::vector<std::string>;

// 1700003600 = Tue Nov 14 23:13:20 2023 UTC; its low 16 bits are FF10.
constexpr int64_t kT = 1700003600;
// The Path line our system adds when the clock stands at kT. The number and the date text are the
// same second, so both must change if kT does. A TIC written one second later carries 1700003601
// and 23:13:21 instead, which is why tests with a second TIC spell out its line.
const std::string kOurPath = "Path 2:250/1 1700003600 Tue Nov 14 23:13:20 2023 GMT";

// The first six lines of an incoming TIC from 2:250/10 and a line 7 of its own.
Lines head7() {
  return {"Area NODELIST",    "Origin 2:2/0", "From 2:250/10",         "File NODELIST.Z45",
          "Desc Weekly list", "Crc 1A2B3C4D", "Created by HTick 1.4.0"};
}
// The left side is taken by value, so sums can be chained without changing a shared constant such
// as kOurs7. Lines is only an alias of a standard type, so the operator is found by ordinary
// lookup from within this namespace.
Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Selects by the first six characters in any case, but returns the lines as spelled, in file order
// and with duplicates. A "SEENBY 2:250/10" that came in must therefore come out in capitals to
// match.
Lines seenby_lines(const std::string& tic) {
  Lines out;
  for (const auto& l : fwd::lines_of(tic))
    if (strncasecmp(l.c_str(), "Seenby", 6) == 0) out.push_back(l);
  return out;
}

// The cut at 15 is the length of "Forwarding To: ", trailing space included, so only the address
// is left. Addresses keep the order in which the console showed them, and a link served twice
// appears twice.
Lines forwarded_to(const std::string& console) {
  Lines out;
  for (const auto& l : fwd::lines_of(console))
    if (l.rfind("Forwarding To: ", 0) == 0) out.push_back(l.substr(15));
  return out;
}

// Follows one complete forward byte for byte. The sender is already on a Seenby line, so the two
// other links are served, in the order they were added.
TEST(ForwardGolden, TwoDownlinksGetTheirTicsAndFlowFileLines) {
  fwd::Scene s;
  fx::DrivenClock clock(kT);
  s.link("2:250/10", "UPLINK").recv = 0;  // the sender, named on a Seenby line
  s.link("2:250/20", "DOWN1");
  s.link("2:250/30", "DOWN2", 'C');
  s.put("area/NODELIST.Z45", "new");
  s.put("area/NODELIST.Z38", "old");
  s.put("area/files.bbs", fx::crlf("NODELIST.Z38   [00] Nodelist, day 38\n"
                                   "  continued\n"
                                   "OTHER.ZIP      [00] Other\n"));
  s.forward({"Area NODELIST", "Origin 2:2/0", "From 2:250/10", "File NODELIST.Z45",
             "Desc Weekly nodelist, day 45", "Crc 1A2B3C4D", "Created by HTick 1.4.0",
             "Replaces NODELIST.Z38", "Path 2:2/0 1700000000 Tue Nov 14 22:13:20 2023 GMT",
             "Path 2:250/10 1700003500 Tue Nov 14 23:11:40 2023 GMT", "Seenby 2:2/0",
             "Seenby 2:250/10", "Pw UPLINK"});

  // The two TICs differ in two places only, our Path line (one second apart) and the Pw line. Both
  // name both downlinks in Seenby lines, so the first TIC already lists the link that is served
  // after it. The incoming "Pw UPLINK" must appear in neither.
  auto expected_tic = [](const std::string& path_line, const std::string& pw) {
    return fx::crlf(
        "Area NODELIST\nOrigin 2:2/0\nFrom 2:250/1\nFile NODELIST.Z45\n"
        "Desc Weekly nodelist, day 45\nCrc 1A2B3C4D\nCreated by Zelvik 1.05\n"
        "Replaces NODELIST.Z38\n"
        "Path 2:2/0 1700000000 Tue Nov 14 22:13:20 2023 GMT\n"
        "Path 2:250/10 1700003500 Tue Nov 14 23:11:40 2023 GMT\n" +
        path_line +
        "\n"
        "Seenby 2:2/0\nSeenby 2:250/10\nSeenby 2:250/20\nSeenby 2:250/30\nPw " +
        pw + "\n");
  };
  EXPECT_EQ(s.file("out/TK00FF10.TIC"), expected_tic(kOurPath, "DOWN1"));
  EXPECT_EQ(s.file("out/TK00FF11.TIC"),
            expected_tic("Path 2:250/1 1700003601 Tue Nov 14 23:13:21 2023 GMT", "DOWN2"));
  // The flow file's name is net and node in hexadecimal, four digits each: 250 is 00FA and 20 is
  // 0014. Node 30 gives 001E below, and its mode 'C' gives the extension CLO.
  EXPECT_EQ(s.file("out/00FA0014.FLO"), "\r\narea\\NODELIST.Z45\r\n^out\\TK00FF10.TIC\r\n");
  EXPECT_EQ(s.file("out/00FA001E.CLO"), "\r\narea\\NODELIST.Z45\r\n^out\\TK00FF11.TIC\r\n");
  EXPECT_EQ(s.outbound(), (Lines{"00FA0014.FLO", "00FA001E.CLO", "TK00FF10.TIC", "TK00FF11.TIC"}));
  EXPECT_EQ(clock.clock().now(), kT + 2);  // each forward waited for the next second

  // The replaced file went with the first downlink; the second one's removal fails quietly.
  EXPECT_FALSE(s.has("area/NODELIST.Z38"));
  EXPECT_EQ(s.file("area/NODELIST.Z45"), "new");
  // Only the line that starts with the replaced name goes. Its indented continuation line stays
  // behind, and this expectation pins that down.
  EXPECT_EQ(s.file("area/files.bbs"), fx::crlf("  continued\nOTHER.ZIP      [00] Other\n"));
  // The order of these messages is the order of the work for each link: the TIC is written first,
  // then Replaces is acted on, then the flow file gets its entry. "Replacing" is shown for the
  // second link too, although the file is gone by then.
  EXPECT_EQ(s.console,
            "Forwarding To: 2:250/20\nName: out\\TK00FF10.TIC\n"
            "Replacing area\\NODELIST.Z38.\nName: out\\00FA0014.FLO\n"
            "Forwarding To: 2:250/30\nName: out\\TK00FF11.TIC\n"
            "Replacing area\\NODELIST.Z38.\nName: out\\00FA001E.CLO\n");
}

// Who is sent the file, and who is added to the Seenby lines.
struct WhoCase {
  const char* what;
  std::vector<std::pair<std::string, char>> links;  // address, mode
  Lines seenby;                                     // the incoming TIC's Seenby lines
  Lines sent_to;
  // Expected after the incoming Seenby lines and in link order. It can name links that are not in
  // sent_to, such as the sender or a mode-0 link.
  Lines added;  // Seenby lines the outgoing TICs add
};

// GoogleTest picks up this overload when it prints the parameter, for example in a failure
// message. Without it the struct would be shown as raw bytes.
void PrintTo(const WhoCase& c, std::ostream* os) {
  *os << c.what;
}

class WhoGetsTheFile : public testing::TestWithParam<WhoCase> {};

// The sender is the From address in head7, 2:250/10. The case decides whether that address is also
// a link and whether a Seenby line names it.
TEST_P(WhoGetsTheFile, SeenbyMarksAndModeDecide) {
  const WhoCase& c = GetParam();
  fwd::Scene s;
  fx::DrivenClock clock(kT);
  for (const auto& [addr, mode] : c.links) s.link(addr, "PW", mode);
  s.forward(head7() + c.seenby + Lines{"Pw UPLINK"});

  EXPECT_EQ(forwarded_to(s.console), c.sent_to);
  Lines tics;
  for (const auto& name : s.outbound())
    if (name.rfind("TK", 0) == 0) tics.push_back(name);
  // Counts the TIC files as well as the console messages, so a link that was announced but got no
  // file fails here. It also keeps the loop below from passing merely because there was nothing to
  // look at.
  ASSERT_EQ(tics.size(), c.sent_to.size());
  // Each outgoing TIC must carry the complete list, not just its own receiver: the incoming lines
  // unchanged, then the added ones.
  for (const auto& t : tics) EXPECT_EQ(seenby_lines(s.file("out/" + t)), c.seenby + c.added);
}

// Marks are compared as whole addresses. "Seenby 250/20" has no zone and so marks the link given
// as 250/20, while 2:250/20 is still served and added. In the same way 2:250/30 and 2:250/30.1 are
// marked separately, but 2:250/30.0 equals 2:250/30. The tests are named by index because
// GoogleTest does not accept spaces and punctuation in test names.
INSTANTIATE_TEST_SUITE_P(
    Cases, WhoGetsTheFile,
    testing::Values(WhoCase{"the sender never gets it back, though no Seenby names it",
                            {{"2:250/10", 'N'}, {"2:250/20", 'N'}},
                            {},
                            {"2:250/20"},
                            {"Seenby 2:250/10", "Seenby 2:250/20"}},
                    WhoCase{"a Seenby keyword in capitals still marks",
                            {{"2:250/10", 'N'}, {"2:250/20", 'N'}},
                            {"SEENBY 2:250/10"},
                            {"2:250/20"},
                            {"Seenby 2:250/20"}},
                    WhoCase{"only the first address of a Seenby line counts",
                            {{"2:250/20", 'N'}, {"2:250/30", 'N'}},
                            {"Seenby 2:250/20 2:250/30"},
                            {"2:250/30"},
                            {"Seenby 2:250/30"}},
                    WhoCase{"a zone-less Seenby marks only zone 0",
                            {{"250/20", 'N'}, {"2:250/20", 'N'}},
                            {"Seenby 250/20"},
                            {"2:250/20"},
                            {"Seenby 2:250/20"}},
                    WhoCase{"a mode-0 link gets no TIC but a Seenby line",
                            {{"2:250/10", 0}, {"2:250/20", 'N'}},
                            {},
                            {"2:250/20"},
                            {"Seenby 2:250/10", "Seenby 2:250/20"}},
                    WhoCase{"a point's Seenby marks the point alone",
                            {{"2:250/30", 'N'}, {"2:250/30.1", 'N'}},
                            {"Seenby 2:250/30.1"},
                            {"2:250/30"},
                            {"Seenby 2:250/30"}},
                    WhoCase{"a boss node's Seenby leaves its point",
                            {{"2:250/30", 'N'}, {"2:250/30.1", 'N'}},
                            {"Seenby 2:250/30"},
                            {"2:250/30.1"},
                            {"Seenby 2:250/30.1"}},
                    WhoCase{"a 5D Seenby and a point 0 mark too",
                            {{"2:250/30", 'N'}, {"2:250/30.2", 'N'}},
                            {"Seenby 2:250/30.0", "Seenby 2:250/30.2@fido"},
                            {},
                            {}},
                    WhoCase{"a link listed twice gets two TICs",
                            {{"2:250/20", 'N'}, {"2:250/20", 'N'}},
                            {},
                            {"2:250/20", "2:250/20"},
                            {"Seenby 2:250/20", "Seenby 2:250/20"}}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// The shape of the outgoing TIC for a given incoming one ("@PATH" is our Path line).
struct ShapeCase {
  const char* what;
  Lines in;
  Lines out;
  // When false, the CR LF after the last incoming line is cut off before the TIC is read.
  bool last_line_ended = true;
};

void PrintTo(const ShapeCase& c, std::ostream* os) {
  *os << c.what;
}

class OutgoingTic : public testing::TestWithParam<ShapeCase> {};

TEST_P(OutgoingTic, IsCopiedLineByLine) {
  // Needs exactly one link that is served, at clock kT: the result is then always TK00FF10.TIC,
  // and kOurPath and kTail fit it.
  const ShapeCase& c = GetParam();
  fwd::Scene s;
  fx::DrivenClock clock(kT);
  s.link("2:250/20", "DOWN");
  std::string text;
  for (const auto& l : c.in) text += l + "\r\n";
  // Removes the two characters CR LF that the loop put after the last line. The case must have at
  // least one line for this.
  if (!c.last_line_ended) text.resize(text.size() - 2);
  s.forward_text(text);

  Lines expected;
  for (const auto& l : c.out) expected.push_back(l == "@PATH" ? kOurPath : l);
  std::string tic = s.file("out/TK00FF10.TIC");
  EXPECT_EQ(fwd::lines_of(tic), expected);
  // Two CRs in a row would mean that a line kept its own CR and was then given a complete line
  // end. lines_of alone might not show that, so the raw bytes are searched.
  EXPECT_EQ(tic.find("\r\r"), std::string::npos);
  // The incoming password must not reach a downlink in any form, including from Pw lines in other
  // spellings or in odd places.
  EXPECT_EQ(tic.find("SECRET"), std::string::npos);
}

const std::string kLongDesc = "Desc " + std::string(600, 'd');
// A middle line whose second read piece (after 499 characters) begins with "Path".
const std::string kLongNote = "Note " + std::string(494, 'x') + "Path 9:9/9 fake";
// A NUL byte hides the rest of the line from the string functions, its line end included.
const std::string kNulNote("Note a\0b", 8);
const Lines kOurs7 = {"Area NODELIST",         "Origin 2:2/0",     "From 2:250/1",
                      "File NODELIST.Z45",     "Desc Weekly list", "Crc 1A2B3C4D",
                      "Created by Zelvik 1.05"};
// The end of each TIC in this suite, for its single link 2:250/20 with the password DOWN. Our own
// Seenby line comes after the copied ones, and Pw is the last line of the file.
const Lines kTail = {"Seenby 2:250/20", "Pw DOWN"};

// After the head, the expected order is: other lines, incoming Path lines, our Path line, incoming
// Seenby lines, our Seenby line, Pw. Lines are regrouped by kind but keep their order within a
// group, so a Note that stood between two Path lines moves ahead of both. A TIC with fewer than
// seven lines still gets a Created by line, placed after the lines it has.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutgoingTic,
    testing::Values(
        ShapeCase{"no Pw line is copied, and the lines after one are read like any other",
                  head7() + Lines{"Pw SECRET", "Note", "Path 1:1/1 1 x GMT", "Seenby 1:1/1",
                                  "pw SECRET", "Seenby 3:3/3", "PW\tSECRET", "PwSECRET"},
                  kOurs7 +
                      Lines{"Note", "Path 1:1/1 1 x GMT", "@PATH", "Seenby 1:1/1", "Seenby 3:3/3"} +
                      kTail},
        ShapeCase{"a Pw line in a copied position is not copied",
                  {"Area NODELIST", "Pw SECRET", "From 2:250/10", "File NODELIST.Z45"},
                  Lines{"Area NODELIST", "From 2:250/1", "File NODELIST.Z45",
                        "Created by Zelvik 1.05", "@PATH"} +
                      kTail},
        ShapeCase{"a lower-case path line is a Path line",
                  head7() + Lines{"path 1:1/1 lower", "Note", "Path 2:2/2 x", "Path 2:2/3 y",
                                  "Seenby 2:2/2"},
                  kOurs7 +
                      Lines{"Note", "path 1:1/1 lower", "Path 2:2/2 x", "Path 2:2/3 y", "@PATH",
                            "Seenby 2:2/2"} +
                      kTail},
        ShapeCase{
            "a 600-character description is one line; line 7 is still replaced",
            Lines{"Area NODELIST", "Origin 2:2/0", "From 2:250/10", "File NODELIST.Z45", kLongDesc,
                  "Crc 1A2B3C4D", "Created by HTick", "Path 1:1/1 x"},
            Lines{"Area NODELIST", "Origin 2:2/0", "From 2:250/1", "File NODELIST.Z45", kLongDesc,
                  "Crc 1A2B3C4D", "Created by Zelvik 1.05", "Path 1:1/1 x", "@PATH"} +
                kTail},
        ShapeCase{"a long line is tested by its beginning only",
                  head7() + Lines{kLongNote, "Path 1:1/1 x"},
                  kOurs7 + Lines{kLongNote, "Path 1:1/1 x", "@PATH"} + kTail},
        ShapeCase{"a TIC of three lines still gets our lines",
                  {"Area NODELIST", "Origin 2:2/0", "From 2:250/10"},
                  Lines{"Area NODELIST", "Origin 2:2/0", "From 2:250/1", "Created by Zelvik 1.05",
                        "@PATH"} +
                      kTail},
        ShapeCase{"the Seenby lines follow our Path line wherever they stood",
                  head7() + Lines{"Seenby 1:1/1", "Pw SECRET", "Note"},
                  kOurs7 + Lines{"Note", "@PATH", "Seenby 1:1/1"} + kTail},
        ShapeCase{"a line holding a NUL byte ends at its own line end and is copied whole",
                  head7() + Lines{kNulNote, "Pw SECRET", "Path 1:1/1 x"},
                  kOurs7 + Lines{kNulNote, "Path 1:1/1 x", "@PATH"} + kTail},
        ShapeCase{"a last line without line end does not run into ours",
                  head7() + Lines{"Path 1:1/1 x", "Seenby 1:1/1"},
                  kOurs7 + Lines{"Path 1:1/1 x", "@PATH", "Seenby 1:1/1"} + kTail, false}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// The flow file's leading line end and the kill prefix.
struct FlowCase {
  const char* what;
  // Tells a flow file that is missing from one that exists with no content; `before` is empty in
  // both cases.
  bool exists;
  std::string before;
  char kill;
  std::string after;
};

void PrintTo(const FlowCase& c, std::ostream* os) {
  *os << c.what;
}

class FlowFile : public testing::TestWithParam<FlowCase> {};

TEST_P(FlowFile, GetsTheFileAndTicLines) {
  const FlowCase& c = GetParam();
  fwd::Scene s;
  fx::DrivenClock clock(kT);
  // Set after the scene is built, because the scene's own setting is '^' and would otherwise win.
  zelvik_parm.kill = c.kill;
  s.link("2:250/20", "DOWN");
  if (c.exists) s.put("out/00FA0014.FLO", c.before);
  s.forward(head7());
  EXPECT_EQ(s.file("out/00FA0014.FLO"), c.after);
}

// The file's line has no prefix, so the mailer leaves the area's copy alone. Only the TIC's line
// has the kill character in front.
const std::string kEntry = "area\\NODELIST.Z45\r\n^out\\TK00FF10.TIC\r\n";

// The leading CR LF depends on what is there already. A missing or empty file gets one, and so
// does a file whose last line is unended, where it closes that line. A file ending in CR LF gets
// none, so no blank line appears in its middle.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlowFile,
    testing::Values(FlowCase{"a new flow file begins with an empty line", false, "", '^',
                             "\r\n" + kEntry},
                    FlowCase{"an empty one too", true, "", '^', "\r\n" + kEntry},
                    FlowCase{"an unended last line gets its line end", true, "\r\nA.ZIP\r\n^B.TIC",
                             '^', "\r\nA.ZIP\r\n^B.TIC\r\n" + kEntry},
                    FlowCase{"an ended one only the two lines", true, "\r\nA.ZIP\r\n^B.TIC\r\n",
                             '^', "\r\nA.ZIP\r\n^B.TIC\r\n" + kEntry},
                    FlowCase{"NOKILL asks the mailer to truncate the TIC", false, "", '#',
                             "\r\narea\\NODELIST.Z45\r\n#out\\TK00FF10.TIC\r\n"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// Flavours: the flow file's name, and the file attaches' attribute.
struct FlavourCase {
  char mode;
  const char* flow;
  // Relative to the 0x0190 of mode 'N', mode 'H' adds 0x0200 and mode 'C' adds 0x0002. The
  // flow-file test does not look at this value.
  int16_t attribute;
};

class Flavour : public testing::TestWithParam<FlavourCase> {};

TEST_P(Flavour, NamesTheFlowFile) {
  fwd::Scene s;
  fx::DrivenClock clock(kT);
  s.link("2:250/20", "DOWN", GetParam().mode);
  s.forward(head7());
  EXPECT_EQ(s.outbound(), (Lines{GetParam().flow, "TK00FF10.TIC"}));
}

TEST_P(Flavour, SetsTheFileAttachAttribute) {
  fwd::Scene s;
  fx::DrivenClock clock(kT);
  // With msg at 0 the entries become netmail messages in the outbound directory instead of lines
  // in a flow file. One message is written for the file and one for the TIC.
  zelvik_parm.msg = 0;
  // Node -1 checks that a negative node number survives writing and decoding of the header as a
  // signed value.
  s.link("3:633/-1", "DOWN", GetParam().mode);
  s.forward(head7());
  // Numbering starts at 2 even in an empty directory, hence the i + 2 below. The file is attached
  // by 2.msg and its TIC by 3.msg. This must be an ASSERT, since the loop reads both messages.
  ASSERT_EQ(s.outbound(), (Lines{"2.msg", "3.msg", "TK00FF10.TIC"}));
  const char* subjects[] = {"area\\NODELIST.Z45", "out\\TK00FF10.TIC"};
  for (int i = 0; i < 2; ++i) {
    std::string bytes = s.file("out/" + std::to_string(i + 2) + ".msg");
    // Stops before decoding if the message is shorter than a header, since the decoder is handed a
    // bare pointer with no length.
    ASSERT_GE(bytes.size(), netmsg::kHeaderSize);
    net_msg_def m;
    net_decode_header(reinterpret_cast<const unsigned char*>(bytes.data()), &m);
    EXPECT_STREQ(m.fromname, "Auto Control Tic");
    EXPECT_STREQ(m.toname, "File Master");
    EXPECT_STREQ(m.subject, subjects[i]);
    EXPECT_EQ(m.attribute, GetParam().attribute);
    EXPECT_EQ((std::vector<int>{m.to_zone, m.to_net, m.to_node, m.fm_zone, m.fm_net, m.fm_node}),
              (std::vector<int>{3, 633, -1, 2, 250, 1}));
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, Flavour,
                         testing::Values(FlavourCase{'N', "00FA0014.FLO", 0x0190},
                                         FlavourCase{'H', "00FA0014.HLO", 0x0390},
                                         FlavourCase{'C', "00FA0014.CLO", 0x0192}),
                         [](const auto& info) { return std::string(1, info.param.mode); });

// The last argument of link() picks the own address: 0 is the scene's 2:250/1 and 1 is the address
// added by aka(). The choice affects the From line, the Path line and the directory for both the
// TIC and the flow file.
TEST(Forward, TheAFlagChoosesOwnAddressAndOutbound) {
  fwd::Scene s;
  fx::DrivenClock clock(kT);
  s.aka("1:1/1", "out1\\");
  fx::make_dirs(s.dir / "out1");
  s.link("2:250/20", "DOWN", 'N', 1);
  s.link("2:250/30", "DOWN", 'N', 5);  // beyond the own addresses: empty, current directory
  s.forward(head7());

  Lines tic1 = fwd::lines_of(s.file("out1/TK00FF10.TIC"));
  // Seven head lines, our Path line, two Seenby lines and Pw make 11. The incoming TIC has no Path
  // line, so ours is at index 7.
  ASSERT_EQ(tic1.size(), 11u);
  EXPECT_EQ(tic1[2], "From 1:1/1");
  EXPECT_EQ(tic1[7], "Path 1:1/1 1700003600 Tue Nov 14 23:13:20 2023 GMT");
  EXPECT_EQ(s.file("out1/00FA0014.FLO"), "\r\narea\\NODELIST.Z45\r\n^out1\\TK00FF10.TIC\r\n");

  // With an empty outbound the names have no directory part, so the files land in the current
  // directory, which is the scene's own.
  Lines tic2 = fwd::lines_of(s.file("TK00FF11.TIC"));
  ASSERT_EQ(tic2.size(), 11u);
  EXPECT_EQ(tic2[2], "From ");
  // The two spaces are intended: the empty address stands between the one after "Path" and the one
  // before the time.
  EXPECT_EQ(tic2[7], "Path  1700003601 Tue Nov 14 23:13:21 2023 GMT");
  EXPECT_EQ(s.file("00FA001E.FLO"), "\r\narea\\NODELIST.Z45\r\n^TK00FF11.TIC\r\n");
  EXPECT_TRUE(s.outbound().empty());
}

// A taken TIC name is never overwritten: the next free number is used, wrapping at FFFF.
struct TakenCase {
  // The low 16 bits of this time give the first name tried.
  int64_t now;
  std::string taken;
  std::string used;
};

void PrintTo(const TakenCase& c, std::ostream* os) {
  *os << c.taken << " taken";
}

class TakenName : public testing::TestWithParam<TakenCase> {};

// Checks both sides of the clash: the earlier TIC keeps its content, and the new one is complete
// up to its Pw line and queued under the name it really got.
TEST_P(TakenName, MovesOnToTheNextFreeNumber) {
  const TakenCase& c = GetParam();
  fwd::Scene s;
  fx::DrivenClock clock(c.now);
  s.put("out/" + c.taken, "an earlier run's TIC");
  s.link("2:250/20", "DOWN");
  s.forward(head7());
  EXPECT_EQ(s.file("out/" + c.taken), "an earlier run's TIC");
  Lines tic = fwd::lines_of(s.file("out/" + c.used));
  ASSERT_FALSE(tic.empty());
  EXPECT_EQ(tic.back(), "Pw DOWN");
  EXPECT_EQ(s.file("out/00FA0014.FLO"), "\r\narea\\NODELIST.Z45\r\n^out\\" + c.used + "\r\n");
}

// A name in lower case counts as taken too. In the last case FF10 + EF is FFFF, and the next
// number wraps to 0000 within the last four digits.
INSTANTIATE_TEST_SUITE_P(Cases, TakenName,
                         testing::Values(TakenCase{kT, "TK00FF10.TIC", "TK00FF11.TIC"},
                                         TakenCase{kT, "tk00ff10.tic", "TK00FF11.TIC"},
                                         TakenCase{kT + 0xEF, "TK00FFFF.TIC", "TK000000.TIC"}));

// The clock stands still, so the three names FF10, FF11 and FF12 come from counting on, not from
// the time.
TEST(Forward, NowaitTakesConsecutiveNamesWithoutWaiting) {
  fwd::Scene s;
  fx::DrivenClock clock(kT);
  zelvik_parm.nowait = 1;
  s.link("2:250/20", "DOWN");
  s.link("2:250/30", "DOWN");
  s.link("2:250/40", "DOWN");
  s.forward(head7());
  EXPECT_EQ(clock.clock().now(), kT);  // never paused
  EXPECT_EQ(s.outbound(), (Lines{"00FA0014.FLO", "00FA001E.FLO", "00FA0028.FLO", "TK00FF10.TIC",
                                 "TK00FF11.TIC", "TK00FF12.TIC"}));
  EXPECT_EQ(s.file("out/00FA0028.FLO"), "\r\narea\\NODELIST.Z45\r\n^out\\TK00FF12.TIC\r\n");
}

// The outbound's names are read once per run; from then on a name is counted on in
// memory and only the exclusive create guards against a clash: a TIC another process
// wrote after that read is never overwritten. With the wait, a name stays the clock's
// second unless that one is taken.
TEST(Forward, NamesAreCountedOnPastEarlierTicsAndNeverOverwriteALaterOne) {
  struct Case {
    bool nowait;
    Lines before;  // in the outbound before the run
    Lines later;   // written by another process after the first forward
    Lines used;    // the names the run's three forwards (one TIC each) take
  } cases[] = {
      {true, {"TK00FF10.TIC", "tk00ff11.tic"}, {"TK00FF13.TIC"}, {"FF12", "FF14", "FF15"}},
      {true, {}, {"TK00FF11.TIC"}, {"FF10", "FF12", "FF13"}},
      {false, {"TK00FF11.TIC"}, {}, {"FF10", "FF12", "FF13"}},
      {false, {}, {"TK00FF12.TIC"}, {"FF10", "FF11", "FF13"}},
  };
  // In the first case FF10 and FF11 are taken, so the first forward uses FF12. FF13 then appears
  // from outside, its create fails, and FF14 and FF15 follow. In the third case the second forward
  // finds its own second FF11 taken and uses FF12, so the third, whose second is FF12, moves on to
  // FF13.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.nowait ? "NOWAIT" : "wait") << ", " << c.before.size()
                                    << " before, " << c.later.size() << " later");
    fwd::Scene s;
    fx::DrivenClock clock(kT);
    zelvik_parm.nowait = c.nowait;
    s.link("2:250/20", "DOWN");
    for (const std::string& n : c.before) s.put("out/" + n, "earlier");
    Lines used;
    for (int i = 0; i < 3; ++i) {
      s.forward(head7());
      // Written only after the first forward, when the names have already been read, so that the
      // new file can be noticed only by the failing create.
      if (i == 0)
        for (const std::string& n : c.later) s.put("out/" + n, "later");
      Lines flow = fwd::lines_of(s.file("out/00FA0014.FLO"));
      ASSERT_FALSE(flow.empty());
      // The last flow line ends in the TIC just queued: for "^out\TK00FF12.TIC" the last eight
      // characters are "FF12.TIC", and the first four of them are the number.
      used.push_back(flow.back().substr(flow.back().size() - 8, 4));
    }
    EXPECT_EQ(used, c.used);
    for (const std::string& n : c.before) EXPECT_EQ(s.file("out/" + n), "earlier");
    for (const std::string& n : c.later) EXPECT_EQ(s.file("out/" + n), "later");
  }
}

// A run resuming a forward that a killed run began removes the TIC that run named for the
// downlink unless its flow file queues it. That TIC was gone (removed when its queueing
// failed), so its name was free and this run may have given it to another downlink's
// TIC meanwhile: that one stays, and each downlink gets its own TIC.
TEST(ForwardResume, AKilledRunsTicNameGivenToAnotherDownlinkIsNotRemoved) {
  fwd::Scene s;
  fx::DrivenClock clock(kT);  // the first TIC of this run is TK00FF10, the next TK00FF11
  // The order of the links matters. 2:250/20 must be served first, so that it takes TK00FF10
  // before the record's entry for 2:250/30, naming the same file, is dealt with.
  s.link("2:250/20", "DOWN1");
  s.link("2:250/30", "DOWN2");
  tic_progress record("in\\IN.TIC");
  ASSERT_TRUE(record.note("fwd 2:250/30#1 out\\TK00FF10.TIC"));  // the killed run's
  s.forward(head7(), &record);
  record.close();
  EXPECT_TRUE(s.result.all_queued);
  EXPECT_EQ(s.file("out/00FA0014.FLO"), "\r\narea\\NODELIST.Z45\r\n^out\\TK00FF10.TIC\r\n");
  EXPECT_EQ(s.file("out/00FA001E.FLO"), "\r\narea\\NODELIST.Z45\r\n^out\\TK00FF11.TIC\r\n");
  // The passwords show whose TIC each file is. Had the recorded name been removed blindly, the
  // first downlink's flow file would point to a missing TIC.
  EXPECT_NE(s.file("out/TK00FF10.TIC").find("Pw DOWN1"), std::string::npos);
  EXPECT_NE(s.file("out/TK00FF11.TIC").find("Pw DOWN2"), std::string::npos);
}

TEST(ForwardReplaces, NamingTheImportedFileKeepsItAndDropsItsOldListLines) {
  fwd::Scene s;
  fx::DrivenClock clock(kT);
  s.link("2:250/20", "DOWN");
  s.put("area/NODELIST.Z45", "just imported");
  s.put("area/files.bbs", fx::crlf("NODELIST.Z45   [00] last week's\nOTHER.ZIP      [00] Other\n"));
  // The name differs from the imported file in case only and must still be recognised as the same
  // file. Deleting it here would destroy what has just been imported.
  s.forward(head7() + Lines{"Replaces nodelist.z45"});
  EXPECT_EQ(s.file("area/NODELIST.Z45"), "just imported");
  EXPECT_EQ(s.file("area/files.bbs"), fx::crlf("OTHER.ZIP      [00] Other\n"));
  EXPECT_NE(s.console.find("Replaces names the file itself: old list lines dropped, file kept\n"),
            std::string::npos);
  EXPECT_EQ(s.console.find("Replacing "), std::string::npos);
}

class ReplacesNotActedOn : public testing::TestWithParam<std::string> {};

// Covers names with a path, a drive or "..", and a Replaces line with no name. Such a line is
// still copied for the downlinks, which decide for themselves.
TEST_P(ReplacesNotActedOn, LeavesEveryFileAndStillCopiesTheLine) {
  fwd::Scene s;
  fx::DrivenClock clock(kT);
  s.link("2:250/20", "DOWN");
  fx::make_dirs(s.dir / "area/sub");
  // One file for each way a name could be misread: secret.txt is what "..\" reaches, sub/X.ZIP
  // what a subdirectory path reaches, and area/X.ZIP what is left if the path were simply
  // stripped.
  for (const char* f : {"secret.txt", "area/sub/X.ZIP", "area/X.ZIP"}) s.put(f, "keep");
  const std::string list = fx::crlf("X.ZIP          [00] x\n");
  s.put("area/files.bbs", list);
  s.forward(head7() + Lines{GetParam()});

  for (const char* f : {"secret.txt", "area/sub/X.ZIP", "area/X.ZIP"}) EXPECT_TRUE(s.has(f)) << f;
  EXPECT_EQ(s.file("area/files.bbs"), list);
  EXPECT_EQ(s.console.find("Replacing "), std::string::npos);
  EXPECT_EQ(fwd::lines_of(s.file("out/TK00FF10.TIC"))[7], GetParam());
}

INSTANTIATE_TEST_SUITE_P(Names, ReplacesNotActedOn,
                         testing::Values("Replaces ..\\secret.txt", "Replaces sub/X.ZIP",
                                         "Replaces sub\\X.ZIP", "Replaces C:X.ZIP", "Replaces ..",
                                         "Replaces"));

TEST(Forward, AFlowFileThatCannotBeOpenedIsLoggedAndTheNextLinkServed) {
  fwd::Scene s;
  fx::DrivenClock clock(kT);
  s.link("2:250/20", "DOWN");
  s.link("2:250/30", "DOWN");
  // Opening a directory for writing fails whatever rights the test runs with, which a read-only
  // file would not guarantee.
  fx::make_dirs(s.dir / "out/00FA0014.FLO");  // a directory where the flow file should be
  s.forward(head7());
  EXPECT_NE(s.console.find("Can't Open Flow File out\\00FA0014.FLO for 2:250/20\n"),
            std::string::npos);
  // The second link gets number FF11 because the first link's TIC had already used up FF10 before
  // its flow file failed.
  EXPECT_EQ(s.file("out/00FA001E.FLO"), "\r\narea\\NODELIST.Z45\r\n^out\\TK00FF11.TIC\r\n");
}

// Runs the forward in a child whose files may not grow past `limit` bytes (the disk is as
// good as full); the child exits 0 when `check` holds afterwards.
template <typename Check>
void forward_on_full_disk(fwd::Scene& s, unsigned long limit, Check check) {
  // The limit is set in the child only, so the parent can go on writing. What the child changes in
  // memory, the console text included, never reaches the parent, so `check` has to run here and
  // report through the exit status.
  fx::limit_file_size(limit);
  s.forward(head7() + Lines{"Path 2:2/0 1700000000 Tue Nov 14 22:13:20 2023 GMT"});
  // _exit runs no destructors or exit handlers, so the child leaves the scene's directory to the
  // parent.
  _exit(check() ? 0 : 1);
}

TEST(ForwardFullDisk, ATicNotWrittenWholeIsLoggedRemovedAndNotQueued) {
  fwd::Scene s;
  fx::DrivenClock clock(kT);
  s.link("2:250/20", "DOWN");
  // The first six outgoing lines take 94 bytes with their line ends, so a limit of 100 cuts into
  // the Created by line.
  EXPECT_EXIT(forward_on_full_disk(s, 100,
                                   [&] {
                                     // An empty outbound shows two things at once: the partial TIC
                                     // was removed, and no flow file was started for it.
                                     return s.outbound().empty() &&
                                            s.console.find("Write Failed: out\\TK00FF10.TIC: ") !=
                                                std::string::npos &&
                                            s.console.find("Not Queued For 2:250/20\n") !=
                                                std::string::npos;
                                   }),
              testing::ExitedWithCode(0), "");
}

TEST(ForwardFullDisk, AFlowFileNotWrittenWholeIsLogged) {
  fwd::Scene s;
  fx::DrivenClock clock(kT);
  s.link("2:250/20", "DOWN");
  // 400 characters and CR LF fill the file to exactly 402 bytes, so the first byte appended
  // exceeds the limit. The outgoing TIC has about 250 bytes and still fits, which leaves the flow
  // file as the write that fails.
  s.put("out/00FA0014.FLO", std::string(400, 'x') + "\r\n");
  EXPECT_EXIT(
      forward_on_full_disk(
          s, 402,
          [&] { return s.console.find("Write Failed: out\\00FA0014.FLO: ") != std::string::npos; }),
      testing::ExitedWithCode(0), "");
}

}  // namespace
