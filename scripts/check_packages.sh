#!/usr/bin/env bash
# Checks the packages that cpack makes, as a user would meet them.
#
#   scripts/check_packages.sh BUILD_DIR...
#
# Each BUILD_DIR is a configured and built tree; cpack makes its packages
# afresh, and each is checked by its kind:
# - a .deb (the default Linux build) must pass lintian with no tag at all,
#   also with --pedantic, and is installed with the README's dpkg -i line (so
#   this needs root and a machine where no vorlak package is installed): the
#   installed /usr/bin/vorlak is run in a fresh directory and must make the
#   empty library and print the banner, man must find the page, the
#   completion must be there and bash-completion load it by itself, the
#   user's README must be there (the document that the page's SEE ALSO
#   names, with the section it promises), and the README's dpkg -r line
#   removes the package again;
# - a .tar.gz (the VORLAK_STATIC build) must hold the binary, the compressed
#   manual page, the copyright file and the completion, its binary must need
#   no shared library, and the README's lines unpack it into a ~/.local
#   (HOME made here), where it runs, man finds its page, bash-completion
#   loads its completion and a login shell of Debian's default profile
#   finds it on PATH, and remove it;
# - a .zip (the Windows build) must hold one folder named as the .zip, with
#   README.txt (CR LF line ends) and the licence in it and vorlak.exe in its
#   bin, where README.txt says it is, with its lines that put that folder on
#   PATH in cmd and in PowerShell; where Wine is installed, the cmd line is
#   run under Wine and must let vorlak run in another folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

fail() { echo "check_packages: $*" >&2; exit 1; }

(($#)) || fail "usage: check_packages.sh BUILD_DIR..."

work=$(mktemp -d)
installed=0
cleanup() {
  if ((installed)); then
    dpkg -r vorlak >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Prints "VORLAK by Verstad." and the head of an empty listing, and makes the
# empty library, when run as LIST in a fresh directory.
check_runs() {
  local binary=$1 dir
  dir=$(mktemp -d -p "$work")
  (cd "$dir" && "$binary" LIST >stdout) || fail "$binary LIST failed"
  printf 'VORLAK by Verstad.\r\n\r\nNum  ' | cmp -s - <(head -c 27 "$dir/stdout") ||
    fail "$binary printed no banner and listing"
  head -c 2850 /dev/zero | cmp -s - "$dir/resource.002" ||
    fail "$binary did not make the empty library"
}

# The completion file, sourced in a bash of its own, registers itself.
check_completion() {
  local file=$1
  [[ -f $file ]] || fail "no completion file $file"
  bash --norc -c 'source "$1" && complete -p vorlak' bash "$file" |
    grep -q -- '-F _vorlak vorlak$' || fail "$file does not register the completion"
}

# bash-completion, as a user's interactive bash has it, loads the completion
# of vorlak by itself the first time vorlak is completed, for a user whose
# home is $1 (from ~/.local/share there, or from the system's folders).
check_loaded() {
  local home=$1 loader=/usr/share/bash-completion/bash_completion
  [[ -f $loader ]] || fail "bash-completion is not installed (package bash-completion)"
  # shellcheck disable=SC2016 # expanded by the inner bash
  env -i HOME="$home" PATH=/usr/bin:/bin bash --norc --noprofile -c '
    source "$1" || exit 1
    default=$(complete -p -D) || exit 1
    loader=${default#*-F }
    "${loader%% *}" vorlak "" vorlak
    complete -p vorlak' bash "$loader" 2>/dev/null |
    grep -q -- '-F _vorlak vorlak$' ||
    fail "bash-completion does not load the completion of vorlak for HOME=$home"
}

check_deb() {
  local deb=$1
  command -v lintian >/dev/null || fail "lintian is not installed (package lintian)"
  # Every tag fails, down to the pedantic ones: the hardening notes are
  # answered by the build's flags, the unneeded .comment by the strip.
  local report status=0
  report=$(lintian --pedantic --display-info --fail-on error,warning,info,pedantic \
    "$deb" 2>&1) || status=$?
  grep -v 'running with root privileges' <<<"$report" || true
  ((status == 0)) || fail "lintian reports tags on $(basename "$deb")"

  if dpkg -s vorlak >/dev/null 2>&1; then
    fail "a vorlak package is installed already; not touching it"
  fi
  installed=1
  # The README's install and removal lines, in the package's folder.
  (cd "$(dirname "$deb")" && dpkg -i vorlak_*.deb >/dev/null)
  [[ -x /usr/bin/vorlak ]] || fail "dpkg -i did not install /usr/bin/vorlak"
  check_runs /usr/bin/vorlak
  [[ "$(man -w vorlak)" == /usr/share/man/man1/vorlak.1.gz ]] ||
    fail "man does not find the installed, compressed page"
  [[ -f /usr/share/doc/vorlak/copyright ]] ||
    fail "dpkg -i did not install /usr/share/doc/vorlak/copyright"
  cmp -s "$here/../doc/package_readme.md" /usr/share/doc/vorlak/README.md ||
    fail "the package's README is not doc/package_readme.md"
  # The document that the manual page's SEE ALSO names is installed, with
  # the section that it promises.
  local see_also named
  see_also=$(sed -n '/^\.SH "SEE ALSO"/,/^\.SH /p' "$here/../doc/vorlak.1")
  named=$(grep -o '^\.IR* /usr/share/doc/[^ ,]*' <<<"$see_also" | cut -d' ' -f2)
  [[ -n $named && -f $named ]] ||
    fail "the manual page's SEE ALSO names ${named:-no installed document}, which dpkg -i did not install"
  if ! grep -q 'Traps on Linux' <<<"$see_also" ||
    ! grep -qx '## Traps on Linux' "$named"; then
    fail "$named has no section Traps on Linux, which SEE ALSO promises"
  fi
  check_completion /usr/share/bash-completion/completions/vorlak
  check_loaded "$(mktemp -d -p "$work")"
  dpkg -r vorlak >/dev/null
  installed=0
  [[ ! -e /usr/bin/vorlak ]] || fail "dpkg -r left /usr/bin/vorlak"
  echo "check_packages: $(basename "$deb") passes lintian, installs, runs and is removed"
}

check_tgz() {
  local tgz=$1 listing
  listing=$(tar tzf "$tgz")
  for member in /bin/vorlak /share/man/man1/vorlak.1.gz \
    /share/doc/vorlak/copyright /share/doc/vorlak/changelog.gz \
    /share/doc/vorlak/README.md /share/bash-completion/completions/vorlak; do
    grep -q "${member//./\\.}\$" <<<"$listing" || fail "$tgz has no ${member#/}"
  done
  # The README's lines, run in the package's folder for a HOME of their own.
  local home
  home=$(mktemp -d -p "$work")
  (cd "$(dirname "$tgz")" && HOME=$home bash -c \
    'mkdir -p ~/.local && tar -xzf vorlak-*-Linux-x86_64.tar.gz -C ~/.local --strip-components=1')
  local binary=$home/.local/bin/vorlak
  sh "$here/check_runtime_deps.sh" readelf "$binary" static >/dev/null ||
    fail "the vorlak in $(basename "$tgz") is not a static binary"
  check_runs "$binary"
  [[ "$(HOME=$home PATH=$home/.local/bin:$PATH MANPATH='' man -w vorlak)" == \
    "$home/.local/share/man/man1/vorlak.1.gz" ]] ||
    fail "man does not find the page unpacked into ~/.local"
  check_completion "$home/.local/share/bash-completion/completions/vorlak"
  check_loaded "$home"
  # A login shell of Debian's default profile has ~/.local/bin on PATH,
  # since the folder exists when it starts.
  if [[ -f /etc/skel/.profile ]]; then
    cp /etc/skel/.profile "$home/.profile"
    [[ "$(env -i HOME="$home" PATH=/usr/bin:/bin bash -lc 'command -v vorlak')" == \
      "$home/.local/bin/vorlak" ]] ||
      fail "a login shell of /etc/skel/.profile does not find ~/.local/bin/vorlak"
    rm "$home/.profile"
  else
    echo "check_packages: no /etc/skel/.profile, so no check of a login shell's PATH"
  fi
  HOME=$home bash -c \
    'rm -r ~/.local/bin/vorlak ~/.local/share/man/man1/vorlak.1.gz ~/.local/share/bash-completion/completions/vorlak ~/.local/share/doc/vorlak'
  local left
  left=$(find "$home" -type f)
  [[ -z $left ]] || fail "the README's removal of the .tar.gz left $left"
  echo "check_packages: $(basename "$tgz") is complete, unpacks into ~/.local, runs there and is removed"
}

# Under Wine, README.txt's cmd line that puts the folder bin on PATH, typed
# in a cmd of a fresh Wine prefix whose C:\Tools holds the unpacked folder,
# lets vorlak run in another folder, where it makes the empty library; the
# same command before that line finds no vorlak.
check_zip_path_line() {
  local unpacked=$1 readme=$2 line prefix pics status=0
  if ! command -v wine >/dev/null || ! command -v wineserver >/dev/null; then
    echo "check_packages: no wine, so README.txt's cmd line for PATH is not run"
    return
  fi
  line=$(grep -o 'set "PATH=%PATH%;C:\\Tools\\[^"]*"' "$readme" | tr -d '\r' || true)
  [[ -n $line ]] || fail "README.txt shows no cmd line that puts C:\\Tools\\...\\bin on PATH"
  prefix=$(mktemp -d -p "$work")
  mkdir -p "$prefix/drive_c/Tools"
  cp -r "$unpacked" "$prefix/drive_c/Tools/"
  pics=$(mktemp -d -p "$work")
  printf '@echo off\r\ncd /d Z:%s\r\nvorlak LIST\r\necho ---\r\n%s\r\nvorlak LIST\r\n' \
    "${pics//\//\\}" "$line" >"$work/path_line.bat"
  # No address randomization, as for the Wine tests: Wine's start-up fails
  # at random without it.
  WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' \
    setarch "$(uname -m)" -R wine cmd /c "Z:${work//\//\\}\\path_line.bat" \
    >"$work/path_line.out" 2>/dev/null </dev/null || status=$?
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  if ((status != 0)) ||
    ! printf -- '---\r\nVORLAK by Verstad.\r\n' | cmp -s - <(head -c 25 "$work/path_line.out") ||
    ! head -c 2850 /dev/zero | cmp -s - "$pics/resource.002"; then
    fail "under Wine, vorlak runs before or not after README.txt's line: $line"
  fi
  echo "check_packages: README.txt's cmd line puts vorlak on PATH (under Wine)"
}

check_zip() {
  local zip=$1 listing dir readme top
  # One folder named as the .zip, the program in its bin, where README.txt
  # tells the user to find it and to put it on PATH.
  top=$(basename "$zip" .zip)
  listing=$(cd "$work" && cmake -E tar tf "$zip")
  for member in bin/vorlak.exe README.txt LICENSE.txt; do
    grep -qxF "$top/$member" <<<"$listing" || fail "$zip has no $top/$member"
  done
  dir=$(mktemp -d -p "$work")
  (cd "$dir" && cmake -E tar xf "$zip")
  readme=$dir/$top/README.txt
  for named in "$top\\bin\\vorlak.exe" "set \"PATH=%PATH%;C:\\Tools\\$top\\bin\"" \
    "\$env:Path += ';C:\\Tools\\$top\\bin'"; do
    grep -qF -- "$named" "$readme" ||
      fail "README.txt in $(basename "$zip") does not show $named"
  done
  check_zip_path_line "$dir/$top" "$readme"
  # Every line ends with CR LF: as many CRs as LFs, each line's last byte a
  # CR, and the file's last byte an LF.
  local lf cr crlf
  lf=$(tr -cd '\n' <"$readme" | wc -c)
  cr=$(tr -cd '\r' <"$readme" | wc -c)
  crlf=$(grep -c $'\r$' "$readme" || true)
  if ((lf == 0 || cr != lf || crlf != lf)) || [[ -n $(tail -c 1 "$readme") ]]; then
    fail "README.txt in $(basename "$zip") does not end every line with CR LF"
  fi
  echo "check_packages: $(basename "$zip") holds bin/vorlak.exe where README.txt (CR LF) says, and LICENSE.txt"
}

for tree in "$@"; do
  build=$(cd "$tree" && pwd)
  rm -f "$build"/vorlak_*.deb "$build"/vorlak-*.tar.gz "$build"/vorlak-*.zip
  (cd "$build" && cpack >/dev/null)
  shopt -s nullglob
  packages=("$build"/vorlak_*.deb "$build"/vorlak-*.tar.gz "$build"/vorlak-*.zip)
  shopt -u nullglob
  ((${#packages[@]})) || fail "cpack made no package in $build"
  for package in "${packages[@]}"; do
    case $package in
    *.deb) check_deb "$package" ;;
    *.tar.gz) check_tgz "$package" ;;
    *.zip) check_zip "$package" ;;
    esac
  done
done
