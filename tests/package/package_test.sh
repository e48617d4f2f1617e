#!/usr/bin/env bash
# The Debian package of this build folder: made with cpack -G DEB from the targets already
# built here (a Release build of its own would take minutes; scripts/package makes that
# one), unpacked with dpkg -x into a scratch root and checked there: the file list, the
# computed dependencies, the programs, man pages and completions as installed, the
# post-installation step, and lintian.
#   package_test.sh BUILD_DIR
set -uo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; exit 1; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: no single .deb: ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}
root=$work/root
dpkg -x "$deb" "$root" || exit 1
dpkg-deb -e "$deb" "$work/control" || exit 1

# Every file the package installs, and no other.
expected='usr/bin/QuilletPromTool
usr/bin/qarvel
usr/bin/qarvel-virtual-programmer
usr/lib/udev/rules.d/70-qarvel-programmer.rules
usr/libexec/qarvel/qarvel-serve
usr/share/applications/quilletpromtool.desktop
usr/share/bash-completion/completions/QuilletPromTool
usr/share/bash-completion/completions/qarvel
usr/share/bash-completion/completions/qarvel-virtual-programmer
usr/share/doc/qarvel/changelog.gz
usr/share/doc/qarvel/copyright
usr/share/fish/vendor_completions.d/QuilletPromTool.fish
usr/share/fish/vendor_completions.d/qarvel-virtual-programmer.fish
usr/share/fish/vendor_completions.d/qarvel.fish
usr/share/icons/hicolor/scalable/apps/quilletpromtool.svg
usr/share/man/man1/QuilletPromTool.1.gz
usr/share/man/man1/qarvel-virtual-programmer.1.gz
usr/share/man/man1/qarvel.1.gz
usr/share/metainfo/org.quilletpromtool.QuilletPromTool.metainfo.xml
usr/share/zsh/vendor-completions/_qarvel'
actual=$(cd "$root" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
diff <(printf '%s\n' "$expected" | LC_ALL=C sort) <(printf '%s\n' "$actual") >&2 ||
  fail "the package's files differ from the list (< expected, > packaged)"
for exe in QuilletPromTool qarvel qarvel-virtual-programmer; do
  [ -x "$root/usr/bin/$exe" ] || fail "usr/bin/$exe is not executable"
done

# Library dependencies computed from the executables, and those loaded by name at run
# time (the HID stack, the database clients, the icon engine) named by hand.
depends=$(dpkg-deb -f "$deb" Depends)
names=$(printf '%s\n' "$depends" | tr ',' '\n' | sed 's/(.*//; s/ //g')
for lib in libc6 libhidapi-hidraw0 libudev1 libsqlite3-0 libpq5 libqt6widgets6 libqt6svg6; do
  grep -qx -- "$lib" <<<"$names" || fail "Depends lacks $lib: $depends"
done

# The installed programs run, and the rule qarvel prints is the rule installed.
"$root/usr/bin/qarvel" udev-rules | cmp -s - "$root/usr/lib/udev/rules.d/70-qarvel-programmer.rules" ||
  fail "qarvel udev-rules differs from the installed rule"
"$root/usr/bin/qarvel-virtual-programmer" --help >/dev/null 2>&1 || fail "qarvel-virtual-programmer --help"
QT_QPA_PLATFORM=offscreen "$root/usr/bin/QuilletPromTool" --version >/dev/null 2>&1 ||
  fail "QuilletPromTool --version"

# Man pages and completions name every option the programs' own help names.
man_text() { zcat "$root/usr/share/man/man1/$1.1.gz" | sed 's/\\-/-/g'; }
for page in qarvel QuilletPromTool qarvel-virtual-programmer; do
  grep -q "^\.TH \"$page\" \"1\"" <<<"$(man_text "$page")" || fail "$page.1 is no man page of $page(1)"
done
check_options() {  # program, its help text, the files that must name each option
  local program=$1 help=$2 file option man
  shift 2
  man=$(man_text "$program")
  for option in $(printf '%s\n' "$help" | grep -o -- '--[a-z][a-z-]*' | LC_ALL=C sort -u); do
    grep -q -- "$option" <<<"$man" || fail "$program(1) does not name $option"
    for file in "$@"; do
      grep -q -- "${option#--}" "$file" || fail "$file does not complete $option"
    done
  done
}
completions=$root/usr/share
check_options qarvel "$("$root/usr/bin/qarvel" --help)" \
  "$completions/bash-completion/completions/qarvel" "$completions/zsh/vendor-completions/_qarvel" \
  "$completions/fish/vendor_completions.d/qarvel.fish"
check_options qarvel-virtual-programmer "$("$root/usr/bin/qarvel-virtual-programmer" --help)" \
  "$completions/bash-completion/completions/qarvel-virtual-programmer" \
  "$completions/zsh/vendor-completions/_qarvel" \
  "$completions/fish/vendor_completions.d/qarvel-virtual-programmer.fish"
check_options QuilletPromTool "$(QT_QPA_PLATFORM=offscreen "$root/usr/bin/QuilletPromTool" --help)" \
  "$completions/bash-completion/completions/QuilletPromTool" \
  "$completions/zsh/vendor-completions/_qarvel" \
  "$completions/fish/vendor_completions.d/QuilletPromTool.fish"

# Completions at work: chip models after --chip, image files by the end of their name.
files=$work/files
mkdir -p "$files"
touch "$files/fw.hex" "$files/FW.HEX" "$files/fw.bin" "$files/fw.ihx" "$files/notes.txt"
chips='TQ3K3302 TQ3K50017 TQ3K500X TQ3K60811 TQ3K7001 TQ3K7001B'
if [ -f /usr/share/bash-completion/bash_completion ]; then
  bash_complete() {  # the words bash offers for the command line $1 (cursor at its end)
    (cd "$files" && bash -c '
      source /usr/share/bash-completion/bash_completion
      source "$1"
      COMP_LINE=$2; COMP_POINT=${#2}
      read -ra COMP_WORDS <<<"$2"
      [[ $2 == *" " ]] && COMP_WORDS+=("")
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
      _qarvel
      printf "%s\n" "${COMPREPLY[@]}"' bash "$completions/bash-completion/completions/qarvel" "$1") |
      LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'
  }
  [ "$(bash_complete 'qarvel program --chip ')" = "$chips" ] || fail "bash: --chip gives $(bash_complete 'qarvel program --chip ')"
  [ "$(bash_complete 'qarvel program ')" = "FW.HEX fw.bin fw.hex" ] || fail "bash: image files: $(bash_complete 'qarvel program ')"
  [ "$(bash_complete 'qarvel image-info --format hex ')" = "FW.HEX fw.bin fw.hex fw.ihx notes.txt" ] ||
    fail "bash: --format hex: $(bash_complete 'qarvel image-info --format hex ')"
else
  fail "bash-completion is not installed (scripts/install-deps)"
fi
if command -v fish >/dev/null; then
  fish_complete() {
    (cd "$files" && fish -c 'source $argv[1]; complete -C $argv[2]' "$completions/fish/vendor_completions.d/qarvel.fish" "$1") |
      cut -f1 | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'
  }
  [ "$(fish_complete 'qarvel program --chip ')" = "$chips" ] || fail "fish: --chip gives $(fish_complete 'qarvel program --chip ')"
  [ "$(fish_complete 'qarvel program ')" = "FW.HEX fw.bin fw.hex" ] || fail "fish: image files: $(fish_complete 'qarvel program ')"
else
  fail "fish is not installed (scripts/install-deps)"
fi
if command -v zsh >/dev/null; then
  zsh -n "$completions/zsh/vendor-completions/_qarvel" || fail "zsh: _qarvel does not parse"
fi

# AppStream metainfo, and the desktop file it launches.
appstreamcli validate --no-net "$root/usr/share/metainfo/org.quilletpromtool.QuilletPromTool.metainfo.xml" >/dev/null ||
  fail "appstreamcli validate --no-net"
grep -q '<launchable type="desktop-id">quilletpromtool.desktop</launchable>' \
  "$root/usr/share/metainfo/org.quilletpromtool.QuilletPromTool.metainfo.xml" ||
  fail "the metainfo does not launch quilletpromtool.desktop"

# After installation the udev rules are reloaded and hidraw devices triggered; without
# udevadm, or when the reload fails, the installation still succeeds. The station's ledger
# folder is made for the group qarvel (created when missing), mode 2775: here under
# DPKG_ROOT, with the group tools faked, so that the host is left as it is.
postinst=$work/control/postinst
[ -x "$postinst" ] || fail "no executable postinst"
fakebin=$work/fakebin
mkdir -p "$fakebin"
printf '#!/bin/sh\necho "$*" >> "%s"\n[ "$1" != control ] || exit "${RELOAD_STATUS:-0}"\n' "$work/udevadm.log" >"$fakebin/udevadm"
printf '#!/bin/sh\n[ -e "%s" ]\n' "$work/group-made" >"$fakebin/getent"
printf '#!/bin/sh\necho "$*" >> "%s"\n: > "%s"\n' "$work/groupadd.log" "$work/group-made" >"$fakebin/groupadd"
printf '#!/bin/sh\necho "$*" >> "%s"\n' "$work/chgrp.log" >"$fakebin/chgrp"
chmod +x "$fakebin"/*
export DPKG_ROOT=$work/dpkgroot
PATH=$fakebin:/usr/bin:/bin sh "$postinst" configure || fail "postinst failed"
[ "$(cat "$work/udevadm.log")" = "$(printf 'control --reload-rules\ntrigger --subsystem-match=hidraw --action=change')" ] ||
  fail "postinst ran udevadm with: $(cat "$work/udevadm.log")"
[ "$(stat -c %a "$DPKG_ROOT/var/lib/qarvel" 2>/dev/null)" = 2775 ] || fail "the station folder is not mode 2775"
[ "$(cat "$work/groupadd.log")" = "--system qarvel" ] || fail "postinst made the group with: $(cat "$work/groupadd.log")"
[ "$(cat "$work/chgrp.log")" = "qarvel $DPKG_ROOT/var/lib/qarvel" ] || fail "postinst gave the folder to: $(cat "$work/chgrp.log")"
: >"$work/udevadm.log"
RELOAD_STATUS=1 PATH=$fakebin:/usr/bin:/bin sh "$postinst" configure || fail "postinst failed when the reload failed"
[ "$(cat "$work/udevadm.log")" = "control --reload-rules" ] || fail "postinst went on after a failed reload"
[ "$(wc -l <"$work/groupadd.log")" = 1 ] || fail "postinst made the group again"
# Without udevadm: the tools the folder needs, and nothing else.
mkdir -p "$work/noudevbin"
for tool in getent groupadd chgrp; do ln -s "$fakebin/$tool" "$work/noudevbin/$tool"; done
for tool in mkdir chmod; do ln -s "$(command -v "$tool")" "$work/noudevbin/$tool"; done
PATH=$work/noudevbin /bin/sh "$postinst" configure || fail "postinst failed without udevadm"
unset DPKG_ROOT

# lintian: no errors; warnings and notes are listed.
if command -v lintian >/dev/null; then
  lintian --display-info "$deb" >"$work/lintian.txt" 2>/dev/null
  cat "$work/lintian.txt"
  grep -q '^E:' "$work/lintian.txt" && fail "lintian reports errors"
else
  fail "lintian is not installed (scripts/install-deps)"
fi

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "package $(basename "$deb"): every check passed"
