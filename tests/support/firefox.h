// Headless Firefox ESR (Debian's firefox-esr) driven through WebDriver BiDi, for the tests that
// open a page in a second browser besides Chromium.
//
// Takes: the browser's program (FIREFOX, found as the tests are configured; empty without it) and a
// scratch directory, which becomes the browser's home and private profile.
// Gives: one browser with one tab: scripts added before every page's own, pages opened, and
// expressions run in the page, whose string values come back.
// Never: outlives the test: the browser runs in a process group of its own, killed whole when the
// object goes, and is killed by the kernel should the test process die first. Every wait has a
// time limit; past it the call fails rather than hang.
//
// The browser is started with --remote-debugging-port=0: it picks a free port and says which on
// standard error ("WebDriver BiDi listening on ws://127.0.0.1:PORT"), which goes to a file in the
// scratch directory where the test reads it. The protocol is JSON over a WebSocket to
// ws://127.0.0.1:PORT/session; the little of WebSocket it needs (the upgrade, masked text frames
// out, text, continuation, ping and close frames in) is here.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/json_text.h"

namespace reelquad::testing {

inline bool firefox_present(const std::string& program) {
  return !program.empty() && std::filesystem::exists(program);
}

// Without Firefox, a test says so and is skipped, as without Chromium.
#define SKIP_WITHOUT_FIREFOX(program)                                                         \
  if (!reelquad::testing::firefox_present(program))                                           \
  GTEST_SKIP() << "Firefox is not installed (Debian's firefox-esr package): the page is not " \
                  "tried in it"

class firefox {
 public:
  using clock = std::chrono::steady_clock;
  static constexpr auto time_limit = std::chrono::seconds(60);

  // Starts the browser with `dir` as its home and opens a session with its one tab.
  firefox(const std::string& program, const std::filesystem::path& dir) : dir_(dir) {
    start(program);
    if (child_ <= 0 || !connect()) return;
    if (!succeeded(command("session.new", R"({"capabilities": {}})"))) return;
    const std::string tree = command("browsingContext.getTree", R"({"maxDepth": 0})");
    const auto context = json_field(tree, "context");
    if (!succeeded(tree) || !context) return;
    context_ = *context;
    ready_ = true;
  }
  ~firefox() {
    if (socket_ >= 0) ::close(socket_);
    if (child_ > 0) {
      ::kill(-child_, SIGKILL);  // the whole group: the browser and its content processes
      int status = 0;
      ::waitpid(child_, &status, 0);
    }
  }
  firefox(const firefox&) = delete;
  firefox& operator=(const firefox&) = delete;

  bool ready() const { return ready_; }
  // What went wrong, for a failing test's message.
  const std::string& failure() const { return failure_; }

  // Runs `script` (statements) in every page the tab opens from now on, before the page's own.
  bool add_script(std::string_view script) {
    return succeeded(command("script.addPreloadScript",
                             R"({"functionDeclaration": )" +
                                 json_quote("() => {\n" + std::string(script) + "\n}") + "}"));
  }

  // Opens `url` in the tab and waits until it has loaded, by way of an empty page so that a URL
  // that differs only in its #fragment loads anew.
  bool navigate(const std::string& url) {
    for (const std::string& to : {std::string("about:blank"), url}) {
      const std::string reply = command("browsingContext.navigate",
                                        R"({"context": )" + json_quote(context_) + R"(, "url": )" +
                                            json_quote(to) + R"(, "wait": "complete"})");
      if (!succeeded(reply)) return false;
    }
    return true;
  }

  // The value of a JavaScript expression in the page, which must give a string (or a promise of
  // one); the text of the exception or of the failure otherwise.
  std::string evaluate(const std::string& expression) {
    const std::string reply =
        command("script.evaluate", R"({"expression": )" + json_quote(expression) +
                                       R"(, "target": {"context": )" + json_quote(context_) +
                                       R"(}, "awaitPromise": true, "resultOwnership": "none"})");
    constexpr std::string_view string_result = R"("result":{"type":"string","value":)";
    const std::size_t at = reply.find(string_result);
    if (!succeeded(reply) || at == std::string::npos ||
        reply.find(R"("exceptionDetails")") != std::string::npos)
      return "error: " + reply.substr(0, 500);
    return json_unquote(reply, at + string_result.size())
        .value_or("error: " + reply.substr(0, 500));
  }

  // Evaluates `expression` until it gives a string other than "", and returns that; "" past the
  // time limit.
  std::string wait_for(const std::string& expression) {
    const auto deadline = clock::now() + time_limit;
    while (clock::now() < deadline) {
      std::string value = evaluate(expression);
      if (!value.empty()) return value;
      ::usleep(20000);
    }
    return {};
  }

 private:
  static bool succeeded(const std::string& reply) {
    return reply.starts_with(R"({"type":"success")");
  }

  void start(const std::string& program) {
    namespace fs = std::filesystem;
    const fs::path profile = dir_ / "firefox-profile";
    fs::create_directories(profile);
    // No first-run pages, updates or reports: the browser has nothing to do but the test's.
    std::ofstream(profile / "user.js")
        << "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
           "user_pref(\"app.update.disabledForTesting\", true);\n"
           "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
           "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n"
           "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n";
    said_ = (dir_ / "firefox-stderr.txt").string();
    const std::string home = dir_.string();
    std::vector<std::string> args = {
        program,     "--headless",     "--no-remote", "--remote-debugging-port=0",
        "--profile", profile.string(), "about:blank"};
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view v = *e;
      if (!v.starts_with("HOME=") && !v.starts_with("XDG_CONFIG_HOME=") &&
          !v.starts_with("XDG_CACHE_HOME=") && !v.starts_with("DISPLAY=") &&
          !v.starts_with("WAYLAND_DISPLAY="))
        environment.emplace_back(v);
    }
    for (const char* name : {"HOME=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME="})
      environment.push_back(name + home);
    environment.emplace_back("MOZ_CRASHREPORTER_DISABLE=1");
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& v : environment) envp.push_back(v.data());
    envp.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
      ::setpgid(0, 0);
      // Should the test die without its destructors, the browser goes with it.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(125);
      const int null = ::open("/dev/null", O_RDWR);
      const int err = ::open(said_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (null < 0 || err < 0) ::_exit(126);
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    if (child < 0) {
      failure_ = "fork failed";
      return;
    }
    ::setpgid(child, child);  // as the child does, whichever runs first
    child_ = child;
  }

  // The port the browser says it listens on, then the WebSocket's upgrade.
  bool connect() {
    constexpr std::string_view listening = "WebDriver BiDi listening on ws://127.0.0.1:";
    int port = 0;
    for (const auto deadline = clock::now() + time_limit; port == 0;) {
      std::ifstream in(said_);
      const std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
      const std::size_t at = text.find(listening);
      if (at != std::string::npos && text.find('\n', at) != std::string::npos)
        port = std::stoi(text.substr(at + listening.size()));
      int status = 0;
      if (port == 0 && (clock::now() > deadline || ::waitpid(child_, &status, WNOHANG) != 0)) {
        failure_ = "the browser did not say where it listens: " + text.substr(0, 1000);
        return false;
      }
      if (port == 0) ::usleep(50000);
    }
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (socket_ < 0 ||
        ::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      failure_ = "no connection to port " + std::to_string(port);
      return false;
    }
    const std::string host = "127.0.0.1:" + std::to_string(port);
    if (!send_all(
            "GET /session HTTP/1.1\r\nHost: " + host +
            "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: cmVlbHF1YWQgdGVzdHMgIQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"))
      return false;
    const auto deadline = clock::now() + time_limit;
    std::size_t end = 0;
    while ((end = received_.find("\r\n\r\n")) == std::string::npos)
      if (!receive(deadline)) {
        failure_ = "no answer to the WebSocket upgrade";
        return false;
      }
    const bool upgraded = received_.starts_with("HTTP/1.1 101");
    if (!upgraded) failure_ = "the WebSocket upgrade was refused: " + received_.substr(0, 300);
    received_.erase(0, end + 4);
    return upgraded;
  }

  bool send_all(std::string_view data) {
    for (std::size_t sent = 0; sent < data.size();) {
      const ssize_t n = ::send(socket_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) {
        failure_ = "the browser's connection closed";
        return false;
      }
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // More bytes from the browser, waiting until the deadline; false past it or at the end.
  bool receive(clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    if (left <= 0) return false;
    pollfd p{socket_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    std::array<char, 65536> chunk{};
    const ssize_t got = ::recv(socket_, chunk.data(), chunk.size(), 0);
    if (got <= 0) return false;
    received_.append(chunk.data(), static_cast<std::size_t>(got));
    return true;
  }

  // One frame to the browser: a client masks what it sends (the mask is not a secret here).
  bool send_frame(std::uint8_t opcode, std::string_view payload) {
    std::string frame(1, static_cast<char>(0x80 | opcode));
    const std::uint64_t n = payload.size();
    if (n < 126) {
      frame += static_cast<char>(0x80 | n);
    } else if (n < 65536) {
      frame += static_cast<char>(0x80 | 126);
      for (int shift = 8; shift >= 0; shift -= 8) frame += static_cast<char>(n >> shift & 0xFF);
    } else {
      frame += static_cast<char>(0x80 | 127);
      for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>(n >> shift & 0xFF);
    }
    constexpr std::array<std::uint8_t, 4> mask{0x52, 0x51, 0x56, 0x21};
    frame.append(mask.begin(), mask.end());
    for (std::size_t i = 0; i < payload.size(); ++i)
      frame += static_cast<char>(static_cast<std::uint8_t>(payload[i]) ^ mask[i % 4]);
    return send_all(frame);
  }

  // The next whole text message from the browser; "" past the deadline or when it closes.
  std::string next_message(clock::time_point deadline) {
    std::string message;
    for (;;) {
      // A frame's header: FIN and opcode, then a length of 7 bits, or 16 or 64 more.
      while (received_.size() < 2)
        if (!receive(deadline)) return {};
      const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(received_[i]); };
      const bool last = (byte(0) & 0x80) != 0, masked = (byte(1) & 0x80) != 0;
      const std::uint8_t opcode = byte(0) & 0x0F;
      std::uint64_t length = byte(1) & 0x7F;
      std::size_t header = 2;
      if (length >= 126) {
        const std::size_t bytes = length == 126 ? 2 : 8;
        while (received_.size() < 2 + bytes)
          if (!receive(deadline)) return {};
        length = 0;
        for (std::size_t i = 0; i < bytes; ++i) length = length << 8 | byte(2 + i);
        header += bytes;
      }
      if (masked) header += 4;  // a server never masks; read past it all the same
      if (length > (std::uint64_t{1} << 30)) return {};
      while (received_.size() < header + length)
        if (!receive(deadline)) return {};
      std::string payload = received_.substr(header, static_cast<std::size_t>(length));
      if (masked)
        for (std::size_t i = 0; i < payload.size(); ++i)
          payload[i] = static_cast<char>(payload[i] ^ received_[header - 4 + i % 4]);
      received_.erase(0, header + static_cast<std::size_t>(length));
      if (opcode == 0x8) return {};  // closed
      if (opcode == 0x9) {
        if (!send_frame(0xA, payload)) return {};
        continue;
      }
      if (opcode == 0x1 || opcode == 0x0) message += payload;
      if (last && (opcode == 0x1 || opcode == 0x0)) return message;
    }
  }

  // Sends a command and returns its reply; "" past the time limit. Events, and replies to
  // commands given up on, are passed over.
  std::string command(const std::string& method, const std::string& params) {
    if (socket_ < 0) return {};
    const int id = ++last_id_;
    if (!send_frame(0x1, R"({"id": )" + std::to_string(id) + R"(, "method": )" +
                             json_quote(method) + R"(, "params": )" + params + "}"))
      return {};
    const std::string id_field = R"("id":)" + std::to_string(id) + ",";
    const auto deadline = clock::now() + time_limit;
    for (;;) {
      std::string message = next_message(deadline);
      if (message.empty()) {
        failure_ = method + ": no reply";
        return {};
      }
      // {"type":"success","id":N,...} or {"type":"error","id":N,...}
      const std::size_t at = message.find(id_field);
      if (!message.starts_with(R"({"type":"event")") && at != std::string::npos && at < 24) {
        if (!succeeded(message)) failure_ = method + ": " + message.substr(0, 500);
        return message;
      }
    }
  }

  std::filesystem::path dir_;
  std::string said_;  // the browser's standard error
  pid_t child_ = -1;
  int socket_ = -1;
  int last_id_ = 0;
  std::string received_;
  std::string context_;
  std::string failure_;
  bool ready_ = false;
};

}  // namespace reelquad::testing
