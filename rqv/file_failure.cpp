/*
 * Turns a failed file operation into a phrase for the user. system_failure builds the failure from
 * an error number and failure_of from a reelquad::file_error; describe then words it. describe
 * inserts the file text unchanged, so escaping a name or naming a standard stream has to happen
 * beforehand, through input_name or output_name.
 */
#include "rqv/file_failure.h"

#include <system_error>

#include "files/shown_name.h"

namespace rqv {

std::string input_name(const std::string& file) {
  return file == standard_stream ? standard_input_name : reelquad::shown_name(file);
}

std::string output_name(const std::string& file) {
  return file == standard_stream ? standard_output_name : reelquad::shown_name(file);
}

std::string describe(const file_failure& failure) {
  using step = file_failure::step;
  const std::string& file = failure.file;
  // The colon belongs to the reason, so an empty reason leaves no dangling ": "; create with file
  // "a.rqv" and reason "disk full" gives "cannot create a.rqv: disk full".
  const std::string reason = failure.reason.empty() ? "" : ": " + failure.reason;
  switch (failure.what) {
    case step::open:
      return "cannot open " + file + reason;
    case step::create:
      return "cannot create " + file + reason;
    case step::write:
      return "cannot write " + file + reason;
    case step::read:
      return "cannot read " + file + reason;
    case step::keep:
      return "cannot keep " + file + reason;
    case step::read_keys:
      return "cannot read keys from " + file + reason;
    case step::start:
      return "cannot start" + reason;
    case step::exists:
      return file + " exists; not overwritten (-f replaces it)";
    case step::not_regular:
      return file + ": not a regular file; not replaced";
    case step::is_input:
      return file + ": it is the input file itself; not replaced";
    case step::fault:
      return file + reason;
    case step::no_frames:
      return file + ": no frames to draw";
  }
  return file + reason;
}

// Takes an errno-style number; 0 means no cause is known and leaves the reason empty, where
// message(0) would still return some text.
file_failure system_failure(file_failure::step what, std::string file, int error) {
  return {what, std::move(file),
          error != 0 ? std::generic_category().message(error) : std::string()};
}

file_failure failure_of(const reelquad::file_error& error, std::string file) {
  using step = file_failure::step;
  using reelquad::output_refusal;
  // Refusals are tested before the step, since they have wording of their own that uses no reason.
  if (error.refusal == output_refusal::exists) return {step::exists, std::move(file), {}};
  if (error.refusal == output_refusal::not_regular) return {step::not_regular, std::move(file), {}};
  // Stays open if no case below matches.
  step what = step::open;
  switch (error.what) {
    case reelquad::file_error::step::open:
      what = step::open;
      break;
    case reelquad::file_error::step::create:
      what = step::create;
      break;
    case reelquad::file_error::step::read:
      what = step::read;
      break;
    case reelquad::file_error::step::write:
      what = step::write;
      break;
  }
  return {what, std::move(file), reelquad::reason(error)};
}

}  // namespace rqv
