#!/bin/sh
# Installs what vexa needs to build and test from Debian's packages.
# As root it runs apt-get; otherwise it prints the command to run.
set -eu

packages="g++ cmake make pkg-config libgsl-dev petsc-dev slepc-dev gmsh m4 libgtest-dev python3-vtk9 python3-meshio python3-gmsh"
# The frd reader's tests run CalculiX on models they write.
packages="$packages calculix-ccx"
# The fuzz targets: clang and its libFuzzer runtime.
packages="$packages clang libclang-rt-dev"
# An optimised BLAS under the direct factorisations (MUMPS): Debian's
# alternatives make it the system's libblas.so.3 and liblapack.so.3.
packages="$packages libopenblas0-pthread"
# User routines written in Fortran, in the tests of the accessors' twins.
packages="$packages gfortran"

missing=""
for package in $packages; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $package"
  fi
done

if [ -z "$missing" ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "vexa needs these Debian packages:$missing" >&2
  echo "install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y$missing" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends $missing
