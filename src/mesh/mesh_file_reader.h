// What the mesh-file readers (Gmsh, VTK, frd) share: the whole file read
// into memory and walked by a cursor that knows its line, whole-word number
// conversions, the node-number map, the blocks that hold the elements' node
// pointers and the nodes' element lists, and the entry that opens, reads,
// closes and reports.
//
// A reader throws mesh_read_failure once its message is on the error stack;
// mesh_read_file turns that into one report naming the file and the line,
// and empties the mesh again.
#pragma once

#include "mesh.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Raised inside the readers only, once the message is on the error stack.
struct mesh_read_failure {};

[[noreturn]] inline void mesh_read_fail() { throw mesh_read_failure{}; }

template <typename... Args>
[[noreturn]] void mesh_read_fail(const char *format, Args... args) {
  zorvan_push_error_message(format, args...);
  throw mesh_read_failure{};
}

// A cursor over the file's text that knows its line number. Lines may be of
// any length; a "\r" before the "\n" of a CRLF file is dropped.
class text_cursor {
 public:
  explicit text_cursor(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  // The line where the last word or line read began (1-based).
  int line() const { return token_line_; }
  std::size_t remaining() const { return text_.size() - pos_; }

  // The next line without its end-of-line characters; false at the end.
  bool next_line(std::string_view &out) {
    if (at_end())
      return false;
    std::size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos)
      end = text_.size();
    token_line_ = line_ + 1;
    out = text_.substr(pos_, end - pos_);
    if (!out.empty() && out.back() == '\r')
      out.remove_suffix(1);
    pos_ = end < text_.size() ? end + 1 : end;
    count_line();
    return true;
  }

  // The next white-space separated word, across lines; empty at the end.
  std::string_view next_word() {
    skip_blanks();
    token_line_ = line_ + 1;
    const std::size_t start = pos_;
    while (pos_ < text_.size() && !is_blank(text_[pos_]))
      pos_++;
    return text_.substr(start, pos_ - start);
  }

  // The rest of the current line (consumed).
  std::string_view rest_of_line() {
    std::string_view out;
    const int line = token_line_;
    if (!next_line(out))
      return {};
    token_line_ = line;
    return out;
  }

  static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

 private:
  void skip_blanks() {
    while (pos_ < text_.size() && is_blank(text_[pos_])) {
      if (text_[pos_] == '\n')
        count_line();
      pos_++;
    }
  }
  // Every few thousand lines, a caught signal stops the reading; the
  // reader empties the mesh again and the run ends in order.
  void count_line() {
    if ((++line_ & 4095) == 0 && zorvan_signal_pending())
      throw mesh_read_failure{};
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int line_ = 0;  // end-of-line characters consumed so far
  int token_line_ = 1;
};

// Whole-word conversions; from_chars needs no copy and no locale.
inline bool mesh_parse_integer(std::string_view word, long long &value) {
  if (!word.empty() && word[0] == '+')
    word.remove_prefix(1);
  if (word.empty())
    return false;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  return error == std::errc() && end == word.data() + word.size();
}

inline bool mesh_parse_real(std::string_view word, double &value) {
  if (!word.empty() && word[0] == '+')
    word.remove_prefix(1);
  if (word.empty())
    return false;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  return error == std::errc() && end == word.data() + word.size() && std::isfinite(value);
}

inline bool mesh_starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// A line that holds only blanks.
inline bool mesh_blank_line(std::string_view text) { return text.find_first_not_of(" \t") == std::string_view::npos; }

// Node numbers of a file to node positions: a dense array when the largest
// number is not far above the node count, a hash map otherwise (so that a
// file with one node numbered 2000000000 does not make an 8 GB array).
class node_number_map {
 public:
  void reserve(long long largest, int n_nodes, const std::string &path);
  // Enters number -> index; a number met twice fails.
  void add(long long number, int index, const std::string &path);
  // The index of a number, or -1.
  int index(long long number) const {
    if (dense_)
      return number >= 0 && number < static_cast<long long>(dense_map_.size()) ? dense_map_[number] : -1;
    if (number < 0 || number > INT_MAX)
      return -1;
    auto found = sparse_map_.find(static_cast<int>(number));
    return found == sparse_map_.end() ? -1 : found->second;
  }
  void clear();

 private:
  bool dense_ = true;
  std::vector<int> dense_map_;
  std::unordered_map<int, int> sparse_map_;
};

// Room for the elements' node pointers in blocks that the mesh owns: one
// allocation for many elements instead of one each.
class element_node_slots {
 public:
  explicit element_node_slots(mesh_t *mesh) : mesh_(mesh) {}
  node_t **take(int n);

 private:
  static constexpr std::size_t slots_per_block = 1 << 18;
  mesh_t *mesh_;
  std::size_t used_ = slots_per_block;
};

// A zeroed array of one value per node for function's data.
std::unique_ptr<double[]> mesh_new_node_data(const mesh_t *mesh, const function_t *function);

// Makes function a node-data function of the mesh that owns data (n_nodes
// values), in place of whatever data it held.
void mesh_bind_node_data(mesh_t *mesh, function_t *function, std::unique_ptr<double[]> data);

// The nodes' element lists, in element order, in one block the mesh owns.
void mesh_link_element_lists(mesh_t *mesh);

// Opens the mesh's file (unless it has an open stream), reads it whole,
// closes it (so that a mesh read again starts from the top), and runs the
// reader on the text with a cursor over it. A failure of the reader adds
// "path: line:" and "reading mesh 'name'" and empties the mesh. 0 or -1.
int mesh_read_file(mesh_t *mesh, const std::function<void(text_cursor &, const std::string &path)> &reader);
