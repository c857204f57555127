/* The decoder on a 32-bit microcontroller with no operating system and no C library: plays a movie
   held in flash and prints what test_rqv_play --sums prints for the same movie on the host (the
   stream block, the CRC-32 of every frame, how the movie ended), then stops the machine. Built
   for a Cortex-M0 (run under qemu-system-arm as a BBC micro:bit, printing through semihosting)
   and for an rv32imc core (run under qemu-system-riscv32 as its "virt" board, printing through
   the 16550 UART and stopping through the SiFive test device).

Takes: the movie as MOVIE_BYTES, a list of byte values, from movie.h (made by check.sh), and a
linker script that places .text and .rodata in flash (or ROM-like RAM), .bss in RAM and sets
__stack_top, __bss_start and __bss_end. Gives: the lines on the console, then the end of the
simulation. Feeds the decoder in chunks of 32 bytes copied from flash, as firmware reading a
file or a serial link would. */
#include <stddef.h>
#include <stdint.h>

#include "frame_sum.h"
#include "rqv_play.h"

static const uint8_t movie[] = {
#include "movie.h"
};

/* The decoder's RAM: the frame buffer and the state. */
uint8_t frame[RQV_PLAY_MAX_FRAME];
rqv_play player;

extern uint8_t __bss_start[];
extern uint8_t __bss_end[];

void start(void);

#if defined(__arm__)

/* Semihosting: the debugger (here qemu) carries out the operation in r0 on the block at r1. */
#define SYS_WRITE0 0x04
#define SYS_EXIT 0x18
#define ADP_STOPPED_APPLICATION_EXIT 0x20026

static void semihost(uint32_t operation, const void* argument) {
  register uint32_t r0 __asm__("r0") = operation;
  register const void* r1 __asm__("r1") = argument;
  __asm__ volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
}

/* A line at a time: one call to the debugger each. */
static void put_line(const char* text) {
  semihost(SYS_WRITE0, text);
}

static void stop(void) {
  semihost(SYS_EXIT, (const void*)ADP_STOPPED_APPLICATION_EXIT);
  for (;;) {
  }
}

/* The vector table of a Cortex-M, at the start of flash: the first stack pointer, then where the
   core starts (the linker marks the address as Thumb code). */
__asm__(
    ".section .vectors, \"a\"\n"
    "  .word __stack_top\n"
    "  .word start\n");

#elif defined(__riscv)

#define UART_THR ((volatile uint8_t*)0x10000000UL)     /* transmit holding register */
#define UART_LSR ((volatile uint8_t*)0x10000005UL)     /* line status; bit 5: room to send */
#define TEST_DEVICE ((volatile uint32_t*)0x00100000UL) /* 0x5555 ends the simulation */

static void put_line(const char* text) {
  for (; *text != '\0'; ++text) {
    while ((*UART_LSR & 0x20) == 0) {
    }
    *UART_THR = (uint8_t)*text;
  }
}

static void stop(void) {
  *TEST_DEVICE = 0x5555;
  for (;;) {
  }
}

/* The first instructions, placed first in the image: a stack, then C. */
__asm__(
    ".section .text.start, \"ax\"\n"
    ".globl _start\n"
    "_start:\n"
    "  la sp, __stack_top\n"
    "  j start\n");

#else
#error "bare_play.c: a Cortex-M (__arm__) or a RISC-V (__riscv) machine"
#endif

/* The lines are made in this buffer, with no C library: text, decimal and 8-digit hex numbers. */
static char line[96];
static size_t line_size;

static void add_text(const char* text) {
  while (*text != '\0' && line_size + 1 < sizeof line) line[line_size++] = *text++;
}

static void add_decimal(uint32_t value) {
  /* by subtraction: a Cortex-M0 has no division instruction, and this needs no library's */
  static const uint32_t tens[10] = {1000000000UL, 100000000UL, 10000000UL, 1000000UL, 100000UL,
                                    10000UL,      1000UL,      100UL,      10UL,      1UL};
  char digits[11];
  size_t n = 0;
  size_t k;
  for (k = 0; k < 10; ++k) {
    char digit = '0';
    while (value >= tens[k]) {
      value -= tens[k];
      ++digit;
    }
    if (digit != '0' || n > 0 || k == 9) digits[n++] = digit;
  }
  digits[n] = '\0';
  add_text(digits);
}

static void add_signed(int32_t value) {
  if (value < 0) {
    add_text("-");
    add_decimal(0UL - (uint32_t)value);
  } else {
    add_decimal((uint32_t)value);
  }
}

static void add_hex(uint32_t value) {
  char digits[9];
  int k;
  for (k = 7; k >= 0; --k, value >>= 4) digits[k] = "0123456789abcdef"[value & 15];
  digits[8] = '\0';
  add_text(digits);
}

static void end_line(void) {
  add_text("\n");
  line[line_size] = '\0';
  put_line(line);
  line_size = 0;
}

/* The lines of test_rqv_play --sums. */
static void print_event(int event) {
  if (event == RQV_PLAY_HEADERS) {
    add_text("movie ");
    add_decimal(player.width);
    add_text(" x ");
    add_decimal(player.height);
    add_text(", ");
    add_signed(player.frame_count);
    add_text(" frames at ");
    add_decimal(player.frame_rate);
    add_text(" per second");
    end_line();
  }
  if (event == RQV_PLAY_FRAME) {
    add_text("frame ");
    add_decimal(player.frames - 1);
    add_text(" coder ");
    add_decimal(player.coder_id);
    add_text(" crc ");
    add_hex(frame_sum(frame, player.frame_length));
    end_line();
  }
  if (event == RQV_PLAY_END) {
    add_text("end after ");
    add_decimal(player.frames);
    add_text(" frames");
    end_line();
  }
  if (event == RQV_PLAY_FAULT) {
    add_text("fault ");
    add_decimal(player.fault);
    add_text(" at byte ");
    add_decimal(player.fault_offset);
    end_line();
  }
}

static void play(void) {
  uint8_t chunk[32];
  size_t fed = 0;
  int event = RQV_PLAY_MORE;
  rqv_play_init(&player, frame, sizeof frame);
  while (event != RQV_PLAY_END && event != RQV_PLAY_FAULT) {
    const size_t n = sizeof movie - fed < sizeof chunk ? sizeof movie - fed : sizeof chunk;
    size_t at = 0;
    size_t k;
    for (k = 0; k < n; ++k) chunk[k] = movie[fed + k];
    fed += n;
    if (n == 0) event = rqv_play_end(&player);
    while (at < n && event != RQV_PLAY_END && event != RQV_PLAY_FAULT) {
      size_t used = 0;
      event = rqv_play_feed(&player, chunk + at, n - at, &used);
      at += used;
      if (event != RQV_PLAY_END && event != RQV_PLAY_FAULT) print_event(event);
    }
  }
  print_event(event);
}

void start(void) {
  volatile uint8_t* b; /* not turned into a call of memset, which is not here */
  for (b = __bss_start; b != __bss_end; ++b) *b = 0;
  play();
  stop();
}
