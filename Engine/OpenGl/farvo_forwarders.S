/* The 71 forwarders, expanded from farvo_entries.h (x86-64, System V).
 *
 * Each forwarder is one tail jump and leaves every argument register, the
 * stack and the return address alone, so whatever the signature, the callee
 * sees exactly the caller's arguments and returns straight to the caller.
 *
 * Direct: jump through the GOT slot of the linked GL function (bound when the
 * library loads; libfarvo does not load without libGL.so.1).
 * Pointer: read the variable afresh into %r11 (a scratch register that no
 * argument uses) and jump through it. A null variable jumps to
 * farvo_null_entry instead, which returns zero: no entry point then, but no
 * jump to address zero either.
 */
#include "farvo_entries.h"

        .text

.macro farvo_begin name
        .globl  _\name
        .type   _\name, @function
        .p2align 4
_\name:
        .cfi_startproc
.endm

.macro farvo_end name
        .cfi_endproc
        .size   _\name, . - _\name
.endm

.macro farvo_direct name
        farvo_begin \name
        jmp     *\name@GOTPCREL(%rip)
        farvo_end \name
.endm

/* glDepthMask takes a GLboolean: hand on the low byte of the int flag,
 * zero-extended, whatever the caller left in the upper bits. */
.macro farvo_direct_low_byte name
        farvo_begin \name
        movzbl  %dil, %edi
        jmp     *\name@GOTPCREL(%rip)
        farvo_end \name
.endm

.macro farvo_pointer name
        farvo_begin \name
        movq    farvo_ptr_\name(%rip), %r11
        testq   %r11, %r11
        jz      farvo_null_entry
        jmp     *%r11
        farvo_end \name
.endm

#define FARVO_EMIT_PLAIN(name) farvo_direct name;
#define FARVO_EMIT_LOW_BYTE(name) farvo_direct_low_byte name;
#define FARVO_EMIT_ROW(row, name, lookup, type) farvo_pointer name;
#define FARVO_EMIT_CALLER(name, type) farvo_pointer name;

FARVO_DIRECT_FORWARDERS(FARVO_EMIT_PLAIN, FARVO_EMIT_LOW_BYTE)
FARVO_POINTER_FORWARDERS(FARVO_EMIT_ROW, FARVO_EMIT_CALLER)

/* Every result type of the pointer forwarders (pointer, GLuint, GLint,
 * GLenum, GLboolean, BOOL or void) comes back in %rax. */
        .type   farvo_null_entry, @function
        .p2align 4
farvo_null_entry:
        .cfi_startproc
        xorl    %eax, %eax
        ret
        .cfi_endproc
        .size   farvo_null_entry, . - farvo_null_entry

        .section .note.GNU-stack, "", @progbits
