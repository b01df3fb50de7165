// Keys read without waiting, for the player's Esc.
//
// When standard input is the terminal of the foreground, the first read puts
// it into non-canonical, no-echo mode (signals kept); the terminal is put back
// when the program ends, also on Ctrl-C, a kill, a crash or a suspension.
// When standard input is anything else (a pipe, a file), no key is ever read,
// so input meant for the next program stays where it is.
#pragma once

namespace korv {

inline constexpr int kKeyEsc = 27;
// A key that sent an escape sequence (arrows, function keys, Alt+key).
inline constexpr int kKeySequence = 256;

// The next key: its byte, kKeyEsc for a lone ESC byte, kKeySequence for an
// escape sequence (read whole), or -1 when no key is waiting.
int read_key_nowait();

// Puts the terminal back as it was (nothing when it was never changed).
void restore_terminal();

// The bytes a key decoder reads (the terminal, or a script in tests).
class KeyBytes {
 public:
  virtual ~KeyBytes() = default;
  // The next byte, waiting at most wait_ms for it; -1 when none comes.
  virtual int next(int wait_ms) = 0;
  // Gives a byte back; the next call of next() returns it.
  virtual void unread(int b) = 0;
};

// Decodes one key.  An ESC followed at once (within a few milliseconds) by
// "[" or "O" starts a sequence that is read to its final byte; an ESC
// followed by another byte is Alt+key; an ESC with nothing after it, or
// followed by a second ESC (left for the next read), is Esc.
int decode_key(KeyBytes& in);

}  // namespace korv
