// User routines in shared libraries: LOAD_ROUTINE registers them by name
// (a name space of their own), FUNCTION ... ROUTINE evaluates one as a
// function and CALL runs one as an instruction. Routines reach the
// framework's objects through the accessor interface (zorvan_accessors.h).
#include "zorvan_internal.h"
#include "owned_instruction.h"

#include <dlfcn.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

struct loadable_routine_t {
  std::string name;
  void *routine = nullptr;
};

// Libraries stay open for the life of the process: their code may be
// called until the end.
ordered_map<loadable_routine_t> loadable_routines;

struct call_t {
  std::string name;
  zorvan_call_routine_t routine = nullptr;
  std::vector<expr_t> arguments;
  std::vector<double> x;  // sized once, refilled at every call

  call_t() = default;
  call_t(const call_t &) = delete;
  call_t &operator=(const call_t &) = delete;
  ~call_t() {
    for (expr_t &argument : arguments)
      zorvan_destroy_expression(&argument);
  }
};

// The symbol's address, or null with the loader's text. dlerror() clears
// its text when read, so it is read once and copied.
void *look_up_symbol(void *library, const char *name) {
  dlerror();
  void *address = dlsym(library, name);
  if (const char *message = dlerror(); message != nullptr) {
    std::string text = message;
    zorvan_push_error_message("'%s' when loading routine '%s'", text.c_str(), name);
    return nullptr;
  }
  if (address == nullptr)
    zorvan_push_error_message("'symbol is null' when loading routine '%s'", name);
  return address;
}

// Replaces the newest message (what zorvan_dlopen said) by one that names
// the library.
int opening_failed(const char *path) {
  std::string reason = zorvan.error.empty() ? "unknown error" : zorvan.error.back();
  zorvan_pop_error_message();
  return zorvan_push_error_message("'%s' when opening library '%s'", reason.c_str(), path);
}

int instruction_call(void *argument) {
  auto *call = static_cast<call_t *>(argument);
  for (std::size_t k = 0; k < call->arguments.size(); k++)
    call->x[k] = zorvan_evaluate_expression(&call->arguments[k]);
  if (call->x.empty())
    call->routine(nullptr, 0);
  else
    call->routine(call->x.data(), static_cast<int>(call->x.size()));
  return 0;
}

}  // namespace

void *zorvan_get_routine_ptr(const char *name) {
  const loadable_routine_t *routine = loadable_routines.find(name);
  return routine != nullptr ? routine->routine : nullptr;
}

int zorvan_parse_load_routine(void) {
  std::string path;
  if (zorvan_parser_string(path) != 0)
    return zorvan_push_error_message("expected shared library path");
  std::vector<std::string> names;
  for (const char *token; (token = zorvan_get_next_token(nullptr)) != nullptr;)
    names.emplace_back(token);
  if (names.empty())
    return zorvan_push_error_message("expected at least one routine name after '%s'", path.c_str());

  void *library = zorvan_dlopen(path.c_str());
  if (library == nullptr)
    return opening_failed(path.c_str());
  // Every name is checked before any is registered, so a failure leaves no
  // routine behind that points into the library it closes.
  std::vector<void *> addresses;
  for (const std::string &name : names) {
    void *address = nullptr;
    if (loadable_routines.find(name) != nullptr || std::count(names.begin(), names.end(), name) > 1)
      zorvan_push_error_message("there already exists a loadable routine named '%s'", name.c_str());
    else
      address = look_up_symbol(library, name.c_str());
    if (address == nullptr) {
      dlclose(library);
      return zorvan_push_error_message("from library '%s'", path.c_str());
    }
    addresses.push_back(address);
  }
  for (std::size_t k = 0; k < names.size(); k++) {
    auto routine = std::make_unique<loadable_routine_t>();
    routine->name = names[k];
    routine->routine = addresses[k];
    std::string key = routine->name;
    loadable_routines.insert(std::move(key), std::move(routine));
  }
  return 0;
}

int zorvan_parse_call(void) {
  std::string name;
  if (zorvan_parser_string(name) != 0)
    return zorvan_push_error_message("expected routine name");
  void *address = zorvan_get_routine_ptr(name.c_str());
  if (address == nullptr)
    return zorvan_push_error_message("undefined routine '%s'", name.c_str());

  auto call = std::make_unique<call_t>();
  call->name = name;
  call->routine = reinterpret_cast<zorvan_call_routine_t>(address);
  for (const char *token; (token = zorvan_get_next_token(nullptr)) != nullptr;) {
    call->arguments.emplace_back();
    if (zorvan_parse_expression(token, &call->arguments.back()) != 0)
      return -1;
  }
  call->x.assign(call->arguments.size(), 0.0);
  zorvan_define_owned_instruction(&instruction_call, std::move(call));
  return 0;
}

