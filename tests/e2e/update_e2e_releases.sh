#!/usr/bin/env bash
# Builds what the update end-to-end tests install and serve, in WORK (kept between runs, so a
# second run only rebuilds what changed):
#   key/              one minisign key pair (made once, no password)
#   build-<version>/  release builds of 0.1.26 and 0.1.27 for ORIGIN, trusting key/
#   setup/            their setup programs
#   site/             what the update server serves: the signed 0.1.27 release (the full setup
#                     program and the thin one), manifest.json offering both, full-manifest.json
#                     offering the full one alone, and tampered/ with the full release one byte
#                     changed after signing and manifest.json pointing at that copy
# Usage: update_e2e_releases.sh SOURCE_FOLDER WORK [ORIGIN]
#   ORIGIN  the service origin the builds are made for and the releases are served from
#           (default https://nimbrel.test; the benchmark serves them from its own origin)
set -euo pipefail

source_dir=$(realpath -- "$1")
work=$(realpath -m -- "$2")
origin=${3:-https://nimbrel.test}
identifier=test.nimbrel.update-e2e
jobs=${E2E_BUILD_JOBS:-2}
mkdir -p -- "$work"

key=$work/key
if [[ ! -s $key/nimbrel.key || ! -s $key/nimbrel.pub ]]; then
  rm -rf -- "$key" && mkdir -p -- "$key"
  minisign -G -W -p "$key/nimbrel.pub" -s "$key/nimbrel.key" >/dev/null
fi
pubkey=$(base64 -w0 "$key/nimbrel.pub")

for version in 0.1.26 0.1.27; do
  build=$work/build-$version
  cmake --preset release -S "$source_dir" -B "$build" -DNIMBREL_VERSION="$version" \
    -DNIMBREL_SERVICE_ORIGIN="$origin" -DNIMBREL_APP_IDENTIFIER="$identifier" \
    -DNIMBREL_UPDATE_PUBKEY="$pubkey" >/dev/null
  cmake --build "$build" -j"$jobs" --target nimbrel >"$work/build-$version.log" 2>&1 ||
    { tail -n 50 "$work/build-$version.log" >&2; exit 1; }
  setup=$work/setup/nimbrel-$version-linux-x86_64-setup.run
  # Packaging compresses Node.js: skip it when nothing that goes into the setup program changed.
  if [[ ! -s $setup || ! -s ${setup%-setup.run}-thin-setup.run ]] ||
    [[ -n $(find "$build/src/main/nimbrel" "$build/src/main/web-extensions" "$source_dir/packaging" "$source_dir/tools/stamp-installer-kind" \
      "$source_dir/may-chay" "$source_dir/icons" -newer "$setup" -print -quit) ]]; then
    SETUP_COMPRESSION_LEVEL=1 "$source_dir/packaging/make-setup" "$build" "$work/setup" >/dev/null
  fi
done

site=$work/site
rm -rf -- "$site"
mkdir -p -- "$site/tampered"
new=$work/setup/nimbrel-0.1.27-linux-x86_64-setup.run
"$source_dir/tools/release" "$new" --key "$key/nimbrel.key" --pubkey "$key/nimbrel.pub" \
  --base-url "$origin/releases" --notes "Ban thu nghiem" --out "$site/releases" >/dev/null
mv -- "$site/releases/manifest.json" "$site/manifest.json"
# The release tool finds the key that the real setup program's program trusts, and refuses to
# sign with another: every client would refuse that release.
stranger=$work/stranger
rm -rf -- "$stranger"
mkdir -p -- "$stranger"
minisign -G -W -p "$stranger/key.pub" -s "$stranger/key.key" >/dev/null
if "$source_dir/tools/release" "$new" --key "$stranger/key.key" --base-url "$origin/releases" \
  --out "$stranger/release" >/dev/null 2>"$stranger/said"; then
  echo "update_e2e_releases: tools/release signed $new with a key its program does not trust" >&2
  exit 1
fi
grep -q "is not the secret half of the public key the setup program trusts" "$stranger/said" ||
  { cat -- "$stranger/said" >&2; exit 1; }
[[ ! -e $stranger/release/manifest.json ]] || { echo "update_e2e_releases: a refused release left a manifest" >&2; exit 1; }

# The same release with one byte of its payload changed after signing, under the same signature.
name=$(basename -- "$new")
cp -- "$site/releases/$name" "$site/tampered/$name"
size=$(stat -c %s "$site/tampered/$name")
python3 - "$site/tampered/$name" $((size - 4096)) <<'EOF'
import sys
path, offset = sys.argv[1], int(sys.argv[2])
with open(path, "r+b") as f:
    f.seek(offset)
    byte = f.read(1)
    f.seek(offset)
    f.write(bytes([byte[0] ^ 0x01]))
EOF
python3 - "$site/manifest.json" "$site/tampered/manifest.json" "$origin/releases/tampered/$name" \
  "$site/full-manifest.json" <<'EOF'
import json, sys
source, target, url, full = sys.argv[1:]
manifest = json.load(open(source))
assert all("thin" in entry for entry in manifest["platforms"].values()), "no thin release listed"
for entry in manifest["platforms"].values():
    del entry["thin"]
json.dump(manifest, open(full, "w"), indent=2)
for entry in manifest["platforms"].values():
    entry["url"] = url
json.dump(manifest, open(target, "w"), indent=2)
EOF
printf '%s\n' "$work"
