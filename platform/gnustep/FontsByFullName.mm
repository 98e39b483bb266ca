// +[NSFont fontWithName:size:] and +fontWithName:matrix: on GNUstep 1.28
// know a font by its PostScript name only ("DejaVuSans-Oblique"). Cocoa also
// takes the font's full name, the one its file gives for people ("DejaVu Sans
// Oblique", "Arial Italic"), and code written for it asks that way. A name
// that GNUstep does not know is looked up among the full names of the
// installed fonts, from fontconfig, whose fonts GNUstep's backend lists; the
// font is then made by its PostScript name, so it comes back as if asked for
// by that name. Set once, when the corrections library (libmngnustep) loads.
#import <AppKit/AppKit.h>

#include <fontconfig/fontconfig.h>
#include <objc/runtime.h>

#include <string>
#include <vector>

namespace {

IMP plainWithSize;    // +fontWithName:size:
IMP plainWithMatrix;  // +fontWithName:matrix:

// PostScript names of the installed fonts whose full name is `name`.
std::vector<std::string> postScriptNamesOf(NSString *name) {
  std::vector<std::string> names;
  const char *utf8 = [name UTF8String];
  if (utf8 == nullptr || *utf8 == '\0') return names;
  FcPattern *pattern = FcPatternCreate();
  FcObjectSet *wanted = FcObjectSetBuild(FC_POSTSCRIPT_NAME, (char *)nullptr);
  if (pattern != nullptr && wanted != nullptr &&
      FcPatternAddString(pattern, FC_FULLNAME, (const FcChar8 *)utf8)) {
    if (FcFontSet *fonts = FcFontList(nullptr, pattern, wanted)) {
      for (int i = 0; i < fonts->nfont; ++i) {
        FcChar8 *ps = nullptr;
        if (FcPatternGetString(fonts->fonts[i], FC_POSTSCRIPT_NAME, 0, &ps) == FcResultMatch &&
            ps != nullptr)
          names.emplace_back((const char *)ps);
      }
      FcFontSetDestroy(fonts);
    }
  }
  if (wanted != nullptr) FcObjectSetDestroy(wanted);
  if (pattern != nullptr) FcPatternDestroy(pattern);
  return names;
}

// The first font with that full name that GNUstep can make, or nil.
template <class Make>
NSFont *byFullName(id name, Make make) {
  if (![name isKindOfClass:[NSString class]]) return nil;
  for (const std::string &ps : postScriptNamesOf(name)) {
    NSString *psName = [NSString stringWithUTF8String:ps.c_str()];
    if (psName == nil || [psName isEqualToString:name]) continue;  // already asked
    if (NSFont *font = make(psName)) return font;
  }
  return nil;
}

NSFont *fontWithNameSize(id self, SEL sel, NSString *name, CGFloat size) {
  auto plain = (NSFont * (*)(id, SEL, NSString *, CGFloat)) plainWithSize;
  NSFont *font = plain(self, sel, name, size);
  if (font != nil) return font;
  return byFullName(name, [&](NSString *ps) { return plain(self, sel, ps, size); });
}

NSFont *fontWithNameMatrix(id self, SEL sel, NSString *name, const CGFloat *matrix) {
  auto plain = (NSFont * (*)(id, SEL, NSString *, const CGFloat *)) plainWithMatrix;
  NSFont *font = plain(self, sel, name, matrix);
  if (font != nil) return font;
  return byFullName(name, [&](NSString *ps) { return plain(self, sel, ps, matrix); });
}

}  // namespace

@interface MNFontsByFullName : NSObject
@end

@implementation MNFontsByFullName
// Runs once the run time has taken in this class, while the library loads.
// Only the run time's functions: no message to NSFont, which would set the
// class up (and read the user defaults) before the application has started.
+ (void)load {
  Class font = objc_getClass("NSFont");
  if (font == Nil) return;
  Class meta = object_getClass(font);
  Method withSize = class_getInstanceMethod(meta, @selector(fontWithName:size:));
  Method withMatrix = class_getInstanceMethod(meta, @selector(fontWithName:matrix:));
  if (withSize != NULL) plainWithSize = method_setImplementation(withSize, (IMP)fontWithNameSize);
  if (withMatrix != NULL)
    plainWithMatrix = method_setImplementation(withMatrix, (IMP)fontWithNameMatrix);
}
@end
