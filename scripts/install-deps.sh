#!/bin/sh
# Installs what vexa needs to build and test from Debian's packages.
# As root it runs apt-get; otherwise it prints the command to run.
set -eu

packages="g++ cmake make pkg-config libgsl-dev petsc-dev slepc-dev gmsh m4 libgtest-dev python3-vtk9 python3-meshio python3-gmsh"
# The frd reader's tests run CalculiX on models they write.
packages="$packages calculix-ccx"
# The fuzz targets: clang and its libFuzzer runtime.
packages="$packages clang libclang-rt-dev"
# An optimised BLAS under the direct factorisations (MUMPS), in its
# single-threaded build: the program runs one thread per process, and the
# threaded build starts a thread per core as it loads, which under an
# address-space limit (ulimit -v) kills the process or hangs its exit.
# Debian's alternatives make it the system's libblas.so.3 and
# liblapack.so.3 (chosen below when another build is installed too).
packages="$packages libopenblas0-serial"
# User routines written in Fortran, in the tests of the accessors' twins.
packages="$packages gfortran"

# The single-threaded OpenBLAS as the system's BLAS and LAPACK, even where
# a threaded build of higher priority is installed beside it.
choose_serial_openblas() {
  [ "$(id -u)" -eq 0 ] || return 0
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
  for library in libblas.so.3 liblapack.so.3 libopenblas.so.0; do
    serial="/usr/lib/$multiarch/openblas-serial/$library"
    [ -e "$serial" ] && update-alternatives --quiet --set "$library-$multiarch" "$serial"
  done
  return 0
}

missing=""
for package in $packages; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $package"
  fi
done

if [ -z "$missing" ]; then
  choose_serial_openblas
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "vexa needs these Debian packages:$missing" >&2
  echo "install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y$missing" >&2
  echo "and make libopenblas0-serial the system's BLAS if another OpenBLAS is installed:" >&2
  echo "  sudo update-alternatives --config libblas.so.3-\$(gcc -print-multiarch)  (and liblapack.so.3-...)" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends $missing
choose_serial_openblas
