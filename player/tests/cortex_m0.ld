/* The BBC micro:bit's nRF51822 as qemu-system-arm models it: a Cortex-M0 with 256 KiB of flash at
   0 and 16 KiB of RAM. Code and constants (the movie) in flash, the vector table first; the
   frame buffer and the state in RAM; no initialised data to copy. */
MEMORY {
  FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 256K
  RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 16K
}
SECTIONS {
  .text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) } > FLASH
  .data : { *(.data*) } > RAM
  .bss (NOLOAD) : { __bss_start = .; *(.bss* COMMON) __bss_end = .; } > RAM
  __stack_top = ORIGIN(RAM) + LENGTH(RAM);
}
ASSERT(SIZEOF(.data) == 0, "bare_play: no initialised data")
