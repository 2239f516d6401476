#!/usr/bin/env bash
# Vendors the five faces the studio renderers embed from their npm packages
# (pinned by integrity, see vendor-npm.sh) and cuts each to the Latin
# repertoire the documents show (Latin, Greek, Cyrillic and the common
# marks and currency signs), with pyftsubset; adds Debian's DejaVu Sans whole
# as the face for any character the five do not have. Usage:
# vendor-fonts.sh DEST
# DEST gets sans.ttf, sans_strong.ttf, serif.ttf, serif_italic.ttf,
# display.ttf, fallback.ttf and the licence texts.
set -euo pipefail
dest="$1"
here="$(dirname "$0")"
work="$dest.packages"
stamp="$dest/.stamp"
want="expo-google-fonts-0.4.2 subset-2 dejavu"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then exit 0; fi
if ! command -v pyftsubset >/dev/null; then
  echo "vendor: fonts: pyftsubset is missing: install the Debian package fonttools" >&2
  exit 1
fi
dejavu=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
if [ ! -f "$dejavu" ]; then
  echo "vendor: fonts: $dejavu is missing: install the Debian package fonts-dejavu-core" >&2
  exit 1
fi
"$here/vendor-npm.sh" "$work/inter" "@expo-google-fonts/inter@0.4.2" "expo-google-fonts-inter-0.4.2.tgz" \
  "sha512-syfiImMaDmq7cFi0of+waE2M4uSCyd16zgyWxdPOY7fN2VBmSLKEzkfbZgeOjJq61kSqPBNNtXjggiQiSD6gMQ==" \
  package 400Regular/Inter_400Regular.ttf 600SemiBold/Inter_600SemiBold.ttf LICENSE_FONT
"$here/vendor-npm.sh" "$work/lora" "@expo-google-fonts/lora@0.4.2" "expo-google-fonts-lora-0.4.2.tgz" \
  "sha512-Bnofh2mIOUKp4KUS48VjaBgug4lQOcw/ftU0NFv5OPtiutL422//G1v63xDZEMUEL6ft4fi5q94/uKcpDjbPag==" \
  package 400Regular/Lora_400Regular.ttf 400Regular_Italic/Lora_400Regular_Italic.ttf LICENSE_FONT
"$here/vendor-npm.sh" "$work/playfair" "@expo-google-fonts/playfair-display@0.4.2" \
  "expo-google-fonts-playfair-display-0.4.2.tgz" \
  "sha512-mWhBV59RUjSS3aYpytUb7UyHHTnXcHh7epAn7gq+M4XAEh5PuMKUrP8eiUfkJLb6UwHZCi7EhQpUzxHu5OL96w==" \
  package 700Bold/PlayfairDisplay_700Bold.ttf LICENSE_FONT

# Printable ASCII, Latin-1, Latin Extended-A/B and Additional, Greek,
# Cyrillic, general punctuation and the currency signs.
unicodes="U+0020-007E,U+00A0-024F,U+0370-03FF,U+0400-052F,U+1E00-1EFF,U+2000-206F,U+20A0-20CF,U+2100-214F"
stage="$(mktemp -d "$(dirname "$dest")/.fonts.XXXXXX")"
trap 'rm -rf "$stage"' EXIT
cut() {
  pyftsubset "$1" --output-file="$stage/$2" --unicodes="$unicodes" --layout-features='kern,liga' \
    --name-IDs='*' --name-languages='*' --no-hinting --desubroutinize
}
cut "$work/inter/400Regular/Inter_400Regular.ttf" sans.ttf
cut "$work/inter/600SemiBold/Inter_600SemiBold.ttf" sans_strong.ttf
cut "$work/lora/400Regular/Lora_400Regular.ttf" serif.ttf
cut "$work/lora/400Regular_Italic/Lora_400Regular_Italic.ttf" serif_italic.ttf
cut "$work/playfair/700Bold/PlayfairDisplay_700Bold.ttf" display.ttf
cp "$dejavu" "$stage/fallback.ttf"
cp /usr/share/doc/fonts-dejavu-core/copyright "$stage/LICENSE-DejaVu.txt"
cp "$work/inter/LICENSE_FONT" "$stage/OFL-Inter.txt"
cp "$work/lora/LICENSE_FONT" "$stage/OFL-Lora.txt"
cp "$work/playfair/LICENSE_FONT" "$stage/OFL-PlayfairDisplay.txt"
echo "$want" > "$stage/.stamp"
rm -rf "$dest"
mv "$stage" "$dest"
trap - EXIT
