# Bash completion for vorlak.                                -*- shell-script -*-
#
# Installed as share/bash-completion/completions/vorlak, where the
# bash-completion package loads it the first time vorlak is completed; or
# read it by hand: source completion/vorlak.bash
#
#   vorlak <TAB>            the command words, in lower case when what is
#                           typed so far is lower case, else in upper case
#   vorlak ADD <TAB>        the files of exactly 11138 bytes in the current
#                           folder (the pictures the tool accepts)
#   vorlak DEL <TAB>        the names stored in the library resource.002
#   vorlak EXTRACT <TAB>    of the current folder, read from its index
#
# The library is only read, with od: completion never runs vorlak, so it
# never creates, locks or changes a file. A missing, unreadable or damaged
# library (shorter than its index, a name length above 8) completes nothing
# and prints nothing. Only names and file names that can be typed as they
# are, without quoting, are offered: the tool splits its arguments at every
# blank and knows no quoting, and a backslash in a file name is a folder
# separator to it.

# Prints the name of the library file of the current folder, as the tool
# finds it: resource.002, or else the first name in byte order that equals it
# ignoring case. Prints nothing when there is none.
_vorlak_library() {
  local LC_ALL=C name
  if [[ -e resource.002 ]]; then
    printf '%s\n' resource.002
    return
  fi
  for name in [Rr][Ee][Ss][Oo][Uu][Rr][Cc][Ee].002; do
    if [[ -e $name ]]; then
      printf '%s\n' "$name"
      return
    fi
  done
}

# Prints the names of the used slots of the library, one a line, in slot
# order. The index is 150 records of 19 bytes at offset 0: byte 0 the name
# length (0 to 8), bytes 1 to 8 the name, bytes 13 and 14 Clen, little
# endian; a slot is used when its Clen is not 0. Prints nothing at all for
# a library it cannot read or that is damaged.
_vorlak_stored_names() {
  local LC_ALL=C library
  library=$(_vorlak_library)
  [[ -n $library && -f $library && -r $library ]] || return 0
  local -a byte
  read -r -d '' -a byte < <(od -An -v -tu1 -N2850 -- "$library" 2>/dev/null)
  ((${#byte[@]} == 2850)) || return 0
  local slot at length i names='' name code hex char
  for ((slot = 0; slot < 150; slot++)); do
    at=$((slot * 19))
    length=${byte[at]}
    ((length <= 8)) || return 0
    ((byte[at + 13] || byte[at + 14])) || continue
    name=
    for ((i = 1; i <= length; i++)); do
      code=${byte[at + i]}
      # Printable ASCII only; the rest is left out by the caller's filter.
      if ((code < 33 || code > 126)); then
        name=' '
        break
      fi
      printf -v hex '%02x' "$code"
      printf -v char '%b' "\\x$hex"
      name+=$char
    done
    names+=$name$'\n'
  done
  printf '%s' "$names"
}

_vorlak() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  local LC_ALL=C word
  if ((COMP_CWORD == 1)); then
    local words="LIST ADD DEL EXTRACT SHOW SLIDESHOW TOBMP"
    # The tool takes the command word in any case; offer the case typed.
    if [[ $cur == *[a-z]* && $cur != *[A-Z]* ]]; then
      words=${words,,}
    fi
    for word in $words; do
      if [[ ${word,,} == "${cur,,}"* ]]; then
        COMPREPLY+=("$word")
      fi
    done
    return 0
  fi
  # Only the first two words count.
  ((COMP_CWORD == 2)) || return 0
  case ${COMP_WORDS[1]^^} in
  ADD)
    local saved file size
    saved=$(shopt -p nullglob dotglob failglob nocaseglob)
    shopt -s nullglob
    shopt -u dotglob failglob nocaseglob
    # Names starting with a dot are left out too (dotglob off): their entry
    # name, the text before the first dot, would be empty.
    for file in *; do
      [[ ${file,,} == "${cur,,}"* && $file =~ ^[A-Za-z0-9_.,+@%^-]+$ ]] ||
        continue
      [[ -f $file && -r $file ]] || continue
      size=$(wc -c <"$file" 2>/dev/null) || continue
      ((size == 11138)) && COMPREPLY+=("$file")
    done
    eval "$saved"
    ;;
  DEL | EXTRACT)
    local name allowed='^[A-Z0-9_.,+@%^/-]+$'
    # DEL takes the name part of its argument: the text up to the first
    # dot, so a stored name with a dot cannot be named there.
    [[ ${COMP_WORDS[1]^^} == DEL ]] && allowed='^[A-Z0-9_,+@%^/-]+$'
    while IFS= read -r name; do
      if [[ $name =~ $allowed && $name == "${cur^^}"* ]]; then
        COMPREPLY+=("$name")
      fi
    done < <(_vorlak_stored_names)
    ;;
  esac
  return 0
} &&
  complete -F _vorlak vorlak

# ex: filetype=sh
