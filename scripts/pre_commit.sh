#!/bin/sh
# The one command to run before a commit: the checks of .ci/run that a
# change fails most often, in seconds. The formatting of every C++ file
# (clang-format), every shell script (shellcheck), and the test suite less
# its slow fault tests (the quick preset). Stops at the first failure.
#
#   scripts/pre_commit.sh
set -eu
cd "$(dirname "$0")/.."
for tool in clang-format shellcheck cmake; do
  command -v "$tool" >/dev/null 2>&1 || {
    echo "pre_commit: needs $tool (scripts/install_deps.sh test clang-format shellcheck)" >&2
    exit 1
  }
done
echo "pre_commit: formatting"
git ls-files '*.cc' '*.h' | xargs clang-format --dry-run --Werror
echo "pre_commit: shell scripts"
git ls-files | while read -r file; do
  case $file in
  *.sh | *.bash | .ci/run) echo "$file" ;;
  *) head -n 1 "$file" 2>/dev/null | grep -qE '^#!.*\b(ba|da)?sh\b' && echo "$file" ;;
  esac
done | sort -u | xargs shellcheck
echo "pre_commit: the quick suite"
cmake --workflow --preset quick
