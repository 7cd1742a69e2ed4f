// The symbol listing of option -l: every named object in definition order.
#include "zorvan_internal.h"

void zorvan_list_symbols(void) {
  // Every process of a job lists the same: the first one prints.
  if (zorvan.rank != 0)
    return;
  for (const auto &variable : zorvan.vars)
    std::printf("%s (scalar variable)\n", variable->name.c_str());
  for (const auto &vector : zorvan.vectors)
    std::printf("%s (vector of size %d)\n", vector->name.c_str(), vector->initialized ? vector->size : 0);
  for (const auto &matrix : zorvan.matrices)
    std::printf("%s (matrix of %d rows and %d cols)\n", matrix->name.c_str(), matrix->initialized ? matrix->rows : 0,
                matrix->initialized ? matrix->cols : 0);
  for (const auto &function : zorvan.functions)
    std::printf("%s (function of %d arguments)\n", function->name.c_str(), function->n_arguments);
}
