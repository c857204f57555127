// The text of rqv's pages: the template filled in order, the escaping of text and JSON, and base64
// streamed in lines, checked against RFC 4648's vectors whatever the pieces the bytes come in.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rqv/page/page_text.h"

namespace {

using rqv::base64_writer;

// Base64 of `bytes`, fed in pieces of `piece` bytes.
std::string base64_of(std::string_view bytes, std::size_t piece) {
  std::string out;
  base64_writer b([&](std::string_view t) {
    out += t;
    return true;
  });
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  for (std::size_t at = 0; at < bytes.size(); at += piece)
    b.write(std::span(data + at, std::min(piece, bytes.size() - at)));
  EXPECT_TRUE(b.finish());
  return out;
}

TEST(PageText, Base64IsRfc4648InWhateverPiecesTheBytesCome) {
  const struct {
    std::string_view in, out;
  } vectors[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"},
                 {std::string_view("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& v : vectors)
    for (const std::size_t piece : {1, 2, 3, 7})
      EXPECT_EQ(base64_of(std::string(v.in.data(), v.in.size()), piece), v.out) << v.out;
}

TEST(PageText, Base64BreaksLinesAfterEveryHundredDigitsOnly) {
  // 72 bytes fill 96 digits; 74 make a whole line with the padding; 76 start a second; 150 end
  // exactly on the second line.
  for (const std::size_t bytes : {72u, 74u, 75u, 76u, 150u}) {
    const std::string text = base64_of(std::string(bytes, 'x'), 64);
    std::size_t breaks = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') {
        ++breaks;
        EXPECT_EQ((i + 1) % (base64_writer::line_digits + 1), 0u) << bytes;
      }
    EXPECT_EQ(breaks, (bytes + 2) / 3 / 25) << bytes;
  }
}

TEST(PageText, Base64SaysWhenItsLinesCannotBeWritten) {
  base64_writer b([](std::string_view) { return false; });
  const std::vector<std::uint8_t> bytes(80, 1);
  EXPECT_FALSE(b.write(bytes));  // a whole line went out and failed
  EXPECT_FALSE(b.finish());
}

TEST(PageText, TemplatePlacesAreFilledInOrderAndAFailureStopsIt) {
  std::string page;
  std::vector<std::string> asked;
  const auto text = [&](std::string_view t) {
    page += t;
    return true;
  };
  EXPECT_TRUE(rqv::fill_template("<{{a}}|{{b}}>{{ unclosed", text, [&](std::string_view place) {
    asked.emplace_back(place);
    return text("[" + std::string(place) + "]");
  }));
  EXPECT_EQ(page, "<[a]|[b]>{{ unclosed");
  EXPECT_EQ(asked, (std::vector<std::string>{"a", "b"}));

  page.clear();
  EXPECT_FALSE(
      rqv::fill_template("1{{a}}2{{b}}3", text, [](std::string_view p) { return p != "a"; }));
  EXPECT_EQ(page, "1");
}

TEST(PageText, HtmlAndJsonEscaping) {
  EXPECT_EQ(rqv::html_text(R"(a&b<c>"d"'e')"), "a&amp;b&lt;c&gt;&quot;d&quot;&#39;e&#39;");
  EXPECT_EQ(rqv::html_text("été"), "été");
  // Nothing that ends a <script> element or opens a comment survives; quotes and controls are
  // escaped; UTF-8 passes through.
  EXPECT_EQ(rqv::json_string("</script><!--\"\\\n\x01é"),
            R"("\u003c/script\u003e\u003c!--\"\\\u000a\u0001é")");
}

}  // namespace
