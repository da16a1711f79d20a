// The parts of the MSVC runtime that the WebView2 SDK's static loader (built with clang-cl) calls and
// that must be written in assembly; the rest is in loader_runtime.cpp.

  .text

// /GS: the check runs in epilogues after the return value is in RAX, so it may change nothing but RCX
// and the flags. A mismatch is a smashed stack: end the process at once (__fastfail, code 2,
// FAST_FAIL_STACK_COOKIE_CHECK_FAILURE), as MSVC's runtime does.
  .globl __security_check_cookie
__security_check_cookie:
  cmpq __security_cookie(%rip), %rcx
  jne 1f
  ret
1:
  movl $2, %ecx
  int $0x29

// Control Flow Guard: indirect calls go through this pointer with the target in RAX. The image has no
// guard table, so the dispatch is a plain jump, as the system's own for images without one.
  .globl tarnovel_guard_dispatch
tarnovel_guard_dispatch:
  jmp *%rax

  .data
  .globl __guard_dispatch_icall_fptr
  .balign 8
__guard_dispatch_icall_fptr:
  .quad tarnovel_guard_dispatch

// Thread-safe statics: each thread's copy of the initialisation epoch, read through the image's TLS
// block. It stays at its lowest value, so every guarded static takes the locked path in
// loader_runtime.cpp, which is correct for any state (a few dozen calls per window).
  .section .tls$ZZA,"dw"
  .globl _Init_thread_epoch
  .balign 4
_Init_thread_epoch:
  .long 0x80000000
