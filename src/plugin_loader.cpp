// Loading plugins from shared objects.
#include "zorvan.h"

int zorvan_load_plugin(const char *library) {
  return zorvan_push_error_message("plugin '%s' cannot be loaded: this build does not load plugins", library);
}
