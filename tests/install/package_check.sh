#!/usr/bin/env bash
# Checks the Debian package that scripts/package.sh made in BUILD_DIR: the files it holds (and
# that no test data or key is among them), lintian, the desktop entry and the metainfo, and the
# command line run from the package unpacked into a temporary root.
# Usage: tests/install/package_check.sh [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
shopt -s nullglob
debs=("$build"/quorvalix_*.deb)
((${#debs[@]} == 1)) || { echo "expected one package in $build, found ${#debs[@]}" >&2; exit 1; }
deb=${debs[0]}
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"
version=$(dpkg-deb -f "$deb" Version)
app_id=org.quorvalix.Quorvalix

# ---- the files ----------------------------------------------------------------------------------
expected=(
    usr/bin/quorvalix
    usr/bin/quorvalix-cli
    usr/bin/pirox-sim
    usr/share/applications/$app_id.desktop
    usr/share/metainfo/$app_id.metainfo.xml
    usr/share/icons/hicolor/scalable/apps/$app_id.svg
    usr/lib/udev/rules.d/70-quorvalix-usb.rules
    usr/share/man/man1/quorvalix.1.gz
    usr/share/man/man1/quorvalix-cli.1.gz
    usr/share/man/man1/pirox-sim.1.gz
    usr/share/bash-completion/completions/quorvalix-cli
    usr/share/quorvalix/translations/quorvalix_en.qm
    usr/share/doc/quorvalix/copyright
    usr/share/doc/quorvalix/changelog.gz
)
for size in 16 24 32 48 64 128 256; do
    expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
contents=$(dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's|^\./||')
for file in "${expected[@]}"; do
    grep -qx -- "$file" <<<"$contents" || fail "missing from the package: $file"
done
# Nothing beyond the list (folders aside): an unexpected file is probably something that leaked in.
while read -r file; do
    [[ -z $file || $file == */ ]] && continue
    printf '%s\n' "${expected[@]}" | grep -qx -- "$file" || fail "unexpected file in the package: $file"
done <<<"$contents"
# No test data: neither the files of tests/data nor any key of theirs inside another file, as text
# (its words in order, e.g. "0badc0de", "10203040", ...) or compiled in (the words' bytes, little
# endian). Single words are not enough: test keys such as 01234567 occur in any digit table.
le_bytes() {  # the words as a grep -P pattern of their little-endian bytes
    local w pattern=""
    for w in "$@"; do
        pattern+="\\x${w:6:2}\\x${w:4:2}\\x${w:2:2}\\x${w:0:2}"
    done
    printf '%s' "$pattern"
}
for data in "$top"/tests/data/*; do
    name=$(basename "$data")
    grep -q -- "$name" <<<"$contents" && fail "test data in the package: $name"
    while read -r array; do
        words=($(grep -oE '[0-9a-fA-F]{8}' <<<"$array" | tr 'A-F' 'a-f'))
        text=${words[0]}
        for word in "${words[@]:1}"; do text+="[^0-9a-f]{1,8}(?:0x)?$word"; done
        if LC_ALL=C grep -rlaiP -- "$text" "$root" >/dev/null ||
            LC_ALL=C grep -rlaP -- "$(le_bytes "${words[@]}")" "$root" >/dev/null; then
            fail "a key of tests/data/$name is in the package"
        fi
    done < <(tr -d ' \n' <"$data" | grep -oE '\["[0-9a-fA-F]{8}"(,"[0-9a-fA-F]{8}")+\]')
    for table in $(grep -oE '"[0-9a-fA-F]{32,}"' "$data" | tr -d '"'); do
        grep -rlaiF -- "$table" "$root" >/dev/null && fail "a table of tests/data/$name is in the package"
    done
done

# ---- package quality --------------------------------------------------------------------------
lintian --fail-on error --suppress-tags-from-file /dev/null "$deb" || fail "lintian reports errors"
desktop-file-validate "$root/usr/share/applications/$app_id.desktop" || fail "desktop entry"
appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml" || fail "metainfo"
for page in "$root"/usr/share/man/man1/*.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [[ -z $warnings ]] || fail "manual $(basename "$page"): $warnings"
done

# ---- the translation ---------------------------------------------------------------------------
# Every text of the window's translation source is shipped translated: a window added without its
# English (or a stale .qm) shows Russian under an English locale.
lconvert=$(command -v lconvert || echo /usr/lib/qt6/bin/lconvert)
messages() {  # "context|source" of every translated message in a .ts or .qm file
    "$lconvert" -i "$1" -of ts -o - | python3 -c '
import sys, xml.etree.ElementTree as ET
for c in ET.parse(sys.stdin).getroot().iter("context"):
    for m in c.iter("message"):
        t = m.find("translation")
        if t is not None and t.text and t.get("type") not in ("unfinished", "vanished", "obsolete"):
            print(c.findtext("name") + "|" + m.findtext("source").replace("\n", "\\n"))'
}
qm=$root/usr/share/quorvalix/translations/quorvalix_en.qm
if [[ -f $qm ]]; then
    missing=$(comm -23 <(messages "$top/translations/quorvalix_en.ts" | sort -u) <(messages "$qm" | sort -u))
    [[ -z $missing ]] || fail "texts without their English in the shipped translation: $missing"
    untranslated=$(grep -c 'type="unfinished"' "$top/translations/quorvalix_en.ts" || true)
    ((untranslated == 0)) || fail "$untranslated text(s) of translations/quorvalix_en.ts have no English"
fi

# ---- the programs from the unpacked package ---------------------------------------------------
out=$("$root/usr/bin/quorvalix-cli" version) || fail "quorvalix-cli version"
[[ $out == "quorvalix-cli $version" ]] || fail "quorvalix-cli version prints '$out', the package is $version"
faces=$("$root/usr/bin/quorvalix-cli" face list) || fail "quorvalix-cli face list"
grep -q '^AP10 ' <<<"$faces" || fail "quorvalix-cli face list: no AP10 line"
"$root/usr/bin/quorvalix" --help | grep -q -- '--lang' || fail "quorvalix --help"
"$root/usr/bin/pirox-sim" --help >/dev/null || fail "pirox-sim --help"

echo "package $(basename "$deb"): $(stat -c %s "$deb") bytes, $(grep -vc '/$' <<<"$contents") files"
((failures == 0)) || { echo "$failures package check(s) failed" >&2; exit 1; }
echo "package checks passed"
