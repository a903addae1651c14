#!/bin/sh
# mpirun on this machine alone: R ranks (more than the cores allowed) talking
# through shared memory only (the self and vader transports, no single-copy
# kernel mechanism, which containers often forbid), the runtime's own traffic
# on the loopback interface. As root, Open MPI wants to be told that this is
# meant. A rank that ends with an error ends the run at once (no grace period
# for the others, which have ended too, and no wait to gather messages). The
# run is killed after VEKRA_MPI_TIMEOUT seconds (default 120), so a stuck
# rank cannot hang the caller: status 124 then.
#
# usage: mpirun_local.sh R PROGRAM [ARGS...]
set -eu
if [ $# -lt 2 ]; then
  echo "usage: $0 RANKS PROGRAM [ARGS...]" >&2
  exit 2
fi
ranks=$1
shift
set -- --oversubscribe -np "$ranks" --mca pml ob1 --mca btl self,vader \
  --mca btl_vader_single_copy_mechanism none --mca oob_tcp_if_include lo "$@"
if [ "$(id -u)" -eq 0 ]; then
  set -- --allow-run-as-root "$@"
fi
# Tuning only: through the environment, which releases without these names ignore.
export OMPI_MCA_odls_base_sigkill_timeout=0 OMPI_MCA_orte_base_help_aggregate=0
exec timeout -k 5 "${VEKRA_MPI_TIMEOUT:-120}" mpirun "$@"
