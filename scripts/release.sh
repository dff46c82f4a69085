#!/usr/bin/env bash
# Makes a release: the update package (the TGZ that cpack makes of the installed tree), its minisign
# signature and the update manifest that names them.
#
#   scripts/release.sh --build-dir DIR --secret-key FILE --base-url URL --version VERSION
#                      [--out DIR] [--notes TEXT] [--skip-build]
#
# --secret-key is the minisign secret key that matches the public key built into the client
# (TOLVIN_UPDATE_PUBKEY, else config/update.pub). It is read only by minisign, which asks for its
# password if it has one; keep it out of the repository. --base-url is where the package will be
# served from (https); the manifest goes to OUT/zarn-latest.json, the name the client's endpoint
# ends with. VERSION must be the version the build carries: a manifest that names another version
# than the package holds would make every client install it again after each restart.
set -euo pipefail

usage() { sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

build_dir="" secret_key="" base_url="" version="" out="" notes="" skip_build=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir="$2"; shift 2 ;;
    --secret-key) secret_key="$2"; shift 2 ;;
    --base-url) base_url="$2"; shift 2 ;;
    --version) version="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --notes) notes="$2"; shift 2 ;;
    --skip-build) skip_build=1; shift ;;
    -h|--help) usage ;;
    *) echo "unknown argument: $1" >&2; usage ;;
  esac
done
[ -n "$build_dir" ] && [ -n "$secret_key" ] && [ -n "$base_url" ] && [ -n "$version" ] || usage
case "$base_url" in
  https://*) ;;
  *) echo "the base URL must be https: $base_url" >&2; exit 2 ;;
esac
[ -f "$secret_key" ] || { echo "no secret key at $secret_key" >&2; exit 2; }
[ -f "$build_dir/CPackConfig.cmake" ] || { echo "$build_dir is not a configured build directory" >&2; exit 2; }
out="${out:-$build_dir/release}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

built_version="$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build_dir/CPackConfig.cmake")"
if [ "$built_version" != "$version" ]; then
  echo "the build carries version $built_version, not $version" >&2
  exit 1
fi

if [ "$skip_build" -eq 0 ]; then
  cmake --build "$build_dir" --target tolvin-desktop
fi

package_name="$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$build_dir/CPackConfig.cmake").tar.gz"
(cd "$build_dir" && cpack -G TGZ -B "$out" >&2)
rm -rf "$out/_CPack_Packages"
package="$out/$package_name"
[ -f "$package" ] || { echo "cpack made no $package" >&2; exit 1; }

minisign -S -s "$secret_key" -m "$package" -x "$package.minisig" \
  -t "tolvin-desktop $version $package_name" >&2

/usr/bin/python3 - "$package" "$base_url" "$version" "$notes" "$out/zarn-latest.json" <<'PY'
import base64, datetime, json, os, platform, sys
package, base_url, version, notes, manifest = sys.argv[1:6]
with open(package + ".minisig", "rb") as f:
    signature = base64.b64encode(f.read()).decode()
arch = {"amd64": "x86_64", "arm64": "aarch64"}.get(platform.machine().lower(), platform.machine())
url = base_url.rstrip("/") + "/" + os.path.basename(package)
document = {
    "version": version,
    "notes": notes,
    "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    "platforms": {"linux-" + arch: {"signature": signature, "url": url}},
}
with open(manifest, "w") as f:
    json.dump(document, f, indent=2)
    f.write("\n")
PY
echo "$out/zarn-latest.json"
