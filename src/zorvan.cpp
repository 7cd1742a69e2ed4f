// The framework's one global record.
#include "zorvan.h"

zorvan_t zorvan;
