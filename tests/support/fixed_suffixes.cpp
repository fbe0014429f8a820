/*
 * Writes a small public suffix list to a scratch file on first use, loads it through
 * PublicSuffixes::Load and hands out that same object on each later call.
 */
#include "fixed_suffixes.h"

#include <fstream>
#include <memory>
#include <stdexcept>

#include "scratch_folder.h"

namespace marloway::testing {

const PublicSuffixes& FixedSuffixes() {
  static const std::unique_ptr<PublicSuffixes> list = [] {
    ScratchFolder folder("marloway-suffixes");
    const auto path = folder / "public_suffix_list.dat";
    // The temporary stream is closed at the end of this statement, so the whole text is written
    // out before Load opens the file.
    std::ofstream(path) << "// ===BEGIN ICANN DOMAINS===\n"
                           "com\nnet\nuk\nco.uk\njp\n*.kawasaki.jp\n!city.kawasaki.jp\n"
                           "// ===END ICANN DOMAINS===\n"
                           "// ===BEGIN PRIVATE DOMAINS===\n"
                           "github.io\n"
                           "// ===END PRIVATE DOMAINS===\n";
    auto loaded = PublicSuffixes::Load(path.string());
    if (!loaded) throw std::runtime_error("cannot load the fixed public suffix list");
    return loaded;
  }();
  return *list;
}

}  // namespace marloway::testing
