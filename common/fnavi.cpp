// Placeholder until the dialogue lands: behaves like a run in which every
// file slot is already chosen.
#include "common/fnavi.hpp"

#include "common/protocol.hpp"
#include "platform/fileio.hpp"
#include "platform/textfile.hpp"

namespace korv {

FnaviEnd FNAVI(std::string_view BAT, int /*NPAGE*/, int& MODE, int& KLUN, TitleFn TITLE,
               ManualFn /*MANUAL*/) {
  fs_remove(ok_marker_name(BAT));
  auto r = TextReader::open(BAT, work_file_flags());
  if (!r) return FnaviEnd::Stop;
  auto l1 = r->line();
  auto l2 = r->line();
  int IPGM = 0, IFILE = 0;
  if (!l1 || !l2 || !read_param_line(*l2, IPGM, IFILE, MODE, KLUN)) return FnaviEnd::Stop;
  r->close();
  if (MODE == 4) return FnaviEnd::Return;
  fs_remove(BAT);
  TITLE();
  return FnaviEnd::Return;
}

}  // namespace korv
