// rqv's options are declared once, in a table per verb: the help is made from it, and the manual
// page and the bash completion are written by hand. These tests hold both to the tables: every
// option of a verb's table is in its help, in its part of the manual page and in its list of the
// completion, and neither names an option that the table lacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "make_options.h"
#include "view_main.h"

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

// Every option named in the text: "--name" or "-x" standing alone ("-nodither", reelquad's, is
// neither). Troff's "\-" is a hyphen.
names options_in(std::string text) {
  for (std::size_t at; (at = text.find("\\-")) != std::string::npos;) text.replace(at, 2, "-");
  static const std::regex option(
      R"((?:^|[^A-Za-z0-9-])(--[a-z][a-z-]*[a-z]|-[a-z])(?![A-Za-z0-9-]))");
  names found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
       it != std::sregex_iterator(); ++it)
    found.insert((*it)[1].str());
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
          std::tuple{"html", ".BI \"make \"", "html)"}})
      verbs.push_back({verb, as_set(rqv::view_option_names(verb)), rqv::view_help(verb),
                       ".BI \"" + std::string(verb) + " \"", next, label});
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

}  // namespace
