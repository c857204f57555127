// rqv make --preview's page written into memory: the page goes through the file system it is
// given, whole or not at all, with the title escaped, the facts, and both sets of frames inflating
// back to exactly the greys given (the source) and the levels drawn in the shades asked (the
// movie).
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rqv/make/make_preview.h"
#include "tests/support/memory_files.h"

namespace {

// The text between `before` and the next `after` in `page`.
std::string between(const std::string& page, std::string_view before, std::string_view after) {
  const std::size_t start = page.find(before);
  if (start == std::string::npos) return {};
  const std::size_t from = start + before.size();
  return page.substr(from, page.find(after, from) - from);
}

std::vector<std::uint8_t> from_base64(std::string_view text) {
  constexpr std::string_view digits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> bytes;
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : text) {
    const std::size_t v = digits.find(c);
    if (v == std::string_view::npos) continue;  // line breaks and padding
    bits = bits << 6 | static_cast<std::uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      bytes.push_back(static_cast<std::uint8_t>(bits >> held));
    }
  }
  return bytes;
}

std::vector<std::uint8_t> inflated(const std::vector<std::uint8_t>& z) {
  std::vector<std::uint8_t> out(4096);
  uLongf size = out.size();
  if (uncompress(out.data(), &size, z.data(), z.size()) != Z_OK) return {};
  out.resize(size);
  return out;
}

TEST(PreviewPage, IsWrittenThroughTheFileSystemItIsGiven) {
  reelquad::memory_files files("unused", {});
  rqv::preview_recorder preview(files);
  // 4 x 2: levels 0 1 2 3 / 3 2 1 0, drawn in the shades 250, 170, 85, 5.
  ASSERT_FALSE(preview.start({4, 2}, {250, 170, 85, 5}));
  const std::array<std::uint8_t, 8> grey{0, 40, 80, 120, 160, 200, 240, 255};
  reelquad::packed_bytes levels{};
  levels[0] = 0b00011011;
  levels[1] = 0b11100100;
  ASSERT_TRUE(preview.add(grey, levels));
  ASSERT_TRUE(preview.add(grey, levels));
  ASSERT_FALSE(preview.write("clip.html", "a <b> & 'c'", 12));

  EXPECT_TRUE(files.misuse().empty()) << files.misuse();
  ASSERT_TRUE(files.output_exists());
  EXPECT_EQ(files.output_name(), "clip.html");
  const std::string page(files.output().begin(), files.output().end());
  EXPECT_EQ(between(page, "<title>", "</title>"), "a &lt;b&gt; &amp; &#39;c&#39;");
  EXPECT_EQ(between(page, "id=\"facts\">", "</script>"),
            R"({"width": 4, "height": 2, "fps": 12, "frames": 2})");
  EXPECT_EQ(page.find("{{"), std::string::npos);

  std::vector<std::uint8_t> source(grey.begin(), grey.end());
  source.insert(source.end(), grey.begin(), grey.end());
  EXPECT_EQ(inflated(from_base64(between(page, "id=\"source-frames\">", "</script>"))), source);
  const std::vector<std::uint8_t> shown{250, 170, 85, 5, 5, 85, 170, 250};
  std::vector<std::uint8_t> movie = shown;
  movie.insert(movie.end(), shown.begin(), shown.end());
  EXPECT_EQ(inflated(from_base64(between(page, "id=\"movie-frames\">", "</script>"))), movie);
}

TEST(PreviewPage, AFailedWriteLeavesNoPage) {
  reelquad::memory_files files("unused", {}, 100);  // a disk too small for the page
  rqv::preview_recorder preview(files);
  ASSERT_FALSE(preview.start({4, 2}, {250, 170, 85, 5}));
  const std::array<std::uint8_t, 8> grey{};
  ASSERT_TRUE(preview.add(grey, reelquad::packed_bytes{}));
  const auto failure = preview.write("clip.html", "clip", 12);
  ASSERT_TRUE(failure);
  EXPECT_EQ(rqv::describe(*failure), "cannot write clip.html: No space left on device");
  EXPECT_FALSE(files.output_exists());
}

}  // namespace
