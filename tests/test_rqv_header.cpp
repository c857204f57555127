// rqv header: the C header it writes for a movie, compiled by real compilers.
//
// On the host: headers of movies with awkward names (a leading digit, spaces, letters outside
// ASCII, a keyword) all included together, twice each, into one C program and one C++ program,
// which write out each array and its macros: every array must be the movie byte for byte, and
// the macros its length, frames, size and rate. On the AVR: each header compiled by avr-gcc for
// the ATmega2560, and the bytes of its flash section (PROGMEM) read back from the object: the
// movie again. Without avr-gcc that part is skipped, and says so (REELQUAD_REQUIRE_TOOLCHAINS=1
// makes it fail instead, as in CI).
//
// As a command: the names it makes, the identifiers it takes, a movie with a fault refused with
// nothing written, and a header that is there kept without -f.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "rqv/view/header.h"
#include "rqv/writer.h"
#include "tests/support/bytes.h"
#include "tests/support/child_process.h"
#include "tests/support/run_rqv.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using reelquad::testing::bytes;
using reelquad::testing::read_file;
using reelquad::testing::run_child;
using reelquad::testing::run_rqv;
using reelquad::testing::temp_dir;

const std::string four_coders = std::string(REELQUAD_FIXTURES) + "/player/four_coders.rqv";

// The smallest movie: one stored frame of 4 x 1 pixels, at a rate of 0 (unknown).
bytes tiny_movie() {
  bytes file;
  const auto head = reelquad::file_header();
  const auto block = reelquad::stream_block(4, 1, 1, 0);
  file.insert(file.end(), head.begin(), head.end());
  file.insert(file.end(), block.begin(), block.end());
  const auto record = reelquad::record_header(0, 1);
  file.insert(file.end(), record.begin(), record.end());
  file.push_back(0x1B);
  return file;
}

TEST(RqvHeader, NamesAreIdentifiersWhateverTheFileName) {
  const struct {
    std::string_view file;
    std::string_view name;
  } cases[] = {
      {"clip.h", "clip"},
      {"dir.d/clip.avi.h", "clip_avi"},
      {"2 clips.h", "movie_2_clips"},
      {"  my   clip  .h", "my_clip"},
      {"caf\xc3\xa9 \xe2\x98\x95 (take 2).h", "caf_take_2"},
      {"\xe6\x97\xa5\xe6\x9c\xac.h", "movie"},
      {"__init__.h", "init"},
      {"int.h", "movie_int"},
      {"class.h", "movie_class"},
      {"uint8_t.h", "movie_uint8_t"},
      {".h", "h"},
      {"---.h", "movie"},
      {"a\nb.h", "a_b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rqv::header_identifier(c.file), c.name) << c.file;
    EXPECT_TRUE(rqv::good_identifier(rqv::header_identifier(c.file))) << c.file;
  }
  for (const std::string_view bad :
       {"", "2clip", "_clip", "clip_", "my__clip", "my clip", "int", "uint8_t", "caf\xc3\xa9"})
    EXPECT_FALSE(rqv::good_identifier(bad)) << bad;
  for (const std::string_view good : {"clip", "Clip_2", "a"})
    EXPECT_TRUE(rqv::good_identifier(good)) << good;
}

// One movie to turn into a header: the name of its file and the identifier the header gets.
struct awkward {
  std::string file;
  std::string name;
};

const std::vector<awkward>& awkward_movies() {
  static const std::vector<awkward> movies = {
      {"2 clips.rqv", "movie_2_clips"},
      {"my clip (take 2).rqv", "my_clip_take_2"},
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.rqv", "caf"},
      {"int.rqv", "movie_int"},
      {"tiny.rqv", "tiny"},
  };
  return movies;
}

// The headers of the awkward movies made in `dir`; the movies' bytes, in the same order.
std::vector<bytes> make_headers(const temp_dir& dir) {
  std::vector<bytes> movies;
  for (const awkward& m : awkward_movies()) {
    const bytes movie = m.name == "tiny" ? tiny_movie() : read_file(four_coders);
    dir.write(m.file, movie);
    const auto r = run_rqv({"header", dir.file(m.file)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(": " + m.name + ", "), std::string::npos) << r.out;
    movies.push_back(movie);
  }
  return movies;
}

std::string header_of(const awkward& m) {
  return fs::path(m.file).replace_extension(".h").string();
}

std::string capitals(std::string name) {
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name;
}

// A program that includes every header twice and writes each array to DIR/NAME.bin and its
// macros, one line per movie, on standard output; sizeof the array must be its _LENGTH.
std::string program_source(const std::string& dir) {
  std::string source = "#include <stdio.h>\n";
  for (int twice = 0; twice < 2; ++twice)
    for (const awkward& m : awkward_movies()) source += "#include \"" + header_of(m) + "\"\n";
  source +=
      "static int put(const char* file, const unsigned char* bytes, unsigned long size,\n"
      "               unsigned long length) {\n"
      "  FILE* f = fopen(file, \"wb\");\n"
      "  if (f == NULL || fwrite(bytes, 1, size, f) != size || fclose(f) != 0) return 1;\n"
      "  return size == length ? 0 : 1;\n"
      "}\n"
      "int main(void) {\n"
      "  int failed = 0;\n";
  for (const awkward& m : awkward_movies()) {
    const std::string upper = capitals(m.name);
    source += "  failed |= put(\"" + dir + "/" + m.name + ".bin\", " + m.name + ", sizeof " +
              m.name + ", " + upper + "_LENGTH);\n";
    source += "  printf(\"%lu %lu %d %d %d\\n\", " + upper + "_LENGTH, " + upper + "_FRAMES, " +
              upper + "_WIDTH, " + upper + "_HEIGHT, " + upper + "_RATE);\n";
  }
  return source + "  return failed;\n}\n";
}

TEST(RqvHeader, HeadersOfAwkwardNamesCompileOnTheHostAndHoldTheMovies) {
  for (const std::string_view language : {"c", "c++"}) {
    SCOPED_TRACE(language);
    const temp_dir dir;
    const std::vector<bytes> movies = make_headers(dir);
    const std::string source = program_source(dir.path().string());
    dir.write(language == "c" ? "play.c" : "play.cpp", bytes(source.begin(), source.end()));
    const std::string compiler = language == "c" ? HOST_C_COMPILER : HOST_CXX_COMPILER;
    const auto built =
        run_child({compiler, language == "c" ? "-std=c99" : "-std=c++20", "-Wall", "-Wextra",
                   "-pedantic", "-Werror", "-I", dir.path().string(),
                   dir.file(language == "c" ? "play.c" : "play.cpp"), "-o", dir.file("play")},
                  dir.path().string());
    ASSERT_EQ(built.status, 0) << built.err;
    const auto played = run_child({dir.file("play")}, dir.path().string());
    ASSERT_EQ(played.status, 0) << played.err;
    const std::string four = "10250 8 160 100 12\n";
    EXPECT_EQ(played.out, four + four + four + four + "37 1 4 1 0\n");
    for (std::size_t k = 0; k < movies.size(); ++k)
      EXPECT_EQ(read_file(dir.file(awkward_movies()[k].name + ".bin")), movies[k])
          << awkward_movies()[k].file;
  }
}

TEST(RqvHeader, HeadersCompileForTheAvrWithTheMovieInFlash) {
  const std::string avr_gcc = AVR_GCC;
  const std::string avr_objcopy = AVR_OBJCOPY;
  if (avr_gcc.empty() || avr_objcopy.empty()) {
    const char* require = std::getenv("REELQUAD_REQUIRE_TOOLCHAINS");
    if (require != nullptr && std::string_view(require) == "1")
      FAIL() << "avr-gcc and avr-objcopy are needed (REELQUAD_REQUIRE_TOOLCHAINS=1)";
    GTEST_SKIP() << "avr-gcc or avr-objcopy not found (the gcc-avr and binutils-avr packages)";
  }
  const temp_dir dir;
  const std::vector<bytes> movies = make_headers(dir);
  for (std::size_t k = 0; k < movies.size(); ++k) {
    const awkward& m = awkward_movies()[k];
    SCOPED_TRACE(m.file);
    // The array used, or the compiler would drop it; read as firmware reads flash.
    const std::string source = "#include \"" + header_of(m) +
                               "\"\n"
                               "uint8_t first(void);\n"
                               "uint8_t first(void) { return pgm_read_byte(&" +
                               m.name + "[0]); }\n";
    dir.write("flash.c", bytes(source.begin(), source.end()));
    const auto built = run_child(
        {avr_gcc, "-mmcu=atmega2560", "-Os", "-std=c99", "-Wall", "-Wextra", "-pedantic", "-Werror",
         "-I", dir.path().string(), "-c", dir.file("flash.c"), "-o", dir.file("flash.o")},
        dir.path().string());
    ASSERT_EQ(built.status, 0) << built.err;
    const auto copied = run_child({avr_objcopy, "-O", "binary", "--only-section=.progmem.data",
                                   dir.file("flash.o"), dir.file("flash.bin")},
                                  dir.path().string());
    ASSERT_EQ(copied.status, 0) << copied.err;
    EXPECT_EQ(read_file(dir.file("flash.bin")), movies[k]);
  }
}

TEST(RqvHeader, AMovieWithAFaultIsRefusedWithNothingWritten) {
  const temp_dir dir;
  bytes movie = read_file(four_coders);
  movie.resize(movie.size() - 100);
  const std::string file = dir.write("cut.rqv", movie);
  const auto r = run_rqv({"header", file});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cut.rqv: at byte "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("; no header written"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir.file("cut.h")));
}

TEST(RqvHeader, OutputsNamesAndUsage) {
  const temp_dir dir;
  const std::string movie = dir.write("clip.rqv", read_file(four_coders));
  // Named, with a name of one's own.
  auto r = run_rqv({"header", movie, "-o", dir.file("out.h"), "--name", "intro"});
  ASSERT_EQ(r.status, 0) << r.err;
  const bytes written = read_file(dir.file("out.h"));
  const std::string text(written.begin(), written.end());
  EXPECT_NE(text.find("static const uint8_t intro[] INTRO_IN_FLASH = {"), std::string::npos);
  EXPECT_NE(text.find("#ifndef RQV_MOVIE_INTRO_H"), std::string::npos);
  // An existing header is kept without -f, replaced with it.
  const bytes before = read_file(dir.file("out.h"));
  r = run_rqv({"header", movie, dir.file("out.h"), "--name", "other"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("exists"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir.file("out.h")), before);
  r = run_rqv({"header", movie, dir.file("out.h"), "--name", "other", "-f"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(read_file(dir.file("out.h")), before);
  // Usage: a name that is no identifier, OUT twice, no FILE.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"header", movie, "--name", "2x"},
        std::vector<std::string>{"header", movie, "a.h", "-o", "b.h"},
        std::vector<std::string>{"header"}}) {
    r = run_rqv(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.starts_with("rqv: header: ")) << r.err;
  }
}

}  // namespace
