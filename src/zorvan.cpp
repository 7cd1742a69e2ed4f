// The framework's one global record.
#include "zorvan_internal.h"

zorvan_t zorvan;
