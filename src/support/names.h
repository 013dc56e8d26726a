// Upper-casing of names and splitting a path into directory, name and
// extension. Neither can fail or print.
#ifndef VORLAK_SUPPORT_NAMES_H_
#define VORLAK_SUPPORT_NAMES_H_

#include <cstddef>

#include "support/short_string.h"

namespace vorlak {

// The longest file name handed to the file system; longer names are cut.
constexpr std::size_t kFileNameLimit = 79;
// SplitPath's limits on its three parts.
constexpr std::size_t kDirectoryLimit = 67;
constexpr std::size_t kNamePartLimit = 8;
constexpr std::size_t kExtensionLimit = 4;

// `text` with the letters a to z replaced by A to Z; every other byte,
// codes 128 to 255 included, unchanged. No locale is consulted.
ShortString UpperCase(const ShortString& text);

// Splits the first 79 characters of `path`. The directory part runs up to
// and including the last ':' or '\' (cut to 67 characters; '/' is not a
// separator); of the rest, the name part is the text before the first '.'
// (cut to 8) and the extension part the text from that '.' on (cut to 4).
// No character is changed.
void SplitPath(const ShortString& path, ShortString& directory,
               ShortString& name, ShortString& extension);

}  // namespace vorlak

#endif  // VORLAK_SUPPORT_NAMES_H_
