// Identity of the finite-element layer: the texts the framework prints in
// its help and version output, and the checksum of the zorvan.h this layer
// was compiled against.
#include "vexa.h"

#include "build_info.h"

#include <petscsys.h>
#include <slepcsys.h>

#include <cstdio>

namespace {

const char *vexaname = "Vexa";
const char *vexadescription =
    "a finite-element solver for linear elasticity, heat conduction and natural vibration of solids";
const char *vexausage =
    "  --mumps           use the MUMPS direct solver (if available)\n"
    "  --petsc <option[=argument]>\n"
    "                    pass \"-option argument\" directly to PETSc/SLEPc, e.g.\n"
    "    $ vexa tensile-test.vex --petsc ksp_view\n"
    "\n"
    "The option --petsc is provided to avoid clashes with PETSc' non-POSIX arguments."
    "Note that options are passed directly to PETSc/SLEPc if they do not clash with Vexa/zorvan."
    "The same command as above could have been called as     $ vexa tensile-test.vex -ksp_view\n";
const char *vexahmd5 = ZORVAN_HEADER_MD5;
const char *vexacopyright =
    "Vexa is free software: you may redistribute and modify it under the terms of the\n"
    "GNU General Public License, version 3 or later. It comes with ABSOLUTELY NO WARRANTY.";
char vexashortversion[128];
char vexalongversion[2048];

#if defined(__clang__)
const char *compiler = "clang " __clang_version__;
#elif defined(__GNUC__)
const char *compiler = "g++ " __VERSION__;
#else
const char *compiler = "unknown";
#endif

// The build's flags as the compiler itself reports them through its
// predefined macros (the build system does not hand them over).
const char *compiler_flags =
#if __cplusplus >= 202002L
    "C++20"
#else
    "C++"
#endif
#if defined(__OPTIMIZE__)
    ", optimized"
#else
    ", not optimized"
#endif
#if defined(NDEBUG)
    ", NDEBUG"
#endif
#if defined(__SANITIZE_ADDRESS__)
    ", address sanitizer"
#endif
#if defined(__PIC__)
    ", position-independent"
#endif
    ;

// A library's version text, or "unknown" when the library cannot say.
template <typename Query>
void ask_library(Query query, char (&text)[256]) {
  if (query(text, sizeof(text) - 1) != 0)
    std::snprintf(text, sizeof(text), "unknown");
  text[sizeof(text) - 1] = '\0';
}

}  // namespace

extern "C" {

const char *plugin_name(void) { return vexaname; }

const char *plugin_version(void) {
  std::snprintf(vexashortversion, sizeof(vexashortversion), "%s%s %s", VEXA_VERSION_TEXT, "", "");
  return vexashortversion;
}

// The numerical libraries are asked at each call: they answer without being
// initialised, so the text is right before the solver starts.
const char *plugin_longversion(void) {
  char petsc_version[256], petsc_arch[256], slepc_version[256];
  ask_library(PetscGetVersion, petsc_version);
  ask_library(PetscGetArchType, petsc_arch);
  ask_library(SlepcGetVersion, slepc_version);
  std::snprintf(vexalongversion, sizeof(vexalongversion),
                "Last commit date   : %s\nBuild date         : %s\nBuild architecture : %s\n"
                "Builder            : %s@%s\nCompiler           : %s\nCompiler flags     : %s\n"
                "PETSc version      : %s\nPETSc arch         : %s\nSLEPc version      : %s",
                VEXA_COMMIT_DATE, VEXA_BUILD_DATE, VEXA_BUILD_ARCH, VEXA_BUILD_USER, VEXA_BUILD_HOST, compiler,
                compiler_flags, petsc_version, petsc_arch, slepc_version);
  return vexalongversion;
}

const char *plugin_description(void) { return vexadescription; }

const char *plugin_usage(void) { return vexausage; }

const char *plugin_zorvanhmd5(void) { return vexahmd5; }

const char *plugin_copyright(void) { return vexacopyright; }

}  // extern "C"

const char *vexa_compiler(void) { return compiler; }
