#!/usr/bin/env bash
# Makes the Debian package from the build and inspects it as a writer's machine would take it:
# its files, its Depends, the menu entry and the AppStream data validated, and an install
# with dpkg into an empty root that leaves a menu entry whose program and icon are there.
# Usage: package_test.sh <build dir> <packaging source dir> <generated AppStream metadata>
# Exit status 77 (skipped) when a packaging tool is missing, or 1 under CI=true.
set -uo pipefail
build=$1
source_dir=$2
metainfo=$3

for tool in cpack dpkg-deb dpkg-shlibdeps desktop-file-validate appstreamcli; do
  if ! command -v "$tool" >/dev/null; then
    if [[ ${CI:-} == true ]]; then echo "FAILED: $tool is not installed (CI=true)"; exit 1; fi
    echo "skipped: $tool is not installed"; exit 77
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/mirelo-package-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check <what> <command...>
  local what=$1; shift
  if "$@" >"$work/out" 2>&1; then echo "ok: $what"; else echo "FAILED: $what"; sed 's/^/  /' "$work/out"; failures=$((failures + 1)); fi
}

if ! cpack --config "$build/CPackConfig.cmake" -B "$work/cpack" -D CPACK_OUTPUT_FILE_PREFIX="$work" >"$work/cpack.log" 2>&1; then
  echo "FAILED: cpack"; cat "$work/cpack.log"; exit 1
fi
debs=("$work"/mirelo-studio_*.deb)
deb=${debs[0]}
[[ -f $deb ]] || { echo "FAILED: no package made"; cat "$work/cpack.log"; exit 1; }
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

arch=$(dpkg --print-architecture)
check "named for this processor ($arch)" test "$(dpkg-deb -f "$deb" Architecture)" = "$arch"
check "recognised by its first bytes (an ar archive starting with debian-binary)" \
  bash -c "head -c 21 '$deb' | cmp -s - <(printf '!<arch>\ndebian-binary')"

# Files: the two programs, the menu entry, the metadata, the icon at the usual sizes.
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$work/files"
expected=(/usr/bin/mirelo-studio /usr/bin/mirelo-server /usr/share/applications/mirelo-studio.desktop
          /usr/share/metainfo/org.mirelo.Studio.metainfo.xml
          /usr/share/icons/hicolor/scalable/apps/mirelo-studio.svg)
for size in 16 24 32 48 64 128 256 512; do
  expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/mirelo-studio.png")
done
for f in "${expected[@]}"; do check "holds $f" grep -qx "$f" "$work/files"; done
check "holds nothing outside /usr" bash -c "! grep -v '^/usr' '$work/files' | grep -v '^/$'"
check "holds no test program" bash -c "! grep -E '(_test|_tests|_probe|bench)' '$work/files'"

# Depends: the shared libraries' packages and the emoji font, each known here.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for needed in fonts-noto-color-emoji libwebkit2gtk-4.1-0 libgtk-3-0 libsqlite3-0 libsodium23 libc6; do
  check "depends on $needed" bash -c "tr ',' '\n' <<<'$depends' | sed 's/^ *//; s/ .*//' | grep -qx '$needed'"
done
IFS=',' read -r -a alternatives <<<"$depends"
for dep in "${alternatives[@]}"; do
  name=$(sed 's/^ *//; s/[ (|].*//' <<<"$dep")
  check "dependency $name is a package of this system" dpkg-query -W "$name"
done

dpkg-deb -x "$deb" "$work/root"
check "the menu entry validates" desktop-file-validate "$work/root/usr/share/applications/mirelo-studio.desktop"
check "the AppStream metadata validates" appstreamcli validate --no-net "$work/root/usr/share/metainfo/org.mirelo.Studio.metainfo.xml"
check "the programs are stripped executables" bash -c "for p in mirelo-studio mirelo-server; do
  f='$work/root/usr/bin/'\$p; test -x \"\$f\" || exit 1; ! readelf -S \"\$f\" | grep -q '\.debug_info' || exit 1; done"

# Installed with dpkg into an empty root (no maintainer scripts run; its Depends are checked
# above): the menu entry's program and icon are where it says.
root=$work/installed
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
check "dpkg installs it" dpkg --root="$root" --force-not-root --force-depends --force-script-chrootless \
  --log=/dev/null -i "$deb"
exec_line=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/mirelo-studio.desktop" 2>/dev/null)
icon=$(sed -n 's/^Icon=//p' "$root/usr/share/applications/mirelo-studio.desktop" 2>/dev/null)
check "the menu entry starts an installed program ($exec_line)" test -x "$root/usr/bin/${exec_line%% *}"
check "the menu entry's icon is installed ($icon)" test -f "$root/usr/share/icons/hicolor/256x256/apps/$icon.png"
check "the menu entry and the metadata match the sources" \
  bash -c "cmp '$source_dir/mirelo-studio.desktop' '$root/usr/share/applications/mirelo-studio.desktop' &&
           cmp '$metainfo' '$root/usr/share/metainfo/org.mirelo.Studio.metainfo.xml'"
check "dpkg lists it installed" bash -c "dpkg --root='$root' -s mirelo-studio | grep -q '^Status: install ok installed'"

((failures == 0)) || { echo "$failures check(s) failed"; exit 1; }
echo "all package checks passed"
