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

# The completion offers the options, the names after --get and --set, and sounds' two values.
completion="$prefix/share/bash-completion/completions/telk-cfg"
[ -f "$completion" ] || fail "no $completion"
complete_line() {
  bash -c '. "$1"; COMP_LINE=$2; COMP_POINT=${#2}; _telk_cfg
           printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' sh "$completion" "$1"
}
[ "$(complete_line "telk-cfg --dr")" = "--dry-run " ] || fail "completion of --dr"
[ "$(complete_line "telk-cfg --check --get d")" = "data_file_number " ] ||
  fail "completion after --get"
[ "$(complete_line "telk-cfg --set s")" = "sounds= sysop_name= " ] ||
  fail "completion after --set: $(complete_line "telk-cfg --set s")"
# bash parts words at "=": only what follows it is completed.
[ "$(complete_line "telk-cfg --set sounds=o")" = "off on " ] ||
  fail "completion of sounds' values: $(complete_line "telk-cfg --set sounds=o")"
# After --restore, the backups of the file -C leads to.
board=$(mktemp -d)
mkdir "$board/sub"
touch "$board/sub/TELK_12.BAK" "$board/sub/TELK_12.B07" "$board/sub/TELK_12.CFG"
[ "$(complete_line "telk-cfg -C $board -C sub --restore TELK")" = "TELK_12.B07 TELK_12.BAK " ] ||
  fail "completion after --restore: $(complete_line "telk-cfg -C $board -C sub --restore TELK")"
rm -r "$board"
for option in --print --get --set --dry-run --check -C; do
  MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q -- "$option" || fail "the manual page lacks $option"
  "$program" --help | grep -q -- "$option" || fail "--help lacks $option"
done

readme="$prefix/share/doc/telk-cfg/README.md"
[ -f "$readme" ] || readme="$readme.gz"
gzip -dcf "$readme" 2>/dev/null | cmp -s "$source_dir/README.md" - || fail "README not installed"
echo "install_test: $prefix holds the program, its manual page, the README and the completion"
