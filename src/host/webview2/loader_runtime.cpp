// The MSVC runtime pieces that the WebView2 SDK's static loader expects and mingw-w64 lacks: the
// stack cookie's value, thread-safe statics, and a few C++ library functions under their MSVC names.
#include <windows.h>
#include <bcrypt.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

extern "C" {

// The fixed value MSVC's runtime also starts from; replaced by a random one before main, while no
// protected frame is live.
uintptr_t __security_cookie = 0x00002B992DDFA232ull;

}

namespace {

__attribute__((constructor)) void randomise_security_cookie() {
  uintptr_t cookie = 0;
  if (BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&cookie), sizeof cookie,
                      BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0 && cookie != 0) {
    __security_cookie = cookie;
  }
}

// The guard word of a static: 0 not yet initialised, -1 being initialised, anything else done.
constexpr int uninitialised = 0;
constexpr int being_initialised = -1;
constexpr int done = 1;

SRWLOCK statics_lock = SRWLOCK_INIT;
CONDITION_VARIABLE statics_changed = CONDITION_VARIABLE_INIT;

}  // namespace

extern "C" {

// The caller initialises the static when it finds the guard at -1 on return, then calls the footer;
// other threads wait here meanwhile. (The loader is built without exceptions, so it has no abort path.)
void _Init_thread_header(int* guard) {
  AcquireSRWLockExclusive(&statics_lock);
  while (*guard == being_initialised) SleepConditionVariableSRW(&statics_changed, &statics_lock, INFINITE, 0);
  if (*guard == uninitialised) *guard = being_initialised;
  ReleaseSRWLockExclusive(&statics_lock);
}

void _Init_thread_footer(int* guard) {
  AcquireSRWLockExclusive(&statics_lock);
  *guard = done;
  ReleaseSRWLockExclusive(&statics_lock);
  WakeAllConditionVariable(&statics_changed);
}

// operator new(size_t, const std::nothrow_t&), operator delete(void*, size_t) and std::nothrow.
void* msvc_new_nothrow(std::size_t size, const std::nothrow_t& tag) asm("\"??2@YAPEAX_KAEBUnothrow_t@std@@@Z\"");
void* msvc_new_nothrow(std::size_t size, const std::nothrow_t& tag) { return ::operator new(size, tag); }

void msvc_delete_sized(void* block, std::size_t size) asm("\"??3@YAXPEAX_K@Z\"");
void msvc_delete_sized(void* block, std::size_t size) { ::operator delete(block, size); }

extern const std::nothrow_t msvc_nothrow asm("\"?nothrow@std@@3Unothrow_t@1@B\"");
const std::nothrow_t msvc_nothrow{};

// libc++'s hook for a failed internal check (its copy lives in the std::__Cr namespace): say why, then
// end the process.
void libcxx_verbose_abort(const char* format, ...) asm("\"?__libcpp_verbose_abort@__Cr@std@@YAXPEBDZZ\"");
void libcxx_verbose_abort(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::abort();
}

}  // extern "C"
