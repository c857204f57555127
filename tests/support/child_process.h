// A real program of the project run as a user runs it, in a child process: its standard output
// and error kept, its ending (an exit status or a signal) told apart, and optionally under a
// file-size limit (ulimit -f) that the child alone gets. The signal dispositions are the
// shell's defaults: SIGXFSZ kills unless the program itself ignores it.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/bytes.h"

namespace reelquad::testing {

struct child_ending {
  bool exited = false;
  int status = -1;  // the exit status, when exited
  int signal = 0;   // the signal that ended it, when not
  std::string out;
  std::string err;
};

// Starts args[0] with args; its standard output and error go to out_path and err_path. Returns
// the child's id, or -1.
inline pid_t start_child(const std::vector<std::string>& args, const std::string& out_path,
                         const std::string& err_path,
                         std::optional<rlim_t> file_size_limit = std::nullopt) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out_fd < 0 || err_fd < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) _exit(126);
  for (const int sig : {SIGXFSZ, SIGINT, SIGTERM, SIGHUP, SIGPIPE})
    static_cast<void>(std::signal(sig, SIG_DFL));
  if (file_size_limit) {
    const rlimit limit{*file_size_limit, *file_size_limit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
  }
  execv(argv[0], argv.data());
  _exit(127);
}

// Waits for a child that start_child started and gathers what it printed.
inline child_ending wait_child(pid_t pid, const std::string& out_path,
                               const std::string& err_path) {
  child_ending r;
  int wstatus = 0;
  if (pid <= 0 || waitpid(pid, &wstatus, 0) != pid) return r;
  r.exited = WIFEXITED(wstatus);
  r.status = r.exited ? WEXITSTATUS(wstatus) : -1;
  r.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  const bytes out = read_file(out_path);
  const bytes err = read_file(err_path);
  r.out.assign(out.begin(), out.end());
  r.err.assign(err.begin(), err.end());
  return r;
}

// Runs the program to its end; what it prints is kept in `dir`'s files child.out and child.err.
inline child_ending run_child(const std::vector<std::string>& args, const std::string& dir,
                              std::optional<rlim_t> file_size_limit = std::nullopt) {
  const std::string out_path = dir + "/child.out";
  const std::string err_path = dir + "/child.err";
  return wait_child(start_child(args, out_path, err_path, file_size_limit), out_path, err_path);
}

// True once process `pid` holds a file of `folder` that has no name: the work file that becomes
// an output when whole. /proc shows it as "FOLDER/#INODE (deleted)".
inline bool holds_unnamed_file_in(pid_t pid, const std::string& folder) {
  std::error_code ec;
  const std::string prefix = folder + "/#";
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (target.starts_with(prefix) && target.ends_with(" (deleted)")) return true;
  }
  return false;
}

}  // namespace reelquad::testing
