// Plugins: the finite-element layer linked into the executable, and shared
// objects loaded by LOAD_PLUGIN or -P. A plugin brings twelve hooks and the
// MD5 checksum of the zorvan.h it was built against; one built against
// another header would read the framework's records wrongly, so it is
// refused.
#include "zorvan_internal.h"

#include "build_info.h"

#include <dlfcn.h>

#include <cstring>
#include <string>

namespace {

const char *framework_header_md5 = ZORVAN_HEADER_MD5;

// Identity texts come from the plugin and may be null.
const char *text_or_empty(const char *text) { return text != nullptr ? text : ""; }

// The plugin's checksum may be null or shorter than the framework's: it is
// compared as a text, never read past its end.
bool checksum_matches(const char *plugin_md5) {
  return plugin_md5 != nullptr && std::strcmp(framework_header_md5, plugin_md5) == 0;
}

int check_checksum(const char *who, const char *plugin_md5) {
  if (checksum_matches(plugin_md5))
    return 0;
  return zorvan_push_error_message(
      "plugin '%s' is invalid for the host, the checksums of the zorvan.h header do not match:\nzorvan hash: "
      "%s\nplugin hash: %s\nPlease recompile either zorvan or the plugin.",
      who, framework_header_md5, text_or_empty(plugin_md5));
}

// The loader's text of its last failure. dlerror() clears it when read, so
// it is read once.
std::string loader_error(void) {
  const char *message = dlerror();
  return message != nullptr ? message : "unknown error of the dynamic loader";
}

// What the loader says when the file itself does not exist (and not, say,
// a library it depends on).
bool says_no_such_file(const std::string &message, const std::string &path) {
  return message == path + ": cannot open shared object file: No such file or directory";
}

void *open_shared_object(const char *path) { return dlopen(path, RTLD_NOW | RTLD_GLOBAL); }

template <typename Hook>
int look_up_required(plugin_t &plugin, Hook &slot, const char *symbol, const char *message) {
  slot = reinterpret_cast<Hook>(dlsym(plugin.handle, symbol));
  if (slot == nullptr)
    return zorvan_push_error_message(message, plugin.library_file.c_str());
  return 0;
}

// The hooks a shared object must export, in the order they are looked up;
// the first one missing is reported.
int look_up_required_hooks(plugin_t &plugin) {
  if (look_up_required(plugin, plugin.plugin_name, "plugin_name",
                       "plugin '%s' is invalid, it does not contain plugin_name()") != 0 ||
      look_up_required(plugin, plugin.plugin_version, "plugin_version",
                       "plugin '%s' is invalid, it does not contain plugin_version()") != 0 ||
      look_up_required(plugin, plugin.plugin_zorvanhmd5, "plugin_zorvanhmd5",
                       "plugin '%s' is invalid, it does not contain plugin_zorvanhmd5()") != 0 ||
      look_up_required(plugin, plugin.plugin_copyright, "plugin_copyright",
                       "plugin '%s' is invalid, it does not contain plugin_copyright()") != 0 ||
      look_up_required(plugin, plugin.plugin_init_before_parser, "plugin_init_before_parser",
                       "plugin '%s' is invalid, it does not contain plugin_init_before_parser()") != 0 ||
      look_up_required(plugin, plugin.plugin_parse_line, "plugin_parse_line",
                       "plugin '%s' is invalid, it does not contain plugin_parse_line()") != 0 ||
      look_up_required(plugin, plugin.plugin_init_after_parser, "plugin_init_after_parser",
                       "plugin '%s' is invalid, it does not contain plugin_init_after_parser()") != 0 ||
      look_up_required(plugin, plugin.plugin_init_before_run, "plugin_init_before_run",
                       "plugin '%s' is invalid, it does not contain plugin_init_before_run()") != 0 ||
      look_up_required(plugin, plugin.plugin_finalize, "plugin_finalize",
                       "plugin '%s' is invalid, it does not contain plugin_finalize() ") != 0)
    return -1;
  return 0;
}

// An optional identity hook: called at once when the object exports it.
template <typename Hook>
void look_up_optional(plugin_t &plugin, Hook &slot, const char *symbol, const char *&text) {
  slot = reinterpret_cast<Hook>(dlsym(plugin.handle, symbol));
  if (slot != nullptr)
    text = slot();
}

bool name_already_registered(const char *name) {
  for (int k = 0; k < zorvan.n_plugins; k++)
    if (std::strcmp(text_or_empty(zorvan.plugins[k].name), text_or_empty(name)) == 0)
      return true;
  return false;
}

// Only a plugin that passed every test enters the table, so the table
// holds exactly n_plugins entries.
void register_plugin(plugin_t &&plugin) {
  zorvan.plugins.push_back(std::move(plugin));
  zorvan.n_plugins = static_cast<int>(zorvan.plugins.size());
}

}  // namespace

int zorvan_dlopen_try(const char *prefix, const char *name, const char *suffix, void **handle) {
  std::string path = std::string(text_or_empty(prefix)) + text_or_empty(name) + text_or_empty(suffix);
  *handle = open_shared_object(path.c_str());
  if (*handle != nullptr)
    return 1;
  std::string message = loader_error();
  if (says_no_such_file(message, path))
    return 0;
  return zorvan_push_error_message("%s", message.c_str());
}

void *zorvan_dlopen(const char *name) {
  if (name == nullptr || name[0] == '\0') {
    // dlopen of an empty name would hand back the executable itself.
    zorvan_push_error_message("expected shared library name or path");
    return nullptr;
  }
  void *handle = open_shared_object(name);
  if (handle != nullptr)
    return handle;
  std::string message = loader_error();
  if (!says_no_such_file(message, name)) {
    zorvan_push_error_message("%s", message.c_str());
    return nullptr;
  }
  // The places users rely on for bare names, relative to the working
  // directory, then the loader's own search under the usual file names.
  struct attempt {
    const char *prefix;
    const char *suffix;
  };
  static constexpr attempt attempts[] = {{"./", nullptr}, {"./", ".so"},  {"../", ".so"},
                                         {nullptr, ".so"}, {"lib", nullptr}, {"lib", ".so"}};
  for (const attempt &a : attempts) {
    int found = zorvan_dlopen_try(a.prefix, name, a.suffix, &handle);
    if (found == 1)
      return handle;
    if (found < 0)
      return nullptr;
  }
  zorvan_push_error_message("do not know where the shared object for plugin '%s' is", name);
  return nullptr;
}

int zorvan_load_hardcoded_plugin(void) {
  plugin_t plugin;
  plugin.plugin_name = plugin_name;
  plugin.plugin_version = plugin_version;
  plugin.plugin_longversion = plugin_longversion;
  plugin.plugin_description = plugin_description;
  plugin.plugin_usage = plugin_usage;
  plugin.plugin_zorvanhmd5 = plugin_zorvanhmd5;
  plugin.plugin_copyright = plugin_copyright;
  plugin.plugin_init_before_parser = plugin_init_before_parser;
  plugin.plugin_parse_line = plugin_parse_line;
  plugin.plugin_init_after_parser = plugin_init_after_parser;
  plugin.plugin_init_before_run = plugin_init_before_run;
  plugin.plugin_finalize = plugin_finalize;

  plugin.name = plugin.plugin_name();
  plugin.version = plugin.plugin_version();
  plugin.longversion = plugin.plugin_longversion();
  plugin.description = plugin.plugin_description();
  plugin.usage = plugin.plugin_usage();
  plugin.zorvanhmd5 = plugin.plugin_zorvanhmd5();
  plugin.copyright = plugin.plugin_copyright();
  if (check_checksum(text_or_empty(plugin.name), plugin.zorvanhmd5) != 0)
    return -1;

  zorvan.plugins.clear();
  zorvan.n_plugins = 0;
  register_plugin(std::move(plugin));
  return 0;
}

int zorvan_load_plugin(const char *library) {
  if (library == nullptr || library[0] == '\0')
    return zorvan_push_error_message("expected shared library name or path");
  plugin_t plugin;
  plugin.library_file = library;
  plugin.handle = zorvan_dlopen(library);
  if (plugin.handle == nullptr)
    return -1;
  if (look_up_required_hooks(plugin) != 0)
    return -1;

  look_up_optional(plugin, plugin.plugin_longversion, "plugin_longversion", plugin.longversion);
  look_up_optional(plugin, plugin.plugin_description, "plugin_description", plugin.description);
  look_up_optional(plugin, plugin.plugin_usage, "plugin_usage", plugin.usage);
  // An optional hook that is absent leaves a loader error behind; it is no
  // error, so it must not be read by whoever asks the loader next.
  dlerror();
  plugin.name = plugin.plugin_name();
  plugin.version = plugin.plugin_version();
  plugin.zorvanhmd5 = plugin.plugin_zorvanhmd5();
  plugin.copyright = plugin.plugin_copyright();

  if (check_checksum(plugin.library_file.c_str(), plugin.zorvanhmd5) != 0)
    return -1;
  if (name_already_registered(plugin.name))
    return zorvan_push_error_message("plugin '%s' is already loaded", plugin.library_file.c_str());
  register_plugin(std::move(plugin));
  return 0;
}
