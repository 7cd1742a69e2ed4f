// User functions. So far a function is only a name with a number of
// arguments: it takes part in the name rules and in the parser's arity
// check, and nothing can evaluate or initialise it yet.
#include "zorvan.h"

function_t *zorvan_define_function(const char *name, int n_arguments) {
  if (zorvan_check_name(name) != 0)
    return nullptr;
  auto function = std::make_unique<function_t>();
  function->name = name;
  function->n_arguments = n_arguments;
  return zorvan.functions.insert(name, std::move(function));
}

int zorvan_function_init(function_t *function) {
  if (function->initialized)
    return 0;
  return zorvan_push_error_message("function '%s' cannot be initialized yet", function->name.c_str());
}
