#!/bin/sh
# Installs a build into a fresh prefix, or checks an installed one, as a user would meet it:
# the program runs and says the changelog's version, the manual page formats without a warning,
# the README is there. A Debian package's pages and documents may be compressed.
#   install_test.sh --build BUILD_DIR SOURCE_DIR    install BUILD_DIR into a temporary prefix
#   install_test.sh --installed PREFIX SOURCE_DIR   check what is already under PREFIX
set -eu
mode=$1
source_dir=$3
if [ "$mode" = --build ]; then
  prefix="$(mktemp -d /tmp/telk-install-XXXXXX)"
  trap 'rm -rf "$prefix"' EXIT
  cmake --install "$2" --prefix "$prefix" >/dev/null
else
  prefix=$2
fi
fail() { echo "install_test: $*" >&2; exit 1; }

program="$prefix/bin/telk-cfg"
[ -x "$program" ] || fail "no $program"
version="$(cd /tmp && "$program" --version)" || fail "--version failed"
expected="$(sed -n '1s/^telk-cfg (\([^)]*\)).*/\1/p' "$source_dir/debian/changelog")"
[ -n "$expected" ] || fail "no version in $source_dir/debian/changelog"
[ "$version" = "telk-cfg $expected" ] || fail "--version printed '$version', not 'telk-cfg $expected'"

page="$prefix/share/man/man1/telk-cfg.1"
[ -f "$page" ] || page="$page.gz"
[ -f "$page" ] || fail "no $page"
warnings="$(gzip -dcf "$page" | groff -man -ww -z 2>&1)" || fail "groff failed"
[ -z "$warnings" ] || fail "groff warns: $warnings"
text="$(MANWIDTH=80 man -l "$page" 2>&1)" || fail "man -l failed"
for part in NAME SYNOPSIS OPTIONS KEYS FILES ENVIRONMENT "EXIT STATUS" TELK_12.CFG; do
  printf '%s\n' "$text" | grep -q "$part" || fail "the manual page lacks $part"
done

readme="$prefix/share/doc/telk-cfg/README.md"
[ -f "$readme" ] || readme="$readme.gz"
gzip -dcf "$readme" 2>/dev/null | cmp -s "$source_dir/README.md" - || fail "README not installed"
echo "install_test: $prefix holds the program, its manual page and the README"
