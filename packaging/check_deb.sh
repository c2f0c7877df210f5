#!/usr/bin/env bash
# Builds the Debian package, checks that its dependencies resolve and what it holds, then
# starts the packaged program once under the end-to-end harness.
#   check_deb.sh <build dir> <source dir> <output dir>
set -euo pipefail
build=$1 src=$2 out=$3
rm -rf "$out" && mkdir -p "$out"

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out/package" >"$out/cpack.log"
deb=$(ls "$out"/package/ovn-virizide-der_*.deb)
echo "package: $(basename "$deb")"

# Every dependency the package names must be installable here.
apt-get install --simulate --no-install-recommends "$deb" >"$out/apt.log" 2>&1 ||
    { cat "$out/apt.log"; exit 1; }

root=$out/root
dpkg-deb -x "$deb" "$root"
ext=$(cd "$root" && find usr/lib -path '*/ovn-virizide-der/libcasement-webext.so' | head -n 1)
for f in usr/bin/ovn-virizide-der "${ext:-usr/lib/ovn-virizide-der/libcasement-webext.so}" \
         usr/share/applications/com.ovnguild.virizideder.desktop \
         usr/share/metainfo/com.ovnguild.virizideder.metainfo.xml \
         usr/share/icons/hicolor/256x256/apps/com.ovnguild.virizideder.png; do
    [[ -e $root/$f ]] || { echo "missing from the package: /$f"; dpkg-deb -c "$deb"; exit 1; }
done

# The packaged program, as installed (its extension found beside it), hands over as itself.
/usr/bin/python3 "$src/tests/e2e/test_program_start.py" --binary "$root/usr/bin/ovn-virizide-der" \
    --out "$out/e2e" ProgramStart.test_loading_page_hands_over_as_the_desktop_app
