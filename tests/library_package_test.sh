#!/usr/bin/env bash
# libsorvel1, libsorvel-dev and python3-sorvel as scripts/package made them, unpacked into a scratch
# root: `import sorvel` works from there and lists the example archive, a program builds against
# the -dev package with pkg-config; the library loads Crypto++ as a shared library of the package
# it depends on; each copyright file gives the licence. scripts/test runs it in its packages stage.
#   tests/library_package_test.sh PACKAGES_DIR SOURCE_DIR      (PACKAGES_DIR: build/packages)
set -euo pipefail
packages=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "library package test: $*" >&2; exit 1; }

# The library exports its API and nothing else: the symbols file lists sorvel::api's calls only,
# none of the parts behind them.
lib_deb=$(compgen -G "$packages/libsorvel1_*.deb") || fail "no libsorvel1 package"
listed=$(dpkg-deb --info "$lib_deb" symbols | sed -n 's/^ \([^@ ]*\)@.*/\1/p' | c++filt)
[[ -n $listed ]] || fail "the symbols file lists no symbol"
if grep -v '^sorvel::api::' <<<"$listed"; then fail "symbols outside sorvel::api are exported"; fi
if grep '::Impl' <<<"$listed"; then fail "the parts behind the API are exported"; fi

root=$scratch/root
for package in libsorvel1 libsorvel-dev python3-sorvel; do
  deb=$(compgen -G "$packages/${package}_*.deb") || fail "no $package package"
  dpkg-deb -f "$deb" Depends
  dpkg -x "$deb" "$root"
done
grep -q "libsorvel1 (= " <<<"$(dpkg-deb -f "$packages"/python3-sorvel_*.deb Depends)" || fail "python3-sorvel needs libsorvel1"
libdir=$(dirname "$(find "$root" -name 'libsorvel.so.1' | head -1)")
# Crypto++ is the system's shared library, not linked in, so that its security updates reach the
# library and the module built on it: libsorvel.so.1 loads it and libsorvel1 depends on its
# package, as dpkg-shlibdeps names it.
grep -q 'NEEDED *libcrypto++\.so\.' <<<"$(objdump -p "$libdir/libsorvel.so.1")" || fail "libsorvel.so.1 does not load libcrypto++"
cryptopp=$(dpkg-query -S "$(readlink -f "$(ldconfig -p | awk '$1 ~ /^libcrypto\+\+\.so\.[0-9]+$/ && /x86-64/ { print $NF; exit }')")" | cut -d: -f1)
tr ',' '\n' <<<"$(dpkg-deb -f "$lib_deb" Depends)" | awk '{ print $1 }' | grep -qxF "$cryptopp" ||
  fail "libsorvel1 does not depend on $cryptopp: $(dpkg-deb -f "$lib_deb" Depends)"
# Each package's copyright file gives the project's licence, the MIT (Expat) terms.
for package in libsorvel1 libsorvel-dev python3-sorvel; do
  copyright="$root/usr/share/doc/$package/copyright"
  grep -qx 'License: Expat' "$copyright" || fail "$package: the copyright file names no Expat licence"
  grep -q '^ Permission is hereby granted, free of charge' "$copyright" || fail "$package: no licence terms"
done
site=$(dirname "$(find "$root" -name '__init__.py' -path '*/sorvel/*' | head -1)")
names=$(cd / && env -i PATH=/usr/bin:/bin PYTHONPATH="$(dirname "$site")" LD_LIBRARY_PATH="$libdir" /usr/bin/python3 -c '
import sys, sorvel
with sorvel.Archive(sys.argv[1], password="sorvel-example") as archive:
    print("\n".join(archive.namelist()))
print(sorvel.__file__)' "$source/examples/sample.sva")
grep -qx "hello.txt" <<<"$names" || fail "import sorvel from the packages listed: $names"
grep -q "^$root" <<<"$(tail -1 <<<"$names")" || fail "sorvel was imported from elsewhere: $(tail -1 <<<"$names")"
# The module finds the library by its name alone, as it will once installed.
headers=$(objdump -p "$site"/_sorvel*.so)
grep -q 'NEEDED *libsorvel\.so\.1' <<<"$headers" || fail "_sorvel does not link libsorvel.so.1"
grep -Eq 'R(UN)?PATH' <<<"$headers" && fail "_sorvel carries a run path"
c++ -std=c++20 "$source/tests/library_consumer/consumer.cpp" \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs sorvel) -o "$scratch/consumer"
grep -q '^hello.txt ' <<<"$(LD_LIBRARY_PATH=$libdir "$scratch/consumer" "$source/examples/sample.sva" sorvel-example)"
echo "libsorvel1, libsorvel-dev and python3-sorvel unpacked and used"
