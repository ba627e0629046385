#!/usr/bin/env bash
# Every manual page renders without a warning, and names what it documents.
. "$(dirname "$0")/lib.sh"
source=$2
need man "man is not installed (Debian package man-db)"
for page in corvane-host.8 ph.1 ph-web.1 abook.1 CORVANE.INI.5; do
  file=$source/docs/man/$page
  out=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$file" 2>"$scratch/warn") || fail "$page does not render"
  [ ! -s "$scratch/warn" ] || { cat "$scratch/warn"; fail "$page: warnings"; }
  name=${page%.*}
  grep -q "^NAME" <<<"$out" || fail "$page: no NAME section"
  grep -qi -- "$name" <<<"$out" || fail "$page does not name $name"
  # man -k corvane finds every page: its whatis line (what mandb indexes) says corvane.
  if have lexgrog "the pages' whatis lines were not checked"; then
    lexgrog "$file" | grep -qi corvane || fail "$page: man -k corvane would not list it ($(lexgrog "$file"))"
  fi
done
# Every keyword the settings know is documented.
for key in Addressbook MOTD Administrator Logfile Interface Port Timeout Session_Logging \
           Session_Logmode Allow Refuse; do
  grep -qi "^\.BI $key " "$source/docs/man/CORVANE.INI.5" || fail "CORVANE.INI(5) lacks $key"
done
echo "manual pages render"
