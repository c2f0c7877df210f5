#!/usr/bin/env bash
# Builds the Debian package, checks it with lintian, checks that its dependencies resolve and
# what it holds, then starts the packaged program once under the end-to-end harness.
#   check_deb.sh <build dir> <source dir> <output dir>
set -euo pipefail
build=$1 src=$2 out=$3
rm -rf "$out" && mkdir -p "$out"

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out/package" >"$out/cpack.log"
deb=$(ls "$out"/package/ovn-virizide-der_*.deb)
echo "package: $(basename "$deb")"

# Debian's own checks: an error or a warning fails (tags that do not apply to this package are
# overridden, with the reason, in packaging/debian/lintian-overrides); the rest is shown.
lintian --display-info --fail-on error,warning "$deb" ||
    { echo "lintian found errors or warnings in the package"; exit 1; }

# Nothing runs at installation or removal: the package has no maintainer scripts.
scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -Ev '^\./(control|md5sums)?$' || true)
[[ -z $scripts ]] || { echo "maintainer scripts in the package: $scripts"; exit 1; }

# Every dependency the package names must be installable here.
apt-get install --simulate --no-install-recommends "$deb" >"$out/apt.log" 2>&1 ||
    { cat "$out/apt.log"; exit 1; }

root=$out/root
dpkg-deb -x "$deb" "$root"
for f in usr/bin/ovn-virizide-der usr/lib/ovn-virizide-der/web-extensions/libcasement-webext.so \
         usr/share/applications/com.ovnguild.virizideder.desktop \
         usr/share/metainfo/com.ovnguild.virizideder.metainfo.xml \
         usr/share/icons/hicolor/256x256/apps/com.ovnguild.virizideder.png \
         usr/share/man/man1/ovn-virizide-der.1.gz usr/share/doc/ovn-virizide-der/copyright \
         usr/share/doc/ovn-virizide-der/changelog.Debian.gz; do
    [[ -e $root/$f ]] || { echo "missing from the package: /$f"; dpkg-deb -c "$deb"; exit 1; }
done

# The packaged program, as installed (its extension found beside it), hands over as itself
# and says it came from a Debian package.
/usr/bin/python3 "$src/tests/e2e/test_program_start.py" --binary "$root/usr/bin/ovn-virizide-der" \
    --bundle-type deb --out "$out/e2e" ProgramStart.test_loading_page_hands_over_as_the_desktop_app
