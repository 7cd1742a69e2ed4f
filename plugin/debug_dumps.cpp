// The matrix and vector dumps of the debug report: dense text tables and
// patterns for small problems, PETSc's binary and ASCII formats, and SNG
// pictures of the stiffness matrix, each file named after the report.
#include "petsc_helpers.h"
#include "vexa.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The text is an argument and not the format, so percent signs in paths or descriptions are
// printed as they are.
int print(PetscViewer viewer, const std::string &text) {
  VEXA_PETSC(PetscViewerASCIIPrintf(viewer, "%s", text.c_str()));
  return 0;
}

// "% .1e " for a value other than zero (not-a-number included), nine blanks
// around a 0 for zero; a pattern has "#" and " " instead.
void append_entry(std::string &line, double value, bool structure) {
  // The test is on the value and not on whether the entry is stored: a zero kept in the sparse
  // matrix is blank in the pattern. Not-a-number differs from zero and gets a "#".
  if (structure) {
    line += value != 0 ? '#' : ' ';
    return;
  }
  if (value == 0) {
    line += "    0    ";
    return;
  }
  char text[32];
  // The blank flag keeps a place for the sign, so 1.5 gives " 1.5e+00 ", nine characters like the
  // zero above, and columns line up. A three-digit exponent, as in 1e-100, takes one character
  // more and shifts the rest of its line.
  std::snprintf(text, sizeof(text), "% .1e ", value);
  line += text;
}

// The dense text forms are read entry by entry and are for one process.
int refuse_parallel(const char *what) {
  if (zorvan.nprocs > 1)
    return zorvan_push_error_message("the %s is written by a run on one process only", what);
  return 0;
}

// Expands one sparse row at a time into a dense buffer and prints it as one line, so memory grows
// with the columns but the output with rows times columns. Returns -1 for a parallel run, with a
// message pushed, and PETSc's code otherwise.
int print_dense_matrix(Mat A, PetscViewer viewer, bool structure) {
  if (refuse_parallel(structure ? "dense text pattern of a matrix" : "dense text table of a matrix") != 0)
    return -1;
  PetscInt rows = 0, columns = 0;
  VEXA_PETSC(MatGetSize(A, &rows, &columns));
  std::vector<double> row(static_cast<std::size_t>(columns));
  std::string line;
  for (PetscInt i = 0; i < rows; i++) {
    // MatGetRow gives the stored entries alone, so the buffer has to be cleared or the values of
    // the previous row would show through.
    std::fill(row.begin(), row.end(), 0.0);
    PetscInt n = 0;
    const PetscInt *column = nullptr;
    const PetscScalar *value = nullptr;
    VEXA_PETSC(MatGetRow(A, i, &n, &column, &value));
    for (PetscInt k = 0; k < n; k++)
      row[static_cast<std::size_t>(column[k])] += value[k];
    // PETSc lends the row's arrays, and they must be given back before the next row is asked for.
    // The values are already in the buffer, so nothing below touches the arrays.
    VEXA_PETSC(MatRestoreRow(A, i, &n, &column, &value));
    line.clear();
    for (double entry : row)
      append_entry(line, entry, structure);
    line += '\n';
    if (print(viewer, line) != 0)
      return petsc_err;
  }
  return 0;
}

// The dense forms write every entry of a matrix, about ten bytes each: one
// of more entries than this (a system of more than 10,000 unknowns) would
// fill a disk and is refused before any file is written.
constexpr double largest_dense_dump = 1e8;
constexpr int dense_dumps = debug_ascii | debug_ascii_structure | debug_petsc_dense;

int check_dense_size(int wanted) {
  if ((wanted & dense_dumps) == 0 || !vexa.K)
    return 0;
  PetscInt rows = 0, columns = 0;
  VEXA_PETSC(MatGetSize(vexa.K.get(), &rows, &columns));
  if (static_cast<double>(rows) * static_cast<double>(columns) > largest_dense_dump)
    return zorvan_push_error_message("a dense matrix dump of %ld x %ld entries is too large (at most 1e8 entries): "
                                     "use MATRICES_PETSC_BINARY or MATRICES_PETSC_ASCII",
                                     static_cast<long>(rows), static_cast<long>(columns));
  return 0;
}

// The 64 characters of a picture's pixels, by palette index.
constexpr const char *pixel_alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+/";
// Palette indexes: 0 white, 1 to 20 reds (light to full), 21 to 40 blues.
constexpr int full_red = 20, full_blue = 40, first_red_level = 11, first_blue_level = 31;
// Pictures larger than this are refused rather than allocated.
constexpr double largest_picture = 1e8;

// Maps a bin's sum to its palette index. With largest = 10, a sum of 5 is level 5 and index 16,
// character "G"; a sum of -2 is level 2 and index 33, character "X". A pattern uses the two full
// colours, "K" for positive and "e" for negative.
int pixel_index(double sum, double largest, bool structure) {
  if (sum == 0)
    return 0;
  const bool positive = !(sum < 0);  // not-a-number shows as positive
  if (structure)
    return positive ? full_red : full_blue;
  // Ten levels of |sum| / largest; with no positive largest every non-zero
  // sum is at the top level.
  const double level = largest > 0 ? 10 * std::fabs(sum) / largest : 9;
  // The comparison comes before the cast because converting not-a-number or a huge level to int is
  // undefined. It also puts level 10, the largest sum itself, and negative sums of greater size
  // into the top level 9, so the index stays within 20 or 40.
  const int L = level < 9 ? static_cast<int>(level) : 9;
  return (positive ? first_red_level : first_blue_level) + L;
}

// Writes everything up to the first row of pixels. The palette must keep the order pixel_index
// counts on: white, then twenty reds, then twenty blues, 41 entries. The caller writes the rows
// and the closing brace.
int write_sng_header(PetscViewer viewer, int width, int height) {
  char text[64];
  std::string header = "#SNG: PETSc matrix\n\nIHDR: {\n";
  std::snprintf(text, sizeof(text), "  width: %d;\n  height: %d;\n", width, height);
  header += text;
  header += "  bitdepth: 8;\n  using color: palette;\n}\n\nPLTE: {\n  (255, 255, 255)\n";
  for (int k = 1; k <= 20; k++) {
    // The two channels other than the main one fade as k grows: k = 10 gives 127, a half-light
    // colour, and k = 20 gives 0, the full one. Values start at level 11 of the palette, so even
    // the smallest sum stands out from white.
    const int g = static_cast<int>((1 - k / 20.0) * 255);
    std::snprintf(text, sizeof(text), "  (%d, %d, %d)\n", 255, g, g);
    header += text;
  }
  for (int k = 1; k <= 20; k++) {
    const int g = static_cast<int>((1 - k / 20.0) * 255);
    std::snprintf(text, sizeof(text), "  (%d, %d, %d)\n", g, g, 255);
    header += text;
  }
  header += "}\n\nIMAGE: {\n  pixels base64\n";
  return print(viewer, header);
}

// A matrix stored by its upper triangle (the eigen-solve's symmetric
// format) is dumped whole, as a general one under the same name, so that
// every dump reads back as the matrix itself.
struct general_matrix {
  owned_mat copy;
  Mat matrix = nullptr;
};

// Gives a matrix that can be read row by row in full. Without symmetric storage it is A itself,
// borrowed, and nothing is copied; otherwise it is a converted copy owned by the structure, which
// must therefore outlive each use of general->matrix.
int as_general(Mat A, general_matrix *general) {
  PetscBool symmetric_storage = PETSC_FALSE;
  VEXA_PETSC(PetscObjectTypeCompareAny(reinterpret_cast<PetscObject>(A), &symmetric_storage, MATSEQSBAIJ,
                                       MATMPISBAIJ, ""));
  general->matrix = A;
  if (!symmetric_storage)
    return 0;
  // On one process this makes a sequential AIJ matrix, the type mat2sng insists on. The conversion
  // needs memory for both triangles while the dump lasts.
  VEXA_PETSC(MatConvert(A, MATAIJ, MAT_INITIAL_MATRIX, general->copy.out()));
  general->matrix = general->copy.get();
  const char *name = nullptr;
  VEXA_PETSC(PetscObjectGetName(reinterpret_cast<PetscObject>(A), &name));
  // PETSc writes an object's name into some formats, such as the Octave script; a fresh copy would
  // otherwise appear there under a generated name.
  VEXA_PETSC(PetscObjectSetName(reinterpret_cast<PetscObject>(general->matrix), name));
  return 0;
}

// What a dump of each object holds, for the report's list of files.
struct dump_object {
  const char *name;
  bool is_matrix;
  bool unconstrained;  // K before the essential conditions
  Mat matrix;
  Vec vector;
  const char *holds;
};

// Lists what can be dumped for the current problem, with borrowed handles read at the time of the
// call, so the list must not be kept from one step to the next. An object that does not exist
// stays in the list with a null handle, and write_format reports it as not written.
std::vector<dump_object> dump_objects(bool unconstrained_name_with_underscore) {
  // Multi-freedom constraints change what K and b hold at this point, so the same file name gets a
  // different description in the report.
  const bool constrained = static_cast<bool>(vexa.T);
  const char *K_holds = constrained
                            ? "K as assembled; the essential conditions were imposed on the system reduced by the "
                              "multi-freedom constraints, which the solver worked on and which is not dumped"
                            : "K as assembled, with the essential conditions imposed (their rows and columns zero, "
                              "one on the diagonal): the matrix the solver worked on";
  std::vector<dump_object> objects = {
      {"K", true, false, vexa.K.get(), nullptr, K_holds},
      {unconstrained_name_with_underscore ? "K_nobc" : "K-nobc", true, true, vexa.K_nobc.get(), nullptr,
       "K as assembled, before the essential conditions"}};
  if (vexa.math_type == math_eigen) {
    objects.push_back({"M", true, false, vexa.M.get(), nullptr,
                       "M as assembled, the rows and columns of the essential conditions zero"});
  } else {
    objects.push_back({"b", false, false, nullptr, vexa.b.get(),
                       constrained ? "b as assembled (the constraints were eliminated from a copy)"
                                   : "b with the essential conditions imposed"});
    objects.push_back({"phi", false, false, nullptr, vexa.phi.get(), "the solution, every unknown"});
  }
  return objects;
}

enum dump_writer { write_dense, write_structure, write_binary, write_formatted };

struct dump_format {
  int bit;
  const char *matrix_extension;
  const char *vector_extension;
  dump_writer matrix_writer;
  dump_writer vector_writer;
  bool with_unconstrained;  // K before the essential conditions too
  bool underscore;          // "K_nobc" rather than "K-nobc"
  PetscViewerFormat format;
};

// One row per format, written in this order. The with_unconstrained column must agree with
// unconstrained_dumps in debug.cpp, which asks for that matrix to be kept: a row set to true but
// missing there could find no K before the conditions. A pattern makes no sense for a vector, so
// vectors get the dense text there too.
const dump_format dump_formats[] = {
    {debug_ascii, ".txt", ".txt", write_dense, write_dense, true, false, PETSC_VIEWER_DEFAULT},
    {debug_ascii_structure, ".str", ".txt", write_structure, write_dense, false, false, PETSC_VIEWER_DEFAULT},
    {debug_petsc_binary, ".bin", ".bin", write_binary, write_binary, true, false, PETSC_VIEWER_DEFAULT},
    {debug_petsc_compressed_binary, ".gz", ".gz", write_binary, write_binary, true, false, PETSC_VIEWER_DEFAULT},
    {debug_petsc_ascii, ".asc", ".asc", write_formatted, write_formatted, true, false, PETSC_VIEWER_DEFAULT},
    {debug_petsc_octave, ".m", ".m", write_formatted, write_formatted, true, false, PETSC_VIEWER_ASCII_MATLAB},
    {debug_petsc_dense, ".den", ".den", write_formatted, write_formatted, true, true, PETSC_VIEWER_ASCII_DENSE},
};

// Binary files without PETSc's ".info" companion, which holds nothing the
// matrix or vector needs to be read back.
int open_binary(const std::string &path, PetscViewer *viewer) {
  VEXA_PETSC(PetscViewerCreate(PETSC_COMM_WORLD, viewer));
  VEXA_PETSC(PetscViewerSetType(*viewer, PETSCVIEWERBINARY));
  VEXA_PETSC(PetscViewerBinarySetSkipInfo(*viewer, PETSC_TRUE));
  VEXA_PETSC(PetscViewerFileSetMode(*viewer, FILE_MODE_WRITE));
  VEXA_PETSC(PetscViewerFileSetName(*viewer, path.c_str()));
  return 0;
}

// A dump is written beside its path and renamed into place once its viewer
// has closed it, so that no reader sees half of it. Every process gives the
// viewer the same name: the first one's, which writes the file.
int temporary_for(const std::string &path, std::string *written) {
  std::string name;
  if (zorvan.rank == 0 && zorvan_replaceable(path))
    name = zorvan_temporary_beside(path);
  int length = static_cast<int>(name.size());
  VEXA_PETSC(MPI_Bcast(&length, 1, MPI_INT, 0, PETSC_COMM_WORLD));
  name.resize(static_cast<std::size_t>(length));
  if (length > 0)
    VEXA_PETSC(MPI_Bcast(name.data(), length, MPI_CHAR, 0, PETSC_COMM_WORLD));
  *written = length > 0 ? name : path;
  return 0;
}

int move_into_place(int result, const std::string &written, const std::string &path) {
  if (written == path || zorvan.rank != 0)
    return result;
  if (result != 0) {
    std::remove(written.c_str());
    return result;
  }
  return zorvan_rename_into_place(written, path);
}

// `written` is where the viewer writes, `path` the name messages give.
int write_object_to(const dump_object &object, dump_writer writer, PetscViewerFormat format,
                    const std::string &written, const std::string &path) {
  owned_viewer viewer;
  if (writer == write_binary) {
    if (open_binary(written, viewer.out()) != 0)
      return petsc_err;
  } else {
    VEXA_PETSC(PetscViewerASCIIOpen(PETSC_COMM_WORLD, written.c_str(), viewer.out()));
  }
  general_matrix general;
  if (object.matrix != nullptr && as_general(object.matrix, &general) != 0)
    return petsc_err;
  if (writer == write_dense || writer == write_structure) {
    const bool structure = writer == write_structure;
    if (object.matrix != nullptr) {
      if (print_dense_matrix(general.matrix, viewer.get(), structure) != 0)
        return petsc_err != 0 ? petsc_err : -1;
    } else if (int result = vexa_print_petsc_vector(object.vector, viewer.get()); result != 0) {
      return result;
    }
    if (vexa_check_viewer_written(viewer.get(), path) != 0)
      return -1;
    VEXA_PETSC(viewer.reset());
    return 0;
  }
  if (writer == write_formatted)
    VEXA_PETSC(PetscViewerPushFormat(viewer.get(), format));
  if (object.matrix != nullptr)
    VEXA_PETSC(MatView(general.matrix, viewer.get()));
  else
    VEXA_PETSC(VecView(object.vector, viewer.get()));
  if (writer == write_formatted)
    VEXA_PETSC(PetscViewerPopFormat(viewer.get()));
  // PETSc checks its own binary writes; a text viewer's stream is ours to.
  if (writer == write_formatted && vexa_check_viewer_written(viewer.get(), path) != 0)
    return -1;
  VEXA_PETSC(viewer.reset());
  return 0;
}

int write_object(const dump_object &object, dump_writer writer, PetscViewerFormat format, const std::string &path) {
  std::string written;
  if (int result = temporary_for(path, &written); result != 0)
    return result;
  return move_into_place(write_object_to(object, writer, format, written, path), written, path);
}

// PETSc compresses a ".gz" dump by running gzip on its path through the
// shell: such a path may hold only characters the shell takes literally.
int check_shell_safe(const std::string &path) {
  // A leading dash would make gzip take the path for an option. An empty path is refused as well.
  bool safe = !path.empty() && path[0] != '-';
  // The cast is needed because isalnum is undefined for negative values, which a plain char can
  // have for bytes beyond ASCII. Blanks, quotes and dollar signs all fail here: "run 1.md" is
  // refused, "out/run-1.md" passes.
  for (char c : path)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' || c == '/'))
      safe = false;
  if (!safe)
    return zorvan_push_error_message("compressed matrix dumps need a report path of letters, digits and "
                                     "\"._-/\" only (not starting with a dash) instead of '%s'",
                                     path.c_str());
  return 0;
}

int list_dump(PetscViewer report, const std::string &path, const char *holds) {
  return print(report, "- `" + path + "`: " + holds + "\n");
}

// Writes each object in one format and lists it in the report. With the report "run.md", K becomes
// "run.md-K.txt" as dense text and K before the conditions "run.md-K_nobc.den" in PETSc's dense
// form.
int write_format(const dump_format &f, const std::string &prefix, PetscViewer report) {
  // Checking the prefix is enough, because the rest of the path is a dash, a name from
  // dump_objects and a fixed extension. It is done before the loop so that a refusal leaves no
  // files of this format behind.
  if (f.bit == debug_petsc_compressed_binary && check_shell_safe(prefix) != 0)
    return -1;
  for (const dump_object &object : dump_objects(f.underscore)) {
    if (object.unconstrained && !f.with_unconstrained)
      continue;
    const std::string path = prefix + "-" + object.name + (object.is_matrix ? f.matrix_extension : f.vector_extension);
    if (object.matrix == nullptr && object.vector == nullptr) {
      if (list_dump(report, path, "not written: this problem has no such object at this step") != 0)
        return petsc_err;
      continue;
    }
    const dump_writer writer = object.is_matrix ? f.matrix_writer : f.vector_writer;
    // The file is written first and listed after, so the report does not announce a dump that
    // failed.
    if (int result = write_object(object, writer, f.format, path); result != 0)
      return result;
    if (list_dump(report, path, object.holds) != 0)
      return petsc_err;
  }
  return 0;
}

int write_picture_to(const std::string &written, const std::string &path, int size, int stride, int structure) {
  owned_viewer viewer;
  VEXA_PETSC(PetscViewerASCIIOpen(PETSC_COMM_WORLD, written.c_str(), viewer.out()));
  VEXA_PETSC(PetscViewerPushFormat(viewer.get(), PETSC_VIEWER_DEFAULT));
  general_matrix K;
  if (as_general(vexa.K.get(), &K) != 0)
    return petsc_err;
  if (int result = mat2sng(K.matrix, size, stride, structure, viewer.get()); result != 0)
    return result;
  VEXA_PETSC(PetscViewerPopFormat(viewer.get()));
  if (vexa_check_viewer_written(viewer.get(), path) != 0)
    return -1;
  VEXA_PETSC(viewer.reset());
  return 0;
}

int write_picture(const std::string &path, int size, int stride, int structure) {
  std::string written;
  if (int result = temporary_for(path, &written); result != 0)
    return result;
  return move_into_place(write_picture_to(written, path, size, stride, structure), written, path);
}

}  // namespace

int vexa_check_viewer_written(PetscViewer viewer, const std::string &path) {
  if (zorvan.rank != 0)
    return 0;
  FILE *stream = nullptr;
  VEXA_PETSC(PetscViewerASCIIGetPointer(viewer, &stream));
  return stream != nullptr ? zorvan_check_written(stream, path.c_str()) : 0;
}

// Prints one entry per line, zeros included. Gathering involves all processes, so all of them must
// call this even though just process 0 writes; the others leave after the gathering with 0.
int vexa_print_petsc_vector(Vec v, PetscViewer viewer) {
  vexa_gathered_t gathered;
  if (int result = vexa_gather_on_zero(v, &gathered); result != 0)
    return result;
  if (zorvan.rank != 0)
    return 0;
  PetscInt n = 0;
  VEXA_PETSC(VecGetSize(v, &n));
  std::string lines;
  for (PetscInt i = 0; i < n; i++) {
    append_entry(lines, gathered.value[i], false);
    lines += '\n';
  }
  return print(viewer, lines);
}

int vexa_print_petsc_matrix(Mat A, PetscViewer viewer) {
  return print_dense_matrix(A, viewer, false) != 0 ? (petsc_err != 0 ? petsc_err : -1) : 0;
}

int vexa_print_petsc_matrix_struct(Mat A, PetscViewer viewer) {
  return print_dense_matrix(A, viewer, true) != 0 ? (petsc_err != 0 ? petsc_err : -1) : 0;
}

// Draws a matrix as text pixels: entries are summed in square bins of bin x bin, and each sum
// becomes one character. Size, stride and type are checked first, since it can be called with any
// matrix. Returns non-zero with a message pushed when it refuses.
int mat2sng(Mat A, int size, int stride, int structure, PetscViewer viewer) {
  PetscBool seqaij = PETSC_FALSE;
  VEXA_PETSC(PetscObjectTypeCompare(reinterpret_cast<PetscObject>(A), MATSEQAIJ, &seqaij));
  if (!seqaij)
    return zorvan_push_error_message("mat2sng only works with seqaij matrices");
  if (size < 0)
    return zorvan_push_error_message("MATRICES_SIZE should be at least 1 (or 0 for one pixel per entry) "
                                     "instead of '%d'", size);
  if (stride < 0)
    return zorvan_push_error_message("MATRICES_STRIDE should be at least 1 (or 0 for one pixel per entry) "
                                     "instead of '%d'", stride);
  PetscInt m = 0, n = 0;
  VEXA_PETSC(MatGetSize(A, &m, &n));
  // Entries per pixel: the size fixes the picture's width, else the stride
  // the bin, else one entry a pixel.
  PetscInt bin = 1;
  // A given size takes precedence over the stride and is an upper limit on the width. For n = 1000
  // and size = 640 the bin is 2 and the width 501; for n = 100 the bin is 1 and the width 101. The
  // added one keeps the bin from being zero.
  if (size != 0)
    bin = n / size + 1;
  else if (stride != 0)
    bin = stride;
  // The added one makes room for a last, partly filled bin: the greatest column index n - 1 falls
  // in bin (n - 1) / bin, which is at most n / bin. When n is a multiple of the bin, the last
  // column of pixels stays white. Rows use the same bin, so the picture keeps the matrix's
  // proportions.
  const PetscInt width = n / bin + 1, height = m / bin + 1;
  // The product is taken in doubles because it could overflow PetscInt. Past this check it fits,
  // so the integer products below are in range; at the limit the sums alone take 800 MB.
  if (static_cast<double>(width) * static_cast<double>(height) > largest_picture)
    return zorvan_push_error_message("the SNG picture of %ld x %ld pixels is too large: give MATRICES_SIZE",
                                     static_cast<long>(width), static_cast<long>(height));

  // The largest bin sum reached while the entries are added in row order.
  std::vector<double> sum(static_cast<std::size_t>(width * height), 0.0);
  double largest = 0;
  for (PetscInt i = 0; i < m; i++) {
    PetscInt count = 0;
    const PetscInt *column = nullptr;
    const PetscScalar *value = nullptr;
    VEXA_PETSC(MatGetRow(A, i, &count, &column, &value));
    for (PetscInt k = 0; k < count; k++) {
      // Row and column are divided by the bin to find the pixel, stored row after row. With bin =
      // 2 and width = 501, entry (5, 7) goes to 2 * 501 + 3 = 1005.
      double &s = sum[static_cast<std::size_t>((i / bin) * width + column[k] / bin)];
      s += value[k];
      // A sum can shrink again after setting the maximum. If 4 and then -3 fall in one bin, the
      // sum ends at 1 while largest stays 4, so the pixel has level 2 and not the full colour.
      if (s > largest)
        largest = s;
    }
    VEXA_PETSC(MatRestoreRow(A, i, &count, &column, &value));
  }

  if (int result = write_sng_header(viewer, static_cast<int>(width), static_cast<int>(height)); result != 0)
    return result;
  std::string row;
  for (PetscInt r = 0; r < height; r++) {
    row.clear();
    for (PetscInt c = 0; c < width; c++)
      row += pixel_alphabet[pixel_index(sum[static_cast<std::size_t>(r * width + c)], largest, structure != 0)];
    row += '\n';
    if (print(viewer, row) != 0)
      return petsc_err;
  }
  return print(viewer, "}\n");
}

int vexa_debug_dump(const vexa_debug_t *debug, const std::string &prefix, int size, int stride) {
  const int pictures = debug_sng | debug_sng_struct;
  int wanted = debug->matrices & ~debug_x;
  if (wanted == 0)
    return 0;
  if (int result = check_dense_size(wanted); result != 0)
    return result;
  PetscViewer report = debug->viewer.get();
  if (print(report, "### Matrix dumps\n\n") != 0)
    return petsc_err;
  for (const dump_format &f : dump_formats)
    if ((wanted & f.bit) != 0)
      if (int result = write_format(f, prefix, report); result != 0)
        return result;
  if ((wanted & pictures) != 0 && !vexa.K)
    return print(report, "\nNo K at this step: no picture is drawn.\n\n");
  if ((wanted & debug_sng) != 0) {
    if (int result = write_picture(prefix + "-K.sng", size, stride, 0); result != 0)
      return result;
    if (list_dump(report, prefix + "-K.sng", "SNG picture of the values of K") != 0)
      return petsc_err;
  }
  if ((wanted & debug_sng_struct) != 0) {
    if (int result = write_picture(prefix + "-str-K.sng", size, stride, 1); result != 0)
      return result;
    if (list_dump(report, prefix + "-str-K.sng", "SNG picture of the non-zero pattern of K") != 0)
      return petsc_err;
  }
  return print(report, "\n");
}
