#!/usr/bin/env bash
# Makes a release from a clean build: the Debian package and the .tar.gz of kiro, in
# DIR/packages/ (DIR defaults to build-release), then checks the package with lintian when it is
# installed. Extra CMake arguments follow DIR (bash scripts/package.sh build-release
# -DKIRO_IMPORT_TOOL=ON adds scene-import).
# The build is configured for the prefix /usr, where the package installs; the archive runs
# from wherever it is unpacked (kiro finds ../share/kiro/data beside its bin/).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build-release}
shift || true
bash "$here/scripts/deps.sh"
rm -rf "${here:?}/$dir"
start=$SECONDS
bash "$here/scripts/build.sh" "$dir" -DCMAKE_INSTALL_PREFIX=/usr "$@"
echo "package: built in $((SECONDS - start)) s" >&2
start=$SECONDS
(cd "$here/$dir" && cpack >"$here/$dir/cpack.log" 2>&1) || {
  echo "package: cpack failed; the end of $dir/cpack.log:" >&2
  tail -n 25 "$here/$dir/cpack.log" | sed 's/^/  /' >&2
  exit 1
}
echo "package: packed in $((SECONDS - start)) s" >&2
deb=$(ls "$here/$dir"/packages/kiro_*.deb)
tgz=$(ls "$here/$dir"/packages/kiro-*.tar.gz)
dpkg-deb --field "$deb" Depends | sed 's/^/package: depends on /' >&2
if command -v lintian >/dev/null; then
  if lintian "$deb" >"$here/$dir/lintian.log" 2>&1; then
    echo "package: lintian: no errors, $(grep -c '^W:' "$here/$dir/lintian.log" || true) warnings" >&2
  else
    echo "package: lintian found errors:" >&2
    grep '^[EW]:' "$here/$dir/lintian.log" >&2 || cat "$here/$dir/lintian.log" >&2
    exit 1
  fi
fi
echo "$deb"
echo "$tgz"
