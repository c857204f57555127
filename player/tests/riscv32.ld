/* qemu-system-riscv32's "virt" board run with -bios none: the image is loaded into the RAM at
   0x80000000 and started at its first byte. Code and constants (the movie) first, then the frame
   buffer and the state; no initialised data to copy. */
ENTRY(_start)
MEMORY {
  RAM (rwx) : ORIGIN = 0x80000000, LENGTH = 1M
}
PHDRS {
  code PT_LOAD FLAGS(5); /* read, execute */
  ram PT_LOAD FLAGS(6);  /* read, write */
}
SECTIONS {
  .text : { *(.text.start) *(.text*) *(.rodata* .srodata*) } > RAM :code
  .data : { *(.data* .sdata*) } > RAM :ram
  .bss (NOLOAD) : { __bss_start = .; *(.bss* .sbss* COMMON) __bss_end = .; } > RAM :ram
  __stack_top = ORIGIN(RAM) + LENGTH(RAM);
}
ASSERT(SIZEOF(.data) == 0, "bare_play: no initialised data")
