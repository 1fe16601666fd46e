#!/bin/sh
# Every tool answers --help with its usage on standard output, nothing on
# standard error and exit status 0; a wrong option still exits 2.
status=0
for tool in "$@"; do
  name=$(basename "$tool")
  out=$("$tool" --help 2>/tmp/help_check_err.$$)
  rc=$?
  if [ $rc -ne 0 ] || [ -s /tmp/help_check_err.$$ ] || ! printf '%s' "$out" | grep -q '^usage: '; then
    echo "$name --help: exit $rc, stdout '$out', stderr '$(cat /tmp/help_check_err.$$)'"
    status=1
  fi
  "$tool" --no-such-option >/dev/null 2>&1
  rc=$?
  if [ $rc -ne 2 ]; then
    echo "$name --no-such-option: exit $rc, not 2"
    status=1
  fi
done
rm -f /tmp/help_check_err.$$
exit $status
