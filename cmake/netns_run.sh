#!/bin/sh
# Runs a test binary in a private network namespace with only lo up, so its
# sockets can reach nothing but this process tree. Where namespaces are
# refused (no privilege, no unshare or ip) it runs the binary as it is.
# Inside the namespace TAVRO_NETNS=1 tells the binary where it runs.
if unshare -n sh -c 'ip link set lo up' >/dev/null 2>&1; then
  exec unshare -n sh -c 'ip link set lo up && export TAVRO_NETNS=1 && exec "$@"' netns "$@"
fi
exec "$@"
