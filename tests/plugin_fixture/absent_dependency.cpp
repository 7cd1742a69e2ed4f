// A library the test plugin fx_needs_absent is linked against. It records a
// soname under which no file exists, so loading that plugin fails for want
// of this library, as on a machine where it is not installed.
extern "C" int vexa_fixture_absent_dependency(void) { return 0; }
