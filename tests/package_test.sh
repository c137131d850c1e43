#!/usr/bin/env bash
# The Debian package sorvel as scripts/package made it, unpacked into a scratch root: both programs
# run from there, linked to Crypto++ and the C++ runtime as shared libraries; its dependencies name
# the package of every shared library the programs load (ICU too, which they load only when a
# password needs it) and FUSE 3; its manual pages render without warnings; its changelog is of
# the package's version; the completion for bash, zsh and fish where those shells look (checked by
# the shells that are installed); the .sva file type, which shared-mime-info (through gio, where
# it is installed) recognises by name and by magic. scripts/test runs it in its packages stage.
#   tests/package_test.sh DEB          (build/packages/sorvel_<version>_<architecture>.deb)
set -euo pipefail
deb=$1
[ -f "$deb" ] || { echo "package test: no package $deb" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

version=$(dpkg-deb -f "$deb" Version)
fail() { echo "package test: $*" >&2; exit 1; }

depends=$(dpkg-deb -f "$deb" Depends)
for runtime in 'libicu[0-9]' 'libarchive[0-9]' 'libfuse3-[0-9]' 'fuse3'; do
  grep -Eq "(^|, )$runtime" <<<"$depends" || fail "no $runtime in Depends: $depends"
done

dpkg -x "$deb" "$scratch/root"
# Every library a program names is in a package the package depends on.
for program in "$scratch"/root/usr/bin/*; do
  # Security updates of Crypto++ and the C++ runtime reach the programs only if they are not linked in.
  needed=$(objdump -p "$program" | awk '$1 == "NEEDED" { print $2 }')
  for shared in 'libcrypto\+\+\.so' 'libstdc\+\+\.so'; do
    grep -Eq "^$shared" <<<"$needed" || fail "$(basename "$program") does not load $shared"
  done
  for library in $needed; do
    path=$(ldconfig -p | awk -v name="$library" '$1 == name && /x86-64/ && !found { print $NF; found = 1 }')
    [ -n "$path" ] || fail "$(basename "$program") needs $library, which is not installed here"
    owner=$(dpkg-query -S "$(readlink -f "$path")" 2>/dev/null || dpkg-query -S "$path" 2>/dev/null || true)
    owner=${owner%%:*}
    [ -n "$owner" ] || fail "no package holds $path"
    tr ',' '\n' <<<"$depends" | awk '{ print $1 }' | grep -xF "$owner" >/dev/null || fail "$(basename "$program") needs $library of $owner, not in Depends: $depends"
  done
done
said=$("$scratch/root/usr/bin/sorvel" --version)
[ "$said" = "sorvel ${version%-*}" ] || fail "sorvel --version said: $said"
"$scratch/root/usr/bin/sorvelExtractorWin" --version | grep -q '^Sorvel Extractor v' || fail "sorvelExtractorWin --version"
for page in sorvel.1.gz sorvelExtractorWin.1.gz; do
  file="$scratch/root/usr/share/man/man1/$page"
  [ -f "$file" ] || fail "no manual page $page"
  warnings=$(LC_ALL=C.UTF-8 man --warnings -l "$file" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page: $warnings"
done
changelog=$(zcat "$scratch/root/usr/share/doc/sorvel/changelog.Debian.gz" | head -1)
[[ $changelog == "sorvel ($version) "* ]] || fail "the changelog's last entry is not of $version: $changelog"
completion="$scratch/root/usr/share/bash-completion/completions/sorvel"
bash -c "source '$completion'; COMP_WORDS=(sorvel ex); COMP_CWORD=1; _sorvel; echo \"\${COMPREPLY[*]}\"" |
  grep -qx 'extract export' || fail "bash completion of commands"
# zsh and fish find the completion where their vendor files go; each file reads as its shell's.
zsh_completion="$scratch/root/usr/share/zsh/vendor-completions/_sorvel"
fish_completion="$scratch/root/usr/share/fish/vendor_completions.d/sorvel.fish"
[ -f "$zsh_completion" ] || fail "no zsh completion"
[ -f "$fish_completion" ] || fail "no fish completion"
head -1 "$zsh_completion" | grep -qx '#compdef sorvel' || fail "the zsh completion does not name sorvel"
if command -v zsh >/dev/null; then zsh -n "$zsh_completion" || fail "zsh completion: syntax"; fi
if command -v fish >/dev/null; then
  fish -n "$fish_completion" || fail "fish completion: syntax"
  commands=$(fish -c "source '$fish_completion'; complete -C 'sorvel ex'" | cut -f1 | tr '\n' ' ')
  [ "$commands" = "export extract " ] || fail "fish completion of commands: $commands"
fi

# The .sva file type: by its name, and by the archive's magic whatever the name.
mime="$scratch/root/usr/share/mime/packages/sorvel.xml"
[ -f "$mime" ] || fail "no shared-mime-info entry"
grep -q 'type="application/x-sorvel-archive"' "$mime" || fail "the MIME entry names no application/x-sorvel-archive"
if command -v update-mime-database >/dev/null && command -v gio >/dev/null; then
  mkdir -p "$scratch/data/mime/packages"
  cp "$mime" "$scratch/data/mime/packages/"
  update-mime-database "$scratch/data/mime" 2>/dev/null
  example=$(dirname "$0")/../examples/sample.sva
  cp "$example" "$scratch/data/archive.bin"
  cp "$example" "$scratch/data/archive.sva"
  printf 'not an archive' >"$scratch/data/other.bin"
  type_of() {
    XDG_DATA_DIRS="$scratch/data:/usr/share" XDG_DATA_HOME="$scratch/data/home" \
      gio info -a standard::content-type "$scratch/data/$1" | awk '/content-type/ { print $2 }'
  }
  for file in archive.bin archive.sva; do
    [ "$(type_of "$file")" = application/x-sorvel-archive ] || fail "$file is taken for $(type_of "$file")"
  done
  [ "$(type_of other.bin)" != application/x-sorvel-archive ] || fail "any file is taken for an archive"
fi
echo "package test: $(basename "$deb") passed"
