// The command line of the viewer verbs (info, check, gif, png, html): their options, declared
// once per verb in a table, their help, and the call of the verb (verbs.h, html.h).
//
// Takes: the verb's name and the arguments after it.
// Gives: the verb's status and output, or one usage line on `err` ("rqv: VERB: problem (see
// ...)") with status exit_usage; the verb's help; the names of its options, for the test that
// holds the manual page and the completion to the tables.
// Never: opens a file itself: the verbs do.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rqv {

int view_main(std::string_view verb, std::span<const std::string> args, std::ostream& out,
              std::ostream& err);

std::string view_help(std::string_view verb);

std::vector<std::string> view_option_names(std::string_view verb);

// Whether `option` ("--help") stands on the verb's line where its parser would read it as an
// option (command_line.h, option_stands).
bool view_option_stands(std::string_view verb, std::span<const std::string> args,
                        std::string_view option);

}  // namespace rqv
