// Fonts asked for by their full names, as the splash caption asks for
// "Arial Italic": the platform layer resolves them on GNUstep as Cocoa does.
// Linked against the corrections library (libmngnustep), whose loading sets
// that up.
#import <AppKit/AppKit.h>

#include <gtest/gtest.h>

namespace {

struct Named {
  const char *asked;       // full name of a face of DejaVu (fonts-dejavu-core/-extra)
  const char *postScript;  // what the font answers to fontName
  bool italic;
};
const Named kFullNames[] = {
    {"DejaVu Sans Oblique", "DejaVuSans-Oblique", true},
    {"DejaVu Serif Bold Italic", "DejaVuSerif-BoldItalic", true},
    {"DejaVu Sans Mono Bold", "DejaVuSansMono-Bold", false},
    {"DejaVu Sans", "DejaVuSans", false},  // the regular face's full name is the family's
};

NSString *str(const char *s) { return [NSString stringWithUTF8String:s]; }

class FontNamesTest : public testing::Test {
 protected:
  void SetUp() override { pool_ = [[NSAutoreleasePool alloc] init]; }
  void TearDown() override { [pool_ drain]; }
  NSAutoreleasePool *pool_;
};

TEST_F(FontNamesTest, FullNameGivesThatFace) {
  NSFontManager *manager = [NSFontManager sharedFontManager];
  for (const Named &n : kFullNames) {
    SCOPED_TRACE(n.asked);
    NSFont *font = [NSFont fontWithName:str(n.asked) size:18.0];
    ASSERT_NE(font, nil);
    EXPECT_STREQ([[font fontName] UTF8String], n.postScript);
    EXPECT_EQ([font pointSize], 18.0);
    EXPECT_EQ(([manager traitsOfFont:font] & NSItalicFontMask) != 0, n.italic);

    const CGFloat matrix[6] = {24.0, 0.0, 0.0, 24.0, 0.0, 0.0};
    NSFont *scaled = [NSFont fontWithName:str(n.asked) matrix:matrix];
    ASSERT_NE(scaled, nil);
    EXPECT_STREQ([[scaled fontName] UTF8String], n.postScript);
    EXPECT_EQ([scaled pointSize], 24.0);
  }
}

TEST_F(FontNamesTest, PostScriptNamesStillWork) {
  for (const Named &n : kFullNames) {
    NSFont *font = [NSFont fontWithName:str(n.postScript) size:12.0];
    ASSERT_NE(font, nil) << n.postScript;
    EXPECT_STREQ([[font fontName] UTF8String], n.postScript);
  }
}

TEST_F(FontNamesTest, NameOfNoInstalledFontGivesNil) {
  const char *names[] = {
      "No Such Font Italic",
      "DejaVu Sans Book",       // family and face name, but no font's full name
      "DejaVu Sans Oblique X",  // more than a full name
      "DejaVu Sans Obli",       // less
      "",
  };
  for (const char *name : names) {
    EXPECT_EQ([NSFont fontWithName:str(name) size:18.0], nil) << name;
    const CGFloat matrix[6] = {18.0, 0.0, 0.0, 18.0, 0.0, 0.0};
    EXPECT_EQ([NSFont fontWithName:str(name) matrix:matrix], nil) << name;
  }
}

}  // namespace
