#!/usr/bin/env bash
# For tests that update a real client: a throwaway minisign key, and a release of an already
# built tree made with it by scripts/release.sh.
#
#   make_release.sh BUILD_DIR OUT_DIR BASE_URL
#
# OUT_DIR receives the package, its .minisig, zarn-latest.json, the key pair (release.key,
# release.pub) and pubkey.b64: the "pubkey" value for the client's updater settings.
set -euo pipefail
build_dir="$1" out="$2" base_url="$3"
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$out"
minisign -G -W -f -p "$out/release.pub" -s "$out/release.key" >/dev/null
version="$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build_dir/CPackConfig.cmake")"
"$here/../../scripts/release.sh" --build-dir "$build_dir" --secret-key "$out/release.key" \
  --base-url "$base_url" --version "$version" --out "$out" --skip-build >/dev/null
base64 -w0 "$out/release.pub" >"$out/pubkey.b64"
