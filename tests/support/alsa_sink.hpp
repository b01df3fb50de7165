// Routes ALSA's "default" PCM into files through the file plugin over
// "null": every opened stream writes a new file (out.raw, out.raw.0001, ...)
// holding exactly the bytes the program gave the device.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/testutil.hpp"

namespace korvtest {

class AlsaFileSink {
 public:
  // dir: an absolute folder of the test.  With no_device, "default" names a
  // sound card that does not exist.
  explicit AlsaFileSink(const std::string& dir, bool no_device = false) : dir_(dir) {
    mkdir((dir + "/cfg").c_str(), 0755);
    mkdir((dir + "/cfg/alsa").c_str(), 0755);
    const std::string conf =
        no_device ? "pcm.!default { type hw card 63 }\n"
                  : "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" + dir +
                        "/out.raw\"\n  format \"raw\"\n  truncate false\n}\n";
    write_file(dir + "/cfg/alsa/asoundrc", conf);
  }

  // The environment a player needs to use the sink (and to keep its volume
  // word inside the test's folder).
  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"XDG_CONFIG_HOME", dir_ + "/cfg"}, {"XDG_STATE_HOME", dir_ + "/state"},
            {"HOME", dir_}};
  }
  void apply() const {
    for (const auto& [k, v] : env()) setenv(k.c_str(), v.c_str(), 1);
  }

  // The bytes of every stream so far, in order.
  std::vector<std::string> streams() const {
    std::vector<std::string> out;
    for (int i = 0;; ++i) {
      char suffix[16] = "";
      if (i) std::snprintf(suffix, sizeof suffix, ".%04d", i);
      const std::string p = dir_ + "/out.raw" + suffix;
      if (!exists(p)) break;
      out.push_back(read_file(p));
    }
    return out;
  }

 private:
  std::string dir_;
};

}  // namespace korvtest
