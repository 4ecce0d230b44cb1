// Windows half of the backtrace primitives. Frames come from
// RtlCaptureStackBackTrace (KERNEL32), modules from GetModuleHandleExW.
// Names and lines come from dbghelp, loaded with LoadLibrary only while a
// trace is printed, so the programs still import KERNEL32 and msvcrt alone
// and a system without dbghelp prints module+offset. Windows' dbghelp reads
// PDB files and the modules' export tables; Wine's also reads the DWARF that
// mingw-w64 writes with -g.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// windows.h first: dbghelp.h uses its types.
#include <dbghelp.h>

#include <cstring>

// winnt.h names RtlCaptureStackBackTrace so as a macro; the platform layer
// has its own function of that name.
#undef CaptureStackBackTrace

#include "host/host.h"

namespace corvane::host::os {

namespace {

using SymSetOptionsFn = DWORD(WINAPI*)(DWORD);
using SymInitializeFn = BOOL(WINAPI*)(HANDLE, PCSTR, BOOL);
using SymCleanupFn = BOOL(WINAPI*)(HANDLE);
using SymFromAddrFn = BOOL(WINAPI*)(HANDLE, DWORD64, PDWORD64, PSYMBOL_INFO);
using SymGetLineFromAddr64Fn = BOOL(WINAPI*)(HANDLE, DWORD64, PDWORD, PIMAGEHLP_LINE64);

struct Dbghelp {
  HMODULE handle;
  SymSetOptionsFn set_options;
  SymInitializeFn initialize;
  SymCleanupFn cleanup;
  SymFromAddrFn from_addr;
  SymGetLineFromAddr64Fn line_from_addr;
};

template <typename Fn>
bool bind(HMODULE module, const char* name, Fn* fn) {
  FARPROC symbol = ::GetProcAddress(module, name);
  *fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(symbol));
  return symbol != nullptr;
}

bool open_dbghelp(Dbghelp* dbg) {
  dbg->handle = ::LoadLibraryW(L"dbghelp.dll");
  if (dbg->handle == nullptr) return false;
  if (bind(dbg->handle, "SymSetOptions", &dbg->set_options) &&
      bind(dbg->handle, "SymInitialize", &dbg->initialize) &&
      bind(dbg->handle, "SymCleanup", &dbg->cleanup) && bind(dbg->handle, "SymFromAddr", &dbg->from_addr) &&
      bind(dbg->handle, "SymGetLineFromAddr64", &dbg->line_from_addr)) {
    dbg->set_options(SYMOPT_UNDNAME | SYMOPT_LOAD_LINES | SYMOPT_DEFERRED_LOADS);
    if (dbg->initialize(::GetCurrentProcess(), nullptr, TRUE)) return true;
  }
  ::FreeLibrary(dbg->handle);
  dbg->handle = nullptr;
  return false;
}

void copy_text(char* out, size_t capacity, const char* text) {
  size_t len = text == nullptr ? 0 : std::strlen(text);
  if (len >= capacity) len = capacity - 1;
  if (len != 0) std::memcpy(out, text, len);
  out[len] = 0;
}

void describe_module(const void* address, FrameInfo* info) {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module)) {
    return;
  }
  // The offset is the relative virtual address, as Windows tools number it.
  info->offset = reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(module);
  wchar_t path[MAX_PATH];
  DWORD len = ::GetModuleFileNameW(module, path, MAX_PATH);
  if (len == 0 || len >= MAX_PATH) return;
  int bytes =
      ::WideCharToMultiByte(CP_UTF8, 0, path, -1, info->module, sizeof info->module, nullptr, nullptr);
  if (bytes <= 0) info->module[0] = 0;
}

void describe_with_dbghelp(const Dbghelp& dbg, const void* address, FrameInfo* info) {
  HANDLE process = ::GetCurrentProcess();
  auto pc = static_cast<DWORD64>(reinterpret_cast<uintptr_t>(address));
  alignas(SYMBOL_INFO) char storage[sizeof(SYMBOL_INFO) + sizeof info->name];
  auto* symbol = reinterpret_cast<SYMBOL_INFO*>(storage);
  std::memset(storage, 0, sizeof storage);
  symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
  symbol->MaxNameLen = sizeof info->name - 1;
  DWORD64 symbol_displacement = 0;
  if (dbg.from_addr(process, pc, &symbol_displacement, symbol))
    copy_text(info->name, sizeof info->name, symbol->Name);
  IMAGEHLP_LINE64 line{};
  line.SizeOfStruct = sizeof line;
  DWORD line_displacement = 0;
  if (dbg.line_from_addr(process, pc, &line_displacement, &line) && line.FileName != nullptr) {
    copy_text(info->file, sizeof info->file, line.FileName);
    info->line = static_cast<int32_t>(line.LineNumber);
  }
}

}  // namespace

uint32_t CaptureStackBackTrace(uint32_t frames_to_skip, uint32_t frames_to_capture, void** back_trace) {
  // One more frame to skip: this function's own. The call must keep that
  // frame (no tail call), hence the barrier after it.
  WORD stored = ::RtlCaptureStackBackTrace(frames_to_skip + 1, frames_to_capture, back_trace, nullptr);
  __asm__ volatile("" ::: "memory");
  return stored;
}

void describe_frames(const void* const* addresses, uint32_t count, FrameVisitor visit, void* context) {
  Dbghelp dbg{};
  bool have_dbghelp = count != 0 && open_dbghelp(&dbg);
  for (uint32_t i = 0; i < count; ++i) {
    FrameInfo info{};
    describe_module(addresses[i], &info);
    if (have_dbghelp) describe_with_dbghelp(dbg, addresses[i], &info);
    if (!visit(addresses[i], info, context)) break;
  }
  if (have_dbghelp) {
    dbg.cleanup(::GetCurrentProcess());
    ::FreeLibrary(dbg.handle);
  }
}

bool abort_prints_backtrace() { return false; }

bool sanitizer_runtime_present() { return false; }

}  // namespace corvane::host::os
