// Gradient bands and link targets of the labels.
#include <gtest/gtest.h>

#include <string>

#include "ui/label_rules.h"

namespace {

// Up to 50 pixels, each band is one pixel wide. At 1000 pixels there are 100 bands of ten pixels,
// and the last band reaches the full width even at 1005, which does not divide evenly. A zero
// width yields an empty vector.
TEST(LabelGradient, BandsByWidth) {
  std::vector<GradientBand> bands = GradientBands(50, 0x000000, 0x0000FF);
  ASSERT_EQ(bands.size(), 50u);
  for (const GradientBand& b : bands) EXPECT_EQ(b.right - b.left, 1);
  EXPECT_EQ(bands.front().colour, 0u);
  EXPECT_LT(bands.back().colour, 0xFFu);  // stops one step short of the end
  bands = GradientBands(1000, 0x000000, 0x0000FF);
  ASSERT_EQ(bands.size(), 100u);
  EXPECT_EQ(bands[0].right - bands[0].left, 10);
  EXPECT_EQ(bands.back().right, 1000);
  bands = GradientBands(1005, 0, 0);
  EXPECT_EQ(bands.back().right, 1005);
  EXPECT_TRUE(GradientBands(0, 0, 0).empty());
}

TEST(LinkLabel, OpensOnlyWebAndMailAddresses) {
  // opened is the exact target expected from LinkTarget for the given type, url and text.
  struct Case {
    int type;
    const wchar_t* url;
    const wchar_t* text;
    const wchar_t* opened;  // null: nothing opens
  };
  // Type 0 never opens. Type 1 opens the url, or the text when the url is empty, but only an http
  // or https address in either case with something after the scheme and no newline. Type 2
  // prefixes the text with mailto:.
  const Case cases[] = {
      {1, L"", L"https://example.org/kestrova", L"https://example.org/kestrova"},
      {1, L"http://example.org", L"Homepage", L"http://example.org"},
      {1, L"HTTPS://EXAMPLE.ORG", L"x", L"HTTPS://EXAMPLE.ORG"},
      {2, L"", L"support@example.org", L"mailto:support@example.org"},
      {1, L"", L"file:///etc/passwd", nullptr},
      {1, L"/usr/bin/xterm", L"x", nullptr},
      {1, L"javascript:alert(1)", L"x", nullptr},
      {1, L"", L"--help", nullptr},
      {1, L"http://", L"x", nullptr},
      {1, L"http://a\nb", L"x", nullptr},
      {0, L"http://example.org", L"x", nullptr},
  };
  for (const Case& c : cases) {
    // LinkTarget returns nullopt when nothing may open, so each refused case tests only that the
    // optional is empty.
    std::optional<std::wstring> target = LinkTarget(c.type, c.url, c.text);
    if (c.opened == nullptr) {
      EXPECT_FALSE(target) << c.url << " " << c.text;
    } else {
      // ASSERT stops the iteration before *target is read from an empty optional.
      ASSERT_TRUE(target) << c.url << " " << c.text;
      EXPECT_EQ(*target, c.opened);
    }
  }
}

}  // namespace
