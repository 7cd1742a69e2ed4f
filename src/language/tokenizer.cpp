// The tokenizer of logical lines and the parser helpers that read plain
// tokens (strings, printf templates, keywords from a table).
//
// One tokenizer state serves the whole program: a parser that hands a line
// on gives the receiver a fresh copy of zorvan.line, which restarts it.
#include "zorvan_internal.h"

#include <cstring>
#include <strings.h>

namespace {

bool is_token_separator(char c) { return c == ' ' || c == '\t' || c == '\n'; }

char *skip_blanks_and_tabs(char *p) {
  while (*p == ' ' || *p == '\t')
    p++;
  return p;
}

// Splits off the token starting at or after p at blank, tab and newline.
char *take_plain_token(char *p) {
  while (is_token_separator(*p))
    p++;
  if (*p == '\0') {
    zorvan.strtok_state = p;
    return nullptr;
  }
  char *token = p;
  while (*p != '\0' && !is_token_separator(*p))
    p++;
  if (*p != '\0')
    *p++ = '\0';
  zorvan.strtok_state = skip_blanks_and_tabs(p);
  return token;
}

// A quoted token runs to the next double quote (or the end of the text).
// Quotes at its start are all skipped, so two quotes in a row do not make an
// empty token.
char *take_quoted_token(char *p) {
  while (*p == '"')
    p++;
  if (*p == '\0') {
    zorvan.strtok_state = p;
    return nullptr;
  }
  char *token = p;
  while (*p != '\0' && *p != '"')
    p++;
  if (*p != '\0')
    *p++ = '\0';
  for (char *q = token; *q != '\0'; q++)
    if (*q == ZORVAN_QUOTE_MARKER)
      *q = '"';
  zorvan.strtok_state = skip_blanks_and_tabs(p);
  return token;
}

}  // namespace

char *zorvan_get_next_token(char *text) {
  if (text != nullptr)
    return take_plain_token(text);
  char *p = zorvan.strtok_state;
  if (p == nullptr || *p == '\0')
    return nullptr;
  return *p == '"' ? take_quoted_token(p) : take_plain_token(p);
}

int zorvan_parser_string(std::string &string) {
  const char *token = zorvan_get_next_token(nullptr);
  if (token == nullptr)
    return zorvan_push_error_message("expected string");
  string = token;
  return 0;
}

int zorvan_parser_string_format(std::string &format, int *count) {
  const char *token = zorvan_get_next_token(nullptr);
  if (token == nullptr)
    return zorvan_push_error_message("expected a string with optional printf format data");
  format = token;
  return zorvan_check_format(format, count);
}

int zorvan_parser_keywords_ints(const char *const keywords[], const int values[], int *out) {
  const char *token = zorvan_get_next_token(nullptr);
  if (token != nullptr) {
    for (int k = 0; keywords[k][0] != '\0'; k++) {
      if (strcasecmp(token, keywords[k]) == 0) {
        *out = values[k];
        return 0;
      }
    }
  }
  // The stack prints newest first, so the user reads the message and then
  // the keywords in table order.
  for (int k = 0; keywords[k][0] != '\0'; k++)
    zorvan_push_error_message("%s", keywords[k]);
  if (token != nullptr)
    return zorvan_push_error_message("unknown keyword '%s', expected one of", token);
  return zorvan_push_error_message("expected one of");
}
