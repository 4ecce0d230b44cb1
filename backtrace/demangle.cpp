// Recursive-descent decoder for _Q0 symbol names.
//
// A name is: an optional "$", "_Q0", a tag letter, the tag's body, and then
// the end of the text or one of "@", "." and "$" (whatever follows is not
// shown). Grammar, one production per parser below:
//
//   package     "P" ( "B" | "C" d ident{d} | d ident{d} )     d: one digit
//   ident       length digits, then that many bytes; "__" is "_" and
//               "_" hex hex is the byte with that value
//   type-path   package ident [ "L" ident "S" digits ]
//   type-args   "G" type* "E" [ "H" type ]  |  "H" type
//   type        one letter of the built-in table | A/N/O type | R type-path
//               [type-args] | U type* E | function type
//   fn-suffixes ( "N" ident "S" digits )* [ "C" digits [ "l" digits ] ]
//   fn-tail     ident fn-suffixes [type-args] fn-suffixes
//
// Every parser reads from a shared cursor and appends text to an output
// buffer; it answers 1 (success) or 0 (failure). A failure may leave the
// cursor moved and output appended: nobody backtracks, the failure travels
// up and the whole name has no readable form.
//
// Reads never pass the cursor's end: every byte is fetched through peek(),
// which reads as 0 at the end, and every identifier length is checked
// against the bytes left before its body is touched. A NUL byte counts as the
// end too (the scanner entry point's range may hold one): peek() returns it
// as 0 and an identifier body that reaches it fails.
#include "backtrace/demangle.h"

#include <cstring>

#include "host/host.h"

namespace corvane {
namespace {

// Growable byte string. Zero-initialised it is the empty string with no
// array; once `data` is set, data[len] == 0 and len < cap.
struct cvn_str {
  char* data;
  uint64_t len;
  uint64_t cap;
};

struct cvn_cursor {
  const char* p;
  const char* end;  // one past the last byte of the name's text
  uint32_t depth;   // type codes open at the moment (recursion depth)
};

// ---- output buffer ---------------------------------------------------------

// Growth doubles from 64 bytes. A failed realloc leaves the buffer exactly as
// it was; the caller then drops the piece it wanted to append.
int cvn_str_reserve(cvn_str* s, uint64_t extra) {
  if (extra > UINT64_MAX - 1 - s->len) return 0;
  uint64_t need = s->len + extra + 1;
  if (need <= s->cap) return 1;
  uint64_t cap = s->cap == 0 ? 64 : s->cap;
  while (cap < need) {
    if (cap > SIZE_MAX / 2) return 0;
    cap *= 2;
  }
  void* grown = host::realloc(s->data, static_cast<size_t>(cap));
  if (grown == nullptr) return 0;
  s->data = static_cast<char*>(grown);
  s->cap = cap;
  return 1;
}

void cvn_str_append_bytes(cvn_str* s, const char* bytes, uint64_t n) {
  if (n == 0 || !cvn_str_reserve(s, n)) return;
  std::memcpy(s->data + s->len, bytes, static_cast<size_t>(n));
  s->len += n;
  s->data[s->len] = 0;
}

void cvn_str_append_cstr(cvn_str* s, const char* text) {
  if (text != nullptr) cvn_str_append_bytes(s, text, std::strlen(text));
}

void cvn_str_append_char(cvn_str* s, char c) {
  if (!cvn_str_reserve(s, 1)) return;
  s->data[s->len++] = c;
  s->data[s->len] = 0;
}

void cvn_str_append_str(cvn_str* s, const cvn_str* piece) {
  if (piece->len != 0) cvn_str_append_bytes(s, piece->data, piece->len);
}

void cvn_str_free(cvn_str* s) {
  host::free(s->data);
  *s = cvn_str{};
}

// ---- cursor ------------------------------------------------------------------

unsigned char peek(const cvn_cursor* cur) {
  return cur->p < cur->end ? static_cast<unsigned char>(*cur->p) : 0;
}

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One or more decimal digits, consumed and not shown.
int cvn_skip_digits(cvn_cursor* cur) {
  if (!is_digit(peek(cur))) return 0;
  while (is_digit(peek(cur))) ++cur->p;
  return 1;
}

// "S" and at least one digit: the discriminator that closes local types and
// nested functions.
int cvn_skip_discriminator(cvn_cursor* cur) {
  if (peek(cur) != 'S') return 0;
  ++cur->p;
  return cvn_skip_digits(cur);
}

// ---- identifiers and packages ------------------------------------------------

int cvn_parse_identifier(cvn_cursor* cur, cvn_str* out) {
  if (!is_digit(peek(cur))) return 0;
  // The length saturates instead of wrapping: a length too large to count is
  // too large for the name, never a small one in disguise.
  uint64_t n = 0;
  while (is_digit(peek(cur))) {
    uint64_t digit = peek(cur) - '0';
    n = n <= (UINT64_MAX - 9) / 10 ? n * 10 + digit : UINT64_MAX;
    ++cur->p;
  }
  if (n > static_cast<uint64_t>(cur->end - cur->p)) return 0;
  const char* b = cur->p;
  const char* e = b + n;
  cur->p = e;
  // Plain bytes are copied in runs; an escape ends the run before it.
  const char* run = b;
  while (b < e) {
    if (*b != '_') {
      if (*b == 0) return 0;  // the text ends inside the body
      ++b;
      continue;
    }
    cvn_str_append_bytes(out, run, static_cast<uint64_t>(b - run));
    if (b + 1 < e && b[1] == '_') {
      cvn_str_append_char(out, '_');
      b += 2;
    } else if (b + 2 < e && hex_value(static_cast<unsigned char>(b[1])) >= 0 &&
               hex_value(static_cast<unsigned char>(b[2])) >= 0) {
      int byte =
          hex_value(static_cast<unsigned char>(b[1])) * 16 + hex_value(static_cast<unsigned char>(b[2]));
      // The readable name travels as a NUL-terminated text: a byte 0 would
      // silently cut it, so it is spelled out instead.
      if (byte == 0) {
        cvn_str_append_cstr(out, "\\x00");
      } else {
        cvn_str_append_char(out, static_cast<char>(byte));
      }
      b += 3;
    } else {
      return 0;
    }
    run = b;
  }
  cvn_str_append_bytes(out, run, static_cast<uint64_t>(b - run));
  return 1;
}

int cvn_parse_package_segments(cvn_cursor* cur, int count, cvn_str* out) {
  for (int i = 0; i < count; ++i) {
    if (i != 0) cvn_str_append_char(out, '/');
    if (!cvn_parse_identifier(cur, out)) return 0;
  }
  return 1;
}

int cvn_parse_package(cvn_cursor* cur, cvn_str* out) {
  if (peek(cur) != 'P') return 0;
  ++cur->p;
  unsigned char c = peek(cur);
  if (c == 'B') {
    ++cur->p;
    cvn_str_append_cstr(out, "corvanelang/core/builtin");
    return 1;
  }
  if (c == 'C') {
    ++cur->p;
    unsigned char d = peek(cur);
    if (!is_digit(d)) return 0;
    ++cur->p;
    cvn_str_append_cstr(out, "corvanelang/core");
    if (d == '0') return 1;
    cvn_str_append_char(out, '/');
    return cvn_parse_package_segments(cur, d - '0', out);
  }
  if (is_digit(c)) {
    ++cur->p;
    return cvn_parse_package_segments(cur, c - '0', out);
  }
  return 0;
}

// "corvanelang/core" itself or anything below it, but not a sibling such as
// "corvanelang/corex".
bool is_core_package(const cvn_str* pkg) {
  static const char kCore[] = "corvanelang/core";
  const uint64_t n = sizeof kCore - 1;
  if (pkg->len < n || std::memcmp(pkg->data, kCore, n) != 0) return false;
  return pkg->len == n || pkg->data[n] == '/';
}

// Appends "@package." (unless the package is empty, or hidden as a core
// package) and the type's name with its local part.
int cvn_append_type_path(cvn_cursor* cur, cvn_str* out, int hide_core) {
  cvn_str pkg{};
  int ok = cvn_parse_package(cur, &pkg);
  if (ok) {
    bool show = pkg.len != 0 && !(hide_core && is_core_package(&pkg));
    if (show) {
      cvn_str_append_char(out, '@');
      cvn_str_append_str(out, &pkg);
      cvn_str_append_char(out, '.');
    }
    ok = cvn_parse_identifier(cur, out);
  }
  if (ok && peek(cur) == 'L') {
    ++cur->p;
    cvn_str_append_char(out, '.');
    ok = cvn_parse_identifier(cur, out) && cvn_skip_discriminator(cur);
  }
  cvn_str_free(&pkg);
  return ok;
}

// ---- types -------------------------------------------------------------------

int cvn_parse_type_arg(cvn_cursor* cur, cvn_str* out);

// Types up to the closing "E" (consumed), joined by ", ".
int cvn_parse_type_list(cvn_cursor* cur, cvn_str* out) {
  bool first = true;
  while (peek(cur) != 'E') {
    if (peek(cur) == 0) return 0;
    if (!first) cvn_str_append_cstr(out, ", ");
    first = false;
    if (!cvn_parse_type_arg(cur, out)) return 0;
  }
  ++cur->p;
  return 1;
}

int cvn_parse_raise(cvn_cursor* cur, cvn_str* out) {
  cvn_str_append_cstr(out, " raise ");
  return cvn_parse_type_arg(cur, out);
}

int cvn_parse_type_args(cvn_cursor* cur, cvn_str* out) {
  unsigned char c = peek(cur);
  if (c == 'G') {
    ++cur->p;
    cvn_str_append_char(out, '[');
    if (!cvn_parse_type_list(cur, out)) return 0;
    cvn_str_append_char(out, ']');
    if (peek(cur) != 'H') return 1;
    ++cur->p;
    return cvn_parse_raise(cur, out);
  }
  if (c == 'H') {
    ++cur->p;
    return cvn_parse_raise(cur, out);
  }
  return 1;
}

// [V [N]] (W | XW) params E return [Q error]
int cvn_parse_function_type(cvn_cursor* cur, cvn_str* out) {
  bool is_async = false, no_cancel = false, is_ref = false;
  if (peek(cur) == 'V') {
    ++cur->p;
    is_async = true;
    if (peek(cur) == 'N') {
      ++cur->p;
      no_cancel = true;
    }
  }
  unsigned char c = peek(cur);
  if (c == 'X') {
    ++cur->p;
    if (peek(cur) != 'W') return 0;
    ++cur->p;
    is_ref = true;
  } else if (c == 'W') {
    ++cur->p;
  } else {
    return 0;
  }
  if (is_ref) cvn_str_append_cstr(out, "FuncRef[");
  if (is_async) cvn_str_append_cstr(out, "async ");
  cvn_str_append_char(out, '(');
  if (!cvn_parse_type_list(cur, out)) return 0;
  cvn_str_append_cstr(out, ") -> ");
  if (!cvn_parse_type_arg(cur, out)) return 0;
  bool raises = false;
  if (peek(cur) == 'Q') {
    ++cur->p;
    raises = true;
    if (!cvn_parse_raise(cur, out)) return 0;
  }
  if (no_cancel) cvn_str_append_cstr(out, raises ? " + nocancel" : " nocancel");
  if (is_ref) cvn_str_append_char(out, ']');
  return 1;
}

const char* builtin_type_name(unsigned char code) {
  switch (code) {
    case 'b':
      return "Bool";
    case 'c':
      return "Char";
    case 'd':
      return "Double";
    case 'f':
      return "Float";
    case 'h':
      return "Int16";
    case 'i':
      return "Int";
    case 'j':
      return "UInt";
    case 'k':
      return "UInt16";
    case 'l':
      return "Int64";
    case 'm':
      return "UInt64";
    case 's':
      return "String";
    case 'u':
      return "Unit";
    case 'v':
      return "V128";
    case 'y':
      return "Byte";
    case 'z':
      return "Bytes";
    default:
      return nullptr;
  }
}

int cvn_parse_type_code(cvn_cursor* cur, cvn_str* out) {
  unsigned char c = peek(cur);
  if (const char* name = builtin_type_name(c)) {
    ++cur->p;
    cvn_str_append_cstr(out, name);
    return 1;
  }
  const char* wrapper = nullptr;
  switch (c) {
    case 'A':
      wrapper = "FixedArray[";
      break;
    case 'N':
      wrapper = "ReadOnlyArray[";
      break;
    case 'O':
      wrapper = "Option[";
      break;
    case 'R':
      ++cur->p;
      if (!cvn_append_type_path(cur, out, 0)) return 0;
      // Only "G" opens arguments here: an "H" belongs to whoever called.
      return peek(cur) == 'G' ? cvn_parse_type_args(cur, out) : 1;
    case 'U':
      ++cur->p;
      cvn_str_append_char(out, '(');
      if (!cvn_parse_type_list(cur, out)) return 0;
      cvn_str_append_char(out, ')');
      return 1;
    case 'V':
    case 'W':
    case 'X':
      return cvn_parse_function_type(cur, out);
    default:
      return 0;
  }
  ++cur->p;
  cvn_str_append_cstr(out, wrapper);
  if (!cvn_parse_type_arg(cur, out)) return 0;
  cvn_str_append_char(out, ']');
  return 1;
}

// The only recursive entry: every nested type passes through here, so the
// depth count bounds the whole recursion of a decode.
int cvn_parse_type_arg(cvn_cursor* cur, cvn_str* out) {
  if (cur->depth >= kCvnMaxTypeDepth) return 0;
  ++cur->depth;
  int ok = cvn_parse_type_code(cur, out);
  --cur->depth;
  return ok;
}

// ---- functions and tags ----------------------------------------------------------

int cvn_parse_fn_suffixes(cvn_cursor* cur, cvn_str* out) {
  while (peek(cur) == 'N') {
    ++cur->p;
    cvn_str_append_char(out, '.');
    if (!cvn_parse_identifier(cur, out) || !cvn_skip_discriminator(cur)) return 0;
  }
  if (peek(cur) != 'C') return 1;
  ++cur->p;
  if (!cvn_skip_digits(cur)) return 0;
  if (peek(cur) != 'l') {
    cvn_str_append_cstr(out, ".anon");
    return 1;
  }
  ++cur->p;
  const char* digits = cur->p;
  if (!cvn_skip_digits(cur)) return 0;
  cvn_str_append_cstr(out, ".anon(l");
  cvn_str_append_bytes(out, digits, static_cast<uint64_t>(cur->p - digits));
  cvn_str_append_char(out, ')');
  return 1;
}

bool at_type_args(const cvn_cursor* cur) { return peek(cur) == 'G' || peek(cur) == 'H'; }

int cvn_parse_fn_tail(cvn_cursor* cur, cvn_str* out) {
  return cvn_parse_identifier(cur, out) && cvn_parse_fn_suffixes(cur, out) &&
         (!at_type_args(cur) || cvn_parse_type_args(cur, out)) && cvn_parse_fn_suffixes(cur, out);
}

// F: "@package." (when the package is not empty) and the fn-tail.
int cvn_parse_function(cvn_cursor* cur, cvn_str* out) {
  cvn_str pkg{};
  int ok = cvn_parse_package(cur, &pkg);
  if (ok) {
    if (pkg.len != 0) {
      cvn_str_append_char(out, '@');
      cvn_str_append_str(out, &pkg);
      cvn_str_append_char(out, '.');
    }
    ok = cvn_parse_fn_tail(cur, out);
  }
  cvn_str_free(&pkg);
  return ok;
}

// M: the type path, "::", the fn-tail.
int cvn_parse_method(cvn_cursor* cur, cvn_str* out) {
  if (!cvn_append_type_path(cur, out, 0)) return 0;
  cvn_str_append_cstr(out, "::");
  return cvn_parse_fn_tail(cur, out);
}

// E: a method defined in another package than its type's. The defining
// package leads; core package paths of the type are hidden.
int cvn_parse_extension_method(cvn_cursor* cur, cvn_str* out) {
  cvn_str type{}, pkg{};
  int ok = cvn_append_type_path(cur, &type, 1) && cvn_parse_package(cur, &pkg);
  if (ok) {
    if (pkg.len != 0) {
      cvn_str_append_char(out, '@');
      cvn_str_append_str(out, &pkg);
      cvn_str_append_char(out, '.');
      // The defining package's "@" leads, so one leading "@" of the type
      // text goes, whether it opened the type's package or its name.
      uint64_t skip = type.len != 0 && type.data[0] == '@' ? 1 : 0;
      if (type.len > skip) cvn_str_append_bytes(out, type.data + skip, type.len - skip);
    } else {
      cvn_str_append_str(out, &type);
    }
    cvn_str_append_cstr(out, "::");
    ok = cvn_parse_fn_tail(cur, out);
  }
  cvn_str_free(&type);
  cvn_str_free(&pkg);
  return ok;
}

// I: "impl <trait> for <type><type-args> with <name><suffixes>".
int cvn_parse_trait_impl(cvn_cursor* cur, cvn_str* out) {
  cvn_str self_type{}, trait{}, name{}, args{};
  int ok = cvn_append_type_path(cur, &self_type, 0) && cvn_append_type_path(cur, &trait, 0) &&
           cvn_parse_identifier(cur, &name) && cvn_parse_fn_suffixes(cur, &name) &&
           (!at_type_args(cur) || cvn_parse_type_args(cur, &args)) && cvn_parse_fn_suffixes(cur, &name);
  if (ok) {
    cvn_str_append_cstr(out, "impl ");
    cvn_str_append_str(out, &trait);
    cvn_str_append_cstr(out, " for ");
    cvn_str_append_str(out, &self_type);
    cvn_str_append_str(out, &args);
    cvn_str_append_cstr(out, " with ");
    cvn_str_append_str(out, &name);
  }
  cvn_str_free(&self_type);
  cvn_str_free(&trait);
  cvn_str_free(&name);
  cvn_str_free(&args);
  return ok;
}

// L: "@" and a bare identifier, less one leading "$".
int cvn_parse_local_name(cvn_cursor* cur, cvn_str* out) {
  if (peek(cur) == 'm') ++cur->p;
  cvn_str_append_char(out, '@');
  uint64_t name_at = out->len;
  if (!cvn_parse_identifier(cur, out)) return 0;
  if (out->len > name_at && out->data[name_at] == '$') {
    std::memmove(out->data + name_at, out->data + name_at + 1,
                 static_cast<size_t>(out->len - name_at));  // the NUL moves too
    --out->len;
  }
  return cvn_skip_discriminator(cur);
}

// Optional "$", "_Q0", the tag and its body. Leaves the cursor after the body.
int cvn_parse_name(cvn_cursor* cur, cvn_str* out) {
  if (peek(cur) == '$') ++cur->p;
  if (cur->end - cur->p < 3 || std::memcmp(cur->p, "_Q0", 3) != 0) return 0;
  cur->p += 3;
  unsigned char tag = peek(cur);
  if (tag == 0) return 0;
  ++cur->p;
  switch (tag) {
    case 'F':
      return cvn_parse_function(cur, out);
    case 'M':
      return cvn_parse_method(cur, out);
    case 'E':
      return cvn_parse_extension_method(cur, out);
    case 'I':
      return cvn_parse_trait_impl(cur, out);
    case 'L':
      return cvn_parse_local_name(cur, out);
    default:
      return 0;
  }
}

}  // namespace

char* cvn_demangle_symbol(const char* name) {
  cvn_cursor cur{name, name + std::strlen(name), 0};
  cvn_str out{};
  int ok = cvn_parse_name(&cur, &out);
  if (ok) {
    unsigned char next = peek(&cur);
    ok = next == 0 || next == '@' || next == '.' || next == '$';
  }
  if (!ok || out.len == 0) {
    cvn_str_free(&out);
    return nullptr;
  }
  return out.data;
}

char* cvn_demangle_prefix(const char* text, size_t size, size_t* consumed) {
  // A NUL byte inside the range reads as the end: peek() sees 0 there and
  // identifier bodies stop at it, so nothing past it is ever decoded.
  cvn_cursor cur{text, text + size, 0};
  cvn_str out{};
  if (!cvn_parse_name(&cur, &out) || out.len == 0) {
    cvn_str_free(&out);
    return nullptr;
  }
  *consumed = static_cast<size_t>(cur.p - text);
  return out.data;
}

}  // namespace corvane
