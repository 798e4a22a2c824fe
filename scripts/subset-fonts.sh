#!/usr/bin/env bash
# Remakes the subset fonts in source/vmui/fonts from the OFL originals on npm.
# Needs npm and pyftsubset (Debian: npm, fonttools). The npm packages go to a temporary directory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/source/vmui/fonts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$work" && npm install --silent --no-audit --no-fund --no-save \
    @expo-google-fonts/space-grotesk@0.4.1 @expo-google-fonts/noto-sans-jp@0.4.3)
pkgs="$work/node_modules/@expo-google-fonts"

# Basic Latin, Latin-1 (with the middle dot and ×), en and em dash, quotes, bullet, ellipsis, minus.
unicodes="U+0020-007E,U+00A0-00FF,U+2013-2014,U+2018-201D,U+2022,U+2026,U+2212"

subset() # source-ttf target-name
{
    pyftsubset "$pkgs/$1" --unicodes="$unicodes" --no-hinting --output-file="$out/$2.ttf"
}

subset space-grotesk/500Medium/SpaceGrotesk_500Medium.ttf SpaceGrotesk-Medium
subset space-grotesk/700Bold/SpaceGrotesk_700Bold.ttf SpaceGrotesk-Bold
subset noto-sans-jp/400Regular/NotoSansJP_400Regular.ttf NotoSansJP-Regular
subset noto-sans-jp/700Bold/NotoSansJP_700Bold.ttf NotoSansJP-Bold
cp "$pkgs/space-grotesk/LICENSE_FONT" "$out/OFL-SpaceGrotesk.txt"
cp "$pkgs/noto-sans-jp/LICENSE_FONT" "$out/OFL-NotoSansJP.txt"
ls -l "$out"
