// rqv's options are declared once, in a table per verb: the help is made from it, and the manual
// page and the bash completion are written by hand. These tests hold both to the tables: every
// option of a verb's table is in its help, in its part of the manual page and in its list of the
// completion, and neither names an option that the table lacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "encode/quality.h"
#include "reelquad/run.h"
#include "rqv/make/make_options.h"
#include "rqv/view/header.h"
#include "rqv/view/view_main.h"
#include "tests/support/bytes.h"

namespace {

using names = std::set<std::string>;

std::string read_text(const std::string& path) {
  const auto b = reelquad::testing::read_file(path);
  return {b.begin(), b.end()};
}

// The text from the first `from` up to the next `to` after it.
std::string between(const std::string& text, std::string_view from, std::string_view to) {
  const std::size_t start = text.find(from);
  EXPECT_NE(start, std::string::npos) << "no " << from;
  if (start == std::string::npos) return {};
  const std::size_t end = text.find(to, start + from.size());
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// The words of the text made of '-' and lower-case letters that stand alone (between characters
// that are neither letters, digits nor '-'), each starting with '-'.
std::vector<std::string> dashed_words(const std::string& text) {
  std::vector<std::string> words;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '-' || (i > 0 && word_char(text[i - 1]))) continue;
    std::size_t end = i;
    while (end < text.size() && (text[end] == '-' || (text[end] >= 'a' && text[end] <= 'z'))) ++end;
    if (end == text.size() || !word_char(text[end])) words.push_back(text.substr(i, end - i));
    i = end;
  }
  return words;
}

// Every option named in the text: "--name" or "-x" standing alone ("-nodither", reelquad's, is
// neither). Troff's "\-" is a hyphen.
names options_in(std::string text) {
  for (std::size_t at; (at = text.find("\\-")) != std::string::npos;) text.replace(at, 2, "-");
  names found;
  for (const std::string& w : dashed_words(text)) {
    const bool long_option = w.size() > 3 && w.starts_with("--") && w[2] != '-' && w.back() != '-';
    if (long_option || (w.size() == 2 && w[1] != '-')) found.insert(w);
  }
  return found;
}

names as_set(const std::vector<std::string>& v) {
  return {v.begin(), v.end()};
}

struct verb_docs {
  std::string verb;
  names table;
  std::string help;
  std::string man_from, man_to;  // the verb's entry in COMMANDS
  std::string completion_label;  // its case in the completion
};

TEST(OptionDocs, EveryOptionOfTheTablesIsDocumentedAndNoOther) {
  const std::string root = REELQUAD_SOURCE;
  const std::string man = read_text(root + "/docs/man/rqv.1");
  const std::string completion = read_text(root + "/docs/completion/rqv");
  // Options every verb shares are described once, under OPTIONS.
  const names general = options_in(between(man, ".SH OPTIONS", ".PP"));
  EXPECT_EQ(general, (names{"--help", "-h", "--version"}));

  std::vector<verb_docs> verbs = {
      {"make", as_set(rqv::option_names(rqv::make_options())), rqv::make_help(), ".BI \"make \"",
       ".RE", "make)"},
  };
  if (!rqv::view_option_names("gif").empty()) {
    for (const auto& [verb, next, label] :
         {std::tuple{"info", ".BI \"check \"", "info | check)"},
          std::tuple{"check", ".BI \"gif \"", "info | check)"},
          std::tuple{"gif", ".BI \"png \"", "gif)"}, std::tuple{"png", ".BI \"html \"", "png)"},
          std::tuple{"html", ".BI \"play \"", "html)"},
          std::tuple{"play", ".BI \"header \"", "play)"}})
      verbs.push_back({verb, as_set(rqv::view_option_names(verb)), rqv::view_help(verb),
                       ".BI \"" + std::string(verb) + " \"", next, label});
    verbs.push_back({"header", as_set(rqv::header_option_names()), rqv::header_help("header"),
                     ".BI \"header \"", ".BI \"make \"", "header)"});
  }
  for (const verb_docs& v : verbs) {
    SCOPED_TRACE(v.verb);
    ASSERT_FALSE(v.table.empty());
    for (const std::string& name : v.table) {
      EXPECT_NE(v.help.find(name), std::string::npos) << name << " is not in the help";
    }
    // The manual page: the verb's entry names only its own options, and with the shared ones
    // it names them all.
    const names entry = options_in(between(man, v.man_from, v.man_to));
    for (const std::string& name : entry)
      EXPECT_TRUE(v.table.contains(name)) << name << " is in the manual page, not in the table";
    for (const std::string& name : v.table)
      EXPECT_TRUE(entry.contains(name) || general.contains(name))
          << name << " is not in the manual page";
    // The completion offers exactly the table's options.
    const std::string listed = between(between(completion, v.completion_label, ";;"), "'", "';");
    EXPECT_EQ(options_in(listed), v.table) << "the completion's list: " << listed;
  }
}

// The encoder's choices are written by hand in the manual page: the mappings of --dither (in the
// order of the help, the default first) and the range and default of --quality are those of
// quality.h, which the help and the option table read.
TEST(OptionDocs, TheManualPageStatesTheEncodersMappingsAndQuality) {
  std::string man = read_text(std::string(REELQUAD_SOURCE) + "/docs/man/rqv.1");
  for (std::size_t at; (at = man.find("\\-")) != std::string::npos;) man.replace(at, 2, "-");
  std::string names;
  for (const auto& m : reelquad::mapping_names)
    names.append(names.empty() ? "" : "|").append(m.name);
  const std::string help = rqv::make_help();
  EXPECT_NE(help.find("--dither " + names), std::string::npos) << help;
  const std::string dither = between(man, ".BR --dither", ".TP");
  EXPECT_NE(dither.find(names), std::string::npos) << dither;
  EXPECT_NE(dither.find(".B " + std::string(reelquad::mapping_names[0].name) + "\n(the default)"),
            std::string::npos)
      << dither;

  const auto whole = [](double q) { return std::to_string(static_cast<int>(q)); };
  const std::string quality = between(man, ".BI --quality", ".TP");
  for (const std::string& said :
       {whole(reelquad::min_quality) + " (fewest bytes) to " + whole(reelquad::max_quality),
        "default " + std::string(reelquad::default_quality_text) + "."})
    EXPECT_NE(quality.find(said), std::string::npos) << said << " is not in: " << quality;
  EXPECT_NE(help.find("(default " + std::string(reelquad::default_quality_text) + ")"),
            std::string::npos);
}

// The table's own sense: every option has a long name and help, a value-taking option says
// what a refused value is told, and no name is declared twice.
TEST(OptionDocs, TheMakeTableIsWhole) {
  names seen;
  for (const auto& o : rqv::make_options()) {
    SCOPED_TRACE(std::string(o.name));
    EXPECT_TRUE(o.name.starts_with("--"));
    EXPECT_FALSE(o.help.empty());
    EXPECT_NE(o.set, nullptr);
    if (!o.argument.empty()) {
      EXPECT_FALSE(o.takes.empty());
    }
    EXPECT_TRUE(seen.insert(std::string(o.name)).second);
    if (o.short_name != 0) {
      EXPECT_TRUE(seen.insert(std::string("-") + o.short_name).second);
    }
  }
}

// reelquad's options: the manual page's OPTIONS describe exactly the rows of its table, one
// ".TP" entry each (its tag line names them: ".BR \-h \", \" \-\-help").
TEST(OptionDocs, ReelquadsManualPageHasEveryOptionOfItsTable) {
  const std::string man = read_text(std::string(REELQUAD_SOURCE) + "/docs/man/reelquad.1");
  std::string section = between(man, ".SH OPTIONS", ".PP");
  for (std::size_t at; (at = section.find("\\-")) != std::string::npos;)
    section.replace(at, 2, "-");
  names tagged;
  for (std::size_t at = 0; (at = section.find(".TP\n", at)) != std::string::npos;) {
    at += 4;
    const std::string tag = section.substr(at, section.find('\n', at) - at);
    for (const std::string& w : dashed_words(tag)) tagged.insert(w);
  }
  names table;
  for (const auto& o : reelquad::options()) table.emplace(o.name);
  EXPECT_EQ(tagged, table);
}

}  // namespace
