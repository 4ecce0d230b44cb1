// POSIX half of the backtrace primitives. Frames come from glibc's
// backtrace (the unwinder libgcc_s provides, which glibc loads itself, so
// neither the library nor a program linked by tcc needs libgcc_s at link
// time). Modules and exported names come from the dynamic linker (dladdr).
// Static functions and source lines come from elfutils' libdw when it can be
// loaded: dlopen runs only while a trace is printed, so linking needs
// nothing and a system without libdw prints module+offset. libdw reads the
// process map and the modules' own files (the one place where the run-time
// reads files); it never looks for separate debug files, so a trace never
// waits on a debuginfod server.
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <unistd.h>

#include <cstring>

#include "host/host.h"

// TinyCC's -bt run-time (bt-exe.o) defines this pointer; the weak reference
// is null in any other program.
extern "C" {
extern void* __rt_error __attribute__((weak));
// Defined by the run-time of AddressSanitizer and of LeakSanitizer.
void __lsan_do_leak_check(void) __attribute__((weak, visibility("default")));
}

namespace corvane::host::os {

namespace {

// The few libdw (libdwfl) entry points a trace needs, declared here so that
// building needs no libdw headers. Layouts and signatures are those of
// elfutils' libdwfl.h.
struct Dwfl;
struct DwflModule;
struct DwflLine;
using DwarfAddr = uint64_t;
using FindDebuginfo = int (*)(DwflModule*, void**, const char*, DwarfAddr, const char*, const char*, uint32_t,
                              char**);
struct DwflCallbacks {
  void* find_elf;
  FindDebuginfo find_debuginfo;
  void* section_address;
  char** debuginfo_path;
};

struct Libdw {
  void* handle;
  Dwfl* (*begin)(const DwflCallbacks*);
  void (*end)(Dwfl*);
  int (*linux_proc_report)(Dwfl*, pid_t);
  int (*report_end)(Dwfl*, void*, void*);
  DwflModule* (*addrmodule)(Dwfl*, DwarfAddr);
  const char* (*module_addrname)(DwflModule*, DwarfAddr);
  DwflLine* (*module_getsrc)(DwflModule*, DwarfAddr);
  const char* (*lineinfo)(DwflLine*, DwarfAddr*, int*, int*, uint64_t*, uint64_t*);
  DwflCallbacks callbacks;  // libdw keeps a pointer to them for the session
};

// Debug information is read from the module's own file only.
int no_separate_debuginfo(DwflModule*, void**, const char*, DwarfAddr, const char*, const char*, uint32_t,
                          char**) {
  return -1;
}

template <typename Fn>
bool bind(void* handle, const char* name, Fn* fn) {
  void* symbol = ::dlsym(handle, name);
  *fn = reinterpret_cast<Fn>(symbol);  // dlsym returns functions as void*
  return symbol != nullptr;
}

// Loads libdw and starts a session over this process; false when either
// fails (the trace then shows what the dynamic linker knows).
bool open_libdw(Libdw* dw, Dwfl** session) {
  dw->handle = ::dlopen("libdw.so.1", RTLD_NOW | RTLD_LOCAL);
  if (dw->handle == nullptr) return false;
  bool ok = bind(dw->handle, "dwfl_begin", &dw->begin) && bind(dw->handle, "dwfl_end", &dw->end) &&
            bind(dw->handle, "dwfl_linux_proc_report", &dw->linux_proc_report) &&
            bind(dw->handle, "dwfl_report_end", &dw->report_end) &&
            bind(dw->handle, "dwfl_addrmodule", &dw->addrmodule) &&
            bind(dw->handle, "dwfl_module_addrname", &dw->module_addrname) &&
            bind(dw->handle, "dwfl_module_getsrc", &dw->module_getsrc) &&
            bind(dw->handle, "dwfl_lineinfo", &dw->lineinfo);
  dw->callbacks = DwflCallbacks{::dlsym(dw->handle, "dwfl_linux_proc_find_elf"), &no_separate_debuginfo,
                                nullptr, nullptr};
  if (ok && dw->callbacks.find_elf != nullptr) {
    *session = dw->begin(&dw->callbacks);
    if (*session != nullptr) {
      if (dw->linux_proc_report(*session, ::getpid()) == 0 &&
          dw->report_end(*session, nullptr, nullptr) == 0) {
        return true;
      }
      dw->end(*session);
      *session = nullptr;
    }
  }
  ::dlclose(dw->handle);
  dw->handle = nullptr;
  return false;
}

void copy_text(char* out, size_t capacity, const char* text) {
  size_t len = text == nullptr ? 0 : std::strlen(text);
  if (len >= capacity) len = capacity - 1;
  if (len != 0) std::memcpy(out, text, len);
  out[len] = 0;
}

void describe_with_linker(const void* address, FrameInfo* info) {
  Dl_info found{};
  link_map* map = nullptr;
  if (::dladdr1(address, &found, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) return;
  if (map != nullptr) {
    info->offset = reinterpret_cast<uintptr_t>(address) - map->l_addr;
    if (map->l_name == nullptr || map->l_name[0] == 0) {
      // The main program: the dynamic linker knows it by argv[0] only.
      ssize_t n = ::readlink("/proc/self/exe", info->module, sizeof info->module - 1);
      if (n > 0) info->module[n] = 0;
    } else {
      copy_text(info->module, sizeof info->module, map->l_name);
    }
  }
  if (info->module[0] == 0) copy_text(info->module, sizeof info->module, found.dli_fname);
  if (found.dli_sname != nullptr) copy_text(info->name, sizeof info->name, found.dli_sname);
}

void describe_with_libdw(const Libdw& dw, Dwfl* session, const void* address, FrameInfo* info) {
  auto pc = static_cast<DwarfAddr>(reinterpret_cast<uintptr_t>(address));
  DwflModule* module = dw.addrmodule(session, pc);
  if (module == nullptr) return;
  // The full symbol table names static functions that dladdr cannot see.
  const char* name = dw.module_addrname(module, pc);
  if (name != nullptr) copy_text(info->name, sizeof info->name, name);
  DwflLine* line = dw.module_getsrc(module, pc);
  if (line == nullptr) return;
  int number = 0;
  const char* file = dw.lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr);
  if (file == nullptr) return;
  copy_text(info->file, sizeof info->file, file);
  info->line = number;
}

}  // namespace

uint32_t CaptureStackBackTrace(uint32_t frames_to_skip, uint32_t frames_to_capture, void** back_trace) {
  constexpr int kDepth = 192;
  void* frames[kDepth];
  // frames[0] returns into this function, frames[1] into its caller.
  int got = ::backtrace(frames, kDepth);
  uint64_t first = uint64_t{frames_to_skip} + 1;
  uint32_t stored = 0;
  for (uint64_t i = first; i < static_cast<uint64_t>(got) && stored < frames_to_capture; ++i) {
    back_trace[stored++] = frames[i];
  }
  return stored;
}

void describe_frames(const void* const* addresses, uint32_t count, FrameVisitor visit, void* context) {
  Libdw dw{};
  Dwfl* session = nullptr;
  bool have_libdw = count != 0 && open_libdw(&dw, &session);
  for (uint32_t i = 0; i < count; ++i) {
    FrameInfo info{};
    describe_with_linker(addresses[i], &info);
    if (have_libdw) describe_with_libdw(dw, session, addresses[i], &info);
    if (!visit(addresses[i], info, context)) break;
  }
  if (have_libdw) {
    dw.end(session);
    ::dlclose(dw.handle);
  }
}

namespace {

// Whether a weak reference found its symbol. The address is loaded into a
// register before the test. Folded into the comparison, the load becomes a
// GOTPCREL operand with an immediate after it (addend -5), which TinyCC's
// linker resolves one byte off: a program it linked without -bt then read
// as one with it, and printed no trace.
template <typename T>
bool weak_defined(T* address) {
  __asm__("" : "+r"(address));
  return address != nullptr;
}

}  // namespace

bool abort_prints_backtrace() { return weak_defined(&__rt_error); }

bool sanitizer_runtime_present() { return weak_defined(&__lsan_do_leak_check); }

}  // namespace corvane::host::os
