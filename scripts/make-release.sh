#!/usr/bin/env bash
# Makes the release archive of a build: the installation folder as an uncompressed ustar archive, and its
# minisign signature when a secret key is given (the trusted comment names the version, "version:<version>").
#
#   scripts/make-release.sh <build folder> <output folder> [--key <minisign secret key>] [--version <version>]
#
# The folder is installed with `cmake --install` under the prefix /opt/quorvel (the desktop entry's Exec names
# that path); the version defaults to the build's. Prints the archive's path.
set -euo pipefail
usage() { echo "usage: $0 <build folder> <output folder> [--key <secret key>] [--version <version>]" >&2; exit 2; }
(($# >= 2)) || usage
build=$1 output=$2
shift 2
key="" version=""
while (($#)); do
    case $1 in
        --key) (($# >= 2)) || usage; key=$2; shift 2 ;;
        --version) (($# >= 2)) || usage; version=$2; shift 2 ;;
        *) usage ;;
    esac
done
if [[ -z $version ]]; then
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
fi
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+([-+][0-9A-Za-z.+-]+)?$ ]] || { echo "not a version: '$version'" >&2; exit 2; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
prefix=/opt/quorvel
# Stripped: a release carries no debug information.
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" --strip >/dev/null
folder=$stage$prefix
[[ -x $folder/quorvel && -f $folder/.quorvel-install ]] || { echo "the installation lacks quorvel or its marker" >&2; exit 1; }

mkdir -p "$output"
archive=$output/quorvel-$version-linux-x86_64.tar
# Sorted, with neutral owners, so the same build gives the same archive.
tar --format=ustar --sort=name --owner=0 --group=0 --numeric-owner -C "$folder" -cf "$archive.part" .
mv "$archive.part" "$archive"
if [[ -n $key ]]; then
    rm -f "$archive.minisig"
    minisign -S -s "$key" -t "version:$version" -m "$archive" >/dev/null
fi
echo "$archive"
