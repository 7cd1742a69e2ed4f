// The readers of input files and data files.
//
// An input file is read one logical line at a time: comments are dropped,
// lines inside braces and after a backslash are joined, escapes are
// resolved and $1, $2 ... are replaced by the command-line arguments.
#include "zorvan_internal.h"

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

// getc that lets a caught signal end the program instead of looking like
// the end of the input.
int next_char(FILE *file) {
  for (;;) {
    int c = getc_unlocked(file);
    if (c != EOF || !ferror(file) || errno != EINTR)
      return c;
    zorvan_check_signal();
    clearerr(file);
  }
}

bool is_leading_white_space(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

void discard_rest_of_physical_line(FILE *file) {
  int c;
  do {
    c = next_char(file);
  } while (c != EOF && c != '\n');
}

// A line whose argument could not be replaced is reported by the caller;
// the line is made non-empty so that it is not taken for the end of input.
int fail_with(int status, int newlines, FILE *file) {
  discard_rest_of_physical_line(file);
  if (zorvan.line.empty())
    zorvan.line = " ";
  zorvan.read_line_status = status;
  return newlines > 0 ? -newlines : -1;
}

// A NUL byte would cut the line short wherever it is read as a C string,
// silently dropping the rest: the line is refused instead.
int refuse_nul_byte(int newlines, FILE *file) {
  discard_rest_of_physical_line(file);
  // Also a line that holds nothing before the byte is refused, not skipped
  // as an empty one.
  if (zorvan.line.empty())
    zorvan.line = " ";
  zorvan_push_error_message("line holds a NUL byte");
  zorvan.read_line_status = ZORVAN_READ_NUL_BYTE;
  return -(newlines + 1);
}

char escaped_character(int c) {
  switch (c) {
    case '"': return ZORVAN_QUOTE_MARKER;
    case 'a': return '\a';
    case 'b': return '\b';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'v': return '\v';
    default: return static_cast<char>(c);
  }
}

// Reads the number after a "$" as "%d" would: optional blanks and sign,
// then decimal digits. Returns false when there is no number or it does not
// fit an int; the character after the number is pushed back.
bool read_argument_number(FILE *file, long *number) {
  int c;
  do {
    c = next_char(file);
  } while (c == ' ' || c == '\t');
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = (c == '-');
    c = next_char(file);
  }
  long value = 0;
  int digits = 0;
  while (c >= '0' && c <= '9') {
    if (value <= INT_MAX)
      value = value * 10 + (c - '0');
    digits++;
    c = next_char(file);
  }
  if (c != EOF)
    ungetc(c, file);
  if (digits == 0 || value > INT_MAX)
    return false;
  *number = negative ? -value : value;
  return true;
}

// Appends the text of argument $n. Returns a negative count (see
// zorvan_read_line) when it cannot.
int append_argument(FILE *file, int newlines) {
  long n = 0;
  if (!read_argument_number(file, &n)) {
    zorvan_push_error_message("failed to match $n");
    return fail_with(ZORVAN_READ_BAD_ARGUMENT, newlines, file);
  }
  if (n < 0) {
    zorvan_push_error_message("invalid replacement argument $%ld (arguments are numbered from 1)", n);
    return fail_with(ZORVAN_READ_BAD_ARGUMENT, newlines, file);
  }
  long index = zorvan.optind + n;
  if (zorvan.argv == nullptr || index >= zorvan.argc || zorvan.argv[index] == nullptr)
    return fail_with(ZORVAN_READ_MISSING_ARGUMENT, newlines, file);
  zorvan.line += zorvan.argv[index];
  return 0;
}

}  // namespace

int zorvan_read_line(FILE *file) {
  std::string &line = zorvan.line;
  line.clear();
  zorvan.read_line_status = ZORVAN_READ_OK;

  int c;
  do {
    c = next_char(file);
  } while (is_leading_white_space(c));
  if (c == '\n')
    return 1;
  if (c == EOF)
    return 0;

  int newlines = 0;
  bool in_comment = false;
  bool in_braces = false;
  for (; c != EOF; c = next_char(file)) {
    if (c == '\0')
      return refuse_nul_byte(newlines, file);
    if (in_comment) {
      if (c != '\n')
        continue;
      in_comment = false;
      newlines++;
      if (in_braces)
        continue;
      return newlines;
    }
    switch (c) {
      case '#':
      case ';':
        in_comment = true;
        break;
      case '{':
        in_braces = true;
        break;
      case '}':
        in_braces = false;
        break;
      case '$': {
        int failed = append_argument(file, newlines);
        if (failed != 0)
          return failed;
        break;
      }
      case '\\': {
        int escaped = next_char(file);
        if (escaped == EOF)
          break;
        if (escaped == '\0')
          return refuse_nul_byte(newlines, file);
        if (escaped == '\n')
          newlines++;
        else
          line += escaped_character(escaped);
        break;
      }
      case '\r':
        break;
      case '\n':
        newlines++;
        if (!in_braces)
          return newlines;
        line += '\n';
        break;
      default:
        line += static_cast<char>(c);
    }
  }

  if (in_braces) {
    zorvan_push_error_message("'{' not closed before the end of the input");
    zorvan.read_line_status = ZORVAN_READ_UNCLOSED_BRACE;
    return newlines > 0 ? -newlines : -1;
  }
  if (newlines > 0)
    return newlines;
  return line.empty() ? 0 : 1;
}

void zorvan_strip_comments(char *text) {
  char *read = text;
  while (*read == ' ' || *read == '\t' || *read == '\n' || *read == '\r' || *read == '\v' || *read == '\f')
    read++;
  char *write = text;
  while (*read != '\0' && *read != '#') {
    if (read[0] == '\\' && read[1] == '#') {
      *write++ = '#';
      read += 2;
    } else {
      *write++ = *read++;
    }
  }
  *write = '\0';
}

namespace {

// Reads one physical line into buffer (of size bytes). Returns 1, 0 at the
// end of the file, or -1 with a message when the line does not fit.
int read_physical_data_line(FILE *file, char *buffer, std::size_t size) {
  std::size_t length = 0;
  int c = EOF;
  while (length + 1 < size && (c = next_char(file)) != EOF) {
    // It would end the line early, dropping the rest without a word.
    if (c == '\0')
      return zorvan_push_error_message("data line holds a NUL byte");
    buffer[length++] = static_cast<char>(c);
    if (c == '\n')
      break;
  }
  buffer[length] = '\0';
  if (length == 0)
    return 0;
  if (length == size - 1 && buffer[length - 1] != '\n' && !std::feof(file))
    return zorvan_push_error_message("data line longer than %zu characters", size - 2);
  return 1;
}

}  // namespace

int zorvan_read_data_line(FILE *file, char *buffer) {
  int status = read_physical_data_line(file, buffer, ZORVAN_DATA_LINE_SIZE);
  if (status <= 0)
    return status;
  zorvan_strip_comments(buffer);
  if (std::strchr(buffer, '{') == nullptr)
    return 1;

  int lines = 1;
  std::string next(ZORVAN_DATA_LINE_SIZE, '\0');
  while (std::strchr(buffer, '}') == nullptr) {
    status = read_physical_data_line(file, next.data(), next.size());
    if (status <= 0)
      return -1;
    // A block that does not fit would lose data silently: refuse it.
    std::size_t used = std::strlen(buffer);
    std::size_t more = std::strlen(next.c_str());
    if (used + 1 + more > ZORVAN_DATA_LINE_SIZE - 1)
      return zorvan_push_error_message("data line longer than %zu characters", ZORVAN_DATA_LINE_SIZE - 1);
    buffer[used] = ' ';
    std::memcpy(buffer + used + 1, next.c_str(), more + 1);
    zorvan_strip_comments(buffer);
    lines++;
  }
  return lines;
}

bool zorvan_get_nth_token(const char *text, int n, std::string &token) {
  const char *separators = " \t\n";
  if (n < 1)
    n = 1;
  const char *p = text;
  for (int k = 1;; k++) {
    p += std::strspn(p, separators);
    if (*p == '\0')
      return false;
    std::size_t length = std::strcspn(p, separators);
    if (k == n) {
      token.assign(p, length);
      return true;
    }
    p += length;
  }
}
