// Trimming by the named sets of space.
#include "common/text.hpp"

#include <gtest/gtest.h>

using namespace mirelo;

namespace {

// Runs one table of inputs through trimSpace with its default set and through trimText with three
// named sets, so each row states what every one of them leaves.
TEST(Text, TrimsOnlyTheSpacesOfTheNamedSet) {
  // The UTF-8 bytes of U+00A0, U+3000 and U+FEFF. Only the first is in AsciiAndNoBreak; all three
  // are in Script.
  const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80", bom = "\xEF\xBB\xBF";
  struct Case {
    const char* name;
    std::string text;
    // The sets widen from left to right: space, no-break space, space leaves the no-break space
    // under ascii and nothing under the other two.
    std::string ascii, noBreak, script;
  } cases[] = {
      {"ASCII blanks", " \t\n\r\f\vname \t", "name", "name", "name"},
      {"no-break space", nbsp + "name" + nbsp, nbsp + "name" + nbsp, "name", "name"},
      {"no-break and ASCII mixed", nbsp + " " + nbsp + "a b" + " " + nbsp + " ", nbsp + " " + nbsp + "a b" + " " + nbsp,
       "a b", "a b"},
      {"other Unicode spaces", ideographic + bom + "x" + ideographic, ideographic + bom + "x" + ideographic,
       ideographic + bom + "x" + ideographic, "x"},
      {"inner space kept", " a" + nbsp + "b ", "a" + nbsp + "b", "a" + nbsp + "b", "a" + nbsp + "b"},
      {"all space", " " + nbsp + " ", nbsp, "", ""},
      {"empty", "", "", "", ""},
      {"a lone continuation byte is not space", " \xA0", "\xA0", "\xA0", "\xA0"},
      {"a cut sequence is not space", "x\xC2 ", "x\xC2", "x\xC2", "x\xC2"},
      {"a multi-byte letter at the end stays", " caf\xC3\xA9 ", "caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const Case& c : cases) {
    // No set is named here, which pins the default argument to Ascii.
    EXPECT_EQ(trimSpace(c.text), c.ascii) << c.name;
    EXPECT_EQ(trimText(c.text, SpaceSet::Ascii), c.ascii) << c.name;
    EXPECT_EQ(trimText(c.text, SpaceSet::AsciiAndNoBreak), c.noBreak) << c.name;
    EXPECT_EQ(trimText(c.text, SpaceSet::Script), c.script) << c.name;
  }
}

}  // namespace
