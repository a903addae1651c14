#!/bin/sh
# The main job: runs the libvekra demo (and, once built, the kerncc session).
set -eu
build=${1:-build}
echo "== libvekra: values of each variant set this CPU supports"
"$build/examples/vekra_demo"
