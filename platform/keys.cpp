#include "platform/keys.hpp"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace korv {

namespace {

// Bytes of an escape sequence arrive together; this is how long a byte
// after ESC may lag behind it and still belong to the same key.
constexpr int kSequenceGapMs = 30;

enum class TermState { Untried, Unavailable, Ready };

TermState g_state = TermState::Untried;
struct termios g_saved;   // the terminal as it was
struct termios g_raw;     // non-canonical, no echo
volatile sig_atomic_t g_active = 0;  // the terminal is in raw mode now
volatile sig_atomic_t g_wanted = 0;  // raw mode is to be kept (also after a stop)

const int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT,
                             SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGPIPE};

bool foreground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

void put_back() {
  if (g_active) {
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    g_active = 0;
  }
}

bool make_raw() {
  if (!foreground()) return false;  // a background change would stop us (SIGTTOU)
  g_active = 1;  // first, so that a signal in between puts the terminal back
  if (tcsetattr(STDIN_FILENO, TCSANOW, &g_raw) != 0) {
    g_active = 0;
    return false;
  }
  return true;
}

void on_fatal(int sig) {
  const int saved_errno = errno;
  put_back();
  signal(sig, SIG_DFL);
  raise(sig);  // delivered with the default action once the handler returns
  errno = saved_errno;
}

void on_stop(int) {
  const int saved_errno = errno;
  put_back();
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);  // stops the process once the handler returns
  errno = saved_errno;
}

void install(int sig, void (*fn)(int)) {
  struct sigaction old {};
  sigaction(sig, nullptr, &old);
  if (old.sa_handler == SIG_IGN) return;  // an ignored signal stays ignored
  struct sigaction sa {};
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, nullptr);
}

void on_continue(int) {
  const int saved_errno = errno;
  install(SIGTSTP, on_stop);
  if (g_wanted && !g_active) make_raw();
  errno = saved_errno;
}

void at_exit() { put_back(); }

bool set_up() {
  if (!isatty(STDIN_FILENO) || !foreground()) return false;
  if (tcgetattr(STDIN_FILENO, &g_saved) != 0) return false;
  g_raw = g_saved;
  g_raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  g_raw.c_cc[VMIN] = 0;
  g_raw.c_cc[VTIME] = 0;
  for (int sig : kFatalSignals) install(sig, on_fatal);
  install(SIGTSTP, on_stop);
  install(SIGCONT, on_continue);
  std::atexit(at_exit);
  return true;
}

class TerminalBytes : public KeyBytes {
 public:
  int next(int wait_ms) override {
    if (pushed_ >= 0) {
      const int b = pushed_;
      pushed_ = -1;
      return b;
    }
    if (wait_ms > 0) {
      struct pollfd p {STDIN_FILENO, POLLIN, 0};
      if (poll(&p, 1, wait_ms) <= 0) return -1;
    }
    unsigned char b;
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, &b, 1);
      if (n == 1) return b;
      if (n < 0 && errno == EINTR) continue;
      return -1;  // nothing waiting (VMIN 0, VTIME 0) or an error
    }
  }
  void unread(int b) override { pushed_ = b; }

 private:
  int pushed_ = -1;
};

TerminalBytes g_bytes;

}  // namespace

int decode_key(KeyBytes& in) {
  const int b = in.next(0);
  if (b != kKeyEsc) return b;
  const int c = in.next(kSequenceGapMs);
  if (c < 0) return kKeyEsc;
  if (c == kKeyEsc) {
    in.unread(c);
    return kKeyEsc;
  }
  if (c == '[') {
    // Parameter and intermediate bytes, then one final byte.
    for (;;) {
      const int d = in.next(kSequenceGapMs);
      if (d < 0 || (d >= 0x40 && d <= 0x7E)) break;
      if (d < 0x20 || d > 0x3F) {
        in.unread(d);  // not part of a sequence after all
        break;
      }
    }
    return kKeySequence;
  }
  if (c == 'O') in.next(kSequenceGapMs);
  return kKeySequence;
}

int read_key_nowait() {
  if (g_state == TermState::Untried) g_state = set_up() ? TermState::Ready : TermState::Unavailable;
  if (g_state != TermState::Ready) return -1;
  if (!g_active) {
    if (!make_raw()) return -1;
    g_wanted = 1;
  }
  return decode_key(g_bytes);
}

void restore_terminal() {
  g_wanted = 0;
  put_back();
}

}  // namespace korv
