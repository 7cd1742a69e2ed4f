# Fails when a file of pure mechanics or heat math reaches a PETSc or SLEPc
# header: runs the compiler's dependency listing (-M) of each file and looks
# for petsc or slepc in the paths of headers from outside the source tree
# (the project's own petsc_handles.h names no library header). A file that
# does not compile fails too.
#
# cmake -DCXX=... -DSOURCE_DIR=... -DFLAGS="-I...;-I..." -DFILES="a.cpp;b.cpp" -P no_petsc_headers.cmake
set(failed "")
foreach(file ${FILES})
  execute_process(COMMAND ${CXX} -std=c++20 ${FLAGS} -M ${file}
                  OUTPUT_VARIABLE dependencies ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(SEND_ERROR "${file}: the dependency listing failed:\n${errors}")
    continue()
  endif()
  string(REGEX MATCHALL "[^ \\\\\n]*(petsc|slepc)[^ \\\\\n]*" reached "${dependencies}")
  list(FILTER reached EXCLUDE REGEX "^${SOURCE_DIR}/")
  if(reached)
    list(REMOVE_DUPLICATES reached)
    list(GET reached 0 first)
    list(LENGTH reached count)
    message(SEND_ERROR "${file} includes ${count} PETSc or SLEPc headers, first ${first}")
  else()
    message(STATUS "${file}: no PETSc or SLEPc header")
  endif()
endforeach()
