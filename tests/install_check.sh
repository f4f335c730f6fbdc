#!/usr/bin/env bash
# Installs the build into a scratch DESTDIR and checks what lands there, the
# desktop entry and AppStream metainfo, the installed program's start and
# close, and the Debian package built from the same install rules.
#   install_check.sh BUILD_DIR SOURCE_DIR APP_ID
set -euo pipefail
build=$1 source=$2 app=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR=$work/root cmake --install "$build" --prefix /usr >/dev/null

expected="/usr/bin/vlqimed
/usr/libexec/vlqimed/vlqimed-decoder
/usr/share/applications/$app.desktop
/usr/share/icons/hicolor/32x32/apps/$app.png
/usr/share/icons/hicolor/64x64/apps/$app.png
/usr/share/metainfo/$app.metainfo.xml"
installed=$(cd "$work/root" && find . -type f -o -type l | sed 's|^\.||' | sort)
[ "$installed" = "$expected" ] || fail "installed files differ:
$(diff <(echo "$expected") <(echo "$installed") || true)"

desktop=$work/root/usr/share/applications/$app.desktop
desktop-file-validate "$desktop" || fail "desktop entry does not validate"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/$app.metainfo.xml" >/dev/null ||
    fail "metainfo does not validate"
grep -qx "Exec=vlqimed %F" "$desktop" || fail "Exec does not hand the program the files (%F)"
# The file manager offers the program for every picture its open dialog
# lists: each extension's type, as shared-mime-info names it, is in the
# entry, and every type the entry lists is one shared-mime-info knows.
types=$(sed -n 's/^MimeType=//p' "$desktop" | tr ';' '\n' | sed '/^$/d')
[ -n "$types" ] || fail "the entry lists no picture types"
for type in $types; do
    [ -f "/usr/share/mime/$type.xml" ] || fail "$type is no type shared-mime-info knows"
done
for ext in jpg jpeg png bmp gif tif tiff pcx heic heif avif webp; do
    type=$(awk -F: -v glob="*.$ext" '$3 == glob {print $2; exit}' /usr/share/mime/globs2)
    [ -n "$type" ] || fail "shared-mime-info has no type for .$ext"
    echo "$types" | grep -qx "$type" || fail ".$ext ($type) is not among the entry's types"
done
grep -qx "Icon=$app" "$desktop" || fail "Icon does not name the installed icon"
grep -q "^Name\[it\]=" "$desktop" && grep -q "^Comment\[it\]=" "$desktop" ||
    fail "no Italian name or comment"
file -b "$work/root/usr/share/icons/hicolor/32x32/apps/$app.png" | grep -q "32 x 32" ||
    fail "the 32x32 icon is not 32x32"

# The installed program starts, shows its window and exits 0 when closed,
# and its decoding helper answers where it was installed.
"$source/tests/program_lifecycle.sh" "$work/root/usr/bin/vlqimed"
[ "$("$work/root/usr/libexec/vlqimed/vlqimed-decoder" "$source/src/images/Self_VLQimed_XPM.xpm" |
      head -c 8)" = "VLQDEC5" ] || fail "the installed decoding helper does not answer"

# The Debian package: same files, dependencies taken from the linked libraries.
cpack -G DEB -B "$work/deb" --config "$build/CPackConfig.cmake" >/dev/null
deb=$(ls "$work"/deb/vlqimed_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libwxgtk3.2-1 libwxbase3.2-1 libc6 libstdc++6 libexiv2-27 liblcms2-2; do
    [[ "$depends" == *"$lib "* ]] || fail "package does not depend on $lib: $depends"
done
packaged=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\.||' | sort)
[ "$packaged" = "$expected" ] || fail "package holds other files: $packaged"
echo "install_check: installed and packaged files, desktop entry and metainfo as expected"
