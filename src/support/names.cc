/*
 * Builds new strings byte by byte or by slicing views of the input, cutting path parts to their
 * limits.
 */
#include "support/names.h"

namespace vorlak {

ShortString UpperCase(const ShortString& text) {
  char bytes[ShortString::kCapacity];
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bytes[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  }
  return ShortString(std::string_view(bytes, text.size()));
}

void SplitPath(const ShortString& path, ShortString& directory,
               ShortString& name, ShortString& extension) {
  // `full` and `rest` point into `path`, so no output may be that same object: storing `directory`
  // would change bytes still to be read.
  std::string_view full = path.view().substr(0, kFileNameLimit);
  std::size_t cut = full.find_last_of(":\\");
  std::string_view rest = full;
  if (cut == std::string_view::npos) {
    directory = ShortString();
  } else {
    directory = ShortString(full.substr(0, cut + 1).substr(0, kDirectoryLimit));
    rest = full.substr(cut + 1);
  }
  // The first dot decides: MY.PIC.DAT gives the name MY and the extension .PIC.
  std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos) {
    name = ShortString(rest.substr(0, kNamePartLimit));
    extension = ShortString();
  } else {
    name = ShortString(rest.substr(0, dot).substr(0, kNamePartLimit));
    extension = ShortString(rest.substr(dot, kExtensionLimit));
  }
}

}  // namespace vorlak
